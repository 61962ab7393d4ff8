// Fonts: how text is set. A font is passed and stored by value and holds one reference-counted
// text, its name; ZelFont_retain and ZelFont_release retain and release that name, so whoever
// stores a font retains it and releases it when replacing or dropping it.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelBoolean.h"
#include "ZelColor.h"
#include "ZelHorizontalAlignment.h"
#include "ZelReal.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  ZelText fontName;                  // null for none
  ZelReal pointSize;
  ZelBoolean underline;
  ZelColor color;
  ZelHorizontalAlignment alignment;
  ZelReal characterSpacing;          // factor on the normal spacing between characters (1 = normal)
  ZelReal lineSpacing;               // factor on the normal spacing between lines (1 = normal)
} ZelFont;

// The type's module details (JSON text): title, description and keywords (no version).
extern const char ZelFont_moduleDetails[];

// Stores the fields unchanged; takes no reference.
ZelFont ZelFont_make(ZelText fontName, ZelReal pointSize, ZelBoolean underline, ZelColor color,
                     ZelHorizontalAlignment alignment, ZelReal characterSpacing, ZelReal lineSpacing);
// No name, 18 points, not underlined, white, centered, normal spacings.
ZelFont ZelFont_makeDefault(void);
ZelFont ZelFont_makeFromJson(struct json_object *js);
struct json_object *ZelFont_getJson(ZelFont value);
ZelFont ZelFont_makeFromString(const char *text);
char *ZelFont_getString(ZelFont value);
char *ZelFont_getSummary(ZelFont value);
bool ZelFont_areEqual(ZelFont a, ZelFont b);
bool ZelFont_isLessThan(ZelFont a, ZelFont b);
void ZelFont_retain(ZelFont value);
void ZelFont_release(ZelFont value);

#ifdef __cplusplus
}
#endif
