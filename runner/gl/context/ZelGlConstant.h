// Names of OpenGL constants, for messages, summaries and cache keys.
#pragma once

#include "ZelCgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// A newly allocated text naming the constant (the caller frees it with free), e.g. "GL_BGRA",
// "GL_RGBA16F_ARB", "GL_TEXTURE_RECTANGLE". Where several constants share a value the table keeps
// one name: 0 is "GL_ZERO", 1 "GL_ONE", 0x100 "GL_DEPTH_BUFFER_BIT", 0x4000 "GL_COLOR_BUFFER_BIT".
// A value the table doesn't know gives "(unknown 0x…)" with the value in hexadecimal.
char *ZelGl_stringForConstant(GLenum value);

#ifdef __cplusplus
}
#endif
