// The runtime state: start, stop, termination control, pause and the runner watch.

#include "ZelRuntimeState.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "ZelApp.h"
#include "ZelChannel.h"
#include "ZelEventLoop.h"
#include "ZelHeap.h"
#include "ZelRuntimeInternal.h"

namespace {

// Guards the pointer below. fini clears that pointer under the same lock, so a reader holding the
// lock can use the state without it being destroyed meanwhile.
std::mutex currentLock;
ZelRuntimeState *currentState = nullptr;

// pidfd_open through the system call: it needs no newer C library than the kernel.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Runs the composition's functions with a composition state of this runtime state in the thread's
// storage, as init does, so that runtime calls made from them resolve to this composition.
struct ThreadStateScope {
  ZelCompositionState *state;
  explicit ThreadStateScope(ZelRuntimeState *runtimeState) : state(zelCreateCompositionState(runtimeState, "")) {
    zelAddCompositionStateToThreadLocalStorage(state);
  }
  // The thread's storage is emptied before the composition state is freed, so it never refers to
  // freed memory.
  ~ThreadStateScope() {
    zelRemoveCompositionStateFromThreadLocalStorage();
    zelFreeCompositionState(state);
  }
};

}  // namespace

// The lock covers just the read of the pointer. A caller that goes on using the result must itself
// make sure that the state isn't destroyed meanwhile.
ZelRuntimeState *ZelRuntimeState_getCurrent() {
  std::lock_guard<std::mutex> guard(currentLock);
  return currentState;
}

// Used by ZelGetWorkingDirectory: the copy is made while the state cannot go away.
char *ZelRuntimeState_copyCurrentWorkingDirectory() {
  std::lock_guard<std::mutex> guard(currentLock);
  if (!currentState) return nullptr;
  return currentState->persistentState->getWorkingDirectory();
}

// ---- Persistent state

ZelRuntimePersistentState::ZelRuntimePersistentState() : impl(std::make_unique<Impl>()) {}
ZelRuntimePersistentState::~ZelRuntimePersistentState() = default;

bool ZelRuntimePersistentState::isStopRequested() {
  std::lock_guard<std::mutex> guard(impl->lock);
  return impl->stopRequested;
}

// Null is ignored. Duplicates are kept, so a function added twice is called twice, and the calls
// follow the order of registration.
void ZelRuntimePersistentState::addFiniCallback(void (*callback)(void)) {
  if (!callback) return;
  std::lock_guard<std::mutex> guard(impl->lock);
  impl->finiCallbacks.push_back(callback);
}

// Without a configured folder the process's directory is looked up afresh on each call, so the
// result follows a later chdir. A configured folder was made absolute by init and doesn't move.
char *ZelRuntimePersistentState::getWorkingDirectory() {
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (!impl->workingDirectory.empty()) return strdup(impl->workingDirectory.c_str());
  }
  return getCurrentWorkingDirectory();
}

char *ZelRuntimePersistentState::getCurrentWorkingDirectory() {
  char *cwd = getcwd(nullptr, 0);
  if (!cwd) return nullptr;
  char *copy = strdup(cwd);
  free(cwd);
  return copy;
}

// ---- Runtime state

ZelRuntimeState::ZelRuntimeState() : persistentState(new ZelRuntimePersistentState), impl(new Impl) {
  impl->stopQueue = dispatch_queue_create("org.zel.runtime.stop", DISPATCH_QUEUE_SERIAL);
}

// fini comes first because a running stop still uses the compositions, the queue and both state
// objects. They may go only once it has finished and the watcher thread has been joined.
ZelRuntimeState::~ZelRuntimeState() {
  fini();
  impl->compositions.clear();
  dispatch_release(impl->stopQueue);
  delete impl;
  delete persistentState;
}

