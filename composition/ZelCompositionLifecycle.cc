// The node-instance lifecycle and the exported control interface: registration of the description with
// the runtime library, set-up and clean-up, instance init and fini, trigger start and stop, and the
// published ports as a host sets, fires and reads them.

#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

#include "ZelComposition.h"
#include "ZelCompositionInternal.h"
#include "ZelEventNodes.h"
#include "ZelHeap.h"
#include "ZelRuntimeMain.h"
#include "zel_image_project_dome.h"

using namespace zelcomposition;

namespace {

// The composition state that an exported function makes for itself and frees before returning.
struct TopState {
  // Each exported call makes its own handle named "Top", yet instance data stored through one
  // call's state is read back through the next call's. What must last between calls therefore
  // lives with the runtime library, not in this object.
  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  ~TopState() { zelFreeCompositionState(state); }
  // Needed because declaring the deleted copy constructor below suppresses the implicit default
  // constructor.
  TopState() = default;
  // A copy would hold the same pointer, and both destructors would free it.
  TopState(const TopState &) = delete;
  TopState &operator=(const TopState &) = delete;
};

// Runs `call` with the composition state on top of the thread's stack, as node-class code expects.
template <typename Call>
auto withState(ZelCompositionState *state, Call call) {
  // The push must come before `call`. Pop's destructor runs after the return expression has been
  // evaluated, so the state stays on the stack for the whole call and comes off on each way out,
  // also when `call` returns void.
  zelAddCompositionStateToThreadLocalStorage(state);
  struct Pop {
    ~Pop() { zelRemoveCompositionStateFromThreadLocalStorage(); }
  } pop;
  return call();
}

// The context stores a pointer to a heap cell, and the cell holds the instance pointer. Node-class
// code is handed the cell, so it can put another instance there; callers save the old pointer
// first to keep the reference counts right.
void **instanceCell(ZelCompositionState *state, unsigned long node) {
  return static_cast<void **>(zelGetNodeContextInstanceData(zelGetNodeContext(state, node)));
}

void *initInstance(unsigned long node) {
  if (node == FireOnStart) return zel_event_fireOnStart__nodeInstanceInit();
  return zel_image_project_dome__nodeInstanceInit();
}

void finiInstance(unsigned long node, void **cell) {
  if (node == FireOnStart)
    zel_event_fireOnStart__nodeInstanceFini(reinterpret_cast<zel_event_fireOnStart__instanceData **>(cell));
  else
    zel_image_project_dome__nodeInstanceFini(reinterpret_cast<zel_image_project_dome__instanceData **>(cell));
}

// Init and fini both walk this list. initInstance and finiInstance treat whatever is not
// FireOnStart as Warp, so a further entry needs its own branch in both.
const unsigned long nodesWithInstances[] = {FireOnStart, Warp};

// The event flag that firing a published input sets: PublishedInputs port i + 1 for published input i.
long publishedInputPort(const char *name) {
  // A null or unknown name gives -1, which callers must test before using the result as an index.
  // The match is exact and case-sensitive: "image" is found, "Image" is not.
  if (!name) return -1;
  if (strcmp(name, "ImagePosition") == 0) return inPosition;
  if (strcmp(name, "ImageRotation") == 0) return inRotation;
  if (strcmp(name, "image") == 0) return inImage;
  if (strcmp(name, "time") == 0) return inTime;
  return -1;
}

}  // namespace

