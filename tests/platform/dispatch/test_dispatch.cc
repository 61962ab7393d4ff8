#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Long enough that a correct wait never hits it, short enough that a hang shows as a failure.
const dispatch_time_t kGenerous = 10 * NSEC_PER_SEC;

dispatch_time_t after(dispatch_time_t nanoseconds) {
  return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(nanoseconds));
}

int threadCount() {
  int count = 0;
  DIR *dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The scheduler state of a thread of this process ('R' running, 'S' sleeping, ...).
char threadState(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return '?';
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return '?';
  text[n] = '\0';
  const char *end = strrchr(text, ')');
  return end && end[1] == ' ' ? end[2] : '?';
}

// Waits until the thread `tid` sleeps, that is, has gone into a blocking wait.
void waitUntilAsleep(const std::atomic<pid_t> &tid) {
  while (tid.load() == 0) std::this_thread::yield();
  while (threadState(tid.load()) != 'S') std::this_thread::sleep_for(milliseconds(1));
}

// ---- Serial queues

struct OrderRecord {
  std::vector<std::pair<int, int>> entries;  // (producer, sequence); written only on the queue
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
};

struct OrderItem {
  OrderRecord *record;
  int producer;
  int sequence;
};

void appendInOrder(void *context) {
  auto *item = static_cast<OrderItem *>(context);
  OrderRecord *record = item->record;
  if (record->inside.fetch_add(1) != 0) ++record->overlaps;
  record->entries.emplace_back(item->producer, item->sequence);
  record->inside.fetch_sub(1);
}

TEST(SerialQueue, RunsItemsOneAtATimeInSubmissionOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  dispatch_queue_t queue = dispatch_queue_create("org.test.serial", DISPATCH_QUEUE_SERIAL);
  OrderRecord record;
  std::vector<std::vector<OrderItem>> items(kProducers);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    for (int s = 0; s < kPerProducer; ++s) items[p].push_back({&record, p, s});
    producers.emplace_back([&, p] {
      // Every tenth item goes synchronously: it must keep its place among the asynchronous ones.
      for (OrderItem &item : items[p]) {
        if (item.sequence % 10 == 9)
          dispatch_sync_f(queue, &item, appendInOrder);
        else
          dispatch_async_f(queue, &item, appendInOrder);
      }
    });
  }
  for (std::thread &t : producers) t.join();
  std::vector<std::pair<int, int>> entries;
  dispatch_sync(queue, [&] { entries = record.entries; });
  dispatch_release(queue);

  EXPECT_EQ(record.overlaps.load(), 0);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kProducers * kPerProducer));
  std::vector<int> next(kProducers, 0);
  for (const auto &[producer, sequence] : entries) {
    ASSERT_EQ(sequence, next[producer]) << "producer " << producer;
    ++next[producer];
  }
}

