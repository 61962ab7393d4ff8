// Images made by drawing: a one-color image, a copy of an image (mirrored vertically, resized or given
// an alpha channel on request), and a copy into a rectangle texture. Each draws a ready-made shader
// once over the whole frame with the image renderer (ZelImageRenderer.h) into a new pool texture.
//
// All three give a new image with reference count 0 (the receiver retains it) or null, and never
// change the source.
//
// What they give:
//   - ZelImage_makeColorImage: GL_TEXTURE_2D; GL_RGB for an opaque color, else GL_RGBA; scale factor 1.
//   - ZelImage_makeCopy: GL_TEXTURE_2D whatever the source's target; at the source's color depth,
//     GL_RGB (or GL_RGB16F_ARB, GL_RGB32F_ARB) when the source has no alpha channel and alpha is not
//     forced, else GL_RGBA (GL_RGBA16F_ARB, GL_RGBA32F_ARB); the source's scale factor.
//   - ZelImage_makeGlTextureRectangleCopy: GL_TEXTURE_RECTANGLE; drawn as ZelImage_makeCopy without
//     forced alpha, and it records that internal format; scale factor 1.
// So a copy of an 8-bit luminance image is GL_RGB with three equal channels, and a forced-alpha copy
// of an opaque image is GL_RGBA with alpha 1 everywhere. Outputs with alpha start as transparent black:
// pixels whose alpha is too small to see are not drawn and stay transparent.
//
// Threads: any thread (the GL work runs in ZelGlContext_perform blocks).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelColor.h"
#include "ZelImage.h"

#ifdef __cplusplus
extern "C" {
#endif

// An image of width × height filled with `color` (straight alpha; the pixels are premultiplied), drawn
// at 8 bits per channel. Null for a zero width or height, without any GL work.
ZelImage ZelImage_makeColorImage(ZelColor color, uint32_t width, uint32_t height);

// A copy of `image` in a GL_TEXTURE_2D texture. With `flip`, row v of the copy is row 1 − v of the
// source. A forced width or height of 0 keeps the source's; another size stretches the source over
// it. `forceAlpha` gives the copy an alpha channel even when the source has none. Null for a null
// source, an unknown texture target ("Error: Unknown glTextureTarget %s" with its name) or a failed
// render.
ZelImage ZelImage_makeCopy(ZelImage image, bool flip, uint32_t forcedWidth, uint32_t forcedHeight, bool forceAlpha);

// A copy of `image` at its size in a GL_TEXTURE_RECTANGLE texture, scale factor 1. It records the
// internal format it was drawn in. Null for a null source or a failed render.
ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image);

#ifdef __cplusplus
}
#endif
