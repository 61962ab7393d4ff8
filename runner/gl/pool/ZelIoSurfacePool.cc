// The surface pool and the copies between surfaces and textures.

#include "ZelIoSurfacePool.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ZelGlContextInternal.h"
#include "ZelGlPixelStore.h"
#include "ZelGlPoolInternal.h"
#include "ZelHeap.h"

using namespace zel_gl_pool;

namespace {

// Lends shared surfaces, each paired with a rectangle texture of its size, and copies pixels
// between surfaces and textures. An entry stays in one locked list from creation until trimming:
// lent out as InUse, given back as Free or, after the texture has been read into the surface, as
// HandedOn. A HandedOn entry can be lent again once the receiver's signal has brought the
// surface's use count back to zero. Trimming removes entries by age and then by memory budget, but
// passes over those that are InUse.
enum class SurfaceState { InUse, Free, HandedOn };

struct SurfaceEntry {
  IOSurfaceRef surface;
  GLuint texture;
  unsigned short width, height;
  SurfaceState state;
  double since;  // when it was last given back
};

// The lock guards the list and the state and time in its entries. Lent surfaces stay listed too,
// which is how a give-back is recognised.
struct SurfacePool {
  std::mutex lock;
  std::vector<SurfaceEntry> entries;
};

SurfacePool &surfacePool() {
  // Never deleted, so threads still giving surfaces back while the process exits find a live pool
  // and mutex.
  static auto *pool = new SurfacePool;
  return *pool;
}

uint64_t bytesOf(const SurfaceEntry &e) {
  // The shared pixels and the texture's copy of them.
  return 2ull * IOSurfaceGetAllocSize(e.surface);
}

// Sums afresh instead of adjusting a running total. Surfaces still waiting for a signal count as
// recycled here, as they do for the budget in trimSurfaces.
void updateRecycledBytesLocked(SurfacePool &pool) {
  uint64_t total = 0;
  for (const SurfaceEntry &e : pool.entries)
    if (e.state != SurfaceState::InUse) total += bytesOf(e);
  counters().recycledSurfaceBytes.store(total);
}

bool isReusable(const SurfaceEntry &e) {
  // The use count matters only after a hand-over: until it drops to zero the receiver may still be
  // reading the pixels, and lending the surface again would let new ones overwrite them.
  return e.state == SurfaceState::Free || (e.state == SurfaceState::HandedOn && !IOSurfaceIsInUse(e.surface));
}

// The most recently given back reusable surface of this size (the likeliest to be warm in caches), or null.
SurfaceEntry *newestReusableLocked(SurfacePool &pool, unsigned short width, unsigned short height) {
  SurfaceEntry *best = nullptr;
  for (SurfaceEntry &e : pool.entries)
    if (e.width == width && e.height == height && isReusable(e) && (!best || e.since > best->since)) best = &e;
  return best;
}

// The entry of a surface the pool has lent out, or null.
SurfaceEntry *lentLocked(SurfacePool &pool, IOSurfaceRef surface) {
  for (SurfaceEntry &e : pool.entries)
    if (e.surface == surface && e.state == SurfaceState::InUse) return &e;
  return nullptr;
}

// Reads the texture (bound to `target`) back into the surface: the one copy of a hand-over.
void copyTextureToSurface(GLuint texture, GLenum target, IOSurfaceRef surface) {
  const GLuint previous = boundTexture(target);
  glBindTexture(target, texture);
  IOSurfaceLock(surface, 0, nullptr);
  {
    // The row length is given in pixels, 4 bytes each, because surface rows may be padded: with
    // 448 bytes per row, a surface 100 pixels wide has a row length of 112, and the last 12 pixels
    // of each row are skipped.
    ZelGlPixelStore store(ZelGlPixelStore::Pack, 4, static_cast<GLint>(IOSurfaceGetBytesPerRow(surface) / 4), true);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, IOSurfaceGetBaseAddress(surface));
  }
  IOSurfaceUnlock(surface, 0, nullptr);
  glBindTexture(target, previous);
  ++counters().surfaceCopiesFromTexture;
}

// Gives a lent surface back: handed on (after its pixels were read from `source`, its own texture
// unless another is given) or free.
void giveBack(IOSurfaceRef surface, bool handedOn, GLuint source, GLenum sourceTarget) {
  if (!surface) return;
  SurfacePool &pool = surfacePool();
  // Zero stands for "not lent": ZelIoSurfacePool_use never stores an entry without a texture name.
  // A second give-back of the same surface ends here too, since its entry is no longer InUse.
  GLuint texture = 0;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (const SurfaceEntry *e = lentLocked(pool, surface)) texture = e->texture;
  }
  if (!texture) {
    ZEL_LOG("Error: surface %u was given back, but the pool didn't lend it.", IOSurfaceGetID(surface));
    return;
  }
  if (handedOn) {
    if (!source) {
      source = texture;
      sourceTarget = GL_TEXTURE_RECTANGLE;
    }
    // Mark it before the copy, so that the receiver's signal, however early, finds the count raised.
    IOSurfaceIncrementUseCount(surface);
    // Runs without the pool's lock, because trimming happens at the end of GL blocks and takes
    // that same non-recursive mutex. The entry is still InUse during the copy, so it can be
    // neither trimmed nor lent out meanwhile.
    ZelGlContext_perform([&](CGLContextObj) { copyTextureToSurface(source, sourceTarget, surface); });
  }
  std::lock_guard<std::mutex> guard(pool.lock);
  // Looked up again because the list may have grown or shrunk while the lock was released, which
  // would leave an earlier pointer dangling.
  if (SurfaceEntry *e = lentLocked(pool, surface)) {
    e->state = handedOn ? SurfaceState::HandedOn : SurfaceState::Free;
    e->since = now();
  }
  updateRecycledBytesLocked(pool);
}

