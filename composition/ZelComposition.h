// The compiled graph of "Fisheye.Orvane" beyond its fixed description (ZelCompositionDescription.h):
// the event flow (trigger wrappers, trigger and chain workers, each node's execute and transmit steps),
// port values by identifier with the data-only transmissions, the node-instance lifecycle and the
// exported control interface that the runtime library and hosts call by name.
//
// How an event travels. A trigger function (installed in its trigger port by zelSetup) schedules a
// trigger worker on the trigger's serial queue. The worker claims the nodes the event will reach,
// runs chain 0 itself (PublishedInputs and/or the warp node) and schedules the published-output chain
// as a chain worker on the global queue, which ends the event with zelSendEventFinished. A node is
// claimed with its semaphore and the claiming event id and released in the reverse order (id 0, then
// signal); claims are taken in increasing node index and the next node downstream is claimed before
// the current one is released.
//
// Every exported function may be called from any thread; each makes its own composition state ("Top")
// from the process's runtime state and frees it before returning.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelCompositionDescription.h"
#include "ZelRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Exported control interface, in the order the runtime library uses it

void zelSetup(void);
void zelInstanceInit(void);
void zelInstanceTriggerStart(void);
// The port-value setter with thread safe, update downstream, send telemetry, release old value and set
// new value all true.
void zelSetInputPortValue(const char *portIdentifier, const char *valueAsString);
// `name`: "time", "image", "ImagePosition" or "ImageRotation" (compared exactly; others do nothing).
// `valueAsString`: the value's JSON text (for images also the interprocess form of another process's
// image, or the in-process form of a live image of this process).
void setPublishedInputPortValue(const char *name, const char *valueAsString);
// Fires one event into the published inputs named (unknown names are skipped; an empty array still
// fires an event, which reaches no node). Returns once the event's trigger worker is scheduled; the event
// ends with zelSendEventFinished.
void firePublishedInputPortEvent(const char *const *names, uint32_t nameCount);
// A new text the caller frees (serialisation kind 0 summary, 1 JSON, 2 interprocess JSON), or null for
// an unknown name.
char *getPublishedInputPortValue(const char *name, int serializationType);
char *getPublishedOutputPortValue(const char *name, int serializationType);
void zelInstanceTriggerStop(void);
void zelInstanceFini(void);
void zelCleanup(void);

// ---- Event flow

// Claims node `nodeIndex` for `eventId` (nothing to do when the event already holds it). With block
// true it retries every millisecond until the node is free and returns true; with block false it gives
// up at once and returns false when the node is held by another event.
bool Fisheye_OrvaneWORlbj__compositionWaitForNode(ZelCompositionState *compositionState, unsigned long nodeIndex,
                                                  uint64_t eventId, bool block);

// Trigger functions installed in the trigger ports by zelSetup: each schedules its trigger worker and
// returns.
void Top__Fisheye_OrvaneWORlbj__FireOnStart__started(void);
void Top__Fisheye_OrvaneWORlbj__PublishedInputsTrigger__spunOff(void);
void Top__Fisheye_OrvaneWORlbj__ManuallyFirableTrigger__spunOff(void);

// Trigger workers (context: a ZelTriggerWorkerContext) and published-output chain workers (context: a
// Fisheye_OrvaneWORlbj__ChainWorkerContext).
void Fisheye_OrvaneWORlbj__FireOnStart__started(void *context);
void Fisheye_OrvaneWORlbj__PublishedInputsTrigger__spunOff(void *context);
void Fisheye_OrvaneWORlbj__ManuallyFirableTrigger__spunOff(void *context);
void FireOnStart__started__PublishedOutputs__worker(void *context);
void PublishedInputsTrigger__spunOff__PublishedOutputs__worker(void *context);

// A chain worker's context: registered with the heap with zelFreeChainWorkerContext as deallocator,
// which releases the composition state and frees the event-id cell and the record.
typedef struct Fisheye_OrvaneWORlbj__ChainWorkerContext {
  ZelCompositionState *compositionState;
  uint64_t *eventIdCell;
} Fisheye_OrvaneWORlbj__ChainWorkerContext;
void zelFreeChainWorkerContext(void *chainWorkerContext);

// Node steps. Each execute step returns whether the node executed, which its transmit step takes.
bool PublishedInputs__execute(ZelCompositionState *compositionState);
void PublishedInputs__transmit(ZelCompositionState *compositionState, bool executed);
bool WarpImageWithProjectionMesh2__execute(ZelCompositionState *compositionState);
void WarpImageWithProjectionMesh2__transmit(ZelCompositionState *compositionState, bool executed);
bool PublishedOutputs__execute(ZelCompositionState *compositionState, uint64_t eventId);
void PublishedOutputs__transmit(ZelCompositionState *compositionState, bool executed);

// ---- Port values by identifier (handed to the runtime library with every node's metadata)

char *Fisheye_OrvaneWORlbj__compositionGetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
                                                    int serializationType, bool isThreadSafe);
void Fisheye_OrvaneWORlbj__compositionSetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
                                                   const char *valueAsString, bool isThreadSafe,
                                                   bool shouldUpdateDownstream, bool shouldSendTelemetry,
                                                   bool shouldReleaseOldValue, bool shouldSetNewValue);
void Fisheye_OrvaneWORlbj__compositionFireTriggerPortEvent(ZelCompositionState *compositionState,
                                                           const char *portIdentifier);
void Fisheye_OrvaneWORlbj__compositionReleasePortData(void *portData, unsigned long typeIndex);
void Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(ZelCompositionState *compositionState,
                                                                 const char *publishedInputPortName,
                                                                 const char *valueAsString, bool isCompositionRunning);
// Runs a published-input set (context: a ZelPublishedInputWorkerContext, freed here).
void zel_in__setWorker(void *context);
void Fisheye_OrvaneWORlbj__compositionPerformDataOnlyTransmissions(ZelCompositionState *compositionState);

// ---- Lifecycle

void Fisheye_OrvaneWORlbj__compositionAddNodeMetadata(ZelCompositionState *compositionState);
void Fisheye_OrvaneWORlbj__nodeInstanceInit(ZelCompositionState *compositionState);
void Fisheye_OrvaneWORlbj__nodeInstanceFini(ZelCompositionState *compositionState);
void Fisheye_OrvaneWORlbj__nodeInstanceTriggerStart(ZelCompositionState *compositionState);
void Fisheye_OrvaneWORlbj__nodeInstanceTriggerStop(ZelCompositionState *compositionState);

#ifdef __cplusplus
}
#endif
