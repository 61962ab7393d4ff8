// The composition runtime (libZelApp): composition states, node and port metadata and contexts,
// event ids, worker scheduling, pause and telemetry, as a compiled composition calls them.
//
// Every call about a composition takes a composition state: a record of the runtime state and the
// composition's identifier ("Top" for the top-level composition). The runtime state keeps, per
// composition identifier, the metadata that the composition registered, the node contexts built
// from it, the record of executing events and the dispatch group of scheduled trigger workers.
//
// Node contexts. Each node has a semaphore (value 1) that events use as a lock together with the
// claiming event id (0 = unclaimed), an optional instance-data cell, and its port contexts. A port
// context has an optional 8-byte data cell, an event flag and, for a trigger port, a trigger
// function and the trigger's own serial queue. Node and port indices are the order in which
// zelAddNodeMetadata / zelAddPortMetadata were called.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

// ---- Composition state

typedef struct ZelCompositionState {
  void *runtimeState;                  // a ZelRuntimeState *
  const char *compositionIdentifier;   // stored in the same allocation as the record
} ZelCompositionState;

// One allocation holding the record and a copy of the identifier: free it with zelFreeCompositionState
// or plain free (it may be registered with the heap with free as its deallocator).
ZelCompositionState *zelCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
void zelFreeCompositionState(ZelCompositionState *compositionState);

// A per-thread stack of composition states, so that runtime calls made from node code (which gets no
// composition state) know which composition they are about.
void zelAddCompositionStateToThreadLocalStorage(ZelCompositionState *compositionState);
void zelRemoveCompositionStateFromThreadLocalStorage(void);
// The state on top of the calling thread's stack, or null.
ZelCompositionState *zelGetCompositionStateFromThreadLocalStorage(void);

// ---- Metadata

typedef struct ZelNodeContext ZelNodeContext;
typedef struct ZelPortContext ZelPortContext;
typedef struct ZelCompositionContext ZelCompositionContext;

typedef ZelNodeContext *(*ZelCreateContextForNode)(unsigned long nodeIndex);
typedef void (*ZelSetPortValue)(ZelCompositionState *compositionState, const char *portIdentifier,
                                const char *valueAsString, bool isThreadSafe, bool shouldUpdateDownstream,
                                bool shouldSendTelemetry, bool shouldReleaseOldValue, bool shouldSetNewValue);
typedef char *(*ZelGetPortValue)(ZelCompositionState *compositionState, const char *portIdentifier,
                                 int serializationType, bool isThreadSafe);
typedef void (*ZelFireTriggerPortEvent)(ZelCompositionState *compositionState, const char *portIdentifier);
typedef void (*ZelReleasePortData)(void *portData, unsigned long typeIndex);

// Registers the next node (its index is the number of nodes registered before it) and the functions
// through which the runtime reaches its ports.
void zelAddNodeMetadata(ZelCompositionState *compositionState, const char *nodeIdentifier,
                        ZelCreateContextForNode createContextForNode, ZelSetPortValue setPortValue,
                        ZelGetPortValue getPortValue, ZelFireTriggerPortEvent fireTriggerPortEvent,
                        ZelReleasePortData releasePortData);
// Registers the next port of the last registered node. `initialValue` is a JSON text or "" for none;
// a non-empty one is stored into the port's data cell when the contexts are built.
void zelAddPortMetadata(ZelCompositionState *compositionState, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue);

// ---- Contexts

// Builds the node contexts of the composition through each node's context factory and stores the
// ports' initial values. `hasInstanceData`: the composition as a whole gets an instance-data cell of
// its own (zelGetCompositionInstanceData). `publishedOutputPortCount`: the number of published outputs,
// whose latest summaries the runtime keeps.
void zelInitContextForTopLevelComposition(ZelCompositionState *compositionState, bool hasInstanceData,
                                          unsigned long publishedOutputPortCount);
// Releases every port value through the metadata's releaser and frees the contexts and metadata.
void zelFiniContextForTopLevelComposition(ZelCompositionState *compositionState);

