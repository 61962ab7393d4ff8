// The graphics library's buffer pool, and what the pools share (libZelGlPool).
//
// Buffers. ZelGlPool_use gives a GL buffer object with storage of exactly `bytes` bytes (contents
// undefined), either recycled or new. The caller takes references with ZelGlPool_retainF and gives
// them back with ZelGlPool_releaseF; when the count returns to 0 the buffer goes back to the pool,
// under the kind and size it was made with, for the next ZelGlPool_use of that kind and size. A buffer
// that is used and never retained stays the caller's (nothing recycles it). Use ZelGlPool_retain /
// ZelGlPool_release, which record the caller's place for error messages.
//
// Trimming. Recycled buffers, textures and surfaces that nobody asked for again within 5 seconds
// (ZelGlPool_setMaximumUnusedSeconds), or beyond a memory budget (256 MB of textures, 64 MB of buffers,
// 256 MB of surfaces), are deleted; the pools check at the end of GL blocks, at most once a second.
// A process that does no GL work keeps what waits until its next block. ZelGlPool_trim does it at once.
//
// Threads: every function may be called from any thread. ZelGlPool_use needs the context (call it
// inside a ZelGlContext_perform block and pass that block's cgl_ctx); retain and release need no
// context and do no GL work.
#pragma once

#include <stdint.h>

#include "ZelGlContext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelGlPool_BufferType {
  ZelGlPool_ArrayBuffer = 0,         // vertex data (GL_ARRAY_BUFFER)
  ZelGlPool_ElementArrayBuffer = 1,  // indices (GL_ELEMENT_ARRAY_BUFFER)
} ZelGlPool_BufferType;

// A buffer name of `type` with `bytes` of storage (0 is allowed), or 0 for an unknown type. The
// current bindings of the context, including the bound vertex array's element buffer, are left as
// they were.
GLuint ZelGlPool_use(CGLContextObj cgl_ctx, ZelGlPool_BufferType type, unsigned long bytes);

// Reference counting; file, line and function name the caller in error messages.
void ZelGlPool_retainF(GLuint name, const char *file, unsigned int line, const char *function);
void ZelGlPool_releaseF(ZelGlPool_BufferType type, unsigned long bytes, GLuint name, const char *file,
                        unsigned int line, const char *function);
#define ZelGlPool_retain(name) ZelGlPool_retainF((name), __FILE__, __LINE__, __func__)
#define ZelGlPool_release(type, bytes, name) ZelGlPool_releaseF((type), (bytes), (name), __FILE__, __LINE__, __func__)

// Books `bytes` of GPU memory allocated outside the pools (counted in the statistics).
void ZelGlPool_logVRAMAllocated(unsigned long bytes);

// Deletes every recycled buffer, texture and surface that has waited longer than `maxUnusedSeconds`
// (0: all of them). Surfaces handed on and not yet signalled are kept unless they have waited longer
// than both `maxUnusedSeconds` and the hand-over limit of ZelIoSurfacePool.h.
void ZelGlPool_trim(CGLContextObj cgl_ctx, double maxUnusedSeconds);

// How long recycled objects may wait unused before trimming deletes them (0 or less: the default, 5).
void ZelGlPool_setMaximumUnusedSeconds(double seconds);

// Counters of the pools' work since the process started, for diagnostics, tests and benchmarks.
typedef struct ZelGlPoolStatistics {
  uint64_t texturesGenerated;   // glGenTextures names made by the texture and surface pools
  uint64_t texturesRecycled;    // requests served by a recycled texture
  uint64_t texturesDeleted;     // textures deleted by trimming
  uint64_t buffersGenerated;    // glGenBuffers names made by the buffer pool
  uint64_t buffersRecycled;     // requests served by a recycled buffer
  uint64_t buffersDeleted;      // buffers deleted by trimming
  uint64_t surfacesCreated;     // shared surfaces made by the surface pool
  uint64_t surfacesRecycled;    // requests served by a recycled surface
  uint64_t surfacesReleased;    // surfaces the pool let go of by trimming
  uint64_t surfaceCopiesToTexture;    // surface pixels uploaded into a texture
  uint64_t surfaceCopiesFromTexture;  // texture pixels read back into a surface
  uint64_t recycledTextureBytes;  // bytes of textures now waiting in the pool
  uint64_t recycledBufferBytes;   // bytes of buffers now waiting in the pool
  uint64_t recycledSurfaceBytes;  // bytes of surfaces (and their textures) now waiting in the pool
  uint64_t allocatedBytes;        // storage the pools made so far, plus ZelGlPool_logVRAMAllocated
} ZelGlPoolStatistics;
void ZelGlPool_getStatistics(ZelGlPoolStatistics *statistics);

#ifdef __cplusplus
}
#endif