// When the pool starts: surfaces left behind by processes that were killed holding them.
void removeStaleSurfacesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const size_t removed = IOSurfaceRemoveStale();
    if (removed && ZelIsDebugEnabled()) ZEL_LOG("Removed %zu stale shared surfaces.", removed);
  });
}

}  // namespace

namespace zel_gl_pool {

void trimSurfaces(double maxUnusedSeconds, double time) {
  SurfacePool &pool = surfacePool();
  std::vector<SurfaceEntry> doomed;
  const Limits limit = limits();
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    auto expired = [&](const SurfaceEntry &e) {
      if (e.state == SurfaceState::InUse) return false;
      const double age = time - e.since;
      if (isReusable(e)) return maxUnusedSeconds <= 0 || age > maxUnusedSeconds;
      // A hand-over without a signal gets the longer of the two times. With 5 and 30 seconds, a
      // reusable surface goes after 6 seconds, while an unsignalled one of 12 seconds stays and
      // one of 31 goes. Even a maximum of 0 leaves it the hand-over time.
      return age > std::max(maxUnusedSeconds, limit.handOverSeconds);
    };
    // Walks backwards, so that erasing an entry doesn't shift those still to be checked.
    for (size_t i = pool.entries.size(); i-- > 0;)
      if (expired(pool.entries[i])) {
        doomed.push_back(pool.entries[i]);
        pool.entries.erase(pool.entries.begin() + static_cast<long>(i));
      }
    // Over budget: let go of the oldest, reusable ones first.
    for (;;) {
      uint64_t total = 0;
      for (const SurfaceEntry &e : pool.entries)
        if (e.state != SurfaceState::InUse) total += bytesOf(e);
      // bytesOf counts each allocation twice, so with a budget of 256 MiB, 32 surfaces of 4 MiB
      // just fit and a 33rd makes one go.
      if (total <= limit.surfaceBudgetBytes) break;
      long victim = -1;
      for (size_t i = 0; i < pool.entries.size(); ++i) {
        const SurfaceEntry &e = pool.entries[i];
        if (e.state == SurfaceState::InUse) continue;
        if (victim < 0) {
          victim = static_cast<long>(i);
          continue;
        }
        const SurfaceEntry &v = pool.entries[static_cast<size_t>(victim)];
        // Reusability outranks age: a free surface given back at time 10 goes before an
        // unsignalled one from time 2. Age decides only between two of the same kind.
        const bool better = isReusable(e) != isReusable(v) ? isReusable(e) : e.since < v.since;
        if (better) victim = static_cast<long>(i);
      }
      if (victim < 0) break;
      doomed.push_back(pool.entries[static_cast<size_t>(victim)]);
      pool.entries.erase(pool.entries.begin() + victim);
    }
    updateRecycledBytesLocked(pool);
  }
  // The doomed entries have already left the list, so no other thread can be lent one, and the GL
  // calls needn't hold up the pool.
  for (const SurfaceEntry &e : doomed) {
    glDeleteTextures(1, &e.texture);
    IOSurfaceRelease(e.surface);
  }
  counters().texturesDeleted += doomed.size();
  counters().surfacesReleased += doomed.size();
}

}  // namespace zel_gl_pool

