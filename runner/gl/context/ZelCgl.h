// The OpenGL headers as the product sees them, and the few context calls it makes besides GL itself.
//
// GL entry points are linked directly (GL_GLEXT_PROTOTYPES): the dispatch library sends every gl*
// call to the context that is current on the calling thread, which inside a ZelGlContext_perform
// block is the graphics library's one context.
//
// CGLContextObj is an opaque handle on that context. The calls below act only on it and only on a
// thread that holds it (inside a block). CGLTexImageIOSurface2D, which binds a shared surface to a
// texture, lives with the surface pool in ZelIoSurfacePool.h.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

// Constants of the platform the product was first written for, given our own meaning on Mesa.
//
// GL_UNPACK_CLIENT_STORAGE_APPLE: a request that glTexImage2D keep using the caller's memory. Mesa
// always copies, and rejects this pixel-store parameter with GL_INVALID_ENUM, so do not pass it to
// glPixelStorei: leave it out, and the upload is the plain copy that is the closest Mesa behaviour.
#ifndef GL_UNPACK_CLIENT_STORAGE_APPLE
#define GL_UNPACK_CLIENT_STORAGE_APPLE 0x85B2
#endif
// GL_YCBCR_422_APPLE: a pixel format of 2 bytes per pixel, luma and alternating chroma, uploaded with
// type GL_UNSIGNED_SHORT_8_8_APPLE. Mesa does not accept it as a format; the texture helpers report
// its channel count (2) and type so that buffers of it can be sized and converted.
#ifndef GL_YCBCR_422_APPLE
#define GL_YCBCR_422_APPLE 0x85B9
#endif
#ifndef GL_UNSIGNED_SHORT_8_8_APPLE
#define GL_UNSIGNED_SHORT_8_8_APPLE 0x85BA
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZelCglContext *CGLContextObj;

typedef enum CGLError {
  kCGLNoError = 0,
  kCGLBadEnumeration = 1,  // an unknown parameter
  kCGLBadContext = 2,      // no context, or not the one this thread holds
  kCGLBadValue = 3,        // an argument out of range
  kCGLBadMatch = 4,        // arguments that do not fit together (e.g. a texture larger than its surface)
  kCGLBadState = 5,        // the call is not allowed now (e.g. outside a block)
} CGLError;

typedef enum CGLContextParameter {
  kCGLCPCurrentRendererID = 1,  // the renderer ID of the context (see ZelCglRenderer_getText)
} CGLContextParameter;

// Reads a parameter of the context into *params.
CGLError CGLGetParameter(CGLContextObj ctx, CGLContextParameter pname, GLint *params);

// Makes `ctx` current on the calling thread. Inside a block that holds `ctx` it already is, and this
// succeeds at once; the context cannot be made current outside a block (kCGLBadState), since it is
// lent to one block at a time, nor can a block detach it (null gives kCGLBadState there).
CGLError CGLSetCurrentContext(CGLContextObj ctx);

// The context the calling thread holds, or null outside a block.
CGLContextObj CGLGetCurrentContext(void);

// A readable description of an error code (a static string).
const char *CGLErrorString(CGLError error);

#ifdef __cplusplus
}
#endif
