// Event ids, the executing-event record, worker scheduling, pause and telemetry.

#include <stdlib.h>
#include <string.h>

#include "ZelHeap.h"
#include "ZelRuntimeInternal.h"

using namespace zel_runtime;

namespace {

// Forgets the event once it was scheduled and every worker has given its threads back.
void settle(ZelCompositionContext *context, std::map<uint64_t, ZelEventRecord>::iterator it) {
  // The caller must hold eventsLock and must not use the iterator afterwards, as the record may be
  // gone. The scheduled flag matters for an event that was just declared: it has no workers yet
  // and would otherwise look finished.
  const ZelEventRecord &record = it->second;
  if (record.scheduled && !record.triggerWorkerHoldsThreads && record.chainsHoldingThreads.empty())
    context->events.erase(it);
}

// The last id handed to this thread and the serial of the runtime state it came from.
thread_local struct {
  uint64_t runtimeSerial = 0;
  uint64_t eventId = 0;
} lastEventIdOnThisThread;

// Creates the event's record, or refreshes it if the event is already known: a second declaration
// makes the event the latest one and ties it to the thread that declared it last.
void declare(ZelCompositionContext *context, uint64_t eventId) {
  if (!context) return;
  std::lock_guard<std::mutex> guard(context->eventsLock);
  ZelEventRecord &record = context->events[eventId];
  record.declared = true;
  // Orders come from a counter under the lock, so a higher number means a later declaration
  // whatever the event ids are.
  record.declarationOrder = ++context->declarations;
  record.declaringThread = std::this_thread::get_id();
}

// Telemetry goes to the sink while the sink lock is held shared, so that detaching waits for it.
template <class F>
void withSink(ZelCompositionState *state, F &&send) {
  ZelRuntimeState *runtime = runtimeStateOf(state);
  // A cheap early exit without a lock for the usual case of no sink. It is only a hint, so the
  // pointer is tested again under the lock: the sink may have been detached in between.
  if (!runtime || !runtime->impl->hasSink.load(std::memory_order_acquire)) return;
  // Many threads can send at once. A sink must not attach or detach a sink from within a callback,
  // since that needs the exclusive lock while this thread still holds the shared one.
  std::shared_lock<std::shared_mutex> guard(runtime->impl->sinkLock);
  if (runtime->impl->sink)
    send(runtime->impl->sink, state->compositionIdentifier ? state->compositionIdentifier : "");
}

}  // namespace

