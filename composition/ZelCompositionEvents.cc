// The event flow: trigger wrappers, trigger and chain workers, and each node's execute and transmit
// steps, in the order of calls that the runtime library's scheduling and telemetry expect.

#include <stdlib.h>

#include "ZelComposition.h"
#include "ZelCompositionInternal.h"
#include "ZelEventNodes.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelPublishedPortNodes.h"
#include "ZelReal.h"
#include "ZelRuntimeMain.h"
#include "ZelText.h"
#include "zel_image_project_dome.h"

using namespace zelcomposition;

namespace zelcomposition {

// Clears the claiming id before signalling. Signalled first, a waiting event could take the
// semaphore and store its own id, which the 0 would then overwrite, leaving a node that is held
// but looks unclaimed.
void release(ZelCompositionState *state, unsigned long node) {
  ZelNodeContext *context = zelGetNodeContext(state, node);
  zelSetNodeContextClaimingEventId(context, 0);
  dispatch_semaphore_signal(zelGetNodeContextSemaphore(context));
}

// Takes all six nodes under one new event id before giving any back, so there is a moment at which
// no other event holds a node. Claiming in increasing index, as the trigger workers do, keeps the
// two from waiting for each other in a circle.
void claimAndReleaseAll(ZelCompositionState *state) {
  uint64_t eventId = zelGetNextEventId(state);
  for (unsigned long node = 0; node < Fisheye_OrvaneWORlbj__nodeCount; ++node) claim(state, node, eventId);
  for (unsigned long node = 0; node < Fisheye_OrvaneWORlbj__nodeCount; ++node) release(state, node);
}

// Runs the node function on the port cells and turns its four output flags into port events. The
// caller must hold the node's claim, since cells and events are read and written here without
// further locking.
void runPublishedInputsNode(ZelCompositionState *state) {
  ZelImage *imageOut = cell<ZelImage>(state, PublishedInputs, outImage);
  // The call below overwrites the cell, so the previous image is kept here to be released
  // afterwards.
  ZelImage oldImageOut = *imageOut;
  bool outEvents[4] = {false, false, false, false};
  zelAddCompositionStateToThreadLocalStorage(state);
  zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__nodeEvent(
      event(state, PublishedInputs, inTime), *cell<ZelImage>(state, PublishedInputs, inImage),
      event(state, PublishedInputs, inImage), event(state, PublishedInputs, inPosition),
      event(state, PublishedInputs, inRotation), cell<ZelReal>(state, PublishedInputs, outTime),
      *cell<ZelReal>(state, PublishedInputs, inTime), *cell<ZelPoint2d>(state, PublishedInputs, inPosition),
      *cell<ZelReal>(state, PublishedInputs, inRotation), &outEvents[0], imageOut, &outEvents[1],
      cell<ZelPoint2d>(state, PublishedInputs, outPosition), &outEvents[2],
      cell<ZelReal>(state, PublishedInputs, outRotation), &outEvents[3]);
  zelRemoveCompositionStateFromThreadLocalStorage();
  // Relies on the four output ports being numbered consecutively in the order time, image,
  // position, rotation: outEvents[2] becomes the event of port outTime + 2, the position.
  for (size_t i = 0; i < 4; ++i) setEvent(state, PublishedInputs, outTime + i, outEvents[i]);
  // Retain comes before release because the node may hand back the image it had before. In the
  // other order that image's count could reach zero while the cell still refers to it.
  ZelImage_retain(*imageOut);
  ZelImage_release(oldImageOut);
  // A refresh event marks all four outputs as changed, whatever the node function reported, so
  // that the current values are carried downstream again.
  if (event(state, PublishedInputs, inRefresh))
    for (size_t i = 0; i < 4; ++i) setEvent(state, PublishedInputs, outTime + i, true);
}

namespace {

// One cable from a published-input output to a warp-node input.
struct Cable {
  // Port indices: `from` counts within PublishedInputs, `to` within the warp node. The two
  // identifiers below must name the same ports, as telemetry goes by name and the copying by
  // index.
  size_t from, to;
  const char *fromIdentifier, *toIdentifier;
};
const Cable cablesToWarp[] = {
    {outImage, warpImage, "PublishedInputs:imageOut", "WarpImageWithProjectionMesh2:image"},
    {outPosition, warpPosition, "PublishedInputs:ImagePositionOut", "WarpImageWithProjectionMesh2:imagePosition"},
    {outRotation, warpRotation, "PublishedInputs:ImageRotationOut", "WarpImageWithProjectionMesh2:imageRotation"},
};

// Returns a new text that the caller frees. The default case serves both time and rotation, which
// are reals; a cabled output of another type would need a case of its own.
char *summarise(ZelCompositionState *state, size_t from) {
  switch (from) {
    case outImage: return ZelImage_getSummary(*cell<ZelImage>(state, PublishedInputs, from));
    case outPosition: return ZelPoint2d_getSummary(*cell<ZelPoint2d>(state, PublishedInputs, from));
    default: return ZelReal_getSummary(*cell<ZelReal>(state, PublishedInputs, from));
  }
}

// An image is counted by reference and so goes through storeImage. Point and real values own
// nothing, so their whole 8-byte cell can be copied without knowing which of the two it holds.
void copy(ZelCompositionState *state, size_t from, size_t to) {
  if (from == outImage)
    storeImage(cell<ZelImage>(state, Warp, to), *cell<ZelImage>(state, PublishedInputs, from));
  else
    *cell<uint64_t>(state, Warp, to) = *cell<uint64_t>(state, PublishedInputs, from);  // the 8 bytes as they are
}

}  // namespace

// Carries the outputs whose event is set to the warp node, which the caller must have claimed.
// Without withEvents the values arrive but no warp input is marked, so they alone do not make that
// node execute.
void carryPublishedInputs(ZelCompositionState *state, bool withEvents, bool withTelemetry) {
  // timeOut has no cable: its summary is made for telemetry when asked and goes nowhere.
  if (event(state, PublishedInputs, outTime) && withTelemetry &&
      zelShouldSendPortDataTelemetry(state, "PublishedInputs:timeOut"))
    free(summarise(state, outTime));
  // Each cable is judged by its own output event: if just the position changed, the warp node's
  // image and rotation cells keep their values and get no event.
  for (const Cable &c : cablesToWarp) {
    if (!event(state, PublishedInputs, c.from)) continue;
    bool destinationAsked = withTelemetry && zelShouldSendPortDataTelemetry(state, c.toIdentifier);
    bool sourceAsked = withTelemetry && zelShouldSendPortDataTelemetry(state, c.fromIdentifier);
    // Summaries cost work, so one is made only when telemetry asked for either end of the cable;
    // otherwise it stays null, which free accepts.
    char *summary = (destinationAsked || sourceAsked) ? summarise(state, c.from) : nullptr;
    copy(state, c.from, c.to);
    if (withEvents) setEvent(state, Warp, c.to, true);
    // The update is sent even when no data was asked for, but the text goes along only if the
    // destination itself was asked for. It is freed after the call, so it must stay valid until
    // then.
    if (withTelemetry)
      zelSendInputPortsUpdated(state, c.toIdentifier, withEvents, destinationAsked, destinationAsked ? summary : nullptr);
    free(summary);
  }
}

}  // namespace zelcomposition

