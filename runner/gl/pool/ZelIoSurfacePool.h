// The graphics library's pool of shared surfaces, and the binding of a surface to a texture
// (libZelGlPool).
//
// Mesa cannot let a texture and a shared surface use the same memory, so crossing a process costs one
// copy each way, and no more:
//   - sending: ZelIoSurfacePool_use gives a surface with its own GL_TEXTURE_RECTANGLE texture
//     (internal format GL_RGBA, the surface's size). Render into the texture. Its contents when it is
//     handed out are undefined (not the surface's pixels): draw or clear all of it. Then
//     ZelIoSurfacePool_disuse(surface, true) reads the texture back into the surface (the one copy)
//     and marks the surface as handed on; only after that may its ID (ZelIoSurfacePool_getId) leave
//     the process. ZelIoSurfacePool_disuse(surface, false) returns an unused surface without copying.
//   - receiving: IOSurfaceLookup(id), then CGLTexImageIOSurface2D or ZelGlTexturePool_use of kind 2
//     uploads the surface's pixels into a texture (the one copy); when done with the surface,
//     ZelIoSurfacePool_signal(surface) and IOSurfaceRelease(surface).
//
// Hand-over: a surface handed on is not given out again by its sender's pool until the receiver has
// signalled (the signal is the surface's shared use count: disuse with handedOn increments it, signal
// decrements it). A surface whose receiver never signals is let go after
// ZEL_IOSURFACEPOOL_HANDOVER_SECONDS, or earlier when waiting surfaces exceed the pool's memory budget;
// the shared object then disappears once the receiver (if it looked the surface up) releases it too.
//
// When the pool starts (its first use in a process), it removes the names of this user's surfaces
// whose creating process was killed holding them (IOSurfaceRemoveStale).
//
// Surfaces are 8-bit BGRA, rows top to bottom in the order glGetTexImage gives them (row 0 of the
// texture first).
//
// Threads: any thread. use needs the context (inside a block, with its cgl_ctx); disuse runs its GL
// work in a block of its own (inline when called inside one); getId and signal do no GL work, so a
// receiving process that has no GL context, or must not touch it, can signal.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelGlContext.h"
#include "ZelIOSurface.h"

#define ZEL_IOSURFACEPOOL_HANDOVER_SECONDS 30.0

#ifdef __cplusplus
extern "C" {
#endif

// A surface of width x height and, in *outputTexture, its rectangle texture; null (and 0) for a zero
// size or when no surface can be made. The pool owns the surface; the caller uses it until disuse
// (IOSurfaceRetain it to keep it longer).
IOSurfaceRef ZelIoSurfacePool_use(CGLContextObj cgl_ctx, unsigned short pixelsWide, unsigned short pixelsHigh,
                                  GLuint *outputTexture);

// The surface's system-wide ID (0 for null).
IOSurfaceID ZelIoSurfacePool_getId(IOSurfaceRef surface);

// Gives a surface from ZelIoSurfacePool_use back to the pool. With handedOn, first copies its
// texture's pixels into the surface and marks it as waiting for the receiver's signal.
void ZelIoSurfacePool_disuse(IOSurfaceRef surface, bool handedOn);

// Gives a surface from ZelIoSurfacePool_use back handed on, as ZelIoSurfacePool_disuse(surface, true)
// does, with the pixels read from `texture` (bound to `target`, GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE;
// level 0 of the surface's size, 8-bit RGBA) instead of the surface's own texture, which is left as it
// was: for a sender whose pixels are in a texture already, so that they cross in the one copy without
// being copied into the surface's texture first. Another target or no texture logs an error and
// gives the surface back unused.
void ZelIoSurfacePool_handOnTexture(IOSurfaceRef surface, GLuint texture, GLenum target);

// Tells the sender's pool that this process is done with a surface it received (any handle on the
// surface: the receiver's own from IOSurfaceLookup, or the sender's). Does no GL work.
void ZelIoSurfacePool_signal(IOSurfaceRef surface);

// Specifies level 0 of the texture bound to `target` (GL_TEXTURE_RECTANGLE or GL_TEXTURE_2D) in the
// current context as a copy of the surface's pixels: internalFormat (GL_RGBA or GL_RGBA8), a width and
// height no larger than the surface's (the top-left part is taken), format GL_BGRA, type
// GL_UNSIGNED_INT_8_8_8_8_REV or GL_UNSIGNED_BYTE, plane 0. A texture that already has that size and
// internal format is refilled without reallocating. Pixel-store state is left as it was.
// kCGLBadContext outside a block holding `ctx`; kCGLBadValue for other arguments; kCGLBadMatch for a
// size larger than the surface.
CGLError CGLTexImageIOSurface2D(CGLContextObj ctx, GLenum target, GLenum internalFormat, GLsizei width,
                                GLsizei height, GLenum format, GLenum type, IOSurfaceRef ioSurface, GLuint plane);

#ifdef __cplusplus
}
#endif
