// The graphics library's OpenGL context (libZelGlContext).
//
// There is one context per process: an EGL context on Mesa's surfaceless platform, compatibility
// profile (GLSL 1.20 and GL 2.1 calls work as written). It has no window and no default framebuffer:
// every draw goes into a framebuffer object. It is made on first use.
//
// ZelGlContext_perform lends the context to one block at a time, from any thread: the block runs on
// the calling thread with the context current and `cgl_ctx` naming it, and the call returns when the
// block has finished, so callers read the block's results at once. Blocks from all threads are
// serialized, so GL objects made by one block (framebuffers, vertex arrays, textures) serve later
// ones. A block may call ZelGlContext_perform again: the inner block runs at once, inline. When the
// outermost block ends (also by an exception) the context is released from the thread, whatever
// context the thread had before is made current again, and a thread that ends never keeps the
// context from others.
//
// Reset state: each block finds blending enabled with the premultiplied-alpha blend
// (GL_ONE, GL_ONE_MINUS_SRC_ALPHA for colour and alpha, equations GL_FUNC_ADD), depth writes on,
// depth test off, back-face culling on (GL_BACK), GL_SAMPLE_ALPHA_TO_COVERAGE and
// GL_SAMPLE_ALPHA_TO_ONE off, and must leave them so. After each outermost block the library checks
// this state, restores whatever a block changed, and logs the first time each item was found changed.
// Bindings (framebuffer, program, vertex array, buffers, textures) are not part of it: blocks unbind
// what they bound, as the renderers do.
//
// If no context can be made (no EGL, no Mesa), the failure is logged once and blocks are not run. The
// same holds in a child process made by fork: the context belongs to the parent, and the child does
// no GL work (it may still map shared surfaces and signal them).
#pragma once

#include <stdbool.h>

#include "ZelCgl.h"

#ifdef __cplusplus
#include <type_traits>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZelGlContextBlock)(CGLContextObj cgl_ctx, void *context);

// Runs block(cgl_ctx, context) as described above. C callers use this; C++ callers can pass a
// lambda to ZelGlContext_perform below.
void ZelGlContext_performF(ZelGlContextBlock block, void *context);

// True for an OpenGL 3.2 (or later) core-profile context; the library's context is a
// compatibility context, so false. False for null.
bool ZelGlContext_isOpenGL32Core(CGLContextObj ctx);

// The largest sample count a multisample renderbuffer of the context may have (GL_MAX_SAMPLES);
// 0 for null.
int ZelGlContext_getMaximumSupportedMultisampling(CGLContextObj ctx);

// The name of the renderer with this ID (as CGLGetParameter(kCGLCPCurrentRendererID) gives it),
// e.g. "llvmpipe (LLVM 15.0.6, 256 bits)", or "Unknown renderer (0x…)". The text is owned by the
// library and lives as long as the process.
const char *ZelCglRenderer_getText(int rendererID);

// Logs every pending GL error of the current context, one message each, "OpenGL error %d: %s" with
// the code and its name (e.g. GL_INVALID_ENUM), attributed to file, line and function. Call it inside
// a block.
void _ZGL(CGLContextObj ctx, const char *file, unsigned int line, const char *function);

// For the graphics library's pools: runs `hook(cgl_ctx)` at the end of every outermost block, with
// the context still current, before the reset state is checked. Hooks cannot be removed.
typedef void (*ZelGlContextBlockEndHook)(CGLContextObj cgl_ctx);
void ZelGlContext_addBlockEndHook(ZelGlContextBlockEndHook hook);

#ifdef __cplusplus
}

// Lends the context to a C++ callable taking the CGLContextObj, typically
//     ZelGlContext_perform([&](CGLContextObj cgl_ctx) { ... });
template <typename Block>
inline void ZelGlContext_perform(Block &&block) {
  using Callable = std::remove_reference_t<Block>;
  ZelGlContext_performF([](CGLContextObj cgl_ctx, void *context) { (*static_cast<Callable *>(context))(cgl_ctx); },
                        const_cast<void *>(static_cast<const void *>(&block)));
}
#endif

// Logs pending GL errors at the place where it is written.
#define ZEL_GL_LOG_ERRORS(ctx) _ZGL((ctx), __FILE__, __LINE__, __func__)