void ZelRuntimeState::init(void *channelContext, const char *controlAddress, const char *telemetryAddress,
                           bool isPaused, pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                           const char *workingDirectory, void *executableHandle) {
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (impl->phase != Impl::Phase::created)
      throw ZelException("The composition couldn't be started because its runtime state was already initialised.");
  }
  if (!executableHandle)
    throw ZelException("The composition couldn't be started because no handle to its executable was given.");

  struct Needed {
    const char *name;
    void (**slot)(void);
  } needed[] = {
      {"zelSetup", &impl->setup},
      {"zelCleanup", &impl->cleanup},
      {"zelInstanceInit", &impl->instanceInit},
      {"zelInstanceFini", &impl->instanceFini},
      {"zelInstanceTriggerStart", &impl->instanceTriggerStart},
      {"zelInstanceTriggerStop", &impl->instanceTriggerStop},
  };
  for (Needed &n : needed) {
    dlerror();
    void *symbol = dlsym(executableHandle, n.name);
    if (!symbol)
      throw ZelException(std::string("The composition couldn't be started because its executable has no function ") +
                         n.name + ".");
    *n.slot = reinterpret_cast<void (*)(void)>(symbol);
  }

  std::string folder;
  if (workingDirectory && *workingDirectory) {
    char resolved[PATH_MAX];
    struct stat st;
    if (!realpath(workingDirectory, resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
      throw ZelException(std::string("The composition couldn't be started because its working directory \"") +
                         workingDirectory + "\" isn't a folder.");
    folder = resolved;
  }
  if (runnerPipe >= 0 && fcntl(runnerPipe, F_GETFD) == -1)
    throw ZelException("The composition couldn't be started because the runner pipe " + std::to_string(runnerPipe) +
                       " isn't open.");

  // The channels come last: a refused address or a socket that can't listen stops the start here.
  std::unique_ptr<ZelChannels> channels;
  const std::string control = controlAddress ? controlAddress : "";
  const std::string telemetry = telemetryAddress ? telemetryAddress : "";
  if (!control.empty() || !telemetry.empty())
    channels = std::make_unique<ZelChannels>(this, channelContext, control, telemetry, executableHandle);

  {
    std::lock_guard<std::mutex> guard(persistentState->impl->lock);
    persistentState->impl->workingDirectory = folder;
  }
  impl->channelContext = channelContext;
  impl->controlAddress = controlAddress ? controlAddress : "";
  impl->telemetryAddress = telemetryAddress ? telemetryAddress : "";
  impl->paused = isPaused;
  impl->runnerPid = runnerPid;
  impl->runnerPipe = runnerPipe;
  impl->continueIfRunnerDies = continueIfRunnerDies;
  if (channels) {
    impl->channels = std::move(channels);
    setTelemetrySink(impl->channels.get());
  }
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->phase = Impl::Phase::initialised;
  }
  {
    std::lock_guard<std::mutex> guard(currentLock);
    currentState = this;
  }
  ZelEventLoop_addRuntimeState(this);
  if (!continueIfRunnerDies && (runnerPid > 0 || runnerPipe >= 0)) impl->startRunnerWatch(this);
}

void ZelRuntimeState::startComposition() {
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (impl->phase != Impl::Phase::initialised) {
      ZEL_LOG("Error: The composition couldn't be started because its runtime state isn't initialised or has started already.");
      return;
    }
    impl->phase = Impl::Phase::starting;
  }
  {
    ThreadStateScope scope(this);
    impl->setup();
    impl->instanceInit();
    impl->instanceTriggerStart();
  }
  {
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->phase = Impl::Phase::running;
    impl->changed.notify_all();
    // A stop ordered while starting (by a node, a signal or the runner watch) goes ahead now.
    if (persistentState->isStopRequested()) impl->scheduleStopLocked(this);
  }
  // Requests that came while starting are served now (after a stop that has begun meanwhile they are
  // answered with an error).
  if (impl->channels) impl->channels->compositionStarted();
}

// The request is recorded before the phase is looked at, so no stop is lost around the start. If
// the phase is still starting here, startComposition finds the flag when it turns to running; if
// it is already running, the stop is scheduled here. The first lock is released before the second
// is taken, because startComposition takes them in the opposite order.
void ZelRuntimeState::stopCompositionAsOrderedByComposition() {
  {
    std::lock_guard<std::mutex> guard(persistentState->impl->lock);
    persistentState->impl->stopRequested = true;
  }
  std::lock_guard<std::mutex> guard(impl->lock);
  if (impl->phase == Impl::Phase::running) impl->scheduleStopLocked(this);
}

