// Reference-counting heap and log.
//
// The table of registered pointers is split into shards, each with its own lock, so that
// threads working on different values rarely meet. Deallocators run outside every lock: a
// deallocator commonly releases the values its value holds, which may live in the same shard.

#include "ZelHeap.h"

#include <execinfo.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ZelMonotonicClock.h"

namespace {

struct Entry {
  int64_t count;
  ZelDeallocator deallocate;  // for a singleton, never called: only the mark of its type (may be null)
  bool singleton;
  const char *file;
  unsigned int line;
  const char *func;
  const char *name;
};

struct PointerHash {
  size_t operator()(const void *p) const noexcept {
    // Heap pointers are 16-byte aligned; mix the upper bits down.
    uint64_t x = reinterpret_cast<uintptr_t>(p) >> 4;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }
};

constexpr size_t kShardCount = 64;

struct alignas(64) Shard {
  std::mutex lock;
  std::unordered_map<const void *, Entry, PointerHash> entries;
};

Shard *shards() {
  // Never destroyed: values may be released from static destructors and other threads at exit.
  static Shard *table = [] {
    auto *t = new Shard[kShardCount];
    for (size_t i = 0; i < kShardCount; ++i) t[i].entries.reserve(1024);
    return t;
  }();
  return table;
}

inline Shard &shardFor(const void *p) {
  uint64_t x = reinterpret_cast<uintptr_t>(p) >> 4;
  x ^= x >> 7;
  x ^= x >> 17;
  return shards()[x % kShardCount];
}

const char *baseName(const char *path) {
  if (!path) return "?";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The log sink and its context, always read and replaced together. `calls` counts the sink calls in
// progress, so that replacing the sink can wait until none of them still runs the old one.
struct LogSinkSlot {
  std::mutex lock;
  std::condition_variable idle;
  ZelLogSink sink = nullptr;
  void *context = nullptr;
  int calls = 0;
  int replacers = 0;  // threads waiting in ZelLog_setSink
};
LogSinkSlot &logSinkSlot() {
  static auto *slot = new LogSinkSlot;  // never destroyed: threads may log during exit
  return *slot;
}
// Sink calls in progress on this thread: a sink that replaces the sink must not wait for itself.
thread_local int tSinkCalls = 0;
// Whether messages are written to standard error too (ZelLog_setStandardError).
std::atomic<bool> gToStandardError{true};

double monotonicSeconds() { return ZelMonotonicClock_seconds(); }

const double processStartTime = monotonicSeconds();

void registerEntry(const void *p, const Entry &entry) {
  Shard &shard = shardFor(p);
  bool replaced = false;
  Entry previous{};
  {
    std::lock_guard<std::mutex> guard(shard.lock);
    auto [it, inserted] = shard.entries.try_emplace(p, entry);
    if (!inserted) {
      replaced = true;
      previous = it->second;
      it->second = entry;
    }
  }
  if (replaced)
    ZelLog(entry.file, entry.line, entry.func,
           "Warning: %p (%s) was already registered (as %s at %s:%u, count %lld); the new registration replaces it",
           p, entry.name ? entry.name : "?", previous.name ? previous.name : "?", baseName(previous.file),
           previous.line, static_cast<long long>(previous.count));
}

}  // namespace

extern "C" {

void ZelRegisterF(const void *heapPointer, ZelDeallocator deallocate, const char *file, unsigned int line,
                  const char *func, const char *pointerName) {
  if (!heapPointer) return;
  registerEntry(heapPointer, Entry{0, deallocate ? deallocate : free, false, file, line, func, pointerName});
}

void ZelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *func,
                           const char *pointerName) {
  if (!heapPointer) return;
  registerEntry(heapPointer, Entry{0, nullptr, true, file, line, func, pointerName});
}

void ZelRegisterSingletonAsF(const void *heapPointer, ZelDeallocator deallocate, const char *file,
                             unsigned int line, const char *func, const char *pointerName) {
  if (!heapPointer) return;
  registerEntry(heapPointer, Entry{0, deallocate, true, file, line, func, pointerName});
}

size_t ZelHeap_getRegisteredCount(void) {
  size_t count = 0;
  for (size_t i = 0; i < kShardCount; ++i) {
    std::lock_guard<std::mutex> guard(shards()[i].lock);
    count += shards()[i].entries.size();
  }
  return count;
}

bool ZelHeap_isLive(const void *heapPointer, ZelDeallocator deallocate) {
  if (!heapPointer) return false;
  Shard &shard = shardFor(heapPointer);
  std::lock_guard<std::mutex> guard(shard.lock);
  auto it = shard.entries.find(heapPointer);
  if (it == shard.entries.end()) return false;
  const Entry &entry = it->second;
  if (deallocate && entry.deallocate != deallocate) return false;
  return entry.count > 0;
}

int ZelRetain(const void *heapPointer) {
  if (!heapPointer) return 0;
  Shard &shard = shardFor(heapPointer);
  int64_t count = -1;
  {
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.entries.find(heapPointer);
    if (it != shard.entries.end()) count = ++it->second.count;
  }
  if (count < 0) {
    ZelLog(__FILE__, __LINE__, __func__, "Error: ZelRetain(%p) of a pointer that was never registered",
           heapPointer);
    ZelLog_backtrace();
  }
  return static_cast<int>(count);
}

int ZelRelease(const void *heapPointer) {
  if (!heapPointer) return 0;
  Shard &shard = shardFor(heapPointer);
  ZelDeallocator deallocate = nullptr;
  int64_t count = 0;
  enum { ok, unregistered, belowZero } outcome = ok;
  {
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.entries.find(heapPointer);
    if (it == shard.entries.end()) {
      outcome = unregistered;
    } else if (it->second.count <= 0) {
      outcome = belowZero;
    } else {
      count = --it->second.count;
      if (count == 0 && !it->second.singleton) {
        deallocate = it->second.deallocate;
        shard.entries.erase(it);
      }
    }
  }
  if (outcome == unregistered) {
    ZelLog(__FILE__, __LINE__, __func__, "Error: ZelRelease(%p) of a pointer that was never registered",
           heapPointer);
    ZelLog_backtrace();
    return -1;
  }
  if (outcome == belowZero) {
    ZelLog(__FILE__, __LINE__, __func__,
           "Error: ZelRelease(%p) would take its count below 0 (released more often than retained)", heapPointer);
    ZelLog_backtrace();
    return -1;
  }
  if (deallocate) deallocate(const_cast<void *>(heapPointer));
  return static_cast<int>(count);
}

void ZelLog_setStandardError(bool on) { gToStandardError.store(on, std::memory_order_relaxed); }

void ZelLog_setSink(ZelLogSink sink, void *context) {
  LogSinkSlot &slot = logSinkSlot();
  std::unique_lock<std::mutex> hold(slot.lock);
  slot.sink = sink;
  slot.context = context;
  ++slot.replacers;
  slot.idle.wait(hold, [&] { return slot.calls <= tSinkCalls; });
  --slot.replacers;
}

void ZelLog(const char *file, unsigned int line, const char *function, const char *format, ...) {
  char stackBuffer[1024];
  std::string heapBuffer;
  const char *message = stackBuffer;

  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = 0;
  if (format)
    needed = vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
  else
    stackBuffer[0] = 0;
  va_end(args);
  if (needed >= static_cast<int>(sizeof stackBuffer)) {
    heapBuffer.resize(static_cast<size_t>(needed) + 1);
    vsnprintf(heapBuffer.data(), heapBuffer.size(), format, copy);
    heapBuffer.resize(static_cast<size_t>(needed));
    message = heapBuffer.c_str();
  } else if (needed < 0) {
    stackBuffer[0] = 0;
  }
  va_end(copy);

  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  // One write per message so that lines from several threads never interleave.
  std::string lineText;
  lineText.reserve(strlen(message) + 96);
  char prefix[128];
  snprintf(prefix, sizeof prefix, "%s.%03ld [%s:%u %s()] ", stamp, now.tv_nsec / 1000000L, baseName(file), line,
           function ? function : "?");
  lineText += prefix;
  lineText += message;
  if (lineText.empty() || lineText.back() != '\n') lineText += '\n';
  if (gToStandardError.load(std::memory_order_relaxed)) fwrite(lineText.data(), 1, lineText.size(), stderr);

  LogSinkSlot &slot = logSinkSlot();
  ZelLogSink sink;
  void *context;
  {
    std::lock_guard<std::mutex> guard(slot.lock);
    sink = slot.sink;
    context = slot.context;
    if (!sink) return;
    ++slot.calls;
  }
  // Counted out however the sink returns.
  struct CallEnd {
    LogSinkSlot &slot;
    ~CallEnd() {
      --tSinkCalls;
      std::lock_guard<std::mutex> guard(slot.lock);
      --slot.calls;
      if (slot.replacers > 0) slot.idle.notify_all();
    }
  } end{slot};
  ++tSinkCalls;
  sink(file, line, function, message, context);
}

void ZelLog_backtrace(void) {
  void *frames[64];
  int count = backtrace(frames, 64);
  char **symbols = backtrace_symbols(frames, count);
  // Skip this function's own frame.
  for (int i = 1; i < count; ++i)
    ZelLog(__FILE__, __LINE__, __func__, "%2d  %s", i - 1, symbols ? symbols[i] : "?");
  free(symbols);
}

// Whether the environment variable is set to anything but 0.
static bool switchedOn(const char *variable) {
  const char *value = getenv(variable);
  return value && *value && strcmp(value, "0") != 0;
}

bool ZelIsDebugEnabled(void) {
  static const bool enabled = switchedOn("ZEL_DEBUG");
  return enabled;
}

bool ZelIsPlainRoadRequested(void) { return switchedOn("ZEL_WARP_PLAIN"); }

double ZelLogGetTime(void) { return monotonicSeconds(); }

double ZelLogGetElapsedTime(void) { return monotonicSeconds() - processStartTime; }

}  // extern "C"
