// The event node classes, run the way the compiled graph runs them: instances in node contexts made by
// the runtime library, triggers taken from the runtime's trigger ports.

#include <stdlib.h>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "ZelEventNodes.h"
#include "ZelHeap.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"

namespace {

int firings = 0;
void countFiring() { ++firings; }

enum { nodeFireOnStart = 0, nodeSpinOff = 1 };

// The node contexts as the compiled graph makes them: FireOnStart (refresh, started trigger; instance
// data) and SpinOff (refresh, fire, spunOff trigger).
ZelNodeContext *createContextForNode(unsigned long nodeIndex) {
  if (nodeIndex > nodeSpinOff) return nullptr;
  size_t count = nodeIndex == nodeFireOnStart ? 2 : 3;
  ZelNodeContext *node = zelCreateNodeContext(nodeIndex == nodeFireOnStart, false, 0);
  auto **ports = static_cast<ZelPortContext **>(malloc(count * sizeof(ZelPortContext *)));
  for (size_t i = 0; i < count; ++i) {
    bool isTrigger = i == count - 1;
    ports[i] = zelCreatePortContext(nullptr, isTrigger, isTrigger ? "org.zel.test.trigger" : "");
  }
  zelSetNodeContextPortContexts(node, ports, count);
  return node;
}

class EventNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    state = zelCreateCompositionState(&runtime, "Top");
    zelAddNodeMetadata(state, "FireOnStart", createContextForNode, nullptr, nullptr, nullptr, nullptr);
    zelAddPortMetadata(state, "FireOnStart:refresh", "refresh", 5, "");
    zelAddPortMetadata(state, "FireOnStart:started", "started", 5, "");
    zelAddNodeMetadata(state, "SpinOff", createContextForNode, nullptr, nullptr, nullptr, nullptr);
    zelAddPortMetadata(state, "SpinOff:refresh", "refresh", 5, "");
    zelAddPortMetadata(state, "SpinOff:fire", "fire", 5, "");
    zelAddPortMetadata(state, "SpinOff:spunOff", "spunOff", 5, "");
    zelInitContextForTopLevelComposition(state, false, 0);
    fireOnStart = zelGetNodeContext(state, nodeFireOnStart);
    spinOff = zelGetNodeContext(state, nodeSpinOff);
    ASSERT_NE(fireOnStart, nullptr);
    ASSERT_NE(spinOff, nullptr);
    zelSetPortContextTriggerFunction(zelGetNodeContextPortContext(fireOnStart, 1), countFiring);
    zelSetPortContextTriggerFunction(zelGetNodeContextPortContext(spinOff, 2), countFiring);
    firings = 0;
  }
  void TearDown() override {
    zelFiniContextForTopLevelComposition(state);
    zelFreeCompositionState(state);
  }

  // As node-instance init does: make the instance, hand its cell to the context, own one reference.
  zel_event_fireOnStart__instanceData **makeInstance() {
    auto **cell = static_cast<zel_event_fireOnStart__instanceData **>(malloc(sizeof(void *)));
    *cell = zel_event_fireOnStart__nodeInstanceInit();
    ZelRetain(*cell);
    zelSetNodeContextInstanceData(fireOnStart, cell);
    return cell;
  }
  zel_event_fireOnStart__instanceData **cell() {
    return static_cast<zel_event_fireOnStart__instanceData **>(zelGetNodeContextInstanceData(fireOnStart));
  }
  void triggerStart() {
    zel_event_fireOnStart__nodeInstanceTriggerStart(
        cell(), zelGetPortContextTriggerFunction(zelGetNodeContextPortContext(fireOnStart, 1)));
  }
  // As node-instance fini does.
  void fini() {
    zel_event_fireOnStart__nodeInstanceFini(cell());
    ZelRelease(*cell());
  }

  ZelRuntimeState runtime;
  ZelCompositionState *state = nullptr;
  ZelNodeContext *fireOnStart = nullptr;
  ZelNodeContext *spinOff = nullptr;
};

}  // namespace

TEST_F(EventNodes, FireOnStartFiresOncePerInstance) {
  zel_event_fireOnStart__instanceData **instance = makeInstance();
  ASSERT_NE(*instance, nullptr);
  EXPECT_FALSE((*instance)->hasStarted);

  triggerStart();
  EXPECT_EQ(firings, 1);
  EXPECT_TRUE((*instance)->hasStarted);
  triggerStart();
  zel_event_fireOnStart__nodeInstanceEvent(instance);
  triggerStart();
  EXPECT_EQ(firings, 1);
  fini();

  // A new instance in the same node starts afresh.
  makeInstance();
  triggerStart();
  EXPECT_EQ(firings, 2);
  fini();
}

TEST_F(EventNodes, FireOnStartWithoutInstanceOrTrigger) {
  // Before instance init the node has no instance: nothing fires.
  triggerStart();
  zel_event_fireOnStart__instanceData *none = nullptr;
  zel_event_fireOnStart__nodeInstanceTriggerStart(&none, countFiring);
  EXPECT_EQ(firings, 0);

  // A start without a trigger function still counts as the instance's start.
  zel_event_fireOnStart__instanceData **instance = makeInstance();
  zel_event_fireOnStart__nodeInstanceTriggerStart(instance, nullptr);
  EXPECT_TRUE((*instance)->hasStarted);
  triggerStart();
  EXPECT_EQ(firings, 0);
  fini();
}

TEST_F(EventNodes, SpinOffFiresWhateverTheFlag) {
  ZelTriggerFunction spunOff = zelGetPortContextTriggerFunction(zelGetNodeContextPortContext(spinOff, 2));
  zel_event_spinOffEvent2__nodeEvent(true, spunOff);
  zel_event_spinOffEvent2__nodeEvent(false, spunOff);
  EXPECT_EQ(firings, 2);
  zel_event_spinOffEvent2__nodeEvent(true, nullptr);
  EXPECT_EQ(firings, 2);
}

TEST(EventNodeClasses, ModuleDetails) {
  EXPECT_STREQ(zel_event_fireOnStart__moduleDetails,
               "{\"title\":\"Fire on Start\",\"keywords\":[\"begin\",\"init\",\"launch\",\"first\",\"main\","
               "\"pulse\",\"signal\"],\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[]}}");
  EXPECT_STREQ(zel_event_spinOffEvent2__moduleDetails,
               "{\"title\":\"Spin Off Event\",\"keywords\":[\"scatter\",\"fork\",\"spawn\",\"thread\","
               "\"multithread\",\"multicore\",\"parallel\",\"concurrent\",\"asynchronous\",\"background\"],"
               "\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[\"LoadImageAsynchronously.zel\"]}}");
  // Both are valid JSON that a reader round-trips to the same compact text.
  for (const char *details : {zel_event_fireOnStart__moduleDetails, zel_event_spinOffEvent2__moduleDetails}) {
    json_object *parsed = json_tokener_parse(details);
    ASSERT_NE(parsed, nullptr) << details;
    EXPECT_STREQ(json_object_to_json_string_ext(parsed, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE),
                 details);
    json_object_put(parsed);
  }
}
