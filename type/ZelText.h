// The system's string type: an immutable, reference-counted UTF-8 text. Null differs from "".
// Lengths and positions count UTF-16 code units and are 1-based.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *ZelText;

ZelText ZelText_make(const char *text);
ZelText ZelText_makeWithMaxLength(const void *bytes, size_t maxLength);
char *ZelText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

ZelText ZelText_makeFromJson(struct json_object *js);
struct json_object *ZelText_getJson(ZelText value);
ZelText ZelText_makeFromString(const char *text);
char *ZelText_getString(ZelText value);
void ZelText_retain(ZelText value);
void ZelText_release(ZelText value);

#ifdef __cplusplus
}
#endif