TEST(SerialQueue, SyncRunsOnTheCallingThreadAfterEarlierItemsAndBeforeLaterOnes) {
  dispatch_queue_t queue = dispatch_queue_create("org.test.sync", DISPATCH_QUEUE_SERIAL);
  std::atomic<bool> earlierDone{false}, laterRan{false};
  dispatch_async(queue, [&] {
    std::this_thread::sleep_for(milliseconds(30));
    earlierDone = true;
  });
  std::thread::id ranOn;
  bool sawEarlier = false, laterRanDuringSync = true;
  std::string label;
  dispatch_sync(queue, [&] {
    ranOn = std::this_thread::get_id();
    sawEarlier = earlierDone;
    label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
    dispatch_async(queue, [&] { laterRan = true; });
    std::this_thread::sleep_for(milliseconds(30));
    laterRanDuringSync = laterRan;
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(sawEarlier);
  EXPECT_FALSE(laterRanDuringSync);
  EXPECT_EQ(label, "org.test.sync");
  EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "");
  dispatch_sync(queue, [] {});
  EXPECT_TRUE(laterRan);
  dispatch_release(queue);
}

TEST(SerialQueue, AnExceptionFromSyncWorkReachesTheCallerAndFreesTheQueue) {
  dispatch_queue_t queue = dispatch_queue_create("org.test.throw", DISPATCH_QUEUE_SERIAL);
  EXPECT_THROW(dispatch_sync(queue, [] { throw std::runtime_error("no"); }), std::runtime_error);
  std::atomic<bool> ran{false};
  dispatch_async(queue, [&] { ran = true; });
  dispatch_sync(queue, [] {});
  EXPECT_TRUE(ran);
  dispatch_release(queue);
}

// A synchronous caller waits behind an asynchronous item that drops the queue's last other reference:
// the waiting caller holds the queue, which lives until its work is done.
TEST(Queue, AWaitingSyncCallerHoldsItsQueue) {
  for (bool concurrent : {false, true}) {
    SCOPED_TRACE(concurrent ? "concurrent queue, barrier" : "serial queue");
    dispatch_queue_t queue =
        dispatch_queue_create("org.test.held", concurrent ? DISPATCH_QUEUE_CONCURRENT : DISPATCH_QUEUE_SERIAL);
    std::mutex lock;
    std::condition_variable changed;
    bool go = false;
    dispatch_async(queue, [&, queue] {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return go; });
      dispatch_release(queue);  // the creator's reference, handed to this item
    });
    std::atomic<pid_t> callerTid{0};
    std::string label;
    std::thread caller([&] {
      callerTid = gettid();
      auto work = [&] { label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); };
      if (concurrent)
        dispatch_barrier_sync(queue, work);
      else
        dispatch_sync(queue, work);
    });
    waitUntilAsleep(callerTid);  // queued behind the item
    {
      std::lock_guard<std::mutex> guard(lock);
      go = true;
    }
    changed.notify_all();
    caller.join();
    EXPECT_EQ(label, "org.test.held");
  }
}

TEST(SerialQueue, MoveOnlyWorkIsRunAndDestroyed) {
  dispatch_queue_t queue = dispatch_queue_create("org.test.move", DISPATCH_QUEUE_SERIAL);
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  int seen = 0;
  dispatch_async(queue, [value = std::make_unique<std::shared_ptr<int>>(std::move(owned)), &seen] {
    seen = **value;
  });
  dispatch_sync(queue, [] {});
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(watch.expired());
  dispatch_release(queue);
}

TEST(Queue, Labels) {
  dispatch_queue_t named = dispatch_queue_create("org.test.label", DISPATCH_QUEUE_SERIAL);
  dispatch_queue_t unnamed = dispatch_queue_create(nullptr, DISPATCH_QUEUE_CONCURRENT);
  EXPECT_STREQ(dispatch_queue_get_label(named), "org.test.label");
  EXPECT_STREQ(dispatch_queue_get_label(unnamed), "");
  EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "");

  dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  dispatch_group_t group = dispatch_group_create();
  std::string onNamed, onGlobal;
  dispatch_group_async(group, named, [&] { onNamed = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
  dispatch_group_async(group, global, [&] { onGlobal = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL); });
  ASSERT_EQ(dispatch_group_wait(group, after(kGenerous)), 0);
  EXPECT_EQ(onNamed, "org.test.label");
  EXPECT_EQ(onGlobal, dispatch_queue_get_label(global));
  EXPECT_STRNE(onGlobal.c_str(), "");
  dispatch_release(group);
  dispatch_release(named);
  dispatch_release(unnamed);
}

TEST(GlobalQueue, IdentifiersAndFlags) {
  const long identifiers[] = {DISPATCH_QUEUE_PRIORITY_HIGH, DISPATCH_QUEUE_PRIORITY_DEFAULT,
                              DISPATCH_QUEUE_PRIORITY_LOW, DISPATCH_QUEUE_PRIORITY_BACKGROUND};
  for (long identifier : identifiers) {
    dispatch_queue_t queue = dispatch_get_global_queue(identifier, 0);
    ASSERT_NE(queue, nullptr) << identifier;
    EXPECT_EQ(queue, dispatch_get_global_queue(identifier, 0));
    // The global queues are never freed.
    dispatch_release(queue);
    dispatch_release(queue);
    dispatch_retain(queue);
    std::atomic<bool> ran{false};
    dispatch_sync(queue, [&] { ran = true; });
    EXPECT_TRUE(ran);
  }
  EXPECT_EQ(dispatch_get_global_queue(1, 0), nullptr);
  EXPECT_EQ(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 1), nullptr);
}