uint64_t zel_runtime::nextRuntimeSerial() {
  static std::atomic<uint64_t> serials{0};
  return serials.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ZelRuntimeState::setTelemetrySink(ZelTelemetrySink *sink) {
  // The exclusive lock waits for the sends in progress. Once a call with null returns, no thread
  // is inside the old sink through withSink, so its owner may destroy it.
  std::unique_lock<std::shared_mutex> guard(impl->sinkLock);
  impl->sink = sink;
  impl->hasSink.store(sink != nullptr, std::memory_order_release);
}

std::string ZelRuntimeState::getPublishedOutputSummary(const char *compositionIdentifier, const char *portName) {
  // A temporary record on the stack that borrows the identifier, just for the lookup; it must not
  // be passed to zelFreeCompositionState.
  ZelCompositionState state{this, compositionIdentifier ? compositionIdentifier : ""};
  ZelCompositionContext *composition = existingCompositionContext(&state);
  if (!composition || !portName) return std::string();
  std::lock_guard<std::mutex> guard(composition->summariesLock);
  auto it = composition->publishedOutputSummaries.find(std::string_view(portName));
  // The text is copied while the lock is held, because zelSendPublishedOutputPortsUpdated frees a
  // summary soon after replacing it. An unknown output and a null summary both give an empty
  // string.
  return it == composition->publishedOutputSummaries.end() || !it->second ? std::string() : std::string(it->second);
}

extern "C" {

// ---- Events

uint64_t zelGetNextEventId(ZelCompositionState *compositionState) {
  ZelRuntimeState *runtime = runtimeStateOf(compositionState);
  if (!runtime) {
    ZEL_LOG("Error: An event id was asked for without a runtime state.");
    return 0;
  }
  uint64_t eventId = runtime->impl->lastEventId.fetch_add(1, std::memory_order_relaxed) + 1;
  lastEventIdOnThisThread.runtimeSerial = runtime->impl->serial;
  lastEventIdOnThisThread.eventId = eventId;
  return eventId;
}

uint64_t zelGetLastEventIdOnThisThread(ZelCompositionState *compositionState) {
  if (!compositionState) return lastEventIdOnThisThread.eventId;
  ZelRuntimeState *runtime = runtimeStateOf(compositionState);
  return runtime && runtime->impl->serial == lastEventIdOnThisThread.runtimeSerial ? lastEventIdOnThisThread.eventId
                                                                                   : 0;
}

void zelStartedExecutingEvent(ZelCompositionContext *compositionContext, uint64_t eventId) {
  declare(compositionContext, eventId);
}

void zelSpunOffExecutingEvent(ZelCompositionContext *compositionContext, uint64_t eventId) {
  declare(compositionContext, eventId);
}

uint64_t zelGetOneExecutingEvent(ZelCompositionContext *compositionContext) {
  if (!compositionContext) return 0;
  std::lock_guard<std::mutex> guard(compositionContext->eventsLock);
  std::thread::id self = std::this_thread::get_id();
  // 0 stands for "none found", both as an order and as an event id.
  uint64_t ownEvent = 0, ownOrder = 0, anyEvent = 0, anyOrder = 0;
  // One pass tracks two maxima. If thread A declares event 5 and then thread B declares event 6, A
  // gets 5, while B and a thread that declared nothing get 6. Once event 5 is forgotten, A gets 6
  // too.
  for (const auto &[eventId, record] : compositionContext->events) {
    if (!record.declared) continue;
    if (record.declaringThread == self && record.declarationOrder > ownOrder) {
      ownOrder = record.declarationOrder;
      ownEvent = eventId;
    }
    if (record.declarationOrder > anyOrder) {
      anyOrder = record.declarationOrder;
      anyEvent = eventId;
    }
  }
  return ownEvent ? ownEvent : anyEvent;
}

bool zelIsPaused(ZelCompositionState *compositionState) {
  ZelRuntimeState *runtime = runtimeStateOf(compositionState);
  // A relaxed read: a change of the flag is seen soon, but nothing else written by the pausing
  // thread may be inferred from it. Without a runtime state the composition counts as not paused.
  return runtime && runtime->impl->paused.load(std::memory_order_relaxed);
}

dispatch_group_t zelGetTriggerWorkersScheduled(ZelCompositionState *compositionState) {
  // Creates the context if needed, so the group is there even before any node is registered. It is
  // not retained for the caller.
  ZelCompositionContext *context = compositionContext(compositionState);
  return context ? context->triggerWorkersScheduled : nullptr;
}

// ---- Worker contexts

ZelTriggerWorkerContext *zelCreateTriggerWorkerContext(ZelCompositionState *compositionState, void *data,
                                                       uint64_t *eventIdCell) {
  auto *context = static_cast<ZelTriggerWorkerContext *>(malloc(sizeof(ZelTriggerWorkerContext)));
  // On failure nothing was taken over, so the event-id cell is still the caller's to free.
  if (!context) return nullptr;
  context->compositionState = compositionState;
  context->data = data;
  context->eventIdCell = eventIdCell;
  return context;
}

void zelFreeTriggerWorkerContext(ZelTriggerWorkerContext *context) {
  if (!context) return;
  // The cell belongs to the record from creation on, so a worker must copy the id out before
  // freeing the record.
  free(context->eventIdCell);
  free(context);
}

ZelPublishedInputWorkerContext *zelCreatePublishedInputWorkerContext(ZelCompositionState *compositionState,
                                                                     const char *portIdentifier,
                                                                     const char *valueAsString,
                                                                     bool isCompositionRunning) {
  if (!portIdentifier) portIdentifier = "";
  size_t portLength = strlen(portIdentifier) + 1;
  // Null needs no bytes, while an empty text needs one for its terminator; this keeps "no value"
  // and "empty value" apart.
  size_t valueLength = valueAsString ? strlen(valueAsString) + 1 : 0;
  auto *context =
      static_cast<ZelPublishedInputWorkerContext *>(malloc(sizeof(ZelPublishedInputWorkerContext) + portLength + valueLength));
  if (!context) return nullptr;
  // The texts follow the record directly. For the port "a:b" and the value "1", the lengths are 4
  // and 2, so the port text takes bytes 0 to 3 and the value starts at byte 4.
  char *texts = reinterpret_cast<char *>(context + 1);
  memcpy(texts, portIdentifier, portLength);
  context->portIdentifier = texts;
  if (valueAsString) {
    memcpy(texts + portLength, valueAsString, valueLength);
    context->valueAsString = texts + portLength;
  } else {
    context->valueAsString = nullptr;
  }
  context->compositionState = compositionState;
  context->isCompositionRunning = isCompositionRunning;
  return context;
}

// ---- Scheduling

void zelScheduleTriggerWorker(ZelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                              dispatch_function_t worker, int, int, uint64_t eventId, unsigned long) {
  ZelCompositionContext *composition = compositionContext(compositionState);
  if (!composition) {
    // Without a composition there is no record or group to keep, but the worker must still run, as
    // it owns its context.
    dispatch_async_f(queue, context, worker);
    return;
  }
  {
    // The record is updated before the worker is submitted. In the other order a fast worker could
    // give its threads back first, and the flag set afterwards would keep the event executing for
    // good. The lock is dropped before submitting.
    std::lock_guard<std::mutex> guard(composition->eventsLock);
    auto it = composition->events.find(eventId);
    if (it != composition->events.end()) {
      it->second.scheduled = true;
      it->second.triggerWorkerHoldsThreads = true;
    }
  }
  // Going through the group lets the runtime wait for workers that are queued or running.
  dispatch_group_async_f(composition->workersInFlight, queue, context, worker);
}

void zelScheduleChainWorker(ZelCompositionState *compositionState, dispatch_queue_t queue, void *context,
                            dispatch_function_t worker, int, int, uint64_t eventId, unsigned long chainIndex,
                            unsigned long *upstreamChainIndices, unsigned long) {
  // Freed first, so that each path below, including the early return, has released it.
  free(upstreamChainIndices);
  ZelCompositionContext *composition = compositionContext(compositionState);
  if (!composition) {
    dispatch_async_f(queue, context, worker);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(composition->eventsLock);
    auto it = composition->events.find(eventId);
    if (it != composition->events.end()) {
      it->second.scheduled = true;
      // Inserted before submission for the same reason as the trigger worker's flag: the chain's
      // return must find its index here.
      it->second.chainsHoldingThreads.insert(chainIndex);
    }
  }
  dispatch_group_async_f(composition->workersInFlight, queue, context, worker);
}

void zelGrantThreadsToChain(ZelCompositionState *compositionState, int, int, uint64_t eventId,
                            unsigned long chainIndex) {
  ZelCompositionContext *composition = compositionContext(compositionState);
  if (!composition) return;
  // An event that is not recorded, or that has already been forgotten, is left alone; a grant
  // never creates a record.
  std::lock_guard<std::mutex> guard(composition->eventsLock);
  auto it = composition->events.find(eventId);
  if (it == composition->events.end()) return;
  // The trigger worker hands its threads on to the chains it runs.
  it->second.scheduled = true;
  // Flag and chain change under one lock, so no other thread sees the event without a holder in
  // between. settle isn't needed, as the chain just added keeps the event alive. For example, a
  // trigger worker grants chain 0 and that chain later returns its threads: the set becomes empty
  // and the event is forgotten then.
  it->second.triggerWorkerHoldsThreads = false;
  it->second.chainsHoldingThreads.insert(chainIndex);
}

void zelReturnThreadsForTriggerWorker(ZelCompositionState *compositionState, uint64_t eventId) {
  ZelCompositionContext *composition = compositionContext(compositionState);
  if (!composition) return;
  std::lock_guard<std::mutex> guard(composition->eventsLock);
  auto it = composition->events.find(eventId);
  if (it == composition->events.end()) return;
  // Harmless if the flag was already cleared by a grant. The event ends here only if no chain
  // holds threads; otherwise the last chain to return ends it.
  it->second.triggerWorkerHoldsThreads = false;
  settle(composition, it);
}

void zelReturnThreadsForChainWorker(ZelCompositionState *compositionState, uint64_t eventId,
                                    unsigned long chainIndex) {
  ZelCompositionContext *composition = compositionContext(compositionState);
  if (!composition) return;
  std::lock_guard<std::mutex> guard(composition->eventsLock);
  auto it = composition->events.find(eventId);
  if (it == composition->events.end()) return;
  // Erasing an index that isn't there changes nothing. With chains 0 and 1 holding threads, the
  // return of 0 leaves {1} and the event goes on; the return of 1 empties the set and settle
  // forgets the event.
  it->second.chainsHoldingThreads.erase(chainIndex);
  settle(composition, it);
}

// ---- Telemetry

bool zelShouldSendPortDataTelemetry(ZelCompositionState *compositionState, const char *portIdentifier) {
  // Stays false when withSink finds no sink and so never runs the lambda.
  bool wanted = false;
  withSink(compositionState, [&](ZelTelemetrySink *sink, const char *composition) {
    wanted = sink->wantsPortData(composition, portIdentifier ? portIdentifier : "");
  });
  return wanted;
}

void zelSendInputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *portDataSummary) {
  // The summary is only lent to the sink for the length of the call; a sink that wants to keep it
  // has to copy it.
  withSink(compositionState, [&](ZelTelemetrySink *sink, const char *composition) {
    sink->inputPortsUpdated(composition, portIdentifier ? portIdentifier : "", receivedEvent, receivedData,
                            portDataSummary);
  });
}

void zelSendOutputPortsUpdated(ZelCompositionState *compositionState, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *portDataSummary) {
  withSink(compositionState, [&](ZelTelemetrySink *sink, const char *composition) {
    sink->outputPortsUpdated(composition, portIdentifier ? portIdentifier : "", sentEvent, sentData, portDataSummary);
  });
}

void zelSendPublishedOutputPortsUpdated(ZelCompositionState *compositionState, const char *portName, bool sentData,
                                        char *portDataSummary) {
  // The sink gets the text before the map does. Once it is stored, another thread sending the same
  // output could replace and free it while the sink is still reading.
  withSink(compositionState, [&](ZelTelemetrySink *sink, const char *composition) {
    sink->publishedOutputPortsUpdated(composition, portName ? portName : "", sentData, portDataSummary);
  });
  // The runtime keeps the latest summary of each published output (no copy: it takes the text over).
  ZelCompositionContext *composition = compositionContext(compositionState);
  // Ownership was taken on entry, so a text that isn't kept must be freed here. An event without
  // data leaves the last stored summary in place.
  if (!composition || !sentData || !portName) {
    free(portDataSummary);
    return;
  }
  char *replaced = nullptr;
  {
    std::lock_guard<std::mutex> guard(composition->summariesLock);
    auto it = composition->publishedOutputSummaries.find(std::string_view(portName));
    if (it == composition->publishedOutputSummaries.end()) {
      // The name is copied into the map's key, while the summary pointer itself is stored and
      // freed when it is replaced or when the composition context is destroyed.
      composition->publishedOutputSummaries.emplace(portName, portDataSummary);
    } else {
      replaced = it->second;
      it->second = portDataSummary;
    }
  }
  // Freed after the lock is dropped, to keep the locked section short. Readers copy under the
  // lock, so none can still be using the old text. For a first summary this is null, and free does
  // nothing.
  free(replaced);
}

void zelSendNodeExecutionStarted(ZelCompositionState *compositionState, const char *nodeIdentifier) {
  withSink(compositionState, [&](ZelTelemetrySink *sink, const char *composition) {
    sink->nodeExecutionStarted(composition, nodeIdentifier ? nodeIdentifier : "");
  });
}

void zelSendNodeExecutionFinished(ZelCompositionState *compositionState, const char *nodeIdentifier) {
  withSink(compositionState, [&](ZelTelemetrySink *sink, const char *composition) {
    sink->nodeExecutionFinished(composition, nodeIdentifier ? nodeIdentifier : "");
  });
}

// Only reports to the sink. The executing-event record is not touched; that ends through the
// returned threads.
void zelSendEventFinished(ZelCompositionState *compositionState, uint64_t eventId) {
  withSink(compositionState,
           [&](ZelTelemetrySink *sink, const char *composition) { sink->eventFinished(composition, eventId); });
}

}  // extern "C"
