// The compiled graph's fixed description: module details, published-port queries, the node and port
// tables with their cables, and the node and port contexts that the runtime library builds through the
// context factory.

#include <string.h>

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "ZelCompositionDescription.h"
#include "ZelEventNodes.h"
#include "ZelPublishedPortNodes.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"

namespace {

// Checks the constant tables of one composition against hand-written expectations and against each
// other, then against what the runtime library builds from them. The table tests need no runtime:
// they read arrays and accessors and parse the embedded JSON with json-c. The CompositionContexts
// fixture registers the same tables with the library, in table order, so that a node's position in
// the table is also the index used to look up its context. findPort resolves a cable end by
// searching every node's ports and returns null for an unknown identifier, which is how the cable
// check notices a dangling end.
const Fisheye_OrvaneWORlbj__PortDescription *findPort(const std::string &identifier) {
  for (const auto &node : Fisheye_OrvaneWORlbj__nodes)
    for (unsigned long i = 0; i < node.portCount; ++i)
      if (identifier == node.ports[i].identifier) return &node.ports[i];
  return nullptr;
}

// The text json-c returns belongs to the object, so it is copied into a std::string that outlives
// json_object_put. By default json-c writes "/" as "\/"; the flag turns this off so that the text
// can be compared with the source string.
std::string compact(json_object *js) {
  return json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace

TEST(CompositionDescription, ModuleDetails) {
  EXPECT_STREQ(Fisheye_OrvaneWORlbj__moduleDetails,
               "{\"title\":\"Fisheye.Orvane\",\"description\":\"\",\"keywords\":[],\"dependencies\":[\"ZelImage\","
               "\"ZelPoint2d\",\"ZelReal\",\"zel.event.fireOnStart\",\"zel.event.spinOffEvent2\","
               "\"zel.image.project.dome\",\"zel.in.4.time.image.ImagePosition.ImageRotation.ZelReal.ZelImage."
               "ZelPoint2d.ZelReal\",\"zel.out.1.outputImage.ZelImage\"],\"node\":{}}");

  // Every node class of the graph and every published type is among the dependencies.
  json_object *details = json_tokener_parse(Fisheye_OrvaneWORlbj__moduleDetails);
  ASSERT_NE(details, nullptr);
  // Parsing and printing again must give the identical text, so the embedded string has to be in
  // compact form already: one stray space after a comma would fail here.
  EXPECT_EQ(compact(details), Fisheye_OrvaneWORlbj__moduleDetails);
  // This is a borrowed reference inside `details`, so only `details` is released, at the end of
  // the test.
  json_object *dependencies = json_object_object_get(details, "dependencies");
  std::set<std::string> listed;
  for (size_t i = 0; i < json_object_array_length(dependencies); ++i)
    listed.insert(json_object_get_string(json_object_array_get_idx(dependencies, i)));
  // Membership is tested and not a count, because names repeat: ZelReal is the type of both time
  // and ImageRotation but is listed once.
  for (const auto &node : Fisheye_OrvaneWORlbj__nodes) EXPECT_TRUE(listed.count(node.nodeClass)) << node.nodeClass;
  for (unsigned int i = 0; i < getPublishedInputPortCount(); ++i)
    EXPECT_TRUE(listed.count(getPublishedInputPortTypes()[i]));
  EXPECT_TRUE(listed.count(getPublishedOutputPortTypes()[0]));
  json_object_put(details);
}

TEST(CompositionDescription, PublishedPorts) {
  struct Expected {
    const char *name, *type, *details;
  };
  const Expected inputs[] = {
      {"time", "ZelReal", "{}"},
      {"image", "ZelImage", "{}"},
      {"ImagePosition", "ZelPoint2d",
       "{\"suggestedMin\":{\"x\":0,\"y\":0},\"suggestedMax\":{\"x\":1,\"y\":1},\"default\":{\"x\":0,\"y\":0}}"},
      {"ImageRotation", "ZelReal", "{\"suggestedMin\":0.0,\"suggestedMax\":360.0,\"default\":0}"},
  };
  // These stop the test on a wrong count, because the loop below reads four entries from each of
  // the accessor arrays.
  ASSERT_EQ(getPublishedInputPortCount(), 4u);
  ASSERT_EQ(getPublishedOutputPortCount(), 1u);
  // Static arrays: the same every time.
  EXPECT_EQ(getPublishedInputPortNames(), getPublishedInputPortNames());

  const Fisheye_OrvaneWORlbj__NodeDescription &publishedInputs =
      Fisheye_OrvaneWORlbj__nodes[Fisheye_OrvaneWORlbj__nodePublishedInputs];
  const std::map<std::string, unsigned long> typeIndex = {
      {"ZelReal", Fisheye_OrvaneWORlbj__typeZelReal},
      {"ZelImage", Fisheye_OrvaneWORlbj__typeZelImage},
      {"ZelPoint2d", Fisheye_OrvaneWORlbj__typeZelPoint2d},
  };
  for (unsigned int i = 0; i < 4; ++i) {
    SCOPED_TRACE(inputs[i].name);
    EXPECT_STREQ(getPublishedInputPortNames()[i], inputs[i].name);
    EXPECT_STREQ(getPublishedInputPortTypes()[i], inputs[i].type);
    EXPECT_STREQ(getPublishedInputPortDetails()[i], inputs[i].details);
    // The details must also parse as JSON on their own. json_object_put accepts null, so a failed
    // parse is reported and the loop goes on.
    json_object *details = json_tokener_parse(inputs[i].details);
    EXPECT_NE(details, nullptr);
    json_object_put(details);
    // Carried by PublishedInputs port i + 1, whose output twin is port i + 5.
    const auto &port = publishedInputs.ports[i + 1];
    EXPECT_STREQ(port.name, inputs[i].name);
    // at() throws for a type missing from the map, where operator[] would quietly supply index 0.
    EXPECT_EQ(port.typeIndex, typeIndex.at(inputs[i].type));
    // Port 0 is no published value, so inputs take ports 1 to 4 and their twins 5 to 8, which
    // makes the 9 ports expected of this node below. ImagePosition (i = 2) is port 3, and
    // ImagePositionOut is port 7.
    EXPECT_EQ(std::string(publishedInputs.ports[i + 5].name), std::string(inputs[i].name) + "Out");
    EXPECT_EQ(publishedInputs.ports[i + 5].typeIndex, port.typeIndex);
  }
  EXPECT_STREQ(getPublishedOutputPortNames()[0], "outputImage");
  EXPECT_STREQ(getPublishedOutputPortTypes()[0], "ZelImage");
  EXPECT_STREQ(getPublishedOutputPortDetails()[0], "{}");
  const auto &outputPort = Fisheye_OrvaneWORlbj__nodes[Fisheye_OrvaneWORlbj__nodePublishedOutputs].ports[1];
  EXPECT_STREQ(outputPort.identifier, "PublishedOutputs:outputImage");
  EXPECT_EQ(outputPort.typeIndex, Fisheye_OrvaneWORlbj__typeZelImage);
}

TEST(CompositionDescription, TablesHoldTogether) {
  // Nodes in index order; only the fire-on-start and warp nodes keep instance data.
  const char *order[] = {"PublishedInputsTrigger", "FireOnStart", "PublishedInputs", "ManuallyFirableTrigger",
                         "WarpImageWithProjectionMesh2", "PublishedOutputs"};
  const unsigned long portCounts[] = {3, 2, 9, 3, 8, 3};
  for (int n = 0; n < Fisheye_OrvaneWORlbj__nodeCount; ++n) {
    // The position matters as well as the name: the context factory and zelGetNodeContext are both
    // given this index.
    EXPECT_STREQ(Fisheye_OrvaneWORlbj__nodes[n].identifier, order[n]);
    EXPECT_EQ(Fisheye_OrvaneWORlbj__nodes[n].portCount, portCounts[n]) << order[n];
    EXPECT_EQ(Fisheye_OrvaneWORlbj__nodes[n].hasInstanceData, n == 1 || n == 4) << order[n];
  }

  // Identifiers are the node's identifier, a colon and the port name; data ports have a type, event
  // ports none; trigger queues are named after their port.
  std::set<std::string> identifiers;
  unsigned long portTotal = 0;
  for (const auto &node : Fisheye_OrvaneWORlbj__nodes) {
    for (unsigned long i = 0; i < node.portCount; ++i) {
      const auto &port = node.ports[i];
      SCOPED_TRACE(port.identifier);
      EXPECT_EQ(std::string(port.identifier), std::string(node.identifier) + ":" + port.name);
      // insert reports false for an identifier already seen, so this demands uniqueness over all
      // nodes. Cables and the runtime's port lookups name a port by this string alone.
      EXPECT_TRUE(identifiers.insert(port.identifier).second);
      EXPECT_EQ(port.hasData, port.typeIndex != Fisheye_OrvaneWORlbj__typeNone);
      // A null queue name marks a port that is not a trigger. For a trigger such as
      // FireOnStart:started the name must be org.zel.composition.FireOnStart:started.
      if (port.triggerQueueName) {
        EXPECT_EQ(std::string(port.triggerQueueName), std::string("org.zel.composition.") + port.identifier);
      }
      // An empty string means that the port has no initial value, so it is not parsed; any other
      // text must be valid JSON.
      if (*port.initialValue) {
        json_object *value = json_tokener_parse(port.initialValue);
        EXPECT_NE(value, nullptr);
        json_object_put(value);
      }
      ++portTotal;
    }
  }

  // Which ports are triggers, and which have initial values.
  std::set<std::string> triggers;
  std::map<std::string, std::string> initialValues;
  for (const auto &node : Fisheye_OrvaneWORlbj__nodes)
    for (unsigned long i = 0; i < node.portCount; ++i) {
      if (node.ports[i].triggerQueueName) triggers.insert(node.ports[i].identifier);
      if (*node.ports[i].initialValue) initialValues[node.ports[i].identifier] = node.ports[i].initialValue;
    }
  // Whole sets are compared, so an unexpected extra trigger fails just as a missing one does.
  EXPECT_EQ(triggers, (std::set<std::string>{"PublishedInputsTrigger:spunOff", "FireOnStart:started",
                                             "ManuallyFirableTrigger:spunOff"}));
  // The values are JSON texts, not decoded values: the url keeps its quotation marks, while the
  // numbers have none.
  EXPECT_EQ(initialValues, (std::map<std::string, std::string>{
                               {"WarpImageWithProjectionMesh2:url", "\"fisheye.data\""},
                               {"WarpImageWithProjectionMesh2:imagePosition", "{\"x\":0,\"y\":0}"},
                               {"WarpImageWithProjectionMesh2:imageRotation", "0"},
                               {"WarpImageWithProjectionMesh2:width", "0"},
                               {"WarpImageWithProjectionMesh2:height", "0"},
                           }));

  // Data cables join ports of one type; the event-only cable leaves a trigger.
  for (const auto &cable : Fisheye_OrvaneWORlbj__cables) {
    SCOPED_TRACE(std::string(cable.fromPortIdentifier) + " -> " + cable.toPortIdentifier);
    const auto *from = findPort(cable.fromPortIdentifier);
    const auto *to = findPort(cable.toPortIdentifier);
    // Both ends are dereferenced below, so an unknown port ends the test here; the trace above
    // names the cable.
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    // Types are compared only where a value travels. An event-only cable instead needs a source
    // with a queue to fire from.
    if (cable.isEventOnly) {
      EXPECT_NE(from->triggerQueueName, nullptr);
    } else {
      EXPECT_EQ(from->typeIndex, to->typeIndex);
    }
  }
}

// Naming each moduleDetails symbol is a check in itself, as an undefined one would keep the test
// program from linking. At run time only the map's keys are used.
TEST(CompositionDescription, NodeClassesAreThoseLinked) {
  // The classes named in the table are the ones whose module details this composition links.
  const std::map<std::string, const char *> details = {
      {"zel.event.fireOnStart", zel_event_fireOnStart__moduleDetails},
      {"zel.event.spinOffEvent2", zel_event_spinOffEvent2__moduleDetails},
      {"zel.in.4.time.image.ImagePosition.ImageRotation.ZelReal.ZelImage.ZelPoint2d.ZelReal",
       zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__moduleDetails},
      {"zel.out.1.outputImage.ZelImage", zel_out_1_outputImage_ZelImage__moduleDetails},
  };
  // Nodes are counted, not classes. Five of the six nodes must match although the map has four
  // entries, so one class has to serve two nodes.
  int found = 0;
  for (const auto &node : Fisheye_OrvaneWORlbj__nodes) found += details.count(node.nodeClass) ? 1 : 0;
  // All but the warp node.
  EXPECT_EQ(found, Fisheye_OrvaneWORlbj__nodeCount - 1);
}

class CompositionContexts : public ::testing::Test {
 protected:
  // Registers the description with the runtime library and lets it build the contexts through the
  // context factory (no port-value functions: the initial values stay unapplied).
  void SetUp() override {
    state = zelCreateCompositionState(&runtime, "Top");
    // Nodes are registered in table order because the test below expects node n of the table to be
    // node n of the state.
    for (const auto &node : Fisheye_OrvaneWORlbj__nodes) {
      zelAddNodeMetadata(state, node.identifier, Fisheye_OrvaneWORlbj__compositionCreateContextForNode, nullptr,
                         nullptr, nullptr, nullptr);
      for (unsigned long i = 0; i < node.portCount; ++i)
        zelAddPortMetadata(state, node.ports[i].identifier, node.ports[i].name, node.ports[i].typeIndex,
                           node.ports[i].initialValue);
    }
    // This comes after all registration, since the contexts are built from the metadata added
    // above.
    zelInitContextForTopLevelComposition(state, true, 1);
  }
  // The contexts go first, while the state that holds them still exists. `runtime`, whose address
  // the state was given, is a member and so outlives both calls.
  void TearDown() override {
    zelFiniContextForTopLevelComposition(state);
    zelFreeCompositionState(state);
  }
  ZelRuntimeState runtime;
  ZelCompositionState *state = nullptr;
};

// Compares three views of each port: the table entry, the port context at the same position, and
// the library's lookup by identifier.
TEST_F(CompositionContexts, FactoryBuildsEveryPort) {
  for (unsigned long n = 0; n < Fisheye_OrvaneWORlbj__nodeCount; ++n) {
    const auto &node = Fisheye_OrvaneWORlbj__nodes[n];
    SCOPED_TRACE(node.identifier);
    ZelNodeContext *context = zelGetNodeContext(state, n);
    // A null context or a differing port count stops the test, since the inner loop indexes the
    // context's ports by the table's count.
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(zelGetNodeContextPortContextCount(context), node.portCount);
    EXPECT_EQ(zelGetNodeContextClaimingEventId(context), 0u);
    for (unsigned long i = 0; i < node.portCount; ++i) {
      const auto &port = node.ports[i];
      SCOPED_TRACE(port.name);
      ZelPortContext *portContext = zelGetNodeContextPortContext(context, i);
      void *cell = zelGetPortContextData(portContext);
      EXPECT_EQ(cell != nullptr, port.hasData);
      if (cell) {
        // The cell is zero even where the table has an initial value:
        // WarpImageWithProjectionMesh2:url has "fisheye.data" there, but no function was
        // registered to apply it.
        EXPECT_EQ(*static_cast<uint64_t *>(cell), 0u);
      }
      // The lookup must return the very same cell, not an equal copy. For a port without data both
      // sides are null.
      EXPECT_EQ(zelGetDataForPort(state, port.identifier), cell);
      EXPECT_EQ(zelGetTypeIndexForPort(state, port.identifier), port.typeIndex);
      EXPECT_EQ(zelGetNodeIndexForPort(state, port.identifier), n);
      dispatch_queue_t queue = zelGetPortContextTriggerQueue(portContext);
      EXPECT_EQ(queue != nullptr, port.triggerQueueName != nullptr);
      // The label is read only from a real queue: given null, dispatch_queue_get_label returns the
      // label of the current queue instead.
      if (queue) {
        EXPECT_STREQ(dispatch_queue_get_label(queue), port.triggerQueueName);
      }
    }
  }
}

TEST(CompositionContextFactory, UnknownNodeGivesNothing) {
  // The valid indexes are 0 to 5, so 6 is the first one past the table. ~0ul is the largest
  // unsigned long, which would turn into -1 if it were narrowed to a signed type.
  for (unsigned long n : {6ul, 7ul, 1000ul, ~0ul}) EXPECT_EQ(Fisheye_OrvaneWORlbj__compositionCreateContextForNode(n), nullptr);
}