// Two items that each wait for the other to have started finish only if they run at the same time.
void expectRendezvous(dispatch_queue_t queue) {
  dispatch_semaphore_t started[2] = {dispatch_semaphore_create(0), dispatch_semaphore_create(0)};
  std::atomic<long> results[2] = {-1, -1};
  dispatch_group_t group = dispatch_group_create();
  for (int i = 0; i < 2; ++i) {
    dispatch_group_async(group, queue, [&, i] {
      dispatch_semaphore_signal(started[i]);
      results[i] = dispatch_semaphore_wait(started[1 - i], after(kGenerous));
    });
  }
  ASSERT_EQ(dispatch_group_wait(group, after(2 * kGenerous)), 0);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  dispatch_release(group);
  dispatch_release(started[0]);
  dispatch_release(started[1]);
}

TEST(GlobalQueue, RunsItemsAtTheSameTime) {
  expectRendezvous(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
}

// More items than workers at first, each waiting for a later one: the pool must grow for them to
// finish, whether they wait inside this library or on a lock of their own (which the pool notices
// only by the lack of progress). Under CTest every test runs in a process of its own, so each case
// starts with a small pool.
TEST(GlobalQueue, GrowsWhileItsWorkersWaitOnLocksOfTheirOwn) {
  constexpr int kItems = 8;
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0, metEveryone = 0;
  dispatch_group_t group = dispatch_group_create();
  for (int i = 0; i < kItems; ++i) {
    dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
      std::unique_lock<std::mutex> hold(lock);
      ++arrived;
      changed.notify_all();
      if (changed.wait_for(hold, std::chrono::seconds(10), [&] { return arrived == kItems; })) ++metEveryone;
    });
  }
  ASSERT_EQ(dispatch_group_wait(group, after(2 * kGenerous)), 0);
  EXPECT_EQ(metEveryone, kItems);
  dispatch_release(group);
}

TEST(GlobalQueue, GrowsWhileItsWorkersWaitOnSemaphores) {
  constexpr int kItems = 24;
  std::vector<dispatch_semaphore_t> go(kItems);
  for (auto &s : go) s = dispatch_semaphore_create(0);
  std::atomic<int> timedOut{0};
  dispatch_group_t group = dispatch_group_create();
  for (int i = 0; i < kItems; ++i) {
    dispatch_group_async(group, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&, i] {
      if (i < kItems - 1 && dispatch_semaphore_wait(go[i], after(kGenerous)) != 0) ++timedOut;
      if (i > 0) dispatch_semaphore_signal(go[i - 1]);
    });
  }
  ASSERT_EQ(dispatch_group_wait(group, after(2 * kGenerous)), 0);
  EXPECT_EQ(timedOut.load(), 0);
  dispatch_release(group);
  for (auto &s : go) dispatch_release(s);
}

TEST(ConcurrentQueue, ItemsOverlapAndBarriersStandAlone) {
  dispatch_queue_t queue = dispatch_queue_create("org.test.concurrent", DISPATCH_QUEUE_CONCURRENT);
  expectRendezvous(queue);

  std::atomic<int> inside{0}, beforeBarrier{0}, afterBarrier{0};
  std::atomic<bool> barrierAlone{false}, barrierDone{false}, laterSawBarrier{true};
  for (int i = 0; i < 8; ++i) {
    dispatch_async(queue, [&] {
      ++inside;
      std::this_thread::sleep_for(milliseconds(2));
      ++beforeBarrier;
      --inside;
    });
  }
  dispatch_barrier_async(queue, [&] {
    barrierAlone = inside.load() == 0 && beforeBarrier.load() == 8;
    std::this_thread::sleep_for(milliseconds(10));
    barrierDone = true;
  });
  for (int i = 0; i < 8; ++i) {
    dispatch_async(queue, [&] {
      if (!barrierDone) laterSawBarrier = false;
      ++afterBarrier;
    });
  }
  int seenAfter = -1;
  dispatch_barrier_sync(queue, [&] { seenAfter = afterBarrier; });
  EXPECT_TRUE(barrierAlone);
  EXPECT_TRUE(laterSawBarrier);
  EXPECT_EQ(seenAfter, 8);
  dispatch_release(queue);
}