extern "C" {

IOSurfaceRef ZelIoSurfacePool_use(CGLContextObj cgl_ctx, unsigned short pixelsWide, unsigned short pixelsHigh,
                                  GLuint *outputTexture) {
  if (outputTexture) *outputTexture = 0;
  if (!cgl_ctx) {
    ZEL_LOG("Error: ZelIoSurfacePool_use() needs the GL context.");
    return nullptr;
  }
  if (pixelsWide == 0 || pixelsHigh == 0) {
    ZEL_LOG("Error: can't make a %ux%u surface.", pixelsWide, pixelsHigh);
    return nullptr;
  }
  installTrimming();
  removeStaleSurfacesOnce();
  SurfacePool &pool = surfacePool();
  {
    // The lock covers only the search and the change to InUse, which together keep two threads
    // from getting the same surface. Creating a new one happens outside it.
    std::lock_guard<std::mutex> guard(pool.lock);
    if (SurfaceEntry *best = newestReusableLocked(pool, pixelsWide, pixelsHigh)) {
      best->state = SurfaceState::InUse;
      updateRecycledBytesLocked(pool);
      ++counters().surfacesRecycled;
      if (outputTexture) *outputTexture = best->texture;
      return best->surface;
    }
  }

  IOSurfaceRef surface = IOSurfaceCreate(pixelsWide, pixelsHigh, 0, kZelIOSurfacePixelFormatBGRA);
  if (!surface) {
    ZEL_LOG("Error: couldn't create a %ux%u shared surface.", pixelsWide, pixelsHigh);
    return nullptr;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (!texture) {
    IOSurfaceRelease(surface);
    return nullptr;
  }
  // The caller's rectangle binding is put back afterwards, so taking a surface doesn't disturb its
  // GL state.
  const GLuint previous = boundTexture(GL_TEXTURE_RECTANGLE);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  setDefaultTextureParameters(GL_TEXTURE_RECTANGLE);
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, pixelsWide, pixelsHigh, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               nullptr);
  glBindTexture(GL_TEXTURE_RECTANGLE, previous);
  ++counters().texturesGenerated;
  ++counters().surfacesCreated;
  counters().allocatedBytes += 2ull * IOSurfaceGetAllocSize(surface);

  std::lock_guard<std::mutex> guard(pool.lock);
  // The time is a placeholder: nothing reads it while the entry is InUse, and giveBack overwrites
  // it.
  pool.entries.push_back(SurfaceEntry{surface, texture, pixelsWide, pixelsHigh, SurfaceState::InUse, now()});
  if (outputTexture) *outputTexture = texture;
  return surface;
}

IOSurfaceID ZelIoSurfacePool_getId(IOSurfaceRef surface) { return IOSurfaceGetID(surface); }

void ZelIoSurfacePool_disuse(IOSurfaceRef surface, bool handedOn) { giveBack(surface, handedOn, 0, 0); }

void ZelIoSurfacePool_handOnTexture(IOSurfaceRef surface, GLuint texture, GLenum target) {
  if (!texture || (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE)) {
    ZEL_LOG("Error: surface %u can't be handed on with texture %u.", IOSurfaceGetID(surface), texture);
    // Without this the entry would stay InUse, a state that trimming never removes.
    giveBack(surface, false, 0, 0);
    return;
  }
  giveBack(surface, true, texture, target);
}

void ZelIoSurfacePool_signal(IOSurfaceRef surface) { IOSurfaceDecrementUseCount(surface); }

CGLError CGLTexImageIOSurface2D(CGLContextObj ctx, GLenum target, GLenum internalFormat, GLsizei width, GLsizei height,
                                GLenum format, GLenum type, IOSurfaceRef ioSurface, GLuint plane) {
  if (!ctx || ctx != ZelGlContext_heldContext()) return kCGLBadContext;
  if (!ioSurface || plane != 0 || width <= 0 || height <= 0) return kCGLBadValue;
  if (target != GL_TEXTURE_RECTANGLE && target != GL_TEXTURE_2D) return kCGLBadValue;
  if (internalFormat != GL_RGBA && internalFormat != GL_RGBA8 && internalFormat != GL_RGB && internalFormat != GL_RGB8)
    return kCGLBadValue;
  if (format != GL_BGRA || (type != GL_UNSIGNED_INT_8_8_8_8_REV && type != GL_UNSIGNED_BYTE)) return kCGLBadValue;
  // The casts are sound because sizes of zero or less were turned away above.
  if (static_cast<uint32_t>(width) > IOSurfaceGetWidth(ioSurface) ||
      static_cast<uint32_t>(height) > IOSurfaceGetHeight(ioSurface))
    return kCGLBadMatch;

  GLint currentWidth = 0, currentHeight = 0, currentFormat = 0;
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &currentWidth);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &currentHeight);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &currentFormat);

  IOSurfaceLock(ioSurface, kIOSurfaceLockReadOnly, nullptr);
  {
    // The row length comes from the surface, not from `width`, so a narrower upload still steps
    // over the rest of each surface row.
    ZelGlPixelStore store(ZelGlPixelStore::Unpack, 4, static_cast<GLint>(IOSurfaceGetBytesPerRow(ioSurface) / 4), true);
    const void *pixels = IOSurfaceGetBaseAddress(ioSurface);
    // A stream of frames of one size allocates only once: a 1280x720 texture is refilled by the
    // next 1280x720 upload, while a 1920x1080 one specifies it anew.
    if (currentWidth == width && currentHeight == height && currentFormat == static_cast<GLint>(internalFormat))
      glTexSubImage2D(target, 0, 0, 0, width, height, format, type, pixels);
    else
      glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type, pixels);
  }
  IOSurfaceUnlock(ioSurface, kIOSurfaceLockReadOnly, nullptr);
  ++counters().surfaceCopiesToTexture;
  return kCGLNoError;
}

}  // extern "C"
