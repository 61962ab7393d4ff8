// The texture pool and texture reference counts.

#include "ZelGlTexturePool.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "ZelGlConstant.h"
#include "ZelGlPoolInternal.h"
#include "ZelGlTexture.h"
#include "ZelHeap.h"
#include "ZelIoSurfacePool.h"

using namespace zel_gl_pool;

namespace {

// Hands out GL texture names, counts their references and keeps unreferenced ones for reuse.
// ZelGlTexturePool_use looks for a waiting texture with exactly the same key, makes a new name if
// there is none, and then gives it storage or a surface as the allocation kind asks. The last
// ZelGlTexture_release, or ZelGlTexturePool_disuse for a texture without references, puts it back
// through recycleLocked, unless a free callback takes it over. One mutex guards the records and
// the recycled lists together; GL calls and client callbacks run outside it.
struct TextureKey {
  // Part of the key so that a bare name, a texture with its own storage and one backed by a
  // surface never stand in for each other, even at the same size and format.
  uint32_t allocation;
  uint32_t target;
  uint32_t internalFormat;
  uint16_t width;
  uint16_t height;
  bool operator==(const TextureKey &o) const {
    return allocation == o.allocation && target == o.target && internalFormat == o.internalFormat &&
           width == o.width && height == o.height;
  }
};
struct TextureKeyHash {
  size_t operator()(const TextureKey &k) const noexcept {
    uint64_t a = (static_cast<uint64_t>(k.internalFormat) << 32) ^ (static_cast<uint64_t>(k.target) << 8) ^ k.allocation;
    // Both sizes are 16 bits wide, so they sit side by side without overlapping: 1920 x 1080 gives
    // 125,830,200. Collisions in the final hash do no harm, since operator== compares all the
    // fields.
    uint64_t b = (static_cast<uint64_t>(k.width) << 16) | k.height;
    return std::hash<uint64_t>()(a * 0x9e3779b97f4a7c15ull ^ b);
  }
};

struct TextureInfo {
  int references = 0;
  // When set, the last release hands the texture to this callback instead of recycling it.
  ZelGlTextureFreeCallback callback = nullptr;
  void *callbackContext = nullptr;
  bool known = false;  // made by the pool, or recycled into it: `key` says what it holds
  bool waiting = false;
  TextureKey key{};
};

uint64_t bytesOf(const TextureKey &key) {
  // Widened first, because 65,535 x 65,535 overflows int. A 640 x 480 GL_RGBA16F_ARB texture
  // counts as 2,457,600 bytes; an unknown internal format falls back to the 4 channels of GL_BGRA.
  return static_cast<uint64_t>(key.width) * key.height * ZelGlTexture_getBytesPerPixel(key.internalFormat, GL_BGRA);
}

struct TexturePool {
  std::mutex lock;
  RecycledLists<TextureKey, TextureKeyHash, bytesOf> recycled;
  std::unordered_map<GLuint, TextureInfo> textures;
};

TexturePool &texturePool() {
  static auto *pool = new TexturePool;  // never destroyed: images may be freed during exit
  return *pool;
}

bool isDepthFormat(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F:
      return true;
  }
  return false;
}

// Puts an unreferenced texture in the recycled list under its key (the key it was made with if the
// pool knows it, else `given`).
void recycleLocked(TexturePool &pool, GLuint name, const TextureKey &given) {
  // Needs the pool's lock and a texture without references. A name the pool has never seen gets
  // its record here.
  TextureInfo &info = pool.textures[name];
  // Giving a texture back twice must not list it twice, or two callers would be handed the same
  // name.
  if (info.waiting) return;
  if (!info.known) {
    info.known = true;
    info.key = given;
  }
  // The next owner must not inherit a callback from the previous one.
  info.callback = nullptr;
  info.callbackContext = nullptr;
  info.waiting = true;
  pool.recycled.add(info.key, name, now());
  counters().recycledTextureBytes.store(pool.recycled.bytes);
}

// The first call must come with a context current; its limits then serve the whole process. Any
// target other than the rectangle one is measured against the 2D limit.
GLint maximumSize(GLenum target) {
  static GLint maxSize2D = 0, maxSizeRectangle = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize2D);
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxSizeRectangle);
  });
  return target == GL_TEXTURE_RECTANGLE ? maxSizeRectangle : maxSize2D;
}

void logRefusal(const char *function, const char *why, GLenum target, GLenum internalFormat, unsigned width,
                unsigned height) {
  char *targetName = ZelGl_stringForConstant(target);
  char *formatName = ZelGl_stringForConstant(internalFormat);
  ZelLog(__FILE__, __LINE__, function, "Error: can't make a %ux%u %s %s texture: %s.", width, height, formatName,
         targetName, why);
  // ZelGl_stringForConstant returns heap strings that belong to the caller.
  free(targetName);
  free(formatName);
}

}  // namespace

