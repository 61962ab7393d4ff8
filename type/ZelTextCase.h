// How ZelText_changeCase changes a text: a plain enumeration with JSON forms and summaries.
#pragma once

#include "ZelListFamily.h"

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  ZelTextCase_LowercaseAll = 0,                  // "lower": lower-cases everything
  ZelTextCase_UppercaseAll = 1,                  // "upper": upper-cases everything
  ZelTextCase_UppercaseFirstLetterWord = 2,      // "word": capitalises each word
  ZelTextCase_UppercaseFirstLetterSentence = 3,  // "sentence": lower-cases, then capitalises each sentence
} ZelTextCase;

// "lower", "upper" and "word" give their values; anything else (another string, or not a string)
// gives ZelTextCase_UppercaseFirstLetterSentence.
ZelTextCase ZelTextCase_makeFromJson(struct json_object *js);
struct json_object *ZelTextCase_getJson(ZelTextCase value);
ZelTextCase ZelTextCase_makeFromString(const char *text);
char *ZelTextCase_getString(ZelTextCase value);
char *ZelTextCase_getSummary(ZelTextCase value);
void ZelTextCase_retain(ZelTextCase value);
void ZelTextCase_release(ZelTextCase value);

// A new list of the four cases in order (type/list/ZelList_ZelTextCase.h).
ZEL_LIST_TYPEDEF(ZelTextCase)
ZelList_ZelTextCase ZelTextCase_getAllowedValues(void);

#ifdef __cplusplus
}
#endif
