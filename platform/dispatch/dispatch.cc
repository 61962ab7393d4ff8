// Dispatch queues, semaphores, groups and once-guards.
//
// One pool of worker threads runs all work. The global queue hands its items straight to the pool.
// Every other queue keeps its own list of pending items and hands an item to the pool only when the
// item may start (for a serial queue: when the previous item finished), so a queue without work holds
// no thread. A worker that finishes an item of a serial queue runs the next one itself, up to a budget,
// before handing the queue back to the pool so that busy queues take turns.
//
// A synchronous item does not occupy a worker: it waits in the queue's list like any item, and when
// its turn comes the queue is handed to the waiting caller, who runs the work on its own thread and
// then hands the queue on.
//
// Lock order: a queue's, semaphore's or group's lock may be held while taking the pool's lock, never
// the other way round; the pool never calls out while holding its lock.

#include "dispatch.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

struct dispatch_queue_attr_s {
  int concurrent;
};
dispatch_queue_attr_s dispatch_queue_attr_concurrent_object{1};

namespace dispatch_impl {

// Base of queues, semaphores and groups. Each of them derives from it alone, so a pointer to one of
// them and a pointer to its Object have the same address.
struct Object {
  std::atomic<long> references{1};
  bool immortal = false;
  virtual ~Object() = default;
};

struct SyncGrant;

struct Item {
  dispatch_function_t work = nullptr;
  void *context = nullptr;
  dispatch_queue_s *queue = nullptr;
  dispatch_group_s *group = nullptr;  // left and released after the work ran
  SyncGrant *grant = nullptr;         // a synchronous item: its turn goes to the caller waiting here
  bool barrier = false;
};

}  // namespace dispatch_impl

struct dispatch_queue_s : dispatch_impl::Object {
  std::string label;
  bool concurrent = false;
  bool global = false;
  std::mutex lock;
  std::deque<dispatch_impl::Item> pending;  // not yet started, in submission order
  long running = 0;                         // started, unfinished items that do not exclude others
  bool exclusive = false;                   // a started, unfinished item that excludes all others
};

struct dispatch_semaphore_s : dispatch_impl::Object {
  // Free units; below zero, minus the number of waiters not yet matched by a signal.
  std::atomic<long> value{0};
  std::mutex lock;
  std::condition_variable wake;
  long wakeups = 0;  // signals that matched a waiter and wait for it to take them
};

struct dispatch_group_s : dispatch_impl::Object {
  std::atomic<long> count{0};
  std::mutex lock;
  std::condition_variable empty;
  std::vector<dispatch_impl::Item> notifications;  // each holds a reference on the group and its queue
};

namespace dispatch_impl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxWorkers = 64;
constexpr int kInlineBudget = 32;  // items of one queue a worker runs in a row
constexpr auto kIdleLifetime = std::chrono::seconds(5);
constexpr auto kStallInterval = std::chrono::milliseconds(20);

thread_local bool tIsWorker = false;
thread_local dispatch_queue_s *tCurrentQueue = nullptr;