namespace zel_gl_pool {

void trimTextures(double maxUnusedSeconds, double time) {
  TexturePool &pool = texturePool();
  std::vector<GLuint> doomed;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    // Records are erased along with the list entries, so a number that GL issues again starts
    // without an old key or count.
    collectTrimmedLocked(pool.recycled, maxUnusedSeconds, time, limits().textureBudgetBytes, doomed,
                         [&](GLuint name) { pool.textures.erase(name); });
    counters().recycledTextureBytes.store(pool.recycled.bytes);
  }
  if (doomed.empty()) return;
  // Done after the lock is released, so other threads aren't held up by the driver.
  glDeleteTextures(static_cast<GLsizei>(doomed.size()), doomed.data());
  counters().texturesDeleted += doomed.size();
}

}  // namespace zel_gl_pool

extern "C" {

GLuint ZelGlTexturePool_use(CGLContextObj cgl_ctx, ZelGlTexturePoolAllocation allocation, GLenum target,
                            GLenum internalFormat, unsigned short width, unsigned short height, GLenum format,
                            IOSurfaceRef ioSurface) {
  if (!cgl_ctx) {
    ZEL_LOG("Error: ZelGlTexturePool_use() needs the GL context.");
    return 0;
  }
  if (allocation != ZelGlTexturePool_NoAllocation && allocation != ZelGlTexturePool_Allocate &&
      allocation != ZelGlTexturePool_AllocateIOSurface) {
    ZEL_LOG("Error: Unknown texture allocation %d.", static_cast<int>(allocation));
    return 0;
  }
  if (width == 0 || height == 0) {
    logRefusal(__func__, "zero size", target, internalFormat, width, height);
    return 0;
  }
  if (allocation != ZelGlTexturePool_NoAllocation) {
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_RECTANGLE) {
      logRefusal(__func__, "the pool allocates only 2D and rectangle textures", target, internalFormat, width, height);
      return 0;
    }
    if (width > maximumSize(target) || height > maximumSize(target)) {
      logRefusal(__func__, "larger than the context allows", target, internalFormat, width, height);
      return 0;
    }
  }
  // The texture may cover less than the surface but not more. The null test comes first because
  // the size queries need a real surface.
  if (allocation == ZelGlTexturePool_AllocateIOSurface &&
      (!ioSurface || width > IOSurfaceGetWidth(ioSurface) || height > IOSurfaceGetHeight(ioSurface))) {
    logRefusal(__func__, ioSurface ? "larger than its surface" : "no surface", target, internalFormat, width, height);
    return 0;
  }
  installTrimming();

  TexturePool &pool = texturePool();
  const TextureKey key{static_cast<uint32_t>(allocation), target, internalFormat, width, height};
  GLuint name = 0;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    name = pool.recycled.takeNewest(key);
    if (name) {
      counters().recycledTextureBytes.store(pool.recycled.bytes);
      // Must happen before the name is returned, since ZelGlTexture_retain refuses a texture that
      // is still marked as waiting.
      pool.textures[name].waiting = false;
    }
  }
  const bool recycled = name != 0;
  if (recycled) {
    ++counters().texturesRecycled;
  } else {
    glGenTextures(1, &name);
    if (!name) return 0;
    ++counters().texturesGenerated;
    std::lock_guard<std::mutex> guard(pool.lock);
    TextureInfo &info = pool.textures[name];
    // Clears whatever an earlier texture of the same number left behind, if it was deleted outside
    // the pool.
    info = TextureInfo{};
    info.known = true;
    info.key = key;
  }
  // The caller gets a bare name with no binding, sampling parameters or storage set here. A
  // recycled one keeps what its last user gave it.
  if (allocation == ZelGlTexturePool_NoAllocation) return name;

  const GLuint previous = boundTexture(target);
  glBindTexture(target, name);
  // Repeated for recycled textures, because the last user may have changed the filtering or
  // wrapping.
  setDefaultTextureParameters(target);
  bool ok = true;
  if (allocation == ZelGlTexturePool_Allocate) {
    // A recycled texture already has storage of this format and size, as its key matched. Its old
    // pixels are still there, so the caller must not expect it to be blank.
    if (!recycled) {
      // Only the transfer format's compatibility matters here: there are no pixels.
      GLenum transferFormat = format, type = GL_UNSIGNED_BYTE;
      if (isDepthFormat(internalFormat)) {
        // GL rejects a colour transfer format for depth storage even when no pixels are passed.
        transferFormat = GL_DEPTH_COMPONENT;
        type = GL_UNSIGNED_SHORT;
      } else if (internalFormat == GL_RGBA16I_EXT) {
        // Integer storage likewise accepts only an integer transfer format.
        transferFormat = GL_RGBA_INTEGER;
        type = GL_SHORT;
      } else if (format == GL_YCBCR_422_APPLE || format == GL_DEPTH_COMPONENT) {
        transferFormat = GL_BGRA;
      }
      glTexImage2D(target, 0, static_cast<GLint>(internalFormat), width, height, 0, transferFormat, type, nullptr);
      counters().allocatedBytes += bytesOf(key);
    }
  } else {
    // Done for recycled textures too: the key holds the size and format but not the surface, so a
    // reused texture may still show its previous one.
    CGLError error = CGLTexImageIOSurface2D(cgl_ctx, target, internalFormat, width, height, GL_BGRA,
                                           GL_UNSIGNED_INT_8_8_8_8_REV, ioSurface, 0);
    if (error != kCGLNoError) {
      ZEL_LOG("Error: couldn't put surface %u on a texture: %s", IOSurfaceGetID(ioSurface), CGLErrorString(error));
      ok = false;
    } else if (!recycled) {
      // Booked once per texture; attaching another surface to a recycled one adds nothing.
      counters().allocatedBytes += bytesOf(key);
    }
  }
  // Comes before the error check so that the caller's binding is restored on failure too.
  glBindTexture(target, previous);
  if (!ok) {
    std::lock_guard<std::mutex> guard(pool.lock);
    // The name itself is still usable, so it returns to the pool under its key; a later use
    // attaches a surface afresh.
    recycleLocked(pool, name, key);
    return 0;
  }
  return name;
}

