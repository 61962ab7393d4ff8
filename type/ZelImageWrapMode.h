// What a shader sampling an image sees outside the unit square. A plain enumeration with JSON forms
// and summaries.
#pragma once

#include <json-c/json.h>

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
  ZelImageWrapMode_None = 0,            // "none": transparent outside (GL_CLAMP_TO_BORDER)
  ZelImageWrapMode_ClampEdge = 1,       // "clamp": the edge pixels continue (GL_CLAMP_TO_EDGE)
  ZelImageWrapMode_Repeat = 2,          // "repeat": tiled (GL_REPEAT)
  ZelImageWrapMode_MirroredRepeat = 3,  // "mirror": tiled, every other tile mirrored (GL_MIRRORED_REPEAT)
} ZelImageWrapMode;

// The type's module details (JSON text): title, description, keywords and version.
extern const char ZelImageWrapMode_moduleDetails[];

// "none", "clamp", "repeat" and "mirror" give their values; anything else gives ZelImageWrapMode_None.
ZelImageWrapMode ZelImageWrapMode_makeFromJson(struct json_object *js);
// The names above; the empty string for a value above 3.
struct json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value);
ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text);
char *ZelImageWrapMode_getString(ZelImageWrapMode value);
// "None", "Clamp Edge", "Repeat" or "Mirror Repeat"; the empty string for a value above 3.
char *ZelImageWrapMode_getSummary(ZelImageWrapMode value);
void ZelImageWrapMode_retain(ZelImageWrapMode value);
void ZelImageWrapMode_release(ZelImageWrapMode value);

// A new list of the four modes in order (type/list/ZelList_ZelImageWrapMode.h).
ZEL_LIST_TYPEDEF(ZelImageWrapMode)
ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
