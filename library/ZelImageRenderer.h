// The image renderer: makes a new image by running a shader over every pixel of a texture. It draws
// one full-frame quad with the shader into a texture from the graphics library's pool, into a texture
// the caller gives, or into a shared surface whose ID is handed to another process.
//
// One framebuffer, one vertex array and one 128-byte quad buffer serve every render in the process.
// They are made by the first render and deleted by ZelImageRenderer_cleanup at composition end; a
// render after that makes them again.
//
// What the quad gives the shader: the attribute "position" = (x, y, 0, 1) at the corners (±1, ±1),
// "textureCoordinate" = (s, t, 0, 0) from (0, 0) at the bottom left to (1, 1) at the top right;
// the uniforms "projectionMatrix", "cameraMatrixInverse" and "modelviewMatrix" = the identity,
// "useFisheyeProjection" = 0, and, where the program declares them, "aspectRatio" = width / height
// and "viewportSize" = (width, height). Row 0 of the output (the first row glGetTexImage gives) is at
// t = 0.
//
// Output format: an opaque shader (ZelShader_isOpaque) draws into a texture without alpha (base
// GL_BGR), any other into one with alpha (base GL_BGRA), at the requested color depth
// (ZelImageColorDepth_getGlInternalFormat: GL_RGB or GL_RGBA, their 16- or 32-bit float forms).
// Outputs with alpha are cleared to transparent black first, so what the shader discards stays
// transparent; opaque outputs are not cleared.
//
// Threads: any thread. All GL work runs in ZelGlContext_perform blocks (inline when the caller holds
// the context already); the framebuffer bindings and the viewport are left as the caller had them.
#pragma once

#include <stdbool.h>

#include "ZelCgl.h"
#include "ZelImage.h"
#include "ZelImageColorDepth.h"
#include "ZelShader.h"

#ifdef __cplusplus
extern "C" {
#endif

// The library's module details (JSON text).
extern const char ZelImageRenderer_moduleDetails[];

// There is no per-renderer state; a renderer handle is always null.
typedef void *ZelImageRenderer;

// Null.
ZelImageRenderer ZelImageRenderer_make(void);

// A new image (reference count 0) of width × height drawn with `shader`, or null (a zero size, no
// texture, a shader that can't be compiled or activated). The image takes the scale factor of the
// shader's first image uniform (ZelShader_getFirstImage), else 1.
ZelImage ZelImageRenderer_render(ZelShader shader, unsigned int width, unsigned int height,
                                 ZelImageColorDepth colorDepth);

// The same as ZelImageRenderer_render; `renderer` is ignored.
ZelImage ZelImageRenderer_draw(ZelImageRenderer renderer, ZelShader shader, unsigned int width, unsigned int height,
                               ZelImageColorDepth colorDepth);

// Draws `shader` over a width × height output and answers what it drew into, or 0 on failure:
//   - outputToIOSurface: a new shared surface from the surface pool, drawn through its
//     GL_TEXTURE_RECTANGLE texture and then copied into the surface and marked as handed on
//     (ZelIoSurfacePool_disuse(surface, true)); the result is the surface's ID. The receiver signals
//     it (ZelIoSurfacePool_signal) when done.
//   - else outputToSpecificTexture non-zero: that texture (GL_TEXTURE_RECTANGLE with
//     outputToGlTextureRectangle, else GL_TEXTURE_2D), already allocated at width × height; the result
//     is its name and it stays the caller's.
//   - else a new pool texture (GL_TEXTURE_RECTANGLE with outputToGlTextureRectangle, else
//     GL_TEXTURE_2D); the result is its name, with no reference taken: wrap it in an image
//     (ZelImage_make) or give it back (ZelGlTexturePool_disuse).
// *outputInternalFormat, when given, receives the internal format chosen (see above).
// Widths and heights above 65535 (more than the pools can count) give 0. Failures give back what was
// taken; a failed attribute lookup logs "Error: Failed to get attribute locations." when debugging
// is enabled, a failed activation "Shader activation failed.".
unsigned int ZelImageRenderer_draw_internal(ZelShader shader, unsigned int width, unsigned int height,
                                            ZelImageColorDepth colorDepth, bool outputToIOSurface,
                                            bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                                            GLuint *outputInternalFormat);

// The clean-up at composition end: deletes the framebuffer and the vertex array and gives the quad
// buffer back to the pool. The first render registers it with the runtime's composition-end
// callbacks (ZelAddCompositionFiniCallback) when the process has them; the application module may
// register it too. Safe to call any number of times, and before any render.
void ZelImageRenderer_cleanup(void);

#ifdef __cplusplus
}
#endif