void ZelGlTexture_retain(GLuint name, ZelGlTextureFreeCallback freeCallback, void *context) {
  if (!name) return;
  TexturePool &pool = texturePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  // Also adopts textures made elsewhere, starting a record with no known key.
  TextureInfo &info = pool.textures[name];
  if (info.waiting) {
    ZEL_LOG("Error: texture %u was retained while it waited in the pool.", name);
    return;
  }
  ++info.references;
  // A retain without a callback leaves an earlier one in place; with several, the latest wins.
  if (freeCallback) {
    info.callback = freeCallback;
    info.callbackContext = context;
  }
}

void ZelGlTexture_release(ZelGlTexturePoolAllocation allocation, GLenum target, GLenum internalFormat,
                          unsigned short width, unsigned short height, GLuint name) {
  if (!name) return;
  TexturePool &pool = texturePool();
  ZelGlTextureFreeCallback callback = nullptr;
  void *callbackContext = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    auto found = pool.textures.find(name);
    if (found == pool.textures.end() || found->second.references <= 0) {
      ZEL_LOG("Error: texture %u was released, but it holds no reference.", name);
      return;
    }
    TextureInfo &info = found->second;
    if (--info.references > 0) return;
    if (!info.callback) {
      // The description passed in matters only for a texture the pool doesn't know; otherwise it
      // is filed under the key it was made with.
      recycleLocked(pool, name, TextureKey{static_cast<uint32_t>(allocation), target, internalFormat, width, height});
      return;
    }
    // Copied out because the record is about to go and the callback must run unlocked: the mutex
    // isn't recursive, so a callback that called back into this pool would deadlock.
    callback = info.callback;
    callbackContext = info.callbackContext;
    pool.textures.erase(found);  // the client's now
  }
  // Lives on the stack and is valid only during the callback, which must copy what it wants to
  // keep. Sizes and format come from this release's arguments, not from the pool's key.
  ZelGlTextureRecord record;
  memset(&record, 0, sizeof record);
  record.glTextureName = name;
  record.glInternalFormat = internalFormat;
  record.glTextureTarget = target;
  record.pixelsWide = width;
  record.pixelsHigh = height;
  record.scaleFactor = 1;
  record.freeCallbackContext = callbackContext;
  callback(reinterpret_cast<struct _ZelImage *>(&record));
}

void ZelGlTexturePool_disuse(ZelGlTexturePoolAllocation allocation, GLenum target, GLenum internalFormat,
                             unsigned short width, unsigned short height, GLuint name) {
  if (!name) return;
  TexturePool &pool = texturePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto found = pool.textures.find(name);
  // Meant for textures that were used but never retained. Recycling one that is still referenced
  // would let a new user draw over it, so it is refused and its count stays as it was.
  if (found != pool.textures.end() && found->second.references > 0) {
    ZEL_LOG("Error: texture %u was given back to the pool while it holds %d reference(s).", name,
            found->second.references);
    return;
  }
  recycleLocked(pool, name, TextureKey{static_cast<uint32_t>(allocation), target, internalFormat, width, height});
}

int ZelGlTexture_getReferenceCount(GLuint name) {
  TexturePool &pool = texturePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto found = pool.textures.find(name);
  // Zero covers an unknown name, a waiting texture and one in use but not yet retained. Using find
  // avoids creating a record just by asking.
  return found == pool.textures.end() ? 0 : found->second.references;
}

}  // extern "C"