// The caller holds impl->lock. stopScheduled is never reset, so at most one stop is queued however
// many orders arrive. dispatch_async returns without waiting, so performStop can take the lock
// once the caller has let go.
void ZelRuntimeState::Impl::scheduleStopLocked(ZelRuntimeState *self) {
  if (stopScheduled) return;
  if (terminationDisabled > 0) {
    stopWaitsForTermination = true;
    return;
  }
  stopScheduled = true;
  stopWaitsForTermination = false;
  dispatch_async(stopQueue, [self] { self->impl->performStop(self); });
}

void ZelRuntimeState::Impl::performStop(ZelRuntimeState *self) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (phase != Phase::running) return;
    phase = Phase::stopping;
  }
  // A control request in progress finishes first; later ones are refused.
  if (channels) channels->compositionStopping();
  {
    ThreadStateScope scope(self);
    instanceTriggerStop();
    // The events have left the graph; their workers may still be on their way out.
    waitForWorkers();
    instanceFini();
    cleanup();
  }
  std::vector<void (*)(void)> callbacks;
  {
    std::lock_guard<std::mutex> guard(self->persistentState->impl->lock);
    callbacks.swap(self->persistentState->impl->finiCallbacks);
  }
  for (auto callback : callbacks) callback();
  ZelApp_runCompositionFiniCallbacks();
  // Before the phase changes: once it has, fini may destroy the channels.
  if (channels) channels->compositionStopped();
  {
    std::lock_guard<std::mutex> guard(lock);
    phase = Phase::stopped;
    changed.notify_all();
  }
  ZelEventLoop_wake();
}

// The groups are retained under the lock but waited for outside it, so a worker that needs the
// lock exclusively can still finish. The retain keeps each group valid until its wait is over.
void ZelRuntimeState::Impl::waitForWorkers() {
  std::vector<dispatch_group_t> groups;
  {
    std::shared_lock<std::shared_mutex> guard(compositionsLock);
    for (auto &entry : compositions) {
      dispatch_retain(entry.second->workersInFlight);
      groups.push_back(entry.second->workersInFlight);
    }
  }
  for (dispatch_group_t group : groups) {
    dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
    dispatch_release(group);
  }
}

bool ZelRuntimeState::isStopped() {
  std::lock_guard<std::mutex> guard(impl->lock);
  // A composition that never started (init failed) counts as stopped, so that a main loop waiting for
  // the stop ends.
  return impl->phase != Impl::Phase::starting && impl->phase != Impl::Phase::running &&
         impl->phase != Impl::Phase::stopping;
}

void ZelRuntimeState::fini() {
  {
    std::unique_lock<std::mutex> guard(impl->lock);
    if (impl->phase == Impl::Phase::finished) return;
    // A start in progress on another thread finishes first.
    impl->changed.wait(guard, [this] { return impl->phase != Impl::Phase::starting; });
    if (impl->phase == Impl::Phase::running && !impl->stopScheduled) {
      // The host's fini overrides a disabled termination.
      impl->terminationDisabled = 0;
      impl->scheduleStopLocked(this);
    }
    impl->changed.wait(guard, [this] {
      return impl->phase != Impl::Phase::running && impl->phase != Impl::Phase::stopping;
    });
    impl->phase = Impl::Phase::finished;
  }
  impl->endRunnerWatch();
  ZelEventLoop_removeRuntimeState(this);
  setTelemetrySink(nullptr);
  // Closes the sockets and joins the control thread (a stop it ordered has run by now).
  impl->channels.reset();
  std::lock_guard<std::mutex> guard(currentLock);
  if (currentState == this) currentState = nullptr;
}

pid_t ZelRuntimeState::getRunnerPid() { return impl->runnerPid; }

void ZelRuntimeState::disableTermination() {
  std::lock_guard<std::mutex> guard(impl->lock);
  ++impl->terminationDisabled;
}

