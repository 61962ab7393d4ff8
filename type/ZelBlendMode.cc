/*
 * Converts blend modes between their numeric code, JSON key and display title through one table
 * indexed by the code. Writing looks the code up directly, while reading searches the keys in
 * order and then the aliases. Unknown input reads as Normal; a code outside the table writes an
 * empty text, which in turn reads back as Normal. The string functions go through the JSON ones.
 */
#include "ZelBlendMode.h"

#include <string.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelBlendMode.h"

extern "C" const char ZelBlendMode_moduleDetails[] =
    "{\"title\":\"Blend Mode\",\"description\":\"Blend Mode Enum.\",\"keywords\":[\"blend, mix\"]}";

namespace {

// An entry's position in the table is its enumeration value: "multiply" at index 1 is
// ZelBlendMode_Multiply. A mode added, removed or moved in one has to change in the other too.
struct Mode {
  const char *key;
  const char *title;
};

// By code.
constexpr Mode modes[] = {
    {"normal", "Normal — Alpha"},
    {"multiply", "Multiply — b•f"},
    {"darker-components", "Darker Components — min(b,f)"},
    {"darker-color", "Darker Color — min(b,f)"},
    {"linear-burn", "Linear Burn — b+f-1"},
    {"color-burn", "Color Burn — 1-(1-b)/f"},
    {"screen", "Screen — 1-(1-b)•(1-f)"},
    {"lighter-components", "Lighter Components — max(b,f)"},
    {"lighter-color", "Lighter Color — max(b,f)"},
    {"linear-dodge", "Linear Dodge (Add) — b+f"},
    {"color-dodge", "Color Dodge — b/(1-f)"},
    {"overlay", "Overlay"},
    {"soft-light", "Soft Light"},
    {"hard-light", "Hard Light"},
    {"vivid-light", "Vivid Light"},
    {"linear-light", "Linear Light"},
    {"pin-light", "Pin Light"},
    {"hard-mix", "Hard Mix"},
    {"difference", "Difference — abs(b-f)"},
    {"exclusion", "Exclusion — b+f-2•b•f"},
    {"subtract", "Subtract — b-f"},
    {"divide", "Divide — b/f"},
    {"hue", "Hue"},
    {"saturation", "Saturation"},
    {"color", "Color"},
    {"luminosity", "Luminosity"},
    {"power", "Power — b^f"},
};
// Bounds each table lookup. The enumeration is unsigned, so the single test value < modeCount
// covers the whole range.
constexpr uint32_t modeCount = sizeof modes / sizeof modes[0];

// Keys read as well as written ones.
struct Alias {
  const char *key;
  ZelBlendMode mode;
};
// Accepted on reading and never written: "darker-component" comes back from ZelBlendMode_getJson
// as "darker-components".
constexpr Alias aliases[] = {{"darker-component", ZelBlendMode_DarkerComponents},
                             {"lighter-component", ZelBlendMode_LighterComponents}};

}  // namespace

extern "C" {

ZelBlendMode ZelBlendMode_makeFromJson(struct json_object *js) {
  // A null or non-string value becomes an empty key, which matches no entry and falls through to
  // Normal.
  const char *key = json_object_get_type(js) == json_type_string ? json_object_get_string(js) : "";
  for (uint32_t code = 0; code < modeCount; ++code)
    if (strcmp(key, modes[code].key) == 0) return static_cast<ZelBlendMode>(code);
  for (const Alias &alias : aliases)
    if (strcmp(key, alias.key) == 0) return alias.mode;
  return ZelBlendMode_Normal;
}

struct json_object *ZelBlendMode_getJson(ZelBlendMode value) {
  return json_object_new_string(value < modeCount ? modes[value].key : "");
}

ZelBlendMode ZelBlendMode_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelBlendMode_makeFromJson);
}

char *ZelBlendMode_getString(ZelBlendMode value) { return ZelJson_takeCompactString(ZelBlendMode_getJson(value)); }

// The title is duplicated because the caller owns and frees the result; the table's text must not
// be handed out.
char *ZelBlendMode_getSummary(ZelBlendMode value) { return strdup(value < modeCount ? modes[value].title : ""); }

// A mode is a plain number, so there is nothing to count.
void ZelBlendMode_retain(ZelBlendMode) {}

void ZelBlendMode_release(ZelBlendMode) {}

ZelList_ZelBlendMode ZelBlendMode_getAllowedValues(void) {
  ZelList_ZelBlendMode list = ZelListCreate_ZelBlendMode();
  for (uint32_t code = 0; code < modeCount; ++code) ZelListAppendValue_ZelBlendMode(list, static_cast<ZelBlendMode>(code));
  return list;
}

}  // extern "C"