extern "C" {

// ---- Registration

void Fisheye_OrvaneWORlbj__compositionAddNodeMetadata(ZelCompositionState *compositionState) {
  for (const Fisheye_OrvaneWORlbj__NodeDescription &node : Fisheye_OrvaneWORlbj__nodes) {
    zelAddNodeMetadata(compositionState, node.identifier, Fisheye_OrvaneWORlbj__compositionCreateContextForNode,
                       Fisheye_OrvaneWORlbj__compositionSetPortValue, Fisheye_OrvaneWORlbj__compositionGetPortValue,
                       Fisheye_OrvaneWORlbj__compositionFireTriggerPortEvent,
                       Fisheye_OrvaneWORlbj__compositionReleasePortData);
    // A node is registered before its ports, with the get, set, fire and release functions the
    // library calls back for it.
    for (unsigned long i = 0; i < node.portCount; ++i) {
      const Fisheye_OrvaneWORlbj__PortDescription &p = node.ports[i];
      zelAddPortMetadata(compositionState, p.identifier, p.name, p.typeIndex, p.initialValue);
    }
  }
}

// The order matters: metadata first, then the contexts built on it, then values written into those
// contexts, then the trigger functions stored in their port contexts.
void zelSetup(void) {
  TopState top;
  ZelCompositionState *state = top.state;
  Fisheye_OrvaneWORlbj__compositionAddNodeMetadata(state);
  zelInitContextForTopLevelComposition(state, true, 1);

  // The final false marks the composition as not running, so these four sets skip semaphore,
  // telemetry and transmission. The single data-only pass after them carries all four values to
  // the warp node together.
  Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(state, "time", "", false);
  Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(state, "image", "", false);
  Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(state, "ImagePosition", "{\"x\":0,\"y\":0}", false);
  Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(state, "ImageRotation", "0", false);
  Fisheye_OrvaneWORlbj__compositionPerformDataOnlyTransmissions(state);

  // Attached last, once the inputs hold their initial values. nodeInstanceTriggerStart and the
  // published firing both fetch these functions from the port contexts, so they depend on zelSetup
  // having run.
  zelSetPortContextTriggerFunction(port(state, ManuallyFirableTrigger, 2),
                                   Top__Fisheye_OrvaneWORlbj__ManuallyFirableTrigger__spunOff);
  zelSetPortContextTriggerFunction(port(state, PublishedInputsTrigger, 2),
                                   Top__Fisheye_OrvaneWORlbj__PublishedInputsTrigger__spunOff);
  zelSetPortContextTriggerFunction(port(state, FireOnStart, 1), Top__Fisheye_OrvaneWORlbj__FireOnStart__started);
}

void zelCleanup(void) {
  TopState top;
  zelFiniContextForTopLevelComposition(top.state);
}

// ---- Node instances

void Fisheye_OrvaneWORlbj__nodeInstanceInit(ZelCompositionState *compositionState) {
  for (unsigned long node : nodesWithInstances) {
    // Starts null so that the json_object_put below does nothing when no state is handed back;
    // json-c accepts null there.
    json_object *previousState = nullptr;
    if (zelIsNodeBeingAddedOrReplaced(compositionState, Fisheye_OrvaneWORlbj__nodes[node].identifier,
                                      &previousState)) {
      void *instance = withState(compositionState, [&] { return initInstance(node); });
      auto **cellOfInstance = static_cast<void **>(malloc(sizeof(void *)));
      *cellOfInstance = instance;
      zelSetNodeContextInstanceData(zelGetNodeContext(compositionState, node), cellOfInstance);
      // This is the reference the cell holds on its instance; nodeInstanceFini drops it.
      ZelRetain(instance);
    }
    json_object_put(previousState);
  }
}

void Fisheye_OrvaneWORlbj__nodeInstanceFini(ZelCompositionState *compositionState) {
  for (unsigned long node : nodesWithInstances) {
    json_object *replacementState = nullptr;
    if (zelIsNodeBeingRemovedOrReplaced(compositionState, Fisheye_OrvaneWORlbj__nodes[node].identifier,
                                        &replacementState)) {
      void **cellOfInstance = instanceCell(compositionState, node);
      // Saved before fini runs, because node-class code receives the cell and may change the
      // pointer in it.
      void *instance = *cellOfInstance;
      withState(compositionState, [&] { finiInstance(node, cellOfInstance); });
      // Retaining the current instance before releasing the saved one covers both cases. If the
      // cell is unchanged and the count is 1, it goes 1, 2, 1, 0, dropping the reference from
      // init. If the cell was changed, the old instance loses init's reference and the new one is
      // retained and released once.
      ZelRetain(*cellOfInstance);
      ZelRelease(instance);
      ZelRelease(*cellOfInstance);
    }
    json_object_put(replacementState);
  }
}

void Fisheye_OrvaneWORlbj__nodeInstanceTriggerStart(ZelCompositionState *compositionState) {
  uint64_t eventId = zelGetNextEventId(compositionState);
  // All nodes are claimed in index order under one event id, so no other event holds a node while
  // the start code runs.
  for (unsigned long node = 0; node < Fisheye_OrvaneWORlbj__nodeCount; ++node) claim(compositionState, node, eventId);

  ZelTriggerFunction started = zelGetPortContextTriggerFunction(port(compositionState, FireOnStart, 1));
  void **cellOfInstance = instanceCell(compositionState, FireOnStart);
  void *instance = *cellOfInstance;
  withState(compositionState, [&] {
    zel_event_fireOnStart__nodeInstanceTriggerStart(
        reinterpret_cast<zel_event_fireOnStart__instanceData **>(cellOfInstance), started);
  });
  // The cell may now hold a new instance: it gains the cell's reference and the old one loses it.
  // With the same pointer the two calls cancel out, 1 to 2 to 1, and retaining first keeps the
  // count from touching zero.
  ZelRetain(*cellOfInstance);
  ZelRelease(instance);

  for (unsigned long node = 0; node < Fisheye_OrvaneWORlbj__nodeCount; ++node) release(compositionState, node);
}

void Fisheye_OrvaneWORlbj__nodeInstanceTriggerStop(ZelCompositionState *compositionState) {
  // The pass over the nodes is made again after the group wait, since a worker that was still
  // scheduled during the first pass may have claimed nodes afterwards. The wait has no timeout, so
  // a worker that never finishes blocks the stop.
  claimAndReleaseAll(compositionState);
  dispatch_group_wait(zelGetTriggerWorkersScheduled(compositionState), DISPATCH_TIME_FOREVER);
  claimAndReleaseAll(compositionState);
}

void zelInstanceInit(void) {
  TopState top;
  Fisheye_OrvaneWORlbj__nodeInstanceInit(top.state);
}

void zelInstanceFini(void) {
  TopState top;
  Fisheye_OrvaneWORlbj__nodeInstanceFini(top.state);
}

void zelInstanceTriggerStart(void) {
  TopState top;
  Fisheye_OrvaneWORlbj__nodeInstanceTriggerStart(top.state);
}

void zelInstanceTriggerStop(void) {
  TopState top;
  Fisheye_OrvaneWORlbj__nodeInstanceTriggerStop(top.state);
}

// ---- Ports, as a host reaches them

void zelSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
  TopState top;
  // The five flags ask for the semaphore, downstream transmission, telemetry, release of the old
  // value and storing of the new one. The set runs on the calling thread, not on the trigger's
  // queue.
  Fisheye_OrvaneWORlbj__compositionSetPortValue(top.state, portIdentifier, valueAsString, true, true, true, true, true);
}

