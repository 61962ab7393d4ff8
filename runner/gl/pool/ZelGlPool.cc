// The buffer pool, the statistics and the trimming of all pools.

#include "ZelGlPool.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ZelGlPoolInternal.h"
#include "ZelHeap.h"
#include "ZelMonotonicClock.h"

namespace zel_gl_pool {

// Hands out GL buffer objects, takes them back by reference count, and runs the trimming that the
// buffer, texture and surface pools share. A buffer goes from ZelGlPool_use through retain to its
// last release, which lists it under its kind and size until a later use takes it or trimming
// deletes it. Trimming starts from a hook at the end of GL blocks, or directly through
// ZelGlPool_trim. The buffer records and the recycled lists share one mutex, which is dropped
// before GL deletes the buffers; the counters are atomics and need no lock.
Counters &counters() {
  static auto *c = new Counters;  // never destroyed: releases may come during exit
  return *c;
}

double now() { return ZelMonotonicClock_seconds(); }

namespace {

std::atomic<double> lastTrim{0};

// Guards currentLimits. The trim functions take it through limits() while they hold their pool's
// lock, so code holding this lock must not take a pool lock.
std::mutex limitsLock;
Limits currentLimits;
std::atomic<double> maxUnusedSeconds{kDefaultMaxUnusedSeconds};

void trimAll(double maxUnused) {
  const double time = now();
  trimTextures(maxUnused, time);
  trimBuffers(maxUnused, time);
  trimSurfaces(maxUnused, time);
}

// The gap between trims is the smaller of one second and half the unused time: a limit of 5
// seconds gives 1, a limit of 0.5 gives 0.25, so short limits take effect soon enough.
void trimAtBlockEnd(CGLContextObj) {
  const double time = now();
  const double maxUnused = maxUnusedSeconds.load(std::memory_order_relaxed);
  double last = lastTrim.load(std::memory_order_relaxed);
  if (time - last < std::min(kTrimIntervalSeconds, maxUnused / 2)) return;
  // Threads that end their blocks together may read the same old time; the exchange lets one of
  // them trim and the others return.
  if (!lastTrim.compare_exchange_strong(last, time)) return;
  trimAll(maxUnused);
}

}  // namespace

Limits limits() {
  std::lock_guard<std::mutex> guard(limitsLock);
  return currentLimits;
}

void setLimits(const Limits &limits) {
  std::lock_guard<std::mutex> guard(limitsLock);
  currentLimits = limits;
}

void installTrimming() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Starting from the current time puts the first trim a full interval away, instead of at the
    // first block end.
    lastTrim.store(now());
    ZelGlContext_addBlockEndHook(trimAtBlockEnd);
  });
}

GLuint boundTexture(GLenum target) {
  GLenum query = 0;
  switch (target) {
    case GL_TEXTURE_2D:
      query = GL_TEXTURE_BINDING_2D;
      break;
    case GL_TEXTURE_RECTANGLE:
      query = GL_TEXTURE_BINDING_RECTANGLE;
      break;
    case GL_TEXTURE_1D:
      query = GL_TEXTURE_BINDING_1D;
      break;
    case GL_TEXTURE_3D:
      query = GL_TEXTURE_BINDING_3D;
      break;
    case GL_TEXTURE_CUBE_MAP:
      query = GL_TEXTURE_BINDING_CUBE_MAP;
      break;
    default:
      // An unlisted target looks the same as one with nothing bound, so a caller that restores
      // this value unbinds the target.
      return 0;
  }
  GLint name = 0;
  glGetIntegerv(query, &name);
  return static_cast<GLuint>(name);
}

void setDefaultTextureParameters(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace zel_gl_pool

using namespace zel_gl_pool;

namespace {

struct BufferKey {
  uint32_t type;
  uint64_t bytes;
  bool operator==(const BufferKey &other) const { return type == other.type && bytes == other.bytes; }
};
struct BufferKeyHash {
  // The kind is 0 or 1, so doubling the size leaves the lowest bit for it: 64 bytes hash from 128
  // for vertex data and from 129 for indices.
  size_t operator()(const BufferKey &k) const noexcept { return std::hash<uint64_t>()(k.bytes * 2 + k.type); }
};

struct BufferInfo {
  int references = 0;
  bool known = false;  // made by the pool, or recycled into it: `key` is its kind and size
  // True while the name sits in the recycled lists, where the next ZelGlPool_use may hand it to
  // someone else.
  bool waiting = false;
  BufferKey key{};
};

uint64_t bytesOf(const BufferKey &key) { return key.bytes; }

struct BufferPool {
  std::mutex lock;
  RecycledLists<BufferKey, BufferKeyHash, bytesOf> recycled;
  std::unordered_map<GLuint, BufferInfo> buffers;
};

BufferPool &bufferPool() {
  static auto *pool = new BufferPool;
  return *pool;
}

GLenum targetFor(uint32_t type) { return type == ZelGlPool_ElementArrayBuffer ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER; }
GLenum bindingFor(uint32_t type) {
  return type == ZelGlPool_ElementArrayBuffer ? GL_ELEMENT_ARRAY_BUFFER_BINDING : GL_ARRAY_BUFFER_BINDING;
}

}  // namespace

namespace zel_gl_pool {

void trimBuffers(double maxUnusedSeconds, double time) {
  BufferPool &pool = bufferPool();
  std::vector<GLuint> doomed;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    // The records go under the same lock that guards the lists, so a deleted name leaves no old
    // count or key behind when GL issues that number again.
    collectTrimmedLocked(pool.recycled, maxUnusedSeconds, time, limits().bufferBudgetBytes, doomed,
                         [&](GLuint name) { pool.buffers.erase(name); });
    counters().recycledBufferBytes.store(pool.recycled.bytes);
  }
  if (doomed.empty()) return;
  // Runs without the lock, so other threads can retain and release while the driver works.
  glDeleteBuffers(static_cast<GLsizei>(doomed.size()), doomed.data());
  counters().buffersDeleted += doomed.size();
}

}  // namespace zel_gl_pool