namespace {

// The id lives on the heap because the worker that reads it runs after the scheduling function,
// and its stack frame, are gone.
uint64_t *newEventIdCell(uint64_t eventId) {
  auto *idCell = static_cast<uint64_t *>(malloc(sizeof(uint64_t)));
  *idCell = eventId;
  return idCell;
}

// Steps 1 to 3 of every trigger wrapper: the composition state it keeps alive by reference counting,
// the trigger's port and the entry into the trigger-workers group.
ZelCompositionState *beginTrigger(unsigned long node, size_t portIndex, ZelPortContext **triggerPort) {
  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  // The hold taken here belongs to the trigger worker, which drops it with ZelRelease(state) as
  // its last step. The wrapper must therefore not free the state itself.
  ZelRegister(state, free);
  ZelRetain(state);
  *triggerPort = port(state, node, portIndex);
  // Entered before the worker is scheduled, so the group already counts a worker that has not
  // started. Each trigger worker leaves the group once on either of its paths, paused or not.
  dispatch_group_enter(zelGetTriggerWorkersScheduled(state));
  return state;
}

// chainCount is the number of chains the event will run: 2 for the triggers that reach the warp
// node (chain 0 in the trigger worker, chain 1 for the published outputs), 0 for the manual
// trigger.
void scheduleTriggerWorker(ZelCompositionState *state, ZelPortContext *triggerPort, uint64_t eventId,
                           dispatch_function_t worker, unsigned long chainCount) {
  ZelTriggerWorkerContext *context = zelCreateTriggerWorkerContext(state, nullptr, newEventIdCell(eventId));
  zelScheduleTriggerWorker(state, zelGetPortContextTriggerQueue(triggerPort), context, worker, 1, 1, eventId,
                           chainCount);
}

// The returned context carries one hold for the calling trigger worker. It also retains the state,
// because the trigger worker drops its own hold on the state while the chain worker may still be
// running.
Fisheye_OrvaneWORlbj__ChainWorkerContext *makeChainContext(ZelCompositionState *state, uint64_t eventId) {
  auto *context = static_cast<Fisheye_OrvaneWORlbj__ChainWorkerContext *>(
      malloc(sizeof(Fisheye_OrvaneWORlbj__ChainWorkerContext)));
  context->compositionState = state;
  context->eventIdCell = newEventIdCell(eventId);
  ZelRegister(context, zelFreeChainWorkerContext);
  ZelRetain(state);
  ZelRetain(context);
  return context;
}

// The end of chain 0 shared by the two triggers that reach the warp node: schedule the published-output
// chain worker, give chain 0's threads back and drop this worker's hold on the chain context.
void schedulePublishedOutputs(ZelCompositionState *state, uint64_t eventId,
                              Fisheye_OrvaneWORlbj__ChainWorkerContext *chainContext, dispatch_function_t worker) {
  // This second hold is the chain worker's and must be taken before scheduling: the worker may run
  // to its end at once, and its release would otherwise use up the hold of this function's caller.
  // Two holds are thus matched by two releases, one below and one in runPublishedOutputs.
  ZelRetain(chainContext);
  // Names chain 0 as the single upstream chain of chain 1. The array is on the heap and is not
  // freed here, as it is handed over with the call.
  auto *upstream = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
  upstream[0] = 0;
  zelScheduleChainWorker(state, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), chainContext, worker,
                         1, 1, eventId, 1, upstream, 1);
  zelReturnThreadsForChainWorker(state, eventId, 0);
  ZelRelease(chainContext);
}

