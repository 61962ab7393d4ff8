// Shared between the pools' own units; not for the product.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ZelGlContext.h"
#include "ZelIoSurfacePool.h"

namespace zel_gl_pool {

// Recycled objects unused for longer than this are deleted (ZelGlPool_setMaximumUnusedSeconds changes it).
constexpr double kDefaultMaxUnusedSeconds = 5.0;
// Trimming runs at the end of GL blocks, at most this often (or twice per unused time if shorter).
constexpr double kTrimIntervalSeconds = 1.0;

// Beyond the budgets, the oldest recycled objects are deleted even if they are younger; a surface
// handed on whose receiver never signals is let go after the hand-over time. Tests set small ones.
struct Limits {
  uint64_t textureBudgetBytes = 256ull << 20;
  uint64_t bufferBudgetBytes = 64ull << 20;
  uint64_t surfaceBudgetBytes = 256ull << 20;
  double handOverSeconds = ZEL_IOSURFACEPOOL_HANDOVER_SECONDS;
};
// The limits in force; trimming reads them each time it runs.
Limits limits();
void setLimits(const Limits &limits);

struct Counters {
  std::atomic<uint64_t> texturesGenerated{0}, texturesRecycled{0}, texturesDeleted{0};
  std::atomic<uint64_t> buffersGenerated{0}, buffersRecycled{0}, buffersDeleted{0};
  std::atomic<uint64_t> surfacesCreated{0}, surfacesRecycled{0}, surfacesReleased{0};
  std::atomic<uint64_t> surfaceCopiesToTexture{0}, surfaceCopiesFromTexture{0};
  std::atomic<uint64_t> recycledTextureBytes{0}, recycledBufferBytes{0}, recycledSurfaceBytes{0};
  std::atomic<uint64_t> allocatedBytes{0};
};
Counters &counters();

// Monotonic seconds.
double now();

// Installs the end-of-block trimming (once per process); every pool entry point that needs the
// context calls it.
void installTrimming();

// Each pool's trimming; called with the context held.
void trimTextures(double maxUnusedSeconds, double time);
void trimBuffers(double maxUnusedSeconds, double time);
void trimSurfaces(double maxUnusedSeconds, double time);

// Gives the texture bound to `target` on the active unit (0 if none or the target has no binding query).
GLuint boundTexture(GLenum target);

// Sets the pool's sampling parameters (linear filtering, clamp to edge) on the texture bound to `target`.
void setDefaultTextureParameters(GLenum target);

// An object waiting in a pool for its next use, and since when.
struct Waiting {
  GLuint name;
  double since;
};

// The objects that wait in a pool, by key, with their total size. `sizeOf(key)` gives the size of an
// object of that key. Used under the pool's lock.
template <typename Key, typename Hash, uint64_t (*sizeOf)(const Key &)>
struct RecycledLists {
  std::unordered_map<Key, std::vector<Waiting>, Hash> lists;
  uint64_t bytes = 0;

  void add(const Key &key, GLuint name, double since) {
    lists[key].push_back(Waiting{name, since});
    bytes += sizeOf(key);
  }
  // Takes out the most recently recycled object of `key` (the likeliest to be warm in caches); 0 if none.
  GLuint takeNewest(const Key &key) {
    auto found = lists.find(key);
    if (found == lists.end()) return 0;
    const GLuint name = found->second.back().name;
    found->second.pop_back();
    if (found->second.empty()) lists.erase(found);
    bytes -= sizeOf(key);
    return name;
  }
  // Takes out the object at `index` of `key`'s list; gives its name.
  GLuint take(const Key &key, size_t index) {
    auto &list = lists[key];
    const GLuint name = list[index].name;
    list.erase(list.begin() + static_cast<long>(index));
    if (list.empty()) lists.erase(key);
    bytes -= sizeOf(key);
    return name;
  }
};

// Picks the recycled objects of a pool to delete and takes them out of `recycled`: every one unused for
// more than maxUnusedSeconds (all of them when that is 0 or less), then the oldest until the recycled
// bytes fit the budget. Their names go to `doomed`, and to `forget(name)` to drop the pool's record.
template <typename Lists, typename Forget>
void collectTrimmedLocked(Lists &recycled, double maxUnusedSeconds, double time, uint64_t budgetBytes,
                          std::vector<GLuint> &doomed, Forget forget) {
  auto drop = [&](const auto &key, size_t index) {
    const GLuint name = recycled.take(key, index);
    doomed.push_back(name);
    forget(name);
  };
  using Key = typename decltype(recycled.lists)::key_type;
  std::vector<Key> keys;
  for (auto &entry : recycled.lists) keys.push_back(entry.first);
  for (const Key &key : keys) {
    const std::vector<Waiting> &list = recycled.lists[key];
    for (size_t i = list.size(); i-- > 0;)
      if (maxUnusedSeconds <= 0 || time - list[i].since > maxUnusedSeconds) {
        const bool last = list.size() == 1;
        drop(key, i);
        if (last) break;
      }
  }
  while (recycled.bytes > budgetBytes && !recycled.lists.empty()) {
    const Key *oldestKey = nullptr;
    size_t oldestIndex = 0;
    double oldest = 0;
    for (auto &entry : recycled.lists)
      for (size_t i = 0; i < entry.second.size(); ++i)
        if (!oldestKey || entry.second[i].since < oldest) {
          oldestKey = &entry.first;
          oldestIndex = i;
          oldest = entry.second[i].since;
        }
    const Key key = *oldestKey;
    drop(key, oldestIndex);
  }
}

}  // namespace zel_gl_pool