// Thousands of queues, each released right after its work was submitted: the work still runs, in
// order, and the queues share a few workers instead of holding a thread each.
TEST(Queue, ThousandsOfQueuesShareAFewThreads) {
  constexpr int kQueues = 2000;
  constexpr int kItemsPerQueue = 4;
  const int threadsBefore = threadCount();
  std::vector<std::vector<int>> seen(kQueues);
  dispatch_group_t group = dispatch_group_create();
  for (int q = 0; q < kQueues; ++q) {
    dispatch_queue_t queue = dispatch_queue_create("org.test.many", DISPATCH_QUEUE_SERIAL);
    for (int i = 0; i < kItemsPerQueue; ++i)
      dispatch_group_async(group, queue, [&seen, q, i] { seen[q].push_back(i); });
    dispatch_release(queue);
  }
  const int threadsWhileBusy = threadCount();
  ASSERT_EQ(dispatch_group_wait(group, after(2 * kGenerous)), 0);
  const int threadsAfter = threadCount();
  dispatch_release(group);

  const std::vector<int> expected = {0, 1, 2, 3};
  for (int q = 0; q < kQueues; ++q) ASSERT_EQ(seen[q], expected) << "queue " << q;
  // The pool's ceiling is 64 workers; with one thread per queue there would be thousands.
  EXPECT_LE(threadsWhileBusy - threadsBefore, 64);
  EXPECT_LE(threadsAfter - threadsBefore, 64);
}

// ---- Semaphores

TEST(Semaphore, TimesOutOnceItsUnitsAreTaken) {
  for (long initial : {0L, 1L, 3L}) {
    SCOPED_TRACE(initial);
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(initial);
    for (long i = 0; i < initial; ++i) EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    const auto start = Clock::now();
    EXPECT_NE(dispatch_semaphore_wait(semaphore, after(20 * NSEC_PER_MSEC)), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(20));
    // The timed-out waits took nothing: one signal makes exactly one unit.
    EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0);
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
    for (long i = 0; i < initial; ++i) dispatch_semaphore_signal(semaphore);
    dispatch_release(semaphore);
  }
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

TEST(Semaphore, ForeverWaitIsWokenBySignal) {
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
  std::atomic<pid_t> waiterTid{0};
  std::atomic<long> result{-1};
  std::thread waiter([&] {
    waiterTid = gettid();
    result = dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
  });
  waitUntilAsleep(waiterTid);
  EXPECT_NE(dispatch_semaphore_signal(semaphore), 0);  // it woke the waiter
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(dispatch_semaphore_signal(semaphore), 0);  // nobody waits now
  dispatch_release(semaphore);
}

