/*
 * Holds the compiled graph as constant tables and turns one node's row into live contexts on
 * request. Each node row points to its port table, and the cables name their ends by the
 * identifiers in those tables. The context factory walks a port table in order, so a row's place
 * is also its port index in the finished context. The published-port queries return separate
 * arrays, which must be kept in step with the PublishedInputs and PublishedOutputs tables by hand.
 */
#include "ZelCompositionDescription.h"

#include <stdlib.h>

extern "C" const char Fisheye_OrvaneWORlbj__moduleDetails[] =
    "{\"title\":\"Fisheye.Orvane\",\"description\":\"\",\"keywords\":[],\"dependencies\":[\"ZelImage\","
    "\"ZelPoint2d\",\"ZelReal\",\"zel.event.fireOnStart\",\"zel.event.spinOffEvent2\",\"zel.image.project.dome\","
    "\"zel.in.4.time.image.ImagePosition.ImageRotation.ZelReal.ZelImage.ZelPoint2d.ZelReal\","
    "\"zel.out.1.outputImage.ZelImage\"],\"node\":{}}";

namespace {

constexpr unsigned long kText = Fisheye_OrvaneWORlbj__typeZelText;
constexpr unsigned long kImage = Fisheye_OrvaneWORlbj__typeZelImage;
constexpr unsigned long kPoint2d = Fisheye_OrvaneWORlbj__typeZelPoint2d;
constexpr unsigned long kReal = Fisheye_OrvaneWORlbj__typeZelReal;
constexpr unsigned long kInteger = Fisheye_OrvaneWORlbj__typeZelInteger;
constexpr unsigned long kNone = Fisheye_OrvaneWORlbj__typeNone;

using Port = Fisheye_OrvaneWORlbj__PortDescription;

// A queue name is what makes a port a trigger in the factory below, so spunOff becomes one and
// fire does not.
const Port publishedInputsTriggerPorts[] = {
    {"PublishedInputsTrigger:refresh", "refresh", kNone, false, nullptr, ""},
    {"PublishedInputsTrigger:fire", "fire", kNone, false, nullptr, ""},
    {"PublishedInputsTrigger:spunOff", "spunOff", kNone, false,
     "org.zel.composition.PublishedInputsTrigger:spunOff", ""},
};
const Port fireOnStartPorts[] = {
    {"FireOnStart:refresh", "refresh", kNone, false, nullptr, ""},
    {"FireOnStart:started", "started", kNone, false, "org.zel.composition.FireOnStart:started", ""},
};
// Published input i has its data at port i + 1 and its outgoing side at port i + 5, after refresh
// at 0: image is input 1, hence ports 2 and 6. Inserting a row would shift these indices.
const Port publishedInputsPorts[] = {
    {"PublishedInputs:refresh", "refresh", kNone, false, nullptr, ""},
    {"PublishedInputs:time", "time", kReal, true, nullptr, ""},
    {"PublishedInputs:image", "image", kImage, true, nullptr, ""},
    {"PublishedInputs:ImagePosition", "ImagePosition", kPoint2d, true, nullptr, ""},
    {"PublishedInputs:ImageRotation", "ImageRotation", kReal, true, nullptr, ""},
    {"PublishedInputs:timeOut", "timeOut", kReal, true, nullptr, ""},
    {"PublishedInputs:imageOut", "imageOut", kImage, true, nullptr, ""},
    {"PublishedInputs:ImagePositionOut", "ImagePositionOut", kPoint2d, true, nullptr, ""},
    {"PublishedInputs:ImageRotationOut", "ImageRotationOut", kReal, true, nullptr, ""},
};
const Port manuallyFirableTriggerPorts[] = {
    {"ManuallyFirableTrigger:refresh", "refresh", kNone, false, nullptr, ""},
    {"ManuallyFirableTrigger:fire", "fire", kNone, false, nullptr, ""},
    {"ManuallyFirableTrigger:spunOff", "spunOff", kNone, false,
     "org.zel.composition.ManuallyFirableTrigger:spunOff", ""},
};
// Initial values are JSON, so the url's text carries its own quotes inside the C string while
// numbers and points stand bare. The factory does not read this column.
const Port warpPorts[] = {
    {"WarpImageWithProjectionMesh2:refresh", "refresh", kNone, false, nullptr, ""},
    {"WarpImageWithProjectionMesh2:url", "url", kText, true, nullptr, "\"fisheye.data\""},
    {"WarpImageWithProjectionMesh2:image", "image", kImage, true, nullptr, ""},
    {"WarpImageWithProjectionMesh2:imagePosition", "imagePosition", kPoint2d, true, nullptr, "{\"x\":0,\"y\":0}"},
    {"WarpImageWithProjectionMesh2:imageRotation", "imageRotation", kReal, true, nullptr, "0"},
    {"WarpImageWithProjectionMesh2:width", "width", kInteger, true, nullptr, "0"},
    {"WarpImageWithProjectionMesh2:height", "height", kInteger, true, nullptr, "0"},
    {"WarpImageWithProjectionMesh2:warpedImage", "warpedImage", kImage, true, nullptr, ""},
};
const Port publishedOutputsPorts[] = {
    {"PublishedOutputs:refresh", "refresh", kNone, false, nullptr, ""},
    {"PublishedOutputs:outputImage", "outputImage", kImage, true, nullptr, ""},
    {"PublishedOutputs:gather", "gather", kNone, false, nullptr, ""},
};

// N is deduced from the array's type, so each count follows its table when rows are added; a plain
// pointer would not compile here.
template <size_t N>
constexpr unsigned long countOf(const Port (&)[N]) {
  return N;
}

// Names, types and details are parallel arrays: index 2 is ImagePosition, a ZelPoint2d with a
// suggested range of 0 to 1 on both axes. A new input needs an entry in all three.
const char *const publishedInputNames[] = {"time", "image", "ImagePosition", "ImageRotation"};
const char *const publishedInputTypes[] = {"ZelReal", "ZelImage", "ZelPoint2d", "ZelReal"};
const char *const publishedInputDetails[] = {
    "{}",
    "{}",
    "{\"suggestedMin\":{\"x\":0,\"y\":0},\"suggestedMax\":{\"x\":1,\"y\":1},\"default\":{\"x\":0,\"y\":0}}",
    "{\"suggestedMin\":0.0,\"suggestedMax\":360.0,\"default\":0}",
};
const char *const publishedOutputNames[] = {"outputImage"};
const char *const publishedOutputTypes[] = {"ZelImage"};
const char *const publishedOutputDetails[] = {"{}"};

}  // namespace