// Paused: the event only reports that it finished, under a claim of the published-output node taken
// with an event id of its own.
void finishPausedEvent(ZelCompositionState *state, uint64_t eventId) {
  // A new id cannot match the node's present holder, so the claim has to wait for the semaphore
  // instead of returning early, and the release below gives back a claim that was really taken.
  uint64_t pausedEventId = zelGetNextEventId(state);
  claim(state, PublishedOutputs, pausedEventId);
  zelSendEventFinished(state, eventId);
  release(state, PublishedOutputs);
}

// Runs with the PublishedOutputs node already claimed by the trigger worker. Claims belong to an
// event id and not to a thread, so one thread can take the claim and another release it here.
void runPublishedOutputs(void *context) {
  auto *chainContext = static_cast<Fisheye_OrvaneWORlbj__ChainWorkerContext *>(context);
  ZelCompositionState *state = chainContext->compositionState;
  uint64_t eventId = *chainContext->eventIdCell;
  bool executed = PublishedOutputs__execute(state, eventId);
  PublishedOutputs__transmit(state, executed);
  release(state, PublishedOutputs);
  zelReturnThreadsForChainWorker(state, eventId, 1);
  // Comes last because the context's hold is what keeps `state` alive in this worker; freeing the
  // context may free the state too.
  ZelRelease(chainContext);
}

}  // namespace

