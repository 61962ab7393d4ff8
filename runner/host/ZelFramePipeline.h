// Three stages over a stream of frames, each on a thread of its own, joined by bounded queues: read
// (decode) on one thread, warp on the calling thread (the composition is started and driven there),
// write (encode) on another. A fixed set of frames goes round and round (read fills one, warp fills
// its output, write empties it and hands it back), so nothing is allocated per frame once the frames
// have their sizes, and a stage waits only when the next one has every frame.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelhost {

// A queue of at most `capacity` items. close() ends it: push fails, pop hands out what is queued and
// then fails; cancel() also drops what is queued. Both wake every waiter.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  bool push(T item) {
    std::unique_lock<std::mutex> hold(lock_);
    notFull_.wait(hold, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }
  // False when the queue is closed and nothing is left in it.
  bool pop(T &item) {
    std::unique_lock<std::mutex> hold(lock_);
    notEmpty_.wait(hold, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  void cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    items_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  size_t capacity_;
  std::mutex lock_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The stages return 0 to go on or an exit code to stop the whole run with; `read` sets `end` instead
// of filling the frame when the input has no more. `depth` frames wait at most between two stages.
template <class Frame>
struct PipelineStages {
  std::function<int(Frame &, bool &end)> read;
  std::function<int(Frame &)> warp;
  std::function<int(Frame &)> write;
};

// Runs the stages until the input ends or one of them fails; returns 0 or the code of the first stage
// to fail. A failing warp or write stops the others (a stage that is waiting is woken, one at work
// finishes its frame, queued frames are dropped); a failing read ends the input, so the frames read
// before it are still warped and written. Every frame read has been written when it returns 0.
template <class Frame>
int runPipeline(const PipelineStages<Frame> &stages, size_t depth) {
  const size_t frames = 2 * depth + 3;  // full queues, plus one at work in each stage
  std::vector<Frame> pool(frames);
  BoundedQueue<Frame *> free(frames), read(depth), warped(depth);
  for (Frame &frame : pool) free.push(&frame);
  std::mutex failLock;
  int failure = 0;
  auto record = [&](int code) {
    std::lock_guard<std::mutex> hold(failLock);
    if (failure == 0) failure = code;
  };
  auto fail = [&](int code) {
    record(code);
    free.cancel();
    read.cancel();
    warped.cancel();
  };

  std::thread reader([&] {
    Frame *frame = nullptr;
    while (free.pop(frame)) {
      bool end = false;
      int code = stages.read(*frame, end);
      if (code != 0) {
        // The input went bad: what was read before still goes through (a raw stream's whole frames
        // reach the next program), and the run ends with the reader's code.
        record(code);
        break;
      }
      if (end) break;
      if (!read.push(frame)) return;
    }
    read.close();
  });
  std::thread writer([&] {
    Frame *frame = nullptr;
    while (warped.pop(frame)) {
      int code = stages.write(*frame);
      if (code != 0) return fail(code);
      free.push(frame);
    }
  });
  Frame *frame = nullptr;
  while (read.pop(frame)) {
    int code = stages.warp(*frame);
    if (code != 0) {
      fail(code);
      break;
    }
    if (!warped.push(frame)) break;
  }
  warped.close();
  writer.join();
  // The reader may wait for a free frame that the writer will no longer hand back.
  free.close();
  reader.join();
  std::lock_guard<std::mutex> hold(failLock);
  return failure;
}

}  // namespace zelhost
