// Blend modes: how an object's pixels combine with what is already drawn. A 32-bit enumeration;
// in the titles b and f are the two colors combined and "•" is multiplication.
#pragma once

#include <json-c/json.h>
#include <stdint.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : uint32_t
#endif
{
  ZelBlendMode_Normal,
  ZelBlendMode_Multiply,
  ZelBlendMode_DarkerComponents,
  ZelBlendMode_DarkerColor,
  ZelBlendMode_LinearBurn,
  ZelBlendMode_ColorBurn,
  ZelBlendMode_Screen,
  ZelBlendMode_LighterComponents,
  ZelBlendMode_LighterColor,
  ZelBlendMode_LinearDodge,
  ZelBlendMode_ColorDodge,
  ZelBlendMode_Overlay,
  ZelBlendMode_SoftLight,
  ZelBlendMode_HardLight,
  ZelBlendMode_VividLight,
  ZelBlendMode_LinearLight,
  ZelBlendMode_PinLight,
  ZelBlendMode_HardMix,
  ZelBlendMode_Difference,
  ZelBlendMode_Exclusion,
  ZelBlendMode_Subtract,
  ZelBlendMode_Divide,
  ZelBlendMode_Hue,
  ZelBlendMode_Saturation,
  ZelBlendMode_Color,
  ZelBlendMode_Luminosity,
  ZelBlendMode_Power
} ZelBlendMode;

// The type's module details (JSON text): title, description and keywords (no version).
extern const char ZelBlendMode_moduleDetails[];

ZelBlendMode ZelBlendMode_makeFromJson(struct json_object *js);
struct json_object *ZelBlendMode_getJson(ZelBlendMode value);
ZelBlendMode ZelBlendMode_makeFromString(const char *text);
char *ZelBlendMode_getString(ZelBlendMode value);
char *ZelBlendMode_getSummary(ZelBlendMode value);
void ZelBlendMode_retain(ZelBlendMode value);
void ZelBlendMode_release(ZelBlendMode value);

// A new list of every mode, in code order (type/list/ZelList_ZelBlendMode.h).
ZEL_LIST_TYPEDEF(ZelBlendMode)
ZelList_ZelBlendMode ZelBlendMode_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
