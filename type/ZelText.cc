#include "ZelText.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelHeap.h"
#include "ZelJsonUtil.h"

namespace {

ZelText registerText(char *text) {
  ZelRegister(text, free);
  return text;
}

}  // namespace

extern "C" {

ZelText ZelText_make(const char *text) { return registerText(strdup(text ? text : "")); }

ZelText ZelText_makeWithMaxLength(const void *bytes, size_t maxLength) {
  if (!bytes) return ZelText_make("");
  size_t length = strnlen(static_cast<const char *>(bytes), maxLength);
  char *text = static_cast<char *>(malloc(length + 1));
  memcpy(text, bytes, length);
  text[length] = 0;
  return registerText(text);
}

char *ZelText_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int needed = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return strdup("");
  }
  char *out = static_cast<char *>(malloc(static_cast<size_t>(needed) + 1));
  vsnprintf(out, static_cast<size_t>(needed) + 1, format, copy);
  va_end(copy);
  return out;
}

ZelText ZelText_makeFromJson(struct json_object *js) {
  if (json_object_get_type(js) != json_type_string) return nullptr;
  return ZelText_makeWithMaxLength(json_object_get_string(js), static_cast<size_t>(json_object_get_string_len(js)));
}

struct json_object *ZelText_getJson(ZelText value) { return value ? json_object_new_string(value) : nullptr; }

ZelText ZelText_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelText_makeFromJson); }

char *ZelText_getString(ZelText value) { return ZelJson_takeCompactString(ZelText_getJson(value)); }

void ZelText_retain(ZelText value) { ZelRetain(value); }

void ZelText_release(ZelText value) { ZelRelease(value); }

}  // extern "C"
