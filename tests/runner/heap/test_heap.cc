/*
 * Tests a reference-counting heap and the logger it reports misuse to. A value is registered with
 * a deallocator at count 0, retained and released, and the release that brings it back to 0 runs
 * the deallocator on the releasing thread. Most deallocators here bump one shared counter, which a
 * test must reset before reading it. The concurrent tests use flags and condition variables to
 * stop a deallocator or log sink midway and observe the state from another thread. The logger
 * tests cover formatting, clocks, and the exchange and removal of sinks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ZelHeap.h"
#include "ZelTestSupport.h"

namespace {

// Shared by the tests and atomic, because a deallocator runs on whichever thread drops the last
// count.
std::atomic<int> freed{0};
void countingFree(void *p) {
  ++freed;
  free(p);
}

// A value whose deallocator releases the value it holds, as composite values do.
struct Holder {
  // The holder owns one count on the child, taken before the pointer is stored.
  void *child;
};
void freeHolder(void *p) {
  auto *h = static_cast<Holder *>(p);
  // Must precede free(h), because the child pointer is read from the holder. This release
  // re-enters the heap from inside a deallocator, so the heap can't be holding a non-recursive
  // lock that the inner call needs.
  ZelRelease(h->child);
  free(h);
  ++freed;
}

}  // namespace

TEST(Heap, CountsAndFreesAtZero) {
  freed = 0;
  void *p = malloc(16);
  ZelRegister(p, countingFree);
  // Both calls return the count after the change, so the first retain of a new value gives 1.
  EXPECT_EQ(ZelRetain(p), 1);
  EXPECT_EQ(ZelRetain(p), 2);
  EXPECT_EQ(ZelRelease(p), 1);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(ZelRelease(p), 0);
  EXPECT_EQ(freed, 1);
}

// A new value has count 0, so releasing it directly would be misuse. Retaining first takes it to
// 1, and the release then reaches 0 and frees it.
TEST(Heap, RetainThenReleaseDisposesOfAFreshValue) {
  freed = 0;
  void *p = malloc(8);
  ZelRegister(p, countingFree);
  ZelRetain(p);
  ZelRelease(p);
  EXPECT_EQ(freed, 1);
}

TEST(Heap, NullIsIgnored) {
  LogCapture log;
  EXPECT_EQ(ZelRetain(nullptr), 0);
  EXPECT_EQ(ZelRelease(nullptr), 0);
  ZelRegister(static_cast<void *>(nullptr), free);
  // Null is accepted silently, unlike an unregistered pointer, which is logged and answered with
  // -1.
  EXPECT_EQ(log.count(), 0u);
}

TEST(Heap, SingletonsAreNeverFreed) {
  // Static storage must not be passed to free, so reaching 0 three times in the loop has to leave
  // it alone.
  static int singleton = 7;
  ZelRegisterSingleton(&singleton);
  for (int i = 0; i < 3; ++i) {
    ZelRetain(&singleton);
    ZelRelease(&singleton);
  }
  ZelRetain(&singleton);
  EXPECT_EQ(singleton, 7);
}

TEST(Heap, DeallocatorMayReleaseOtherValues) {
  freed = 0;
  void *child = malloc(4);
  ZelRegister(child, countingFree);
  ZelRetain(child);
  auto *holder = static_cast<Holder *>(malloc(sizeof(Holder)));
  holder->child = child;
  ZelRegister(holder, freeHolder);
  ZelRetain(holder);
  // The holder goes from 1 to 0, its deallocator takes the child from 1 to 0, and both are
  // counted: 2 in total.
  ZelRelease(holder);
  EXPECT_EQ(freed, 2);
}

TEST(Heap, MisuseIsLoggedAndSurvived) {
  struct Case {
    const char *what;
    int (*op)(const void *);
    const char *fragment;
  };
  int unregistered = 0;
  const Case cases[] = {
      {"retain unregistered", ZelRetain, "never registered"},
      {"release unregistered", ZelRelease, "never registered"},
  };
  for (const auto &c : cases) {
    // A new capture per case, so a message from the previous case can't satisfy this one.
    LogCapture log;
    // The result -1 sets misuse apart from 0, which is a valid count and the answer for null.
    EXPECT_EQ(c.op(&unregistered), -1) << c.what;
    EXPECT_TRUE(log.contains(c.fragment)) << c.what;
  }

  freed = 0;
  void *p = malloc(8);
  ZelRegister(p, countingFree);
  {
    LogCapture log;
    // The count is still 0 here. The refused release must neither run the deallocator nor leave
    // the count at -1, or the retain and release below would not free the value.
    EXPECT_EQ(ZelRelease(p), -1);
    EXPECT_TRUE(log.contains("below 0"));
  }
  EXPECT_EQ(freed, 0);
  {
    LogCapture log;
    // The second registration is refused and the first record stays usable: the pair below still
    // frees the value exactly once.
    ZelRegister(p, countingFree);
    EXPECT_TRUE(log.contains("already registered"));
  }
  ZelRetain(p);
  ZelRelease(p);
  EXPECT_EQ(freed, 1);
}

// Four threads make 2000 passes over 64 values, 512,000 retain and release pairs. The test's own
// count keeps every value at 1 or more meanwhile, so a lost update shows as an early free or as a
// value left over at the end.
TEST(Heap, ConcurrentRetainReleaseFromManyThreads) {
  freed = 0;
  constexpr int kValues = 64;
  std::vector<void *> values;
  for (int i = 0; i < kValues; ++i) {
    void *p = malloc(8);
    ZelRegister(p, countingFree);
    ZelRetain(p);  // held by the test
    values.push_back(p);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round)
        for (void *p : values) {
          ZelRetain(p);
          ZelRelease(p);
        }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(freed, 0);
  for (void *p : values) ZelRelease(p);
  EXPECT_EQ(freed, kValues);
}

namespace {

// Does the same as free but has its own address, which matters because a value's type is
// identified by its deallocator pointer.
void otherFree(void *p) { free(p); }

// A deallocator that reports it has started and then waits to be let go, so a test can look at a
// value while it is being freed.
struct Gate {
  std::mutex lock;
  // Serves both directions: the deallocator signals that it has entered, and the test signals that
  // the gate is open.
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};
// A deallocator receives only the value, so the gate reaches it through this global, which must be
// set before the release.
Gate *gate;
void gatedFree(void *p) {
  {
    std::unique_lock<std::mutex> guard(gate->lock);
    gate->entered = true;
    gate->changed.notify_all();
    // Waiting gives up the lock, which lets the test read entered and set open.
    gate->changed.wait(guard, [] { return gate->open; });
  }
  free(p);
}

}  // namespace

TEST(Heap, LiveMeansRegisteredWithACountAboveZeroAndOfTheAskedType) {
  EXPECT_FALSE(ZelHeap_isLive(nullptr, nullptr));
  int unregistered = 0;
  EXPECT_FALSE(ZelHeap_isLive(&unregistered, nullptr));

  void *p = malloc(8);
  ZelRegister(p, countingFree);
  EXPECT_FALSE(ZelHeap_isLive(p, nullptr)) << "a count of 0 is not live";
  ZelRetain(p);
  EXPECT_TRUE(ZelHeap_isLive(p, nullptr));
  EXPECT_TRUE(ZelHeap_isLive(p, countingFree));
  EXPECT_FALSE(ZelHeap_isLive(p, otherFree)) << "a record of another type";
  ZelRelease(p);

  // Registered without a deallocator: freed with free, and so of free's type.
  void *plain = malloc(8);
  ZelRegister(plain, nullptr);
  ZelRetain(plain);
  EXPECT_TRUE(ZelHeap_isLive(plain, free));
  EXPECT_FALSE(ZelHeap_isLive(plain, countingFree));
  ZelRelease(plain);

  // Singletons too are live only while retained; marked ones only as their own type.
  static int singleton, marked;
  // Reset here because the earlier release of p already counted one.
  freed = 0;
  ZelRegisterSingleton(&singleton);
  ZelRegisterSingletonAs(&marked, countingFree);
  EXPECT_FALSE(ZelHeap_isLive(&marked, countingFree));
  ZelRetain(&singleton);
  ZelRetain(&marked);
  EXPECT_TRUE(ZelHeap_isLive(&singleton, nullptr));
  // A singleton registered without a type matches only a query that asks for no type.
  EXPECT_FALSE(ZelHeap_isLive(&singleton, countingFree));
  EXPECT_TRUE(ZelHeap_isLive(&marked, nullptr));
  EXPECT_TRUE(ZelHeap_isLive(&marked, countingFree));
  EXPECT_FALSE(ZelHeap_isLive(&marked, otherFree));
  ZelRelease(&marked);
  EXPECT_FALSE(ZelHeap_isLive(&marked, countingFree)) << "back at 0, though never freed";
  EXPECT_EQ(freed, 0);
}

TEST(Heap, AValueBeingFreedIsNotLive) {
  Gate g;
  gate = &g;
  void *p = malloc(8);
  ZelRegister(p, gatedFree);
  ZelRetain(p);
  // Released on another thread because the call blocks inside the deallocator until the gate
  // opens.
  std::thread releaser([p] { ZelRelease(p); });
  {
    std::unique_lock<std::mutex> guard(g.lock);
    g.changed.wait(guard, [&] { return g.entered; });
  }
  // The deallocator is running and has not yet freed the memory.
  EXPECT_FALSE(ZelHeap_isLive(p, gatedFree));
  EXPECT_FALSE(ZelHeap_isLive(p, nullptr));
  {
    std::lock_guard<std::mutex> guard(g.lock);
    g.open = true;
  }
  g.changed.notify_all();
  // The deallocator uses the gate until it finishes, so the join must come before the pointer is
  // cleared and g goes out of scope.
  releaser.join();
  gate = nullptr;
}

TEST(Heap, LivenessAgreesWithCountsUnderConcurrency) {
  // Each value is held by the test throughout, so it must read as live whatever the other threads do;
  // the values released at the end must read as not live.
  constexpr int kValues = 32;
  std::vector<void *> values;
  for (int i = 0; i < kValues; ++i) {
    void *p = malloc(8);
    ZelRegister(p, countingFree);
    ZelRetain(p);
    values.push_back(p);
  }
  // The reader thread tallies wrong answers, and the test checks the total once after joining.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 1000; ++round)
        for (void *p : values) {
          ZelRetain(p);
          ZelRelease(p);
        }
    });
  threads.emplace_back([&] {
    for (int round = 0; round < 1000; ++round)
      for (void *p : values)
        if (!ZelHeap_isLive(p, countingFree)) ++wrong;
  });
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  freed = 0;
  for (void *p : values) ZelRelease(p);
  EXPECT_EQ(freed, kValues);
  // The memory is already freed, so the pointers serve only as addresses to look up.
  for (void *p : values) EXPECT_FALSE(ZelHeap_isLive(p, nullptr));
}

TEST(Log, FormatsMessagesAndClocksAdvance) {
  LogCapture log;
  ZEL_LOG("Error: %s %d", "value", 42);
  // Asserted rather than expected, because the next line indexes the first message.
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.messages()[0], "Error: value 42");

  // Long enough to show that a message isn't cut to a small fixed buffer.
  std::string longText(5000, 'x');
  ZEL_LOG("%s", longText.c_str());
  EXPECT_EQ(log.messages()[1], longText);

  double t0 = ZelLogGetTime();
  double e0 = ZelLogGetElapsedTime();
  EXPECT_GE(e0, 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(ZelLogGetTime(), t0);
  EXPECT_GT(ZelLogGetElapsedTime(), e0);
}

TEST(Log, BacktraceLogsFrames) {
  LogCapture log;
  ZelLog_backtrace();
  EXPECT_GE(log.count(), 2u);
}

namespace {

// A sink that checks it always receives its own context, and can be held inside a call.
struct SinkProbe {
  std::atomic<int> calls{0};
  std::atomic<int> mismatches{0};
};
SinkProbe probeA, probeB;
void sinkA(const char *, unsigned int, const char *, const char *, void *context) {
  ++probeA.calls;
  // Each sink knows the one context it was installed with, so any other address means the pair was
  // torn apart.
  if (context != &probeA) ++probeA.mismatches;
}
void sinkB(const char *, unsigned int, const char *, const char *, void *context) {
  ++probeB.calls;
  if (context != &probeB) ++probeB.mismatches;
}

struct HeldSink {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  std::atomic<bool> calledAfterRemoval{false};
  std::atomic<bool> removed{false};
};
void holdingSink(const char *, unsigned int, const char *, const char *, void *context) {
  auto *held = static_cast<HeldSink *>(context);
  // Read before blocking, so a call that starts after the removal is recorded.
  if (held->removed) held->calledAfterRemoval = true;
  std::unique_lock<std::mutex> guard(held->lock);
  held->entered = true;
  held->changed.notify_all();
  held->changed.wait(guard, [&] { return held->open; });
}

}  // namespace

// One thread keeps swapping two pairs while this one logs 3000 messages. If sink and context were
// stored separately, a message could reach sinkA with probeB.
TEST(Log, SinkAndContextChangeTogether) {
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    while (!stop) {
      ZelLog_setSink(sinkA, &probeA);
      ZelLog_setSink(sinkB, &probeB);
    }
  });
  for (int i = 0; i < 3000; ++i) ZEL_LOG("tick");
  stop = true;
  switcher.join();
  // Done after the join, or the switcher could install a sink again.
  ZelLog_setSink(nullptr, nullptr);
  EXPECT_GT(probeA.calls + probeB.calls, 0);
  EXPECT_EQ(probeA.mismatches.load(), 0);
  EXPECT_EQ(probeB.mismatches.load(), 0);
}

// The context lives on this test's stack, so its owner may destroy it only if removal waits for
// running calls.
TEST(Log, RemovingTheSinkWaitsForCallsInProgress) {
  HeldSink held;
  ZelLog_setSink(holdingSink, &held);
  std::thread logger([] { ZEL_LOG("held"); });
  {
    std::unique_lock<std::mutex> guard(held.lock);
    held.changed.wait(guard, [&] { return held.entered; });
  }
  std::atomic<bool> returned{false};
  std::thread remover([&] {
    ZelLog_setSink(nullptr, nullptr);
    // Set only once the removal has returned, which marks the point after which no call may begin.
    held.removed = true;
    returned = true;
  });
  // The sink is still running: removing it must not return before it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard<std::mutex> guard(held.lock);
    held.open = true;
  }
  held.changed.notify_all();
  logger.join();
  remover.join();
  EXPECT_TRUE(returned.load());
  // The gate is already open, so a wrongly delivered message would be recorded instead of
  // blocking.
  ZEL_LOG("after removal");
  EXPECT_FALSE(held.calledAfterRemoval.load());
}
