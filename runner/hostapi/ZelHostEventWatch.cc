// Waiting for events to finish (internal/ZelHostEventWatch.h).

#include "ZelHostEventWatch.h"

#include <chrono>

namespace zelhostapi {

EventWatch::EventWatch(size_t remembered) : remembered_(remembered) {}

EventWatch::Firing EventWatch::beginFiring() {
  std::lock_guard<std::mutex> guard(lock_);
  firings_.insert(finishes_);
  return finishes_;
}

void EventWatch::endFiring(Firing firing) {
  std::lock_guard<std::mutex> guard(lock_);
  endFiringLocked(firing);
}

void EventWatch::endFiringLocked(Firing firing) {
  auto it = firings_.find(firing);
  if (it != firings_.end()) firings_.erase(it);
  trimLocked();
}

void EventWatch::finished(uint64_t eventId) {
  std::lock_guard<std::mutex> guard(lock_);
  kept_.push_back({++finishes_, eventId});
  trimLocked();
  auto [first, last] = waiters_.equal_range(eventId);
  for (auto it = first; it != last; ++it) {
    it->second->finished = true;
    it->second->changed.notify_one();
  }
}

// Beyond the last `remembered_` finishes, only those that an announced firing may still look for stay:
// the ones after the earliest firing began.
void EventWatch::trimLocked() {
  while (kept_.size() > remembered_ && (firings_.empty() || kept_.front().sequence <= *firings_.begin()))
    kept_.pop_front();
}

bool EventWatch::isKeptLocked(uint64_t eventId) const {
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
    if (it->eventId == eventId) return true;
  return false;
}

bool EventWatch::wait(uint64_t eventId, double timeoutSeconds, const Firing *firing) {
  std::unique_lock<std::mutex> hold(lock_);
  if (isKeptLocked(eventId)) {
    if (firing) endFiringLocked(*firing);
    return true;
  }
  Waiter waiter;
  waiters_.emplace(eventId, &waiter);
  // From here on the finish reaches the waiter; the firing's announcement is no longer needed.
  if (firing) endFiringLocked(*firing);

  if (timeoutSeconds < 0) {
    waiter.changed.wait(hold, [&] { return waiter.finished; });
  } else if (timeoutSeconds > 0) {
    // Far-off limits are cut to a year, which no clock arithmetic overflows on.
    auto limit = std::chrono::duration<double>(timeoutSeconds < 3.15e7 ? timeoutSeconds : 3.15e7);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    waiter.changed.wait_until(hold, deadline, [&] { return waiter.finished; });
  }
  // Found again rather than by an iterator kept from the insertion: later insertions may rehash.
  auto [first, last] = waiters_.equal_range(eventId);
  for (auto it = first; it != last; ++it)
    if (it->second == &waiter) {
      waiters_.erase(it);
      break;
    }
  return waiter.finished;
}

void EventWatch::forgetFinished() {
  std::lock_guard<std::mutex> guard(lock_);
  kept_.clear();
}

size_t EventWatch::keptCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return kept_.size();
}

}  // namespace zelhostapi