// `isComposition`: the node is itself a composition (a subcomposition), whose `outputEventCount`
// output events the node context keeps as flags. A leaf node passes false and 0.
ZelNodeContext *zelCreateNodeContext(bool hasInstanceData, bool isComposition, size_t outputEventCount);
// `data`: a malloc'd cell or null (taken over). A trigger port gets a serial queue named
// `triggerQueueName`.
ZelPortContext *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
// The node context takes over the malloc'd array and the port contexts in it.
void zelSetNodeContextPortContexts(ZelNodeContext *nodeContext, ZelPortContext **portContexts,
                                   size_t portContextCount);

ZelCompositionContext *zelGetCompositionContext(ZelCompositionState *compositionState);
ZelNodeContext *zelGetNodeContext(ZelCompositionState *compositionState, unsigned long nodeIndex);
void *zelGetCompositionInstanceData(ZelCompositionState *compositionState);

ZelPortContext *zelGetNodeContextPortContext(ZelNodeContext *nodeContext, size_t portIndex);
size_t zelGetNodeContextPortContextCount(ZelNodeContext *nodeContext);
dispatch_semaphore_t zelGetNodeContextSemaphore(ZelNodeContext *nodeContext);
uint64_t zelGetNodeContextClaimingEventId(ZelNodeContext *nodeContext);
void zelSetNodeContextClaimingEventId(ZelNodeContext *nodeContext, uint64_t eventId);
// The instance-data cell (the address of the slot holding the instance pointer), or null.
void *zelGetNodeContextInstanceData(ZelNodeContext *nodeContext);
// Takes over a malloc'd cell; a cell set before is freed (not the instance it held).
void zelSetNodeContextInstanceData(ZelNodeContext *nodeContext, void *instanceDataCell);
bool zelGetNodeContextOutputEvent(ZelNodeContext *nodeContext, size_t index);
void zelSetNodeContextOutputEvent(ZelNodeContext *nodeContext, size_t index, bool event);
// Clears the event flags of every port of the node and its output events.
void zelResetNodeContextEvents(ZelNodeContext *nodeContext);

typedef void (*ZelTriggerFunction)(void);
void *zelGetPortContextData(ZelPortContext *portContext);
void zelSetPortContextData(ZelPortContext *portContext, void *data);
bool zelGetPortContextEvent(ZelPortContext *portContext);
void zelSetPortContextEvent(ZelPortContext *portContext, bool event);
ZelTriggerFunction zelGetPortContextTriggerFunction(ZelPortContext *portContext);
void zelSetPortContextTriggerFunction(ZelPortContext *portContext, ZelTriggerFunction triggerFunction);
dispatch_queue_t zelGetPortContextTriggerQueue(ZelPortContext *portContext);

// Lookups by port identifier ("node:port"). Unknown identifiers give null, or (unsigned long)-1 for
// the indices.
void *zelGetDataForPort(ZelCompositionState *compositionState, const char *portIdentifier);
dispatch_semaphore_t zelGetNodeSemaphoreForPort(ZelCompositionState *compositionState,
                                                const char *portIdentifier);
unsigned long zelGetTypeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier);
unsigned long zelGetNodeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier);
// The value of the port as text of the given serialisation kind (0 summary, 1 JSON, 2 interprocess
// JSON), read thread-safely through the owning node's port-value getter. A new text the caller frees,
// or null for unknown or event-only ports.
char *zelGetInputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
                            int serializationType);
char *zelGetOutputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
                             int serializationType);
// Fires the trigger port through its node's trigger firer; unknown identifiers do nothing.
void zelFireTriggerPortEvent(ZelCompositionState *compositionState, const char *portIdentifier);

// Live editing is not offered: every node is being added when the composition starts and removed when
// it stops, with no previous state (*previousState / *replacementState is set to null).
bool zelIsNodeBeingAddedOrReplaced(ZelCompositionState *compositionState, const char *nodeIdentifier,
                                   struct json_object **previousState);
bool zelIsNodeBeingRemovedOrReplaced(ZelCompositionState *compositionState, const char *nodeIdentifier,
                                     struct json_object **replacementState);

// ---- Events and scheduling

// Event ids count up from 1 per runtime state; 0 is never handed out.
uint64_t zelGetNextEventId(ZelCompositionState *compositionState);
// The last id that zelGetNextEventId handed to the calling thread for the runtime state of
// `compositionState` (null: for whichever runtime state it last served this thread), or 0 when it has
// handed this thread none for that runtime state. Lets code that called into a composition learn which
// event the call took its id for, when the call takes it on the caller's thread.
uint64_t zelGetLastEventIdOnThisThread(ZelCompositionState *compositionState);

