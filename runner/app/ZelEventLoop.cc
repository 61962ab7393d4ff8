// The event loop: one eventfd that signals, posted tasks and wake-ups write to; the main thread
// blocks in poll() on it.

#include "ZelEventLoop.h"

#include <errno.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ZelHeap.h"
#include "ZelRuntimeState.h"

namespace {

struct Loop {
  int fd = -1;
  std::mutex lock;
  std::vector<std::pair<void (*)(void *), void *>> tasks;
  std::vector<ZelRuntimeState *> states;
  bool stopSignalHandled = false;

  Loop() {
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) ZEL_LOG("Error: The event loop couldn't be made: %s", strerror(errno));
  }
};

// Never destroyed: signal handlers and late wake-ups may reach it while the process exits.
Loop &loop() {
  static Loop *instance = new Loop;
  return *instance;
}

// The descriptor the signal handler writes to; a thread of its own reads it and orders the stops, so
// that signals stop compositions whether or not a thread pumps the loop (a host may not).
std::atomic<int> signalFd{-1};
volatile sig_atomic_t stopSignalCaught = 0;

void writeWake(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t written;
  do {
    written = write(fd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
}

void onStopSignal(int) {
  int saved = errno;
  stopSignalCaught = 1;
  writeWake(signalFd.load(std::memory_order_relaxed));
  errno = saved;
}

void handleCaughtSignals(Loop &l) {
  if (!stopSignalCaught) return;
  stopSignalCaught = 0;
  std::vector<ZelRuntimeState *> states;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    l.stopSignalHandled = true;
    states = l.states;
  }
  for (ZelRuntimeState *state : states) state->stopCompositionAsOrderedByComposition();
}

}  // namespace

extern "C" {

void ZelEventLoop_installSignalHandlers(void) {
  static std::once_flag watcherStarted;
  std::call_once(watcherStarted, [] {
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
      ZEL_LOG("Error: Signals can't be watched: %s", strerror(errno));
      return;
    }
    signalFd.store(fd, std::memory_order_relaxed);
    std::thread([fd] {
      pthread_setname_np(pthread_self(), "zel-signals");
      for (;;) {
        uint64_t count;
        ssize_t got = read(fd, &count, sizeof count);  // blocks until a handler writes
        if (got < 0 && errno != EINTR) return;
        handleCaughtSignals(loop());
      }
    }).detach();
  });
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void ZelEventLoop_disableAppNap(void) {}

void ZelEventLoop_processEvent(int mode) {
  Loop &l = loop();
  if (l.fd >= 0) {
    struct pollfd pfd = {l.fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, mode == ZelEventLoop_RunOnce ? 0 : -1);
    } while (ready < 0 && errno == EINTR);
    uint64_t count;
    if (ready > 0) {
      ssize_t got = read(l.fd, &count, sizeof count);
      (void)got;
    }
  }
  std::vector<std::pair<void (*)(void *), void *>> tasks;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    tasks.swap(l.tasks);
  }
  for (auto &[function, context] : tasks) function(context);
}

void ZelEventLoop_runOnMainThread(void (*function)(void *), void *context) {
  if (!function) return;
  Loop &l = loop();
  {
    std::lock_guard<std::mutex> guard(l.lock);
    l.tasks.emplace_back(function, context);
  }
  writeWake(l.fd);
}

void ZelEventLoop_wake(void) { writeWake(loop().fd); }

}  // extern "C"

void ZelEventLoop_addRuntimeState(ZelRuntimeState *state) {
  Loop &l = loop();
  bool alreadySignalled;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    if (std::find(l.states.begin(), l.states.end(), state) == l.states.end()) l.states.push_back(state);
    alreadySignalled = l.stopSignalHandled;
  }
  // A signal that came before the composition was there still stops it.
  if (alreadySignalled) state->stopCompositionAsOrderedByComposition();
}

void ZelEventLoop_removeRuntimeState(ZelRuntimeState *state) {
  Loop &l = loop();
  std::lock_guard<std::mutex> guard(l.lock);
  l.states.erase(std::remove(l.states.begin(), l.states.end(), state), l.states.end());
}
