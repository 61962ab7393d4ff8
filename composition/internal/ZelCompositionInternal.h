// What the units of the compiled graph share: reaching nodes, ports and data cells by index, claims,
// and carrying the published-input node's outputs to the warp node.
#pragma once

#include <stdint.h>

#include <mutex>

#include "ZelComposition.h"
#include "ZelImage.h"
#include "ZelRuntime.h"

namespace zelcomposition {

enum : unsigned long {
  PublishedInputsTrigger = Fisheye_OrvaneWORlbj__nodePublishedInputsTrigger,
  FireOnStart = Fisheye_OrvaneWORlbj__nodeFireOnStart,
  PublishedInputs = Fisheye_OrvaneWORlbj__nodePublishedInputs,
  ManuallyFirableTrigger = Fisheye_OrvaneWORlbj__nodeManuallyFirableTrigger,
  Warp = Fisheye_OrvaneWORlbj__nodeWarpImageWithProjectionMesh2,
  PublishedOutputs = Fisheye_OrvaneWORlbj__nodePublishedOutputs,
};

// Port indices of the nodes that carry data.
enum : size_t { inRefresh = 0, inTime, inImage, inPosition, inRotation, outTime, outImage, outPosition, outRotation };
enum : size_t { warpRefresh = 0, warpUrl, warpImage, warpPosition, warpRotation, warpWidth, warpHeight, warpWarped };
enum : size_t { pubRefresh = 0, pubOutputImage, pubGather };

inline ZelPortContext *port(ZelCompositionState *state, unsigned long node, size_t index) {
  return zelGetNodeContextPortContext(zelGetNodeContext(state, node), index);
}
template <typename T>
inline T *cell(ZelCompositionState *state, unsigned long node, size_t index) {
  return static_cast<T *>(zelGetPortContextData(port(state, node, index)));
}
inline bool event(ZelCompositionState *state, unsigned long node, size_t index) {
  return zelGetPortContextEvent(port(state, node, index));
}
inline void setEvent(ZelCompositionState *state, unsigned long node, size_t index, bool value) {
  zelSetPortContextEvent(port(state, node, index), value);
}

inline void claim(ZelCompositionState *state, unsigned long node, uint64_t eventId) {
  Fisheye_OrvaneWORlbj__compositionWaitForNode(state, node, eventId, true);
}
// Releasing a node: the claiming event id goes back to 0, then the semaphore is signalled.
void release(ZelCompositionState *state, unsigned long node);
// A new event id claiming nodes 0 to 5 in order, then releasing them in order.
void claimAndReleaseAll(ZelCompositionState *state);

// Stores `value` in an image cell: the cell retains the new value and releases the one it held.
inline void storeImage(ZelImage *cell, ZelImage value) {
  ZelImage old = *cell;
  *cell = value;
  ZelImage_retain(value);
  ZelImage_release(old);
}

// Held by a published-input set from its call until it has run, and by a published-input firing from
// its first claim until its trigger worker is scheduled. A set runs on the published-input trigger's
// queue and waits there for the PublishedInputs node; a firing holds that node until its worker, on the
// same queue, has run it. Without this lock a set from one thread could reach the queue between another
// thread's claims and the scheduling of its worker, and wait for a node that only the worker queued
// behind it would release.
std::mutex &publishedInputLock();

// Runs the published-input node's event on its input events and values (the execute step without its
// "executed" test): output events from the node's result, the new imageOut retained and the old one
// released, then the refresh rule.
void runPublishedInputsNode(ZelCompositionState *state);

// Carries the published-input node's outputs that have an event to the warp node's inputs, in the
// order timeOut, imageOut, ImagePositionOut, ImageRotationOut. `withEvents`: set the receiving ports'
// events and report them as received events (an event's transmit step) or not (a data-only
// transmission). `withTelemetry` false skips every telemetry question and message.
void carryPublishedInputs(ZelCompositionState *state, bool withEvents, bool withTelemetry);

}  // namespace zelcomposition
