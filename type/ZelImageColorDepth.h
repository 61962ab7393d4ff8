// An image's color bit depth: 8, 16 or 32 bits per channel. A plain enumeration with JSON forms and
// summaries, and the texture internal format that a pixel format takes at each depth.
#pragma once

#include <json-c/json.h>

#include "ZelCgl.h"
#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every int is a value of the type (values out of range are answered as noted below).
typedef enum
#ifdef __cplusplus
    : int
#endif
{
  ZelImageColorDepth_8 = 0,   // "8bpc": unsigned bytes
  ZelImageColorDepth_16 = 1,  // "16bpc": half floats (GL_HALF_FLOAT)
  ZelImageColorDepth_32 = 2,  // "32bpc": floats (GL_FLOAT)
} ZelImageColorDepth;

// The type's module details (JSON text): title, description, keywords and version.
extern const char ZelImageColorDepth_moduleDetails[];

// The internal format of a texture holding pixels of `baseFormat` (GL_RGB, GL_BGR, GL_YCBCR_422_APPLE,
// GL_RGBA, GL_BGRA, GL_LUMINANCE, GL_LUMINANCE_ALPHA) at `colorDepth`, e.g. GL_RGBA16F_ARB for GL_BGRA
// at 16 bits. Another base format logs "Error: Unknown baseFormat %x (%s)" and gives GL_RGB; a depth
// other than 16 or 32 bits counts as 8.
GLuint ZelImageColorDepth_getGlInternalFormat(GLuint baseFormat, ZelImageColorDepth colorDepth);

// "16bpc" and "32bpc" give their values; anything else (another string, or not a string) gives 8 bits.
ZelImageColorDepth ZelImageColorDepth_makeFromJson(struct json_object *js);
// "8bpc", "16bpc" or "32bpc"; the empty string for a value out of range.
struct json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value);
ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text);
char *ZelImageColorDepth_getString(ZelImageColorDepth value);
// "%d bits per channel" with 8, 16 or 32 (0 for a value out of range).
char *ZelImageColorDepth_getSummary(ZelImageColorDepth value);
void ZelImageColorDepth_retain(ZelImageColorDepth value);
void ZelImageColorDepth_release(ZelImageColorDepth value);

// A new list of the three depths in order (type/list/ZelList_ZelImageColorDepth.h).
ZEL_LIST_TYPEDEF(ZelImageColorDepth)
ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
