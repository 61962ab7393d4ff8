// What the units of the runtime library share about contexts and runtime states.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ZelRuntime.h"
#include "ZelRuntimeState.h"

// Hash and equality that let maps keyed by std::string be searched with a C text without copying it.
struct ZelStringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using ZelStringMap = std::unordered_map<std::string, size_t, ZelStringHash, std::equal_to<>>;

struct ZelPortContext {
  void *data = nullptr;
  bool event = false;
  bool isTrigger = false;
  dispatch_queue_t triggerQueue = nullptr;
  ZelTriggerFunction triggerFunction = nullptr;
};

struct ZelNodeContext {
  dispatch_semaphore_t semaphore = nullptr;
  std::atomic<uint64_t> claimingEventId{0};
  bool hasInstanceData = false;
  void *instanceData = nullptr;
  bool isComposition = false;
  std::vector<bool> outputEvents;
  ZelPortContext **portContexts = nullptr;
  size_t portContextCount = 0;
};

struct ZelPortMetadata {
  std::string identifier;
  std::string name;
  unsigned long typeIndex = 0;
  std::string initialValue;
  size_t nodeIndex = 0;
  size_t portIndex = 0;
};

struct ZelNodeMetadata {
  std::string identifier;
  ZelCreateContextForNode createContextForNode = nullptr;
  ZelSetPortValue setPortValue = nullptr;
  ZelGetPortValue getPortValue = nullptr;
  ZelFireTriggerPortEvent fireTriggerPortEvent = nullptr;
  ZelReleasePortData releasePortData = nullptr;
  std::vector<size_t> ports;  // indices into ZelCompositionContext::ports
};

// Bookkeeping of one event's workers (see zelScheduleTriggerWorker).
struct ZelEventRecord {
  bool declared = false;          // by zelStartedExecutingEvent / zelSpunOffExecutingEvent
  uint64_t declarationOrder = 0;
  std::thread::id declaringThread;
  bool scheduled = false;         // a worker was scheduled for it
  bool triggerWorkerHoldsThreads = false;
  std::set<unsigned long> chainsHoldingThreads;
};

struct ZelCompositionContext {
  std::string identifier;
  ZelRuntimeState *runtimeState = nullptr;

  // Metadata and contexts: written while the composition is set up and cleaned up (by one thread,
  // with no event running), read by any thread in between.
  std::vector<ZelNodeMetadata> nodes;
  std::vector<ZelPortMetadata> ports;
  ZelStringMap portByIdentifier;
  std::vector<ZelNodeContext *> nodeContexts;
  void *instanceData = nullptr;

  dispatch_group_t triggerWorkersScheduled = nullptr;
  // Every trigger and chain worker scheduled through the runtime, from scheduling until its function
  // has returned: a stop waits for them so that no composition code runs after it.
  dispatch_group_t workersInFlight = nullptr;

  std::mutex eventsLock;
  std::map<uint64_t, ZelEventRecord> events;
  uint64_t declarations = 0;

  // The latest summary of each published output (malloc'd texts).
  std::mutex summariesLock;
  std::unordered_map<std::string, char *, ZelStringHash, std::equal_to<>> publishedOutputSummaries;

  ~ZelCompositionContext();
};

namespace zel_runtime {
// The context of the composition the state names, made on first use; null without a runtime state.
ZelCompositionContext *compositionContext(ZelCompositionState *state);
// The context only if it exists already.
ZelCompositionContext *existingCompositionContext(ZelCompositionState *state);
// Frees node contexts (their port values released through `releasePortData` when given).
void destroyNodeContext(ZelNodeContext *node, const ZelNodeMetadata *metadata,
                        const std::vector<ZelPortMetadata> *ports);
// Telemetry entry points of the runtime state (ZelTelemetry.cc).
ZelRuntimeState *runtimeStateOf(ZelCompositionState *state);
// A number no other runtime state of the process has had (a destroyed state's address may come back).
uint64_t nextRuntimeSerial();
}  // namespace zel_runtime

struct ZelRuntimePersistentState::Impl {
  std::mutex lock;
  bool stopRequested = false;
  std::vector<void (*)(void)> finiCallbacks;
  std::string workingDirectory;
};

struct ZelRuntimeState::Impl {
  enum class Phase { created, initialised, starting, running, stopping, stopped, finished };

  std::mutex lock;
  std::condition_variable changed;
  Phase phase = Phase::created;
  bool stopScheduled = false;
  bool stopWaitsForTermination = false;
  int terminationDisabled = 0;

  // The composition's exported control functions.
  void (*setup)(void) = nullptr;
  void (*cleanup)(void) = nullptr;
  void (*instanceInit)(void) = nullptr;
  void (*instanceFini)(void) = nullptr;
  void (*instanceTriggerStart)(void) = nullptr;
  void (*instanceTriggerStop)(void) = nullptr;

  void *channelContext = nullptr;
  std::string controlAddress;
  std::string telemetryAddress;
  pid_t runnerPid = 0;
  int runnerPipe = -1;
  bool continueIfRunnerDies = false;

  std::atomic<uint64_t> lastEventId{0};
  const uint64_t serial = zel_runtime::nextRuntimeSerial();
  std::atomic<bool> paused{false};

  std::shared_mutex compositionsLock;
  std::unordered_map<std::string, std::unique_ptr<ZelCompositionContext>, ZelStringHash, std::equal_to<>>
      compositions;

  // Telemetry: calls hold the sink lock shared; attaching or detaching holds it exclusively.
  std::shared_mutex sinkLock;
  std::atomic<bool> hasSink{false};
  ZelTelemetrySink *sink = nullptr;

  dispatch_queue_t stopQueue = nullptr;

  // The runner watch: a thread blocked in poll() on the runner's pidfd and pipe and on `watchWake`.
  std::thread watcher;
  int watchWake = -1;

  void performStop(ZelRuntimeState *self);
  void waitForWorkers();
  void scheduleStopLocked(ZelRuntimeState *self);
  void startRunnerWatch(ZelRuntimeState *self);
  void endRunnerWatch();
};