extern "C" {

// Rows must follow the node indices of the header, as the factory picks a row by index alone. Too
// many rows fail to compile, but a missing one would leave a zeroed row at the end.
const Fisheye_OrvaneWORlbj__NodeDescription Fisheye_OrvaneWORlbj__nodes[Fisheye_OrvaneWORlbj__nodeCount] = {
    {"PublishedInputsTrigger", "zel.event.spinOffEvent2", false, publishedInputsTriggerPorts,
     countOf(publishedInputsTriggerPorts)},
    {"FireOnStart", "zel.event.fireOnStart", true, fireOnStartPorts, countOf(fireOnStartPorts)},
    {"PublishedInputs", "zel.in.4.time.image.ImagePosition.ImageRotation.ZelReal.ZelImage.ZelPoint2d.ZelReal", false,
     publishedInputsPorts, countOf(publishedInputsPorts)},
    {"ManuallyFirableTrigger", "zel.event.spinOffEvent2", false, manuallyFirableTriggerPorts,
     countOf(manuallyFirableTriggerPorts)},
    {"WarpImageWithProjectionMesh2", "zel.image.project.dome", true, warpPorts, countOf(warpPorts)},
    {"PublishedOutputs", "zel.out.1.outputImage.ZelImage", false, publishedOutputsPorts,
     countOf(publishedOutputsPorts)},
};

// The last cable starts at a trigger that has no data, so it is event-only although the url port
// at its other end has a data cell.
const Fisheye_OrvaneWORlbj__CableDescription Fisheye_OrvaneWORlbj__cables[Fisheye_OrvaneWORlbj__cableCount] = {
    {"PublishedInputs:imageOut", "WarpImageWithProjectionMesh2:image", false},
    {"PublishedInputs:ImagePositionOut", "WarpImageWithProjectionMesh2:imagePosition", false},
    {"PublishedInputs:ImageRotationOut", "WarpImageWithProjectionMesh2:imageRotation", false},
    {"WarpImageWithProjectionMesh2:warpedImage", "PublishedOutputs:outputImage", false},
    {"FireOnStart:started", "WarpImageWithProjectionMesh2:url", true},
};

// The counts are literals and must change together with the arrays; a caller looping up to a
// larger count would read past their end.
unsigned int getPublishedInputPortCount(void) { return 4; }
unsigned int getPublishedOutputPortCount(void) { return 1; }
const char *const *getPublishedInputPortNames(void) { return publishedInputNames; }
const char *const *getPublishedOutputPortNames(void) { return publishedOutputNames; }
const char *const *getPublishedInputPortTypes(void) { return publishedInputTypes; }
const char *const *getPublishedOutputPortTypes(void) { return publishedOutputTypes; }
const char *const *getPublishedInputPortDetails(void) { return publishedInputDetails; }
const char *const *getPublishedOutputPortDetails(void) { return publishedOutputDetails; }

ZelNodeContext *Fisheye_OrvaneWORlbj__compositionCreateContextForNode(unsigned long nodeIndex) {
  // The index is unsigned, so this one test covers every value outside the table, before anything
  // is allocated.
  if (nodeIndex >= Fisheye_OrvaneWORlbj__nodeCount) return nullptr;
  const Fisheye_OrvaneWORlbj__NodeDescription &node = Fisheye_OrvaneWORlbj__nodes[nodeIndex];
  ZelNodeContext *nodeContext = zelCreateNodeContext(node.hasInstanceData, false, 0);
  auto **ports = static_cast<ZelPortContext **>(malloc(node.portCount * sizeof(ZelPortContext *)));
  for (unsigned long i = 0; i < node.portCount; ++i) {
    const Port &port = node.ports[i];
    bool isTrigger = port.triggerQueueName != nullptr;
    // Zeroed, so that a cell released before anything was stored in it holds no value.
    void *cell = port.hasData ? calloc(1, 8) : nullptr;
    // A port that is no trigger passes an empty queue name, and an event-only port a null cell.
    // PublishedInputs thus gets eight cells and no trigger.
    ports[i] = zelCreatePortContext(cell, isTrigger, isTrigger ? port.triggerQueueName : "");
  }
  zelSetNodeContextPortContexts(nodeContext, ports, node.portCount);
  return nodeContext;
}

}  // extern "C"