// The library calls this (when a program defines it) between a signal's counting of a waiter and the
// delivery of its wake-up; a signaller marked slow is held there.
thread_local bool tSlowSignaller = false;
extern "C" void dispatch_testing_signalCounted(void) {
  if (tSlowSignaller) std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

// A timed waiter whose deadline passes while a slow signal is on its way to it, and a later waiter that
// arrives about when the wake-up does: whichever waiter takes the wake-up, the timed one must return by
// itself soon after its deadline.
TEST(Semaphore, ATimedWaitEndsWhenALaterWaiterTakesTheWakeUp) {
  constexpr int kRounds = 60;
  int stuck = 0;
  for (int round = 0; round < kRounds && stuck == 0; ++round) {
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
    std::atomic<long> first{-1}, second{-1};
    const auto start = Clock::now();
    std::thread timed([&] { first = dispatch_semaphore_wait(semaphore, after(1 * NSEC_PER_MSEC)); });
    std::thread signaller([&] {
      tSlowSignaller = true;
      std::this_thread::sleep_until(start + std::chrono::microseconds(500));
      dispatch_semaphore_signal(semaphore);  // held for 3 ms after counting the timed waiter
    });
    std::thread later([&] {
      // About when the wake-up is delivered, sometimes before and sometimes after.
      std::this_thread::sleep_until(start + std::chrono::microseconds(3300 + 20 * (round % 20)));
      second = dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    });
    signaller.join();
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    while (first.load() < 0 && Clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(1));
    if (first.load() < 0) {
      ++stuck;
      dispatch_semaphore_signal(semaphore);  // let it go
    }
    timed.join();
    // One signal (and the rescue of a stuck wait), one unit per successful wait: the later wait, which
    // waits for ever, has taken the signal's unit unless the timed one did.
    if (first.load() == 0 && !stuck) dispatch_semaphore_signal(semaphore);
    later.join();
    EXPECT_EQ(second.load(), 0);
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0) << "no unit is left over";
    dispatch_release(semaphore);
  }
  EXPECT_EQ(stuck, 0);
}

TEST(Semaphore, ExcludesOthersAsALockWhileWaitsTimeOut) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
  long counter = 0;  // guarded by the semaphore alone
  std::atomic<int> timeouts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          ASSERT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0);
        } else {
          // Short waits that often give up, so that time-outs race with signals.
          while (dispatch_semaphore_wait(semaphore, after(20 * NSEC_PER_USEC)) != 0) ++timeouts;
        }
        ++counter;
        dispatch_semaphore_signal(semaphore);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  // Still exactly one unit.
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
  dispatch_semaphore_signal(semaphore);
  dispatch_release(semaphore);
}

TEST(Time, OffsetsAndSpecialValues) {
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, -5), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(1000, 500), 1500u);
  EXPECT_EQ(dispatch_time(1000, -400), 600u);
  EXPECT_EQ(dispatch_time(1000, -5000), 1u);  // in the past, yet not "now"
  EXPECT_EQ(dispatch_time(1000, INT64_MIN), 1u);
  EXPECT_EQ(dispatch_time(static_cast<dispatch_time_t>(INT64_MAX) - 10, 20), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, INT64_MAX), DISPATCH_TIME_FOREVER);
  const dispatch_time_t a = dispatch_time(DISPATCH_TIME_NOW, 0);
  std::this_thread::sleep_for(milliseconds(2));
  const dispatch_time_t b = dispatch_time(DISPATCH_TIME_NOW, 0);
  EXPECT_GE(b - a, 2 * NSEC_PER_MSEC);
  EXPECT_EQ(dispatch_time(a, static_cast<int64_t>(NSEC_PER_SEC)) - a, NSEC_PER_SEC);
}

// ---- Groups

TEST(Group, CountsAsyncWorkAndNotifiesWhenEmpty) {
  constexpr int kItems = 200;
  dispatch_group_t group = dispatch_group_create();
  dispatch_queue_t serial = dispatch_queue_create("org.test.group", DISPATCH_QUEUE_SERIAL);
  dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  std::atomic<int> done{0};
  dispatch_semaphore_t hold = dispatch_semaphore_create(0);
  // The first item holds the group open until the notification is registered.
  dispatch_group_async(group, global, [&] { dispatch_semaphore_wait(hold, after(kGenerous)); });
  for (int i = 0; i < kItems; ++i) {
    dispatch_group_async(group, i % 2 ? serial : global, [&] {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++done;
    });
  }
  std::atomic<int> doneAtNotify{-1};
  dispatch_semaphore_t notified = dispatch_semaphore_create(0);
  dispatch_group_notify(group, serial, [&] {
    doneAtNotify = done.load();
    dispatch_semaphore_signal(notified);
  });
  dispatch_semaphore_signal(hold);
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  EXPECT_EQ(done.load(), kItems);
  ASSERT_EQ(dispatch_semaphore_wait(notified, after(kGenerous)), 0);
  EXPECT_EQ(doneAtNotify.load(), kItems);

  // On an empty group a notification goes at once.
  std::atomic<bool> ranAtOnce{false};
  dispatch_group_notify(group, global, [&] {
    ranAtOnce = true;
    dispatch_semaphore_signal(notified);
  });
  ASSERT_EQ(dispatch_semaphore_wait(notified, after(kGenerous)), 0);
  EXPECT_TRUE(ranAtOnce);

  dispatch_release(notified);
  dispatch_release(hold);
  dispatch_release(serial);
  dispatch_release(group);
}