extern "C" {

// Each pass first compares ids, so a successful wait stores the id and the next pass returns true.
// Say event 7 holds the node and event 9 asks: with block false the wait fails at once, result
// turns false and the second pass returns false; with block true it waits 1,000,000 ns at a time
// and looks again. An event that already holds the node does not take the semaphore twice, so one
// release is enough however often it claimed.
bool Fisheye_OrvaneWORlbj__compositionWaitForNode(ZelCompositionState *compositionState, unsigned long nodeIndex,
                                                  uint64_t eventId, bool block) {
  ZelNodeContext *node = zelGetNodeContext(compositionState, nodeIndex);
  bool result = true;
  for (;;) {
    dispatch_time_t deadline = dispatch_time(DISPATCH_TIME_NOW, block ? 1000000 : 0);
    if (zelGetNodeContextClaimingEventId(node) == eventId) return result;
    if (!result) return false;
    if (dispatch_semaphore_wait(zelGetNodeContextSemaphore(node), deadline) == 0)
      zelSetNodeContextClaimingEventId(node, eventId);
    else if (!block)
      result = false;
  }
}

// Runs when the last hold on the context is dropped. The state's hold from makeChainContext is
// given back here, which is why the chain worker does not release the state itself.
void zelFreeChainWorkerContext(void *chainWorkerContext) {
  auto *context = static_cast<Fisheye_OrvaneWORlbj__ChainWorkerContext *>(chainWorkerContext);
  ZelRelease(context->compositionState);
  free(context->eventIdCell);
  free(context);
}

// ---- Trigger wrappers

void Top__Fisheye_OrvaneWORlbj__FireOnStart__started(void) {
  ZelPortContext *triggerPort;
  ZelCompositionState *state = beginTrigger(FireOnStart, 1, &triggerPort);
  // Nothing has started an event for this trigger yet, so it draws an id of its own, unlike the
  // published-inputs trigger, which continues an event already under way.
  uint64_t eventId = zelGetNextEventId(state);
  scheduleTriggerWorker(state, triggerPort, eventId, Fisheye_OrvaneWORlbj__FireOnStart__started, 2);
}

void Top__Fisheye_OrvaneWORlbj__PublishedInputsTrigger__spunOff(void) {
  ZelPortContext *triggerPort;
  ZelCompositionState *state = beginTrigger(PublishedInputsTrigger, 2, &triggerPort);
  // The event that the published-input firing has just started on this thread.
  uint64_t eventId = zelGetOneExecutingEvent(zelGetCompositionContext(state));
  scheduleTriggerWorker(state, triggerPort, eventId, Fisheye_OrvaneWORlbj__PublishedInputsTrigger__spunOff, 2);
}

void Top__Fisheye_OrvaneWORlbj__ManuallyFirableTrigger__spunOff(void) {
  ZelPortContext *triggerPort;
  ZelCompositionState *state = beginTrigger(ManuallyFirableTrigger, 2, &triggerPort);
  uint64_t eventId = zelGetNextEventId(state);
  // Registers the new id with the composition context before scheduling, so that it is recorded by
  // the time the worker runs.
  zelSpunOffExecutingEvent(zelGetCompositionContext(state), eventId);
  scheduleTriggerWorker(state, triggerPort, eventId, Fisheye_OrvaneWORlbj__ManuallyFirableTrigger__spunOff, 0);
}

// ---- Trigger workers

void Fisheye_OrvaneWORlbj__FireOnStart__started(void *context) {
  auto *workerContext = static_cast<ZelTriggerWorkerContext *>(context);
  ZelCompositionState *state = workerContext->compositionState;
  // The id is copied out of its cell because it is needed throughout, while the worker context is
  // freed at the end.
  uint64_t eventId = *workerContext->eventIdCell;
  dispatch_group_t group = zelGetTriggerWorkersScheduled(state);

  if (zelIsPaused(state)) {
    finishPausedEvent(state, eventId);
    dispatch_group_leave(group);
    zelReturnThreadsForTriggerWorker(state, eventId);
  } else {
    // Both claims are taken before anything is written: the url event set below belongs to the
    // warp node and must not mix with the inputs of an event still running there.
    claim(state, FireOnStart, eventId);
    claim(state, Warp, eventId);

    // The started event goes along its event-only cable to the warp node's url port.
    bool urlAsked = zelShouldSendPortDataTelemetry(state, "WarpImageWithProjectionMesh2:url");
    zelSendOutputPortsUpdated(state, "FireOnStart:started", true, false, nullptr);
    // This event alone makes the warp node execute; the url's value is left as it is, because the
    // cable carries no data.
    setEvent(state, Warp, warpUrl, true);
    char *summary = urlAsked ? ZelText_getSummary(*cell<ZelText>(state, Warp, warpUrl)) : nullptr;
    zelSendInputPortsUpdated(state, "WarpImageWithProjectionMesh2:url", true, false, summary);
    free(summary);

    release(state, FireOnStart);
    // The group is left only now that the warp node is claimed, so once the group is empty no
    // entered worker still has its first claims to take.
    dispatch_group_leave(group);

    Fisheye_OrvaneWORlbj__ChainWorkerContext *chainContext = makeChainContext(state, eventId);
    // Opens chain 0, which runs on this thread. schedulePublishedOutputs closes it with the
    // matching return for chain 0.
    zelGrantThreadsToChain(state, 1, 1, eventId, 0);
    bool executed = WarpImageWithProjectionMesh2__execute(state);
    // Must precede the transmit step, which writes the image and event into the PublishedOutputs
    // node. Holding both nodes for a moment also keeps a later event from overtaking this one
    // between them.
    claim(state, PublishedOutputs, eventId);
    WarpImageWithProjectionMesh2__transmit(state, executed);
    release(state, Warp);
    schedulePublishedOutputs(state, eventId, chainContext, FireOnStart__started__PublishedOutputs__worker);
  }

  zelFreeTriggerWorkerContext(workerContext);
  // Ends the hold from beginTrigger. The chain worker may still be running, on the separate hold
  // in its context.
  ZelRelease(state);
}

void Fisheye_OrvaneWORlbj__PublishedInputsTrigger__spunOff(void *context) {
  auto *workerContext = static_cast<ZelTriggerWorkerContext *>(context);
  ZelCompositionState *state = workerContext->compositionState;
  uint64_t eventId = *workerContext->eventIdCell;
  dispatch_group_t group = zelGetTriggerWorkersScheduled(state);

  // Nodes 0, 2 and 5 arrive claimed by the published-input firing.
  if (zelIsPaused(state)) {
    // No claim is needed to report the end here, because the event already holds PublishedOutputs;
    // the three nodes are given back afterwards without having executed.
    zelSendEventFinished(state, eventId);
    release(state, PublishedInputs);
    release(state, PublishedInputsTrigger);
    release(state, PublishedOutputs);
    dispatch_group_leave(group);
    zelReturnThreadsForTriggerWorker(state, eventId);
  } else {
    // PublishedInputsTrigger stays claimed until this event holds PublishedOutputs again (below): the
    // next firing claims PublishedInputsTrigger first and PublishedOutputs last, so it cannot take
    // PublishedOutputs while this worker, which runs before its own on the trigger's serial queue, still
    // has to claim it.
    release(state, PublishedOutputs);
    dispatch_group_leave(group);

    Fisheye_OrvaneWORlbj__ChainWorkerContext *chainContext = makeChainContext(state, eventId);
    zelGrantThreadsToChain(state, 1, 1, eventId, 0);
    bool executed = PublishedInputs__execute(state);
    // The transmit step writes into the warp node's cells and events, so the claim has to come
    // first. PublishedInputs is released only after its own events have been reset.
    claim(state, Warp, eventId);
    PublishedInputs__transmit(state, executed);
    release(state, PublishedInputs);
    executed = WarpImageWithProjectionMesh2__execute(state);
    claim(state, PublishedOutputs, eventId);
    release(state, PublishedInputsTrigger);
    WarpImageWithProjectionMesh2__transmit(state, executed);
    release(state, Warp);
    schedulePublishedOutputs(state, eventId, chainContext, PublishedInputsTrigger__spunOff__PublishedOutputs__worker);
  }

  zelFreeTriggerWorkerContext(workerContext);
  ZelRelease(state);
}

// The event reaches no other node, so the worker sends the port's telemetry under a short claim
// and schedules no chain. Both branches share the leaving of the group and the return of the
// threads.
void Fisheye_OrvaneWORlbj__ManuallyFirableTrigger__spunOff(void *context) {
  auto *workerContext = static_cast<ZelTriggerWorkerContext *>(context);
  ZelCompositionState *state = workerContext->compositionState;
  uint64_t eventId = *workerContext->eventIdCell;
  dispatch_group_t group = zelGetTriggerWorkersScheduled(state);

  if (zelIsPaused(state)) {
    finishPausedEvent(state, eventId);
  } else {
    claim(state, ManuallyFirableTrigger, eventId);
    zelSendOutputPortsUpdated(state, "ManuallyFirableTrigger:spunOff", true, false, nullptr);
    release(state, ManuallyFirableTrigger);
  }
  dispatch_group_leave(group);
  zelReturnThreadsForTriggerWorker(state, eventId);

  zelFreeTriggerWorkerContext(workerContext);
  ZelRelease(state);
}

// ---- Published-output chain workers

void FireOnStart__started__PublishedOutputs__worker(void *context) { runPublishedOutputs(context); }

void PublishedInputsTrigger__spunOff__PublishedOutputs__worker(void *context) { runPublishedOutputs(context); }

// ---- Node steps

bool PublishedInputs__execute(ZelCompositionState *state) {
  bool executed = false;
  for (size_t i = inRefresh; i <= inRotation; ++i) executed = executed || event(state, PublishedInputs, i);
  if (executed) runPublishedInputsNode(state);
  return executed;
}

void PublishedInputs__transmit(ZelCompositionState *state, bool executed) {
  if (executed) carryPublishedInputs(state, true, true);
  // Done even when the node did not execute, and while it is still claimed: an event left set
  // would make the node execute again for the next event.
  zelResetNodeContextEvents(zelGetNodeContext(state, PublishedInputs));
}

// Returns whether any port from warpRefresh to warpHeight had an event. All inputs are then
// passed, changed or not, so an input without an event contributes the value stored earlier.
bool WarpImageWithProjectionMesh2__execute(ZelCompositionState *state) {
  bool executed = false;
  for (size_t i = warpRefresh; i <= warpHeight; ++i) executed = executed || event(state, Warp, i);
  if (!executed) return false;

  zelSendNodeExecutionStarted(state, "WarpImageWithProjectionMesh2");
  ZelImage *warpedImage = cell<ZelImage>(state, Warp, warpWarped);
  ZelImage oldWarpedImage = *warpedImage;
  auto **instance = static_cast<zel_image_project_dome__instanceData **>(
      zelGetNodeContextInstanceData(zelGetNodeContext(state, Warp)));
  // The node function receives the address of the instance pointer and may replace the instance,
  // so the old one is remembered for release after the call.
  zel_image_project_dome__instanceData *oldInstance = *instance;
  zelAddCompositionStateToThreadLocalStorage(state);
  zel_image_project_dome__nodeInstanceEvent(
      instance, *cell<ZelText>(state, Warp, warpUrl), *cell<ZelImage>(state, Warp, warpImage),
      *cell<ZelPoint2d>(state, Warp, warpPosition), *cell<ZelReal>(state, Warp, warpRotation),
      *cell<ZelInteger>(state, Warp, warpWidth), *cell<ZelInteger>(state, Warp, warpHeight), warpedImage);
  zelRemoveCompositionStateFromThreadLocalStorage();
  ZelImage_retain(*warpedImage);
  ZelImage_release(oldWarpedImage);
  // As with the image, the retain comes first: if the instance was not replaced, both calls act on
  // the same pointer and its count ends where it began.
  ZelRetain(*instance);
  ZelRelease(oldInstance);
  setEvent(state, Warp, warpWarped, true);  // an event on one of ports 0 to 6 made the node execute
  zelSendNodeExecutionFinished(state, "WarpImageWithProjectionMesh2");
  return true;
}

void WarpImageWithProjectionMesh2__transmit(ZelCompositionState *state, bool executed) {
  if (executed && event(state, Warp, warpWarped)) {
    ZelImage value = *cell<ZelImage>(state, Warp, warpWarped);
    bool destinationAsked = zelShouldSendPortDataTelemetry(state, "PublishedOutputs:outputImage");
    bool sourceAsked = zelShouldSendPortDataTelemetry(state, "WarpImageWithProjectionMesh2:warpedImage");
    char *summary = (destinationAsked || sourceAsked) ? ZelImage_getSummary(value) : nullptr;
    // Here the text is sent if either end was asked for, while the destination's update below
    // carries it only if that end was asked for. Both calls use the same text, hence the single
    // free after them.
    zelSendOutputPortsUpdated(state, "WarpImageWithProjectionMesh2:warpedImage", true, summary != nullptr, summary);
    storeImage(cell<ZelImage>(state, PublishedOutputs, pubOutputImage), value);
    setEvent(state, PublishedOutputs, pubOutputImage, true);
    zelSendInputPortsUpdated(state, "PublishedOutputs:outputImage", true, destinationAsked,
                             destinationAsked ? summary : nullptr);
    free(summary);
  }
  zelResetNodeContextEvents(zelGetNodeContext(state, Warp));
}

// Reports the event as finished whether or not the node has an event to act on, so an event fired
// with no input names, which makes no node execute, still ends. The report precedes the
// published-output updates sent by the transmit step.
bool PublishedOutputs__execute(ZelCompositionState *state, uint64_t eventId) {
  bool executed = event(state, PublishedOutputs, pubRefresh) || event(state, PublishedOutputs, pubOutputImage) ||
                  event(state, PublishedOutputs, pubGather);
  zelSendEventFinished(state, eventId);
  return executed;
}

// An event on pubGather alone counts as executed but sends no update, since only the refresh and
// image ports are reported.
void PublishedOutputs__transmit(ZelCompositionState *state, bool executed) {
  if (executed) {
    if (event(state, PublishedOutputs, pubRefresh)) zelSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
    if (event(state, PublishedOutputs, pubOutputImage))
      zelSendPublishedOutputPortsUpdated(state, "outputImage", true,
                                         ZelImage_getSummary(*cell<ZelImage>(state, PublishedOutputs, pubOutputImage)));
  }
  zelResetNodeContextEvents(zelGetNodeContext(state, PublishedOutputs));
}

}  // extern "C"
