// Shared between the pools' own units; not for the product.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ZelGlContext.h"

namespace zel_gl_pool {

// Recycled objects unused for longer than this are deleted (ZelGlPool_setMaximumUnusedSeconds changes it).
constexpr double kDefaultMaxUnusedSeconds = 5.0;
// Trimming runs at the end of GL blocks, at most this often (or twice per unused time if shorter).
constexpr double kTrimIntervalSeconds = 1.0;
// Beyond these, the oldest recycled objects are deleted even if they are younger.
constexpr uint64_t kTextureBudgetBytes = 256ull << 20;
constexpr uint64_t kBufferBudgetBytes = 64ull << 20;
constexpr uint64_t kSurfaceBudgetBytes = 256ull << 20;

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

// Picks the recycled objects of a pool to delete, under the pool's lock: every one unused for more than
// maxUnusedSeconds (all of them when that is 0 or less), then the oldest until the pool's recycled bytes
// fit the budget. `forget(key, index)` removes one from the pool's books; the names go to `doomed`.
template <typename Pool, typename Forget>
void collectTrimmedLocked(Pool &pool, double maxUnusedSeconds, double time, uint64_t budgetBytes,
                          std::vector<GLuint> &doomed, Forget forget) {
  using Key = typename decltype(pool.recycled)::key_type;
  std::vector<Key> keys;
  for (auto &entry : pool.recycled) keys.push_back(entry.first);
  for (const Key &key : keys) {
    auto &list = pool.recycled[key];
    for (size_t i = list.size(); i-- > 0;)
      if (maxUnusedSeconds <= 0 || time - list[i].since > maxUnusedSeconds) {
        doomed.push_back(list[i].name);
        forget(key, i);
        if (!pool.recycled.count(key)) break;
      }
  }
  while (pool.recycledBytes > budgetBytes && !pool.recycled.empty()) {
    Key oldestKey{};
    size_t oldestIndex = 0;
    double oldest = 0;
    bool any = false;
    for (auto &entry : pool.recycled)
      for (size_t i = 0; i < entry.second.size(); ++i)
        if (!any || entry.second[i].since < oldest) {
          any = true;
          oldestKey = entry.first;
          oldestIndex = i;
          oldest = entry.second[i].since;
        }
    doomed.push_back(pool.recycled[oldestKey][oldestIndex].name);
    forget(oldestKey, oldestIndex);
  }
}

}  // namespace zel_gl_pool
