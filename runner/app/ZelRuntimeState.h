// The runtime state: one running composition of a process, from init to fini.
//
// Life: construct -> init (options; finds the composition's exported control functions through the
// executable handle) -> startComposition (zelSetup, zelInstanceInit, zelInstanceTriggerStart) ->
// events -> stop (zelInstanceTriggerStop, zelInstanceFini, zelCleanup, then the fini callbacks of the
// persistent state and those given to ZelAddCompositionFiniCallback) -> fini -> destroy.
//
// A stop ordered from inside the composition, by a signal or by the runner's death runs on a queue of
// the runtime's own, never on the caller's thread: node code that orders it may hold node claims that
// stopping the triggers waits for. isStopped turns true when the stop has finished, and the event loop
// (ZelEventLoop.h) is woken so that a main thread waiting for it notices.
#pragma once

#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ZelRuntime.h"

// What the runtime state's init throws when the composition cannot be started.
class ZelException : public std::runtime_error {
 public:
  explicit ZelException(const std::string &message) : std::runtime_error(message) {}
};

// What outlives one start of the composition: stop requests, fini callbacks and the working directory.
class ZelRuntimePersistentState {
 public:
  ZelRuntimePersistentState();
  ~ZelRuntimePersistentState();
  ZelRuntimePersistentState(const ZelRuntimePersistentState &) = delete;
  ZelRuntimePersistentState &operator=(const ZelRuntimePersistentState &) = delete;

  bool isStopRequested();
  void addFiniCallback(void (*callback)(void));
  // A newly allocated copy of the composition's working directory; the caller frees it.
  char *getWorkingDirectory();
  // A newly allocated copy of the process's current working directory (null if it has none).
  static char *getCurrentWorkingDirectory();

 private:
  friend class ZelRuntimeState;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Receives the telemetry of a composition. Calls come from any thread, one at a time per sink is not
// guaranteed: a sink does its own locking. It must not call back into the runtime state that feeds it.
class ZelTelemetrySink {
 public:
  virtual ~ZelTelemetrySink() = default;
  // Whether summaries of the data passing through this port are wanted.
  virtual bool wantsPortData(const char *compositionIdentifier, const char *portIdentifier) = 0;
  virtual void inputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool receivedEvent,
                                 bool receivedData, const char *summary) = 0;
  virtual void outputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool sentEvent,
                                  bool sentData, const char *summary) = 0;
  virtual void publishedOutputPortsUpdated(const char *compositionIdentifier, const char *portName, bool sentData,
                                           const char *summary) = 0;
  virtual void nodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier) = 0;
  virtual void nodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier) = 0;
  virtual void eventFinished(const char *compositionIdentifier, uint64_t eventId) = 0;
};

class ZelRuntimeState {
 public:
  ZelRuntimeState();
  ~ZelRuntimeState();
  ZelRuntimeState(const ZelRuntimeState &) = delete;
  ZelRuntimeState &operator=(const ZelRuntimeState &) = delete;

  // `channelContext`: a ZeroMQ context to share with the host's channels (null: none). `workingDirectory`:
  // the folder the composition's relative paths resolve against; "" or null is the process's current
  // directory. `executableHandle`: a dlopen handle through which the composition's exported control
  // functions are found; they are looked up here, so the handle may be closed after startComposition.
  // `runnerPid` (0: none) and `runnerPipe` (-1: none) name the runner, whose death stops the composition
  // unless `continueIfRunnerDies`. Throws ZelException when the composition cannot be started.
  void init(void *channelContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
            pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
            void *executableHandle);
  void startComposition();
  // Orders a stop from any thread; it happens on the runtime's stop queue (or after the start, when
  // ordered while starting). Does nothing once a stop has been ordered.
  void stopCompositionAsOrderedByComposition();
  bool isStopped();
  // Stops the composition if it still runs (waiting for it), ends the runner watch and detaches from
  // the event loop. Must not be called from the composition's own worker threads.
  void fini();
  pid_t getRunnerPid();
  // While termination is disabled (a count), an ordered stop waits; the last enable lets it go on.
  void disableTermination();
  void enableTermination();

  void pauseComposition();
  void unpauseComposition();
  bool isPaused();

  // The sink that receives telemetry (not owned; null detaches). Detaching waits for calls in progress.
  void setTelemetrySink(ZelTelemetrySink *sink);
  // The latest summary sent for a published output ("" when none).
  std::string getPublishedOutputSummary(const char *compositionIdentifier, const char *portName);

  const std::string &getControlAddress() const;
  const std::string &getTelemetryAddress() const;
  void *getChannelContext() const;

  ZelRuntimePersistentState *persistentState;

  struct Impl;
  Impl *impl;
};

// The runtime state that the process's latest init made and that has not finished yet, or null.
ZelRuntimeState *ZelRuntimeState_getCurrent();
