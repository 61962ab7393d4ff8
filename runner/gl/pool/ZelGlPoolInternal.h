// Shared between the pools' own units; not for the product.
#pragma once

#include <atomic>
#include <cstdint>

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

}  // namespace zel_gl_pool