void retainObject(Object *object) {
  if (object && !object->immortal) object->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseObject(Object *object) {
  if (!object || object->immortal) return;
  if (object->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

uint64_t nowNanoseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Deadlines beyond the clock's range count as forever.
bool isForever(dispatch_time_t t) { return t > static_cast<uint64_t>(INT64_MAX); }

Clock::time_point timePoint(dispatch_time_t t) {
  return Clock::time_point(std::chrono::nanoseconds(static_cast<int64_t>(t)));
}

class Pool {
 public:
  static Pool &shared() {
    // Never destroyed: workers may still be waiting on it when the process exits.
    static Pool *pool = new Pool;
    return *pool;
  }

  void submit(const Item &item) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(item);
    if (idle_ > wakesPending_) {
      ++wakesPending_;
      workAvailable_.notify_one();
    } else if (threads_ - blocked_ < target_ && threads_ < kMaxWorkers) {
      spawnLocked();
    } else {
      watcherWake_.notify_one();
    }
  }

  // A worker is about to wait for other work. If work is queued that no worker will take, another
  // worker starts so that what the blocked one waits for can run.
  void blockingBegin() {
    std::lock_guard<std::mutex> guard(lock_);
    ++blocked_;
    if (items_.size() > static_cast<size_t>(wakesPending_) && threads_ - blocked_ < target_ &&
        threads_ < kMaxWorkers)
      spawnLocked();
  }

  void blockingEnd() {
    std::lock_guard<std::mutex> guard(lock_);
    --blocked_;
  }

 private:
  Pool() : target_(std::max(2, static_cast<int>(std::thread::hardware_concurrency()))) {}

  void spawnLocked() {
    try {
      std::thread([this] { workerMain(); }).detach();
      ++threads_;
    } catch (const std::system_error &) {
      if (threads_ == 0) {
        fprintf(stderr, "dispatch: cannot start a worker thread\n");
        abort();
      }
      return;  // the workers there are will get to the work
    }
    if (!watcherStarted_) {
      try {
        std::thread([this] { watcherMain(); }).detach();
        watcherStarted_ = true;
      } catch (const std::system_error &) {
        // Blocking outside this library is then not noticed; try again with the next worker.
      }
    }
  }

  void workerMain() {
    tIsWorker = true;
    pthread_setname_np(pthread_self(), "dispatch-worker");
    const pid_t tid = gettid();
    std::unique_lock<std::mutex> hold(lock_);
    workerTids_.push_back(tid);
    for (;;) {
      while (items_.empty()) {
        ++idle_;
        const std::cv_status status = workAvailable_.wait_for(hold, kIdleLifetime);
        --idle_;
        if (wakesPending_ > 0) --wakesPending_;
        if (status == std::cv_status::timeout && items_.empty() && threads_ > target_) {
          --threads_;
          workerTids_.erase(std::find(workerTids_.begin(), workerTids_.end(), tid));
          return;
        }
      }
      const Item item = items_.front();
      items_.pop_front();
      ++taken_;
      hold.unlock();
      runItems(item);
      hold.lock();
    }
  }

  // Notices workers blocked outside this library (on a mutex of their own, say): while work is queued
  // and none of it is taken for a while, it counts the workers that are able to run and starts another
  // if too few are.
  void watcherMain() {
    pthread_setname_np(pthread_self(), "dispatch-watch");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (items_.empty()) {
        watcherWake_.wait(hold);
        continue;
      }
      const uint64_t taken = taken_;
      hold.unlock();
      std::this_thread::sleep_for(kStallInterval);
      hold.lock();
      if (items_.empty() || taken_ != taken || idle_ > wakesPending_ || threads_ >= kMaxWorkers) continue;
      if (runnableWorkersLocked() < target_) spawnLocked();
    }
  }

  int runnableWorkersLocked() const {
    int runnable = 0;
    for (pid_t tid : workerTids_) {
      char path[64];
      snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char text[512];
      const ssize_t n = read(fd, text, sizeof text - 1);
      close(fd);
      if (n <= 0) continue;
      text[n] = '\0';
      // "tid (name) state ...": the name may hold anything, so look after its last ')'.
      const char *end = strrchr(text, ')');
      if (end && end[1] == ' ' && end[2] == 'R') ++runnable;
    }
    return runnable;
  }

  static void runItems(Item item);

  const int target_;  // workers for work that keeps running
  std::mutex lock_;
  std::condition_variable workAvailable_;
  std::condition_variable watcherWake_;
  std::deque<Item> items_;
  int threads_ = 0;       // started and not ended
  int idle_ = 0;          // waiting for work
  int wakesPending_ = 0;  // idle workers told to take work that have not yet woken
  int blocked_ = 0;       // waiting inside this library for other work
  uint64_t taken_ = 0;    // items taken so far
  bool watcherStarted_ = false;
  std::vector<pid_t> workerTids_;
};

// Tells the pool when a worker waits inside this library; does nothing on other threads.
class BlockingScope {
 public:
  BlockingScope() : active_(tIsWorker) {
    if (active_) Pool::shared().blockingBegin();
  }
  ~BlockingScope() {
    if (active_) Pool::shared().blockingEnd();
  }
  BlockingScope(const BlockingScope &) = delete;
  BlockingScope &operator=(const BlockingScope &) = delete;

 private:
  const bool active_;
};

class CurrentQueue {
 public:
  explicit CurrentQueue(dispatch_queue_s *queue) : previous_(tCurrentQueue) { tCurrentQueue = queue; }
  ~CurrentQueue() { tCurrentQueue = previous_; }
  CurrentQueue(const CurrentQueue &) = delete;
  CurrentQueue &operator=(const CurrentQueue &) = delete;

 private:
  dispatch_queue_s *const previous_;
};

}  // namespace

