// Colors: red, green, blue and alpha as single-precision floats, nominally 0 to 1. Alpha is
// straight: the color channels do not include the alpha factor. The default color is opaque black.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelListFamily.h"
#include "ZelReal.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float r, g, b, a;
} ZelColor;

// The type's module details (JSON text): title, description and keywords (no version).
extern const char ZelColor_moduleDetails[];

ZelColor ZelColor_makeFromJson(struct json_object *js);
struct json_object *ZelColor_getJson(ZelColor value);
ZelColor ZelColor_makeFromString(const char *text);
char *ZelColor_getString(ZelColor value);
char *ZelColor_getSummary(ZelColor value);
char *ZelColor_getShortSummary(ZelColor value);
void ZelColor_retain(ZelColor value);
void ZelColor_release(ZelColor value);

// "#rrggbb" or "#rrggbbaa", lower-case, from the 8-bit channel values.
ZelText ZelColor_getHex(ZelColor value, bool includeAlpha);

// Hue as a fraction of a full turn (0 to 1), saturation, lightness and alpha.
ZelColor ZelColor_makeWithHSLA(ZelReal hue, ZelReal saturation, ZelReal lightness, ZelReal alpha);
void ZelColor_getHSLA(ZelColor color, ZelReal *hue, ZelReal *saturation, ZelReal *lightness, ZelReal *alpha);
ZelReal ZelColor_getLightness(ZelColor color);

// Measures: 0 luma (0.299, 0.587, 0.114), 1 perceptual (gamma 2.2 weighted 0.2126, 0.7152, 0.0722),
// 2 HSL lightness, 3 mean, 4 maximum, 5 minimum, 6 red, 7 green, 8 blue, of the premultiplied
// channels; any other measure gives alpha.
ZelReal ZelColor_brightness(ZelColor color, uint32_t measure);

bool ZelColor_areEqual(ZelColor a, ZelColor b);
bool ZelColor_areEqualWithinTolerance(ZelColor a, ZelColor b, float tolerance);
bool ZelColor_isLessThan(ZelColor a, ZelColor b);

// Premultiplication, for textures, meshes and uniforms, which hold colors premultiplied by alpha.
// (r·a, g·a, b·a, a).
ZelColor ZelColor_premultiply(ZelColor color);
// The inverse: (r/a, g/a, b/a, a); a color with alpha 0 (or NaN) gives (0, 0, 0, 0).
ZelColor ZelColor_unpremultiply(ZelColor color);

// Over lists of colors (type/list/ZelList_ZelColor.h).
ZEL_LIST_TYPEDEF(ZelColor)
// The alpha-weighted mean color with the mean alpha; (0, 0, 0, 0) when the alphas sum below 1e-5.
ZelColor ZelColor_average(ZelList_ZelColor colors);
// False for an empty list; otherwise whether every alpha is at least 1.
bool ZelColor_areAllOpaque(ZelList_ZelColor colors);
// A new list of the colors premultiplied, in order; null for null. The given list is unchanged.
ZelList_ZelColor ZelColor_premultiplyList(ZelList_ZelColor colors);

#ifdef __cplusplus
}
#endif