void ZelRuntimeState::enableTermination() {
  std::lock_guard<std::mutex> guard(impl->lock);
  if (impl->terminationDisabled == 0) {
    ZEL_LOG("Warning: Termination was enabled more often than it was disabled.");
    return;
  }
  // Disables nest: after two disables, the first enable leaves 1 and the stop keeps waiting, while
  // the second reaches 0 and schedules it, provided one was ordered meanwhile.
  if (--impl->terminationDisabled == 0 && impl->stopWaitsForTermination && impl->phase == Impl::Phase::running)
    impl->scheduleStopLocked(this);
}

void ZelRuntimeState::pauseComposition() { impl->paused = true; }
void ZelRuntimeState::unpauseComposition() { impl->paused = false; }
bool ZelRuntimeState::isPaused() { return impl->paused; }

const std::string &ZelRuntimeState::getControlAddress() const { return impl->controlAddress; }
const std::string &ZelRuntimeState::getTelemetryAddress() const { return impl->telemetryAddress; }
void *ZelRuntimeState::getChannelContext() const { return impl->channelContext; }

// ---- Runner watch

void ZelRuntimeState::Impl::startRunnerWatch(ZelRuntimeState *self) {
  int pidfd = -1;
  bool runnerGone = false;
  if (runnerPid > 0) {
    pidfd = openPidfd(runnerPid);
    if (pidfd < 0) {
      // ESRCH means that no such process exists, so the runner counts as dead already. Other
      // errors only cost the pidfd; the pipe, if given, is still watched.
      if (errno == ESRCH)
        runnerGone = true;
      else
        ZEL_LOG("Warning: The runner (process %d) can't be watched: %s", static_cast<int>(runnerPid), strerror(errno));
    }
  }
  if (runnerGone) {
    self->stopCompositionAsOrderedByComposition();
    return;
  }
  int pipe = runnerPipe;
  if (pidfd < 0 && pipe < 0) return;
  watchWake = eventfd(0, EFD_CLOEXEC);
  if (watchWake < 0) {
    ZEL_LOG("Warning: The runner can't be watched: %s", strerror(errno));
    if (pidfd >= 0) close(pidfd);
    return;
  }
  int wake = watchWake;
  watcher = std::thread([self, pidfd, pipe, wake] {
    struct pollfd fds[3];
    nfds_t count = 0;
    // The wake descriptor is always at index 0 and the others follow if present. With a pipe but
    // no pidfd, the pipe gets index 1 and count is 2; pidIndex stays -1 and is skipped.
    fds[count++] = {wake, POLLIN, 0};
    int pidIndex = -1, pipeIndex = -1;
    if (pidfd >= 0) {
      pidIndex = static_cast<int>(count);
      fds[count++] = {pidfd, POLLIN, 0};
    }
    if (pipe >= 0) {
      pipeIndex = static_cast<int>(count);
      fds[count++] = {pipe, POLLIN, 0};
    }
    bool runnerDied = false;
    while (!runnerDied) {
      int ready = poll(fds, count, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        ZEL_LOG("Warning: The runner watch ended: %s", strerror(errno));
        break;
      }
      // Checked first, so when fini and the runner's death arrive together the thread ends without
      // ordering a stop.
      if (fds[0].revents) break;  // fini
      if (pidIndex >= 0 && fds[pidIndex].revents) runnerDied = true;
      if (pipeIndex >= 0 && fds[pipeIndex].revents) {
        char buffer[256];
        ssize_t n = read(pipe, buffer, sizeof buffer);
        // End of file (or an error): the runner's end is closed. Anything written is ignored.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) runnerDied = true;
      }
    }
    // The thread owns the pidfd and closes it on each way out of the loop. The pipe belongs to the
    // caller of init and stays open.
    if (pidfd >= 0) close(pidfd);
    if (runnerDied) self->stopCompositionAsOrderedByComposition();
  });
}

// A negative watchWake means that no thread was started. Otherwise the write makes the eventfd
// readable, which ends the endless poll, and the descriptor is closed only after the join because
// the thread polls it until then.
void ZelRuntimeState::Impl::endRunnerWatch() {
  if (watchWake < 0) return;
  uint64_t one = 1;
  ssize_t written = write(watchWake, &one, sizeof one);
  (void)written;
  if (watcher.joinable()) watcher.join();
  close(watchWake);
  watchWake = -1;
}
