// Waiting for events to finish, as the telemetry sink of the host API hears of them.
//
// The race it closes: a firing learns its event id only once the composition's call returns, and by
// then the event may have finished already. So a firing announces itself first (beginFiring); every
// event that finishes from then on is kept until the firing has registered its wait (wait with the
// firing), which finds it among those kept or waits for it. Events that finish while no firing is
// announced are kept only as the last `remembered` ones, so memory stays bounded when nobody waits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

namespace zelhostapi {

class EventWatch {
 public:
  explicit EventWatch(size_t remembered);
  EventWatch(const EventWatch &) = delete;
  EventWatch &operator=(const EventWatch &) = delete;

  // Announces a firing whose event id is not known yet. Every announcement must be ended, by wait or
  // by endFiring.
  using Firing = uint64_t;
  Firing beginFiring();
  void endFiring(Firing firing);

  // The event `eventId` has finished (from the telemetry sink, on any thread).
  void finished(uint64_t eventId);

  // Waits until the event has finished; true when it did within `timeoutSeconds` (less than 0: no limit;
  // 0: only looks) or is among the events kept. `firing`, when given, is ended once the wait is in place.
  bool wait(uint64_t eventId, double timeoutSeconds, const Firing *firing = nullptr);

  // How many finished events are kept now.
  size_t keptCount();
  // Drops the finished events kept (event ids start again from 1 with each runtime state).
  void forgetFinished();

 private:
  struct Finish {
    uint64_t sequence;  // the how-manieth finish this watch heard of
    uint64_t eventId;
  };
  struct Waiter {
    bool finished = false;
    std::condition_variable changed;
  };

  bool isKeptLocked(uint64_t eventId) const;
  void trimLocked();
  void endFiringLocked(Firing firing);

  const size_t remembered_;
  std::mutex lock_;
  uint64_t finishes_ = 0;
  std::deque<Finish> kept_;
  // The finish count at which each announced firing began: what finished since then is kept.
  std::multiset<uint64_t> firings_;
  std::unordered_multimap<uint64_t, Waiter *> waiters_;
};

}  // namespace zelhostapi