struct SyncGrant {
  std::mutex lock;
  std::condition_variable turn;
  bool granted = false;

  void give() {
    // Notify under the lock: the waiter may return and end this object as soon as it gets the lock.
    std::lock_guard<std::mutex> guard(lock);
    granted = true;
    turn.notify_one();
  }
  void wait() {
    BlockingScope blocking;
    std::unique_lock<std::mutex> hold(lock);
    turn.wait(hold, [this] { return granted; });
  }
};

namespace {

bool excludesOthers(const dispatch_queue_s *queue, bool barrier) { return !queue->concurrent || barrier; }

// Starts the items at the head of the queue that may start now. The first asynchronous one goes into
// *inlineSlot when given (the caller runs it); the others go to the pool. Called with the queue's lock.
bool startReadyLocked(dispatch_queue_s *queue, Item *inlineSlot) {
  bool filled = false;
  while (!queue->pending.empty() && !queue->exclusive) {
    const bool exclusive = excludesOthers(queue, queue->pending.front().barrier);
    if (exclusive && queue->running > 0) break;
    const Item item = queue->pending.front();
    queue->pending.pop_front();
    if (exclusive)
      queue->exclusive = true;
    else
      ++queue->running;
    if (item.grant) {
      item.grant->give();
    } else if (inlineSlot && !filled) {
      *inlineSlot = item;
      filled = true;
    } else {
      Pool::shared().submit(item);
    }
  }
  return filled;
}

// Ends a started item and starts what may follow it (see startReadyLocked).
bool finishItem(dispatch_queue_s *queue, bool exclusive, Item *inlineSlot) {
  std::lock_guard<std::mutex> guard(queue->lock);
  if (exclusive)
    queue->exclusive = false;
  else
    --queue->running;
  return startReadyLocked(queue, inlineSlot);
}

// Each pending item of a queue holds a reference on it until the item finished.
void enqueue(dispatch_queue_s *queue, const Item &item) {
  if (queue->global) {
    Pool::shared().submit(item);
    return;
  }
  retainObject(queue);
  std::lock_guard<std::mutex> guard(queue->lock);
  queue->pending.push_back(item);
  startReadyLocked(queue, nullptr);
}

void Pool::runItems(Item item) {
  for (int budget = kInlineBudget;; --budget) {
    dispatch_queue_s *queue = item.queue;
    {
      CurrentQueue current(queue);
      item.work(item.context);
    }
    if (item.group) {
      dispatch_group_leave(item.group);
      releaseObject(item.group);
    }
    if (queue->global) return;
    Item next;
    const bool more = finishItem(queue, excludesOthers(queue, item.barrier), budget > 1 ? &next : nullptr);
    releaseObject(queue);
    if (!more) return;
    item = next;
  }
}

void submitAsync(dispatch_queue_t queue, void *context, dispatch_function_t work, bool barrier,
                 dispatch_group_t group) {
  Item item;
  item.work = work;
  item.context = context;
  item.queue = queue;
  item.barrier = barrier;
  if (group) {
    dispatch_group_enter(group);
    retainObject(group);
    item.group = group;
  }
  enqueue(queue, item);
}

void runSync(dispatch_queue_t queue, void *context, dispatch_function_t work, bool barrier) {
  if (queue->global) {
    CurrentQueue current(queue);
    work(context);
    return;
  }
  const bool exclusive = excludesOthers(queue, barrier);
  // Held like a pending asynchronous item holds it: while this caller waits, the item before it may
  // release the queue's last other reference.
  retainObject(queue);
  SyncGrant grant;
  bool startedAtOnce = false;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->pending.empty() && !queue->exclusive && (!exclusive || queue->running == 0)) {
      if (exclusive)
        queue->exclusive = true;
      else
        ++queue->running;
      startedAtOnce = true;
    } else {
      Item item;
      item.queue = queue;
      item.grant = &grant;
      item.barrier = barrier;
      queue->pending.push_back(item);
    }
  }
  if (!startedAtOnce) grant.wait();
  // Hand the queue on however the work ends, exceptions included.
  struct Finish {
    dispatch_queue_s *queue;
    bool exclusive;
    ~Finish() {
      finishItem(queue, exclusive, nullptr);
      releaseObject(queue);
    }
  } finish{queue, exclusive};
  CurrentQueue current(queue);
  work(context);
}

