// The graphics library's texture pool and texture reference counts (libZelGlPool).
//
// ZelGlTexturePool_use gives a texture name for a key (allocation kind, target, internal format,
// width, height): a recycled one of that key when there is one, else a new one. A steady stream of
// same-sized images therefore makes no new textures once the pool holds one per image in flight.
//   - kind 0 (ZelGlTexturePool_NoAllocation): a bare name; the caller gives it storage.
//   - kind 1 (ZelGlTexturePool_Allocate): level 0 has storage of the internal format and size,
//     contents undefined (`format` chooses the pixel transfer format of the allocation, e.g. GL_BGRA,
//     or GL_DEPTH_COMPONENT for depth formats).
//   - kind 2 (ZelGlTexturePool_AllocateIOSurface): level 0 holds a copy of the pixels of `ioSurface`
//     (CGLTexImageIOSurface2D: one upload; Mesa cannot let a texture and a surface share memory).
//     Use target GL_TEXTURE_RECTANGLE, internal format GL_RGBA, format GL_BGRA and the surface's size.
// Textures of kinds 1 and 2 come with GL_LINEAR filtering and GL_CLAMP_TO_EDGE wrapping, also when
// recycled (a recycled texture does not keep the wrap mode its last user set). The context's texture
// bindings are left as they were.
//
// Reference counts. ZelGlTexture_retain counts a reference on a name (any name: the pool's or a
// client's). ZelGlTexture_release takes one back; at 0:
//   - a texture retained with a free callback (a client's) is handed to that callback, exactly once,
//     and the pool forgets it: the client disposes of it;
//   - any other texture goes back to the pool. A texture the pool made goes back under the key it was
//     made with, whatever key the last releaser passes (two images of different sizes may share one
//     texture); a texture the pool did not make goes back under the releaser's key.
// ZelGlTexturePool_disuse gives back a texture nobody holds a reference on (for example one that was
// used and never retained, or a client texture's callback returning a pool texture of kind 2).
//
// Threads: any thread. ZelGlTexturePool_use needs the context (inside a block, with its cgl_ctx);
// retain, release and disuse do no GL work and may be called anywhere. Free callbacks run on the
// releasing thread, outside the pool's lock, so they may call back into the pool.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelGlContext.h"
#include "ZelIOSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelGlTexturePoolAllocation {
  ZelGlTexturePool_NoAllocation = 0,
  ZelGlTexturePool_Allocate = 1,
  ZelGlTexturePool_AllocateIOSurface = 2,
} ZelGlTexturePoolAllocation;

// What a client texture's free callback receives: a record laid out like the leading fields of the
// image type's record (name, internal format, target, width, height, scale factor, free-callback
// context), followed by zeroed space, so that a callback written for an image record can read it as
// one. The values are those given to the last ZelGlTexture_release, with the context given to
// ZelGlTexture_retain; scaleFactor is 1. The record lives only during the call.
typedef struct ZelGlTextureRecord {
  uint32_t glTextureName;
  uint32_t glInternalFormat;
  uint64_t glTextureTarget;
  uint64_t pixelsWide;
  uint64_t pixelsHigh;
  float scaleFactor;
  void *freeCallbackContext;
  uint8_t reserved[128];  // zero: later fields of an image record read as empty
} ZelGlTextureRecord;

// The image type's record; a free callback may be declared to take it (see ZelGlTextureRecord).
struct _ZelImage;
typedef void (*ZelGlTextureFreeCallback)(struct _ZelImage *imageRecord);

// A texture name, or 0 (zero width or height, a size the context can't make, an unknown kind, a
// kind-2 request without a surface or larger than it). Width and height are 16-bit counts.
GLuint ZelGlTexturePool_use(CGLContextObj cgl_ctx, ZelGlTexturePoolAllocation allocation, GLenum target,
                            GLenum internalFormat, unsigned short width, unsigned short height, GLenum format,
                            IOSurfaceRef ioSurface);

// Counts a reference on `name` (0 is ignored). A non-null freeCallback marks the texture as a
// client's and is remembered with `context` (the latest non-null one counts).
void ZelGlTexture_retain(GLuint name, ZelGlTextureFreeCallback freeCallback, void *context);

// Takes back a reference (see above). Logs an error for a name that holds no reference.
void ZelGlTexture_release(ZelGlTexturePoolAllocation allocation, GLenum target, GLenum internalFormat,
                          unsigned short width, unsigned short height, GLuint name);

// Returns an unreferenced texture to the pool under its key (as a release reaching 0 would). Logs an
// error and does nothing for a texture that still holds references.
void ZelGlTexturePool_disuse(ZelGlTexturePoolAllocation allocation, GLenum target, GLenum internalFormat,
                             unsigned short width, unsigned short height, GLuint name);

// The reference count of a texture (0 for one the pool doesn't count). For diagnostics and tests.
int ZelGlTexture_getReferenceCount(GLuint name);

#ifdef __cplusplus
}
#endif