// The executing-event record: an event is executing from zelStartedExecutingEvent or
// zelSpunOffExecutingEvent until its workers have all given their threads back.
void zelStartedExecutingEvent(ZelCompositionContext *compositionContext, uint64_t eventId);
void zelSpunOffExecutingEvent(ZelCompositionContext *compositionContext, uint64_t eventId);
// The latest event that the calling thread declared and that still executes; else the latest
// declared event that still executes; else 0.
uint64_t zelGetOneExecutingEvent(ZelCompositionContext *compositionContext);

bool zelIsPaused(ZelCompositionState *compositionState);

// The group that trigger wrappers enter before scheduling their worker; stopping the triggers waits
// on it. Owned by the runtime.
dispatch_group_t zelGetTriggerWorkersScheduled(ZelCompositionState *compositionState);

typedef struct ZelTriggerWorkerContext {
  ZelCompositionState *compositionState;
  void *data;
  uint64_t *eventIdCell;
} ZelTriggerWorkerContext;
ZelTriggerWorkerContext *zelCreateTriggerWorkerContext(ZelCompositionState *compositionState, void *data, uint64_t *eventIdCell);
// Frees the record and its event-id cell (not the composition state or the data).
void zelFreeTriggerWorkerContext(ZelTriggerWorkerContext *context);

typedef struct ZelPublishedInputWorkerContext {
  ZelCompositionState *compositionState;
  const char *portIdentifier;   // copies held in the same allocation
  const char *valueAsString;    // null stays null
  bool isCompositionRunning;
} ZelPublishedInputWorkerContext;
// One allocation (record and copies of the texts): the worker frees it with free.
ZelPublishedInputWorkerContext *zelCreatePublishedInputWorkerContext(ZelCompositionState *compositionState,
                                                                     const char *portIdentifier,
                                                                     const char *valueAsString,
                                                                     bool isCompositionRunning);

// Worker scheduling. For each declared event (zelStartedExecutingEvent / zelSpunOffExecutingEvent) the
// runtime records the trigger worker and the chains that hold threads; the event stops executing when
// all have given them back. Other events are scheduled without a record. The thread counts are not
// used (the dispatch pool grows while workers block). Order between chains comes
// from the node claims, so the upstream chains are not waited for; the runtime frees that array.
void zelScheduleTriggerWorker(ZelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                              dispatch_function_t worker, int minThreadsNeeded, int maxThreadsNeeded,
                              uint64_t eventId, unsigned long chainCount);
void zelScheduleChainWorker(ZelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                            dispatch_function_t worker, int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount);
void zelGrantThreadsToChain(ZelCompositionState *compositionState, int minThreadsNeeded,
                            int maxThreadsNeeded, uint64_t eventId, unsigned long chainIndex);
void zelReturnThreadsForTriggerWorker(ZelCompositionState *compositionState, uint64_t eventId);
void zelReturnThreadsForChainWorker(ZelCompositionState *compositionState, uint64_t eventId,
                                    unsigned long chainIndex);

// ---- Telemetry

// False when no telemetry sink is attached (then nothing should be summarised for telemetry).
bool zelShouldSendPortDataTelemetry(ZelCompositionState *compositionState, const char *portIdentifier);
// The summaries stay the caller's, except that of zelSendPublishedOutputPortsUpdated, which the runtime
// takes over (it keeps the latest per published output).
void zelSendInputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier,
                              bool receivedEvent, bool receivedData, const char *portDataSummary);
void zelSendOutputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier,
                               bool sentEvent, bool sentData, const char *portDataSummary);
void zelSendPublishedOutputPortsUpdated(ZelCompositionState *compositionState, const char *portName,
                                        bool sentData, char *portDataSummary);
void zelSendNodeExecutionStarted(ZelCompositionState *compositionState, const char *nodeIdentifier);
void zelSendNodeExecutionFinished(ZelCompositionState *compositionState, const char *nodeIdentifier);
void zelSendEventFinished(ZelCompositionState *compositionState, uint64_t eventId);

#ifdef __cplusplus
}
#endif