dispatch_queue_s *makeGlobalQueue(const char *label) {
  auto *queue = new dispatch_queue_s;
  queue->label = label;
  queue->concurrent = true;
  queue->global = true;
  queue->immortal = true;
  return queue;
}

// Once-guards rarely wait, so they share one lock and condition. Never destroyed (see Pool::shared).
struct OnceWaiters {
  std::mutex lock;
  std::condition_variable done;
};
OnceWaiters &onceWaiters() {
  static OnceWaiters *waiters = new OnceWaiters;
  return *waiters;
}
constexpr dispatch_once_t kOnceRunning = 1;

void wakeOnceWaiters() {
  OnceWaiters &w = onceWaiters();
  { std::lock_guard<std::mutex> guard(w.lock); }
  w.done.notify_all();
}

}  // namespace
}  // namespace dispatch_impl

using namespace dispatch_impl;

extern "C" {

// Defined only by tests, to hold a signaller between counting a waiter and delivering its wake-up.
__attribute__((weak)) void dispatch_testing_signalCounted(void);

void dispatch_retain(dispatch_object_t object) { retainObject(static_cast<Object *>(object)); }

void dispatch_release(dispatch_object_t object) { releaseObject(static_cast<Object *>(object)); }

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  const uint64_t base = when == DISPATCH_TIME_NOW ? nowNanoseconds() : when;
  if (delta >= 0) {
    const uint64_t step = static_cast<uint64_t>(delta);
    if (base > static_cast<uint64_t>(INT64_MAX) - step) return DISPATCH_TIME_FOREVER;
    return base + step;
  }
  const uint64_t step = static_cast<uint64_t>(-(delta + 1)) + 1;
  // Times before the clock's start are all in the past; 1 keeps them apart from DISPATCH_TIME_NOW.
  return base > step ? base - step : 1;
}

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr) {
  auto *queue = new dispatch_queue_s;
  queue->label = label ? label : "";
  queue->concurrent = attr && attr->concurrent;
  return queue;
}

const char *dispatch_queue_get_label(dispatch_queue_t queue) {
  if (!queue) queue = tCurrentQueue;
  return queue ? queue->label.c_str() : "";
}

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags) {
  if (flags != 0) return nullptr;
  static dispatch_queue_s *const high = makeGlobalQueue("dispatch.global.high");
  static dispatch_queue_s *const normal = makeGlobalQueue("dispatch.global.default");
  static dispatch_queue_s *const low = makeGlobalQueue("dispatch.global.low");
  static dispatch_queue_s *const background = makeGlobalQueue("dispatch.global.background");
  switch (identifier) {
    case DISPATCH_QUEUE_PRIORITY_HIGH:
      return high;
    case DISPATCH_QUEUE_PRIORITY_DEFAULT:
      return normal;
    case DISPATCH_QUEUE_PRIORITY_LOW:
      return low;
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
      return background;
    default:
      return nullptr;
  }
}

void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  submitAsync(queue, context, work, false, nullptr);
}

void dispatch_barrier_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  submitAsync(queue, context, work, true, nullptr);
}

void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  runSync(queue, context, work, false);
}

void dispatch_barrier_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work) {
  runSync(queue, context, work, true);
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  auto *semaphore = new dispatch_semaphore_s;
  semaphore->value.store(value, std::memory_order_relaxed);
  return semaphore;
}