extern "C" {

GLuint ZelGlPool_use(CGLContextObj cgl_ctx, ZelGlPool_BufferType type, unsigned long bytes) {
  if (type != ZelGlPool_ArrayBuffer && type != ZelGlPool_ElementArrayBuffer) {
    ZEL_LOG("Error: Unknown buffer type %d.", static_cast<int>(type));
    return 0;
  }
  if (!cgl_ctx) {
    ZEL_LOG("Error: ZelGlPool_use() needs the GL context.");
    return 0;
  }
  installTrimming();
  BufferPool &pool = bufferPool();
  const BufferKey key{static_cast<uint32_t>(type), bytes};
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (GLuint name = pool.recycled.takeNewest(key)) {
      counters().recycledBufferBytes.store(pool.recycled.bytes);
      // Cleared under the lock that took the name off the list; otherwise the new owner's retain
      // would be refused.
      pool.buffers[name].waiting = false;
      ++counters().buffersRecycled;
      return name;
    }
  }

  GLuint name = 0;
  glGenBuffers(1, &name);
  if (!name) return 0;
  const GLenum target = targetFor(type);
  GLint previous = 0;
  // The element buffer binding is part of the bound vertex array, so without the restore below the
  // caller's vertex array would end up pointing at this new buffer.
  glGetIntegerv(bindingFor(type), &previous);
  glBindBuffer(target, name);
  glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
  glBindBuffer(target, static_cast<GLuint>(previous));
  ++counters().buffersGenerated;
  counters().allocatedBytes += bytes;

  std::lock_guard<std::mutex> guard(pool.lock);
  BufferInfo &info = pool.buffers[name];
  // GL may reissue a number whose earlier buffer was deleted outside the pool; the reset drops any
  // count left under it.
  info = BufferInfo{};
  info.known = true;
  info.key = key;
  return name;
}

void ZelGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function) {
  if (!name) return;
  BufferPool &pool = bufferPool();
  std::lock_guard<std::mutex> guard(pool.lock);
  // Creates a record for a buffer the pool did not make; its kind and size stay unknown until the
  // last release supplies them.
  BufferInfo &info = pool.buffers[name];
  if (info.waiting) {
    ZelLog(file, line, function, "Error: buffer %u was retained while it waited in the pool.", name);
    return;
  }
  ++info.references;
}

void ZelGlPool_releaseF(ZelGlPool_BufferType type, unsigned long bytes, GLuint name, const char *file,
                        unsigned int line, const char *function) {
  if (!name) return;
  BufferPool &pool = bufferPool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto found = pool.buffers.find(name);
  if (found == pool.buffers.end() || found->second.references <= 0) {
    ZelLog(file, line, function, "Error: buffer %u was released, but it holds no reference.", name);
    return;
  }
  BufferInfo &info = found->second;
  if (--info.references > 0) return;
  // The caller's type and size count only for a buffer the pool did not make. For its own buffers
  // the recorded key wins, so a wrong argument can't file a buffer under a size it lacks.
  if (!info.known) {
    info.known = true;
    info.key = BufferKey{static_cast<uint32_t>(type), bytes};
  }
  info.waiting = true;
  pool.recycled.add(info.key, name, now());
  counters().recycledBufferBytes.store(pool.recycled.bytes);
}

void ZelGlPool_logVRAMAllocated(unsigned long bytes) { counters().allocatedBytes += bytes; }

void ZelGlPool_trim(CGLContextObj cgl_ctx, double maxUnused) {
  if (!cgl_ctx) return;
  // Leaves lastTrim alone, so the regular schedule carries on as before.
  trimAll(maxUnused);
}

void ZelGlPool_setMaximumUnusedSeconds(double seconds) {
  installTrimming();
  maxUnusedSeconds.store(seconds > 0 ? seconds : kDefaultMaxUnusedSeconds);
}

void ZelGlPool_getStatistics(ZelGlPoolStatistics *s) {
  if (!s) return;
  // Each counter is read on its own, so figures taken while other threads work may not agree with
  // one another.
  Counters &c = counters();
  s->texturesGenerated = c.texturesGenerated;
  s->texturesRecycled = c.texturesRecycled;
  s->texturesDeleted = c.texturesDeleted;
  s->buffersGenerated = c.buffersGenerated;
  s->buffersRecycled = c.buffersRecycled;
  s->buffersDeleted = c.buffersDeleted;
  s->surfacesCreated = c.surfacesCreated;
  s->surfacesRecycled = c.surfacesRecycled;
  s->surfacesReleased = c.surfacesReleased;
  s->surfaceCopiesToTexture = c.surfaceCopiesToTexture;
  s->surfaceCopiesFromTexture = c.surfaceCopiesFromTexture;
  s->recycledTextureBytes = c.recycledTextureBytes;
  s->recycledBufferBytes = c.recycledBufferBytes;
  s->recycledSurfaceBytes = c.recycledSurfaceBytes;
  s->allocatedBytes = c.allocatedBytes;
}

}  // extern "C"
