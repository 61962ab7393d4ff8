// Horizontal alignment of lines of text. A 32-bit enumeration.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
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
  ZelHorizontalAlignment_Left,
  ZelHorizontalAlignment_Center,
  ZelHorizontalAlignment_Right
} ZelHorizontalAlignment;

// The type's module details (JSON text): title, description and keywords (none; no version).
extern const char ZelHorizontalAlignment_moduleDetails[];

ZelHorizontalAlignment ZelHorizontalAlignment_makeFromJson(struct json_object *js);
struct json_object *ZelHorizontalAlignment_getJson(ZelHorizontalAlignment value);
ZelHorizontalAlignment ZelHorizontalAlignment_makeFromString(const char *text);
char *ZelHorizontalAlignment_getString(ZelHorizontalAlignment value);
char *ZelHorizontalAlignment_getSummary(ZelHorizontalAlignment value);
void ZelHorizontalAlignment_retain(ZelHorizontalAlignment value);
void ZelHorizontalAlignment_release(ZelHorizontalAlignment value);
bool ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment a, ZelHorizontalAlignment b);
bool ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment a, ZelHorizontalAlignment b);

// A new list of left, center, right (type/list/ZelList_ZelHorizontalAlignment.h).
ZEL_LIST_TYPEDEF(ZelHorizontalAlignment)
ZelList_ZelHorizontalAlignment ZelHorizontalAlignment_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