void setPublishedInputPortValue(const char *name, const char *valueAsString) {
  TopState top;
  // Returns once the value is stored and, because true says the composition is running, carried to
  // the warp node. An unknown name is ignored.
  Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(top.state, name, valueAsString, true);
}

void firePublishedInputPortEvent(const char *const *names, uint32_t nameCount) {
  TopState top;
  ZelCompositionState *state = top.state;
  // Shared with the published-input setter, so a set through it cannot fall between the claims and
  // the trigger call. The mutex is not recursive and stays held while the trigger function is
  // called.
  std::lock_guard<std::mutex> guard(publishedInputLock());
  uint64_t eventId = zelGetNextEventId(state);
  claim(state, PublishedInputsTrigger, eventId);
  claim(state, PublishedInputs, eventId);
  claim(state, PublishedOutputs, eventId);
  zelStartedExecutingEvent(zelGetCompositionContext(state), eventId);
  // Unknown and null names are skipped and a repeated name sets the same flag again: {"time",
  // "other", "time"} marks just inTime. With a count of 0 `names` is never read, so it may be
  // null.
  for (uint32_t i = 0; i < nameCount; ++i) {
    long portIndex = publishedInputPort(names[i]);
    if (portIndex >= 0) setEvent(state, PublishedInputs, static_cast<size_t>(portIndex), true);
  }
  // The trigger worker inherits the three claims and the event just started on this thread.
  zelGetPortContextTriggerFunction(port(state, PublishedInputsTrigger, 2))();
}

char *getPublishedInputPortValue(const char *name, int serializationType) {
  long portIndex = publishedInputPort(name);
  if (portIndex < 0) return nullptr;
  TopState top;
  // The event-flag index also picks the port description, so the node's port table must keep the
  // order of the in... constants.
  return zelGetInputPortString(top.state, Fisheye_OrvaneWORlbj__nodes[PublishedInputs].ports[portIndex].identifier,
                               serializationType);
}

char *getPublishedOutputPortValue(const char *name, int serializationType) {
  if (!name || strcmp(name, "outputImage") != 0) return nullptr;
  TopState top;
  // A published output is read from the input port of the PublishedOutputs node, where the value
  // arrives.
  return zelGetInputPortString(top.state, "PublishedOutputs:outputImage", serializationType);
}

}  // extern "C"