TEST(Group, WaitTimesOutWhileEnteredAndEndsWhenLeft) {
  dispatch_group_t group = dispatch_group_create();
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
  dispatch_group_enter(group);
  EXPECT_NE(dispatch_group_wait(group, DISPATCH_TIME_NOW), 0);
  const auto start = Clock::now();
  EXPECT_NE(dispatch_group_wait(group, after(20 * NSEC_PER_MSEC)), 0);
  EXPECT_GE(Clock::now() - start, milliseconds(20));

  std::atomic<pid_t> waiterTid{0};
  std::atomic<long> result{-1};
  std::thread waiter([&] {
    waiterTid = gettid();
    result = dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  });
  waitUntilAsleep(waiterTid);
  dispatch_group_leave(group);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  dispatch_release(group);
}

TEST(Group, LeaverMayBeLastToTouchAGroupItsWaiterReleases) {
  // The waiter releases the group as soon as its wait returns, while the leave may still be inside
  // the group: the library keeps the group alive until it is done with it.
  for (int round = 0; round < 200; ++round) {
    dispatch_group_t group = dispatch_group_create();
    dispatch_group_enter(group);
    std::thread leaver([group] { dispatch_group_leave(group); });
    EXPECT_EQ(dispatch_group_wait(group, after(kGenerous)), 0);
    dispatch_release(group);
    leaver.join();
  }
}

// ---- Once-guards

struct OnceState {
  std::atomic<int> runs{0};
  std::atomic<bool> ready{false};
};

void slowInit(void *context) {
  auto *state = static_cast<OnceState *>(context);
  ++state->runs;
  std::this_thread::sleep_for(milliseconds(20));
  state->ready = true;
}

TEST(Once, RunsOnceAndCallersWaitForIt) {
  constexpr int kCallers = 8;
  dispatch_once_t token = 0;
  OnceState state;
  std::atomic<int> sawReady{0};
  std::vector<std::thread> callers;
  dispatch_group_t group = dispatch_group_create();
  dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      dispatch_once_f(&token, &state, slowInit);
      if (state.ready) ++sawReady;
    });
    dispatch_group_async(group, global, [&] {
      dispatch_once_f(&token, &state, slowInit);
      if (state.ready) ++sawReady;
    });
  }
  for (std::thread &t : callers) t.join();
  ASSERT_EQ(dispatch_group_wait(group, after(kGenerous)), 0);
  dispatch_release(group);
  EXPECT_EQ(state.runs.load(), 1);
  EXPECT_EQ(sawReady.load(), 2 * kCallers);
  EXPECT_EQ(token, DISPATCH_ONCE_DONE);
}

TEST(Once, CallableFormAndTokensMarkedDone) {
  dispatch_once_t fresh = 0, marked = DISPATCH_ONCE_DONE;
  int runs = 0;
  for (int i = 0; i < 3; ++i) dispatch_once(&fresh, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  dispatch_once(&marked, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

TEST(Once, AThrowingFunctionLeavesTheTokenToTheNextCaller) {
  dispatch_once_t token = 0;
  EXPECT_THROW(dispatch_once(&token, [] { throw std::runtime_error("no"); }), std::runtime_error);
  EXPECT_EQ(token, 0);
  int runs = 0;
  dispatch_once(&token, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