long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
  if (semaphore->value.fetch_sub(1, std::memory_order_acq_rel) > 0) return 0;
  // No unit was free: this thread now counts as a waiter. It leaves either with a wake-up of a signal
  // or, past the deadline, by taking its count back while unmatched waiters remain.
  //
  // Wake-ups are not addressed to a waiter: any waiter may take one. So past its deadline a waiter that
  // finds no unmatched waiter (the value is not negative) waits for the wake-up still on its way, but
  // looks at the value again every time it wakes: a later waiter may have taken that wake-up, making
  // this one unmatched again, and it then leaves with its time-out. Signals wake every waiter so that
  // one past its deadline is among them.
  std::optional<BlockingScope> blocking;
  std::unique_lock<std::mutex> hold(semaphore->lock);
  for (;;) {
    if (semaphore->wakeups > 0) {
      --semaphore->wakeups;
      return 0;
    }
    const bool expired = !isForever(timeout) && nowNanoseconds() >= timeout;
    if (expired) {
      long value = semaphore->value.load(std::memory_order_acquire);
      while (value < 0) {
        if (semaphore->value.compare_exchange_weak(value, value + 1, std::memory_order_acq_rel)) return 1;
      }
      // Every waiter is matched by a signal, this one included: a wake-up is on its way (the signal
      // that counted it has yet to take the lock), and its notification will reach this wait.
    }
    if (!blocking) blocking.emplace();
    if (isForever(timeout) || expired)
      semaphore->wake.wait(hold);
    else
      semaphore->wake.wait_until(hold, timePoint(timeout));
  }
}

long dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
  if (semaphore->value.fetch_add(1, std::memory_order_acq_rel) >= 0) return 0;
  if (dispatch_testing_signalCounted) dispatch_testing_signalCounted();
  std::lock_guard<std::mutex> guard(semaphore->lock);
  ++semaphore->wakeups;
  semaphore->wake.notify_all();
  return 1;
}

dispatch_group_t dispatch_group_create(void) { return new dispatch_group_s; }

void dispatch_group_enter(dispatch_group_t group) { group->count.fetch_add(1, std::memory_order_acq_rel); }

void dispatch_group_leave(dispatch_group_t group) {
  // A waiter may return and release the group as soon as the count reaches 0; keep it alive until the
  // waiters are woken.
  retainObject(group);
  const long count = group->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count < 0) {
    fprintf(stderr, "dispatch_group_leave: the group was left more often than entered\n");
    abort();
  }
  if (count == 0) {
    std::vector<Item> ready;
    {
      std::lock_guard<std::mutex> guard(group->lock);
      ready.swap(group->notifications);
      group->empty.notify_all();
    }
    for (const Item &item : ready) {
      enqueue(item.queue, item);
      releaseObject(item.queue);
      releaseObject(group);
    }
  }
  releaseObject(group);
}

long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout) {
  if (group->count.load(std::memory_order_acquire) == 0) return 0;
  std::optional<BlockingScope> blocking;
  std::unique_lock<std::mutex> hold(group->lock);
  while (group->count.load(std::memory_order_acquire) != 0) {
    if (!isForever(timeout) && nowNanoseconds() >= timeout) return 1;
    if (!blocking) blocking.emplace();
    if (isForever(timeout))
      group->empty.wait(hold);
    else
      group->empty.wait_until(hold, timePoint(timeout));
  }
  return 0;
}

void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void *context,
                            dispatch_function_t work) {
  submitAsync(queue, context, work, false, group);
}

void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void *context,
                             dispatch_function_t work) {
  Item item;
  item.work = work;
  item.context = context;
  item.queue = queue;
  {
    std::lock_guard<std::mutex> guard(group->lock);
    if (group->count.load(std::memory_order_acquire) != 0) {
      retainObject(group);
      retainObject(queue);
      group->notifications.push_back(item);
      return;
    }
  }
  enqueue(queue, item);
}

void dispatch_once_f(dispatch_once_t *predicate, void *context, dispatch_function_t function) {
  std::atomic_ref<dispatch_once_t> token(*predicate);
  for (;;) {
    dispatch_once_t state = token.load(std::memory_order_acquire);
    if (state != 0 && state != kOnceRunning) return;  // done
    if (state == 0 && token.compare_exchange_strong(state, kOnceRunning, std::memory_order_acq_rel)) {
      try {
        function(context);
      } catch (...) {
        // Not done: the next caller tries again.
        token.store(0, std::memory_order_release);
        wakeOnceWaiters();
        throw;
      }
      token.store(DISPATCH_ONCE_DONE, std::memory_order_release);
      wakeOnceWaiters();
      return;
    }
    OnceWaiters &w = onceWaiters();
    BlockingScope blocking;
    std::unique_lock<std::mutex> hold(w.lock);
    w.done.wait(hold, [&] { return token.load(std::memory_order_acquire) != kOnceRunning; });
  }
}

}  // extern "C"
