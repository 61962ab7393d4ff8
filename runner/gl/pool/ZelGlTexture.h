// Facts about GL pixel formats and the context's texture memory (libZelGlPool).
//
// The helpers accept both pixel transfer formats (GL_BGRA, GL_LUMINANCE, GL_YCBCR_422_APPLE, …) and
// internal formats (GL_RGBA8, GL_RGBA16F_ARB, GL_LUMINANCE8_ALPHA8, GL_DEPTH_COMPONENT, …) where that
// makes sense; an unknown value is logged ("Error: Unknown format %s") and answered as noted.
#pragma once

#include <stdbool.h>

#include "ZelGlContext.h"

#ifdef __cplusplus
extern "C" {
#endif

// The GL type of an 8-bit-per-channel buffer in `format`: GL_UNSIGNED_BYTE for colour formats,
// GL_UNSIGNED_SHORT for GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT_8_8_APPLE for GL_YCBCR_422_APPLE.
// Unknown formats: GL_UNSIGNED_BYTE.
GLuint ZelGlTexture_getType(GLuint format);

// Channels per pixel: 1 (luminance, red, alpha, depth), 2 (luminance+alpha, red+green, and
// GL_YCBCR_422_APPLE, whose pixels take 2 bytes), 3 (RGB, BGR) or 4 (RGBA, BGRA). Unknown: 0.
unsigned int ZelGlTexture_getChannelCount(GLuint format);

// Whether the format keeps an alpha channel (RGBA, BGRA, luminance+alpha, alpha, DXT3/DXT5 …).
bool ZelGlTexture_formatHasAlphaChannel(GLuint format);

// Bytes per pixel of a texture of `internalFormat` as the GPU stores it (8-bit RGB takes 4, as on
// every current GPU; half-float RGBA 8; float RGBA 16; compressed formats 1). `format` decides for an
// unknown internal format: its channel count, at one byte each.
unsigned int ZelGlTexture_getBytesPerPixel(GLuint internalFormat, GLuint format);

// How many bytes of textures the context can hold, 0 if unknown. The dedicated video memory where
// the driver tells it (GL_NVX_gpu_memory_info, GL_ATI_meminfo); for a software rasteriser, whose
// textures live in main memory, the machine's physical memory. Read once per process.
unsigned long ZelGlTexture_getMaximumTextureBytes(CGLContextObj cgl_ctx);

// For tests and tools: makes ZelGlTexture_getMaximumTextureBytes answer `bytes` (for any non-null
// context) instead of what the context holds; 0 goes back to the measured value.
void ZelGlTexture_setMaximumTextureBytes(unsigned long bytes);

#ifdef __cplusplus
}
#endif
