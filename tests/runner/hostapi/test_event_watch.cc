// The host API's bookkeeping of finished events on its own: a firing announced before its id is known
// finds its event however early that finished; waits wake for their own event only; what nobody waits
// for is kept only as the last few.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZelHostEventWatch.h"

using zelhostapi::EventWatch;

namespace {

TEST(EventWatch, AnAnnouncedFiringFindsItsEventThoughItFinishedFirst) {
  // The event finishes before the firing knows its id, and many others finish after it: far more than
  // the watch remembers.
  EventWatch watch(2);
  EventWatch::Firing firing = watch.beginFiring();
  watch.finished(7);
  for (uint64_t other = 100; other < 110; ++other) watch.finished(other);
  EXPECT_EQ(watch.keptCount(), 11u);
  EXPECT_TRUE(watch.wait(7, 0, &firing));
  // Ended by the wait: only the last two stay.
  EXPECT_EQ(watch.keptCount(), 2u);
  EXPECT_FALSE(watch.wait(7, 0));
  EXPECT_TRUE(watch.wait(109, 0));
}

TEST(EventWatch, WithoutFiringsOnlyTheLastFinishesAreKept) {
  EventWatch watch(3);
  for (uint64_t id = 1; id <= 10; ++id) watch.finished(id);
  EXPECT_EQ(watch.keptCount(), 3u);
  struct Case {
    uint64_t id;
    bool kept;
  } cases[] = {{1, false}, {7, false}, {8, true}, {10, true}, {11, false}};
  for (const Case &c : cases) EXPECT_EQ(watch.wait(c.id, 0), c.kept) << c.id;

  // While a firing is announced, everything that finished since it began is kept (and what finished
  // before goes as usual); a firing ended without a wait lets go of it.
  EventWatch::Firing firing = watch.beginFiring();
  for (uint64_t id = 11; id <= 20; ++id) watch.finished(id);
  EXPECT_EQ(watch.keptCount(), 10u);
  EXPECT_TRUE(watch.wait(11, 0));
  watch.endFiring(firing);
  EXPECT_EQ(watch.keptCount(), 3u);

  // Overlapping firings: the earliest one decides what stays.
  EventWatch::Firing early = watch.beginFiring();
  watch.finished(21);
  EventWatch::Firing late = watch.beginFiring();
  for (uint64_t id = 22; id <= 30; ++id) watch.finished(id);
  watch.endFiring(late);
  EXPECT_TRUE(watch.wait(21, 0, &early));
  EXPECT_EQ(watch.keptCount(), 3u);

  watch.forgetFinished();
  EXPECT_EQ(watch.keptCount(), 0u);
  EXPECT_FALSE(watch.wait(30, 0));
}

TEST(EventWatch, EachWaitWakesForItsOwnEvent) {
  EventWatch watch(4);
  std::atomic<int> answered{0};
  bool gotFirst = false, gotSecond = true;
  std::thread first([&] {
    gotFirst = watch.wait(1, 60);
    ++answered;
  });
  std::thread second([&] {
    gotSecond = watch.wait(2, 0.3);
    ++answered;
  });
  // Only the first event finishes (after both waits are likely in place; either order is correct).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watch.finished(1);
  first.join();
  second.join();
  EXPECT_TRUE(gotFirst);
  EXPECT_FALSE(gotSecond);
  EXPECT_EQ(answered.load(), 2);
}

TEST(EventWatch, SeveralWaitsForOneEventAllWake) {
  EventWatch watch(1);
  std::vector<std::thread> waits;
  std::atomic<int> woken{0};
  for (int i = 0; i < 4; ++i)
    waits.emplace_back([&] {
      if (watch.wait(5, -1)) ++woken;
    });
  // Waits already in place wake; one that comes after the finish finds it remembered.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  watch.finished(5);
  for (auto &wait : waits) wait.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(EventWatch, ConcurrentFiringsEachFindTheirEvent) {
  EventWatch watch(8);
  const int threads = 4, firings = 500;
  std::atomic<uint64_t> nextId{1};
  std::atomic<int> missed{0};
  std::vector<std::thread> firers;
  for (int t = 0; t < threads; ++t)
    firers.emplace_back([&] {
      for (int i = 0; i < firings; ++i) {
        EventWatch::Firing firing = watch.beginFiring();
        uint64_t id = nextId++;
        // Half of the events finish before the wait, half from another thread during it.
        if (i % 2) {
          watch.finished(id);
          if (!watch.wait(id, 60, &firing)) ++missed;
        } else {
          std::thread finisher([&] { watch.finished(id); });
          if (!watch.wait(id, 60, &firing)) ++missed;
          finisher.join();
        }
      }
    });
  for (auto &firer : firers) firer.join();
  EXPECT_EQ(missed.load(), 0);
  EXPECT_LE(watch.keptCount(), 8u);
}

}  // namespace
