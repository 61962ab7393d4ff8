// The system's string type: an immutable, reference-counted UTF-8 text. Null differs from "".
// Lengths and positions count UTF-16 code units and are 1-based.
//
// Texts made here are registered with the heap at a count of 0 (dispose of a text needed only for a
// moment with ZelRetain followed by ZelRelease). Summaries, ZelText_format results, the arrays of
// ZelText_split and ZelText_getUtf32Values are plain heap memory that the caller frees.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ZelCfString.h"
#include "ZelListFamily.h"
#include "ZelTextCase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *ZelText;

// Where ZelText_truncateWithEllipsis puts the ellipsis. Any other value keeps the last characters
// and puts the ellipsis after them.
enum {
  ZelTextEllipsisAtStart = 0,  // "…" then the last characters
  ZelTextEllipsisAtEnd = 1,    // the first characters then "…"
};

// How ZelText_compare matches a text against a pattern.
enum {
  ZelTextComparison_Equals = 0,
  ZelTextComparison_Contains = 1,
  ZelTextComparison_BeginsWith = 2,
  ZelTextComparison_EndsWith = 3,
  ZelTextComparison_MatchesWildcard = 4,  // fnmatch patterns: *, ?, [...]
  ZelTextComparison_MatchesRegEx = 5,     // POSIX extended regular expressions
};

typedef struct {
  int type;  // one of ZelTextComparison_*; any other value never matches
  bool isCaseSensitive;
} ZelTextComparison;

// Construction.
ZelText ZelText_make(const char *text);
ZelText ZelText_makeWithMaxLength(const void *bytes, size_t maxLength);
ZelText ZelText_makeFromCFString(CFStringRef string);
ZelText ZelText_makeFromData(const void *bytes, size_t byteCount);
ZelText ZelText_makeFromUtf32(const uint32_t *values, size_t count);
ZelText ZelText_makeFromMacRoman(const char *text);
uint32_t *ZelText_getUtf32Values(ZelText text, size_t *count);
char *ZelText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// JSON, text form and summary.
ZelText ZelText_makeFromJson(struct json_object *js);
struct json_object *ZelText_getJson(ZelText value);
ZelText ZelText_makeFromString(const char *text);
char *ZelText_getString(ZelText value);
char *ZelText_getSummary(ZelText value);
void ZelText_retain(ZelText value);
void ZelText_release(ZelText value);

// Measuring and testing.
size_t ZelText_length(ZelText text);
size_t ZelText_byteCount(ZelText text);
bool ZelText_isEmpty(ZelText text);
bool ZelText_isPopulated(ZelText text);

// Pieces.
ZelText ZelText_substring(ZelText text, int64_t startIndex, int64_t length);
ZelText ZelText_truncateWithEllipsis(ZelText text, size_t maxLength, int where);
ZelText ZelText_append(const ZelText *texts, size_t count);
ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *partCount);
ZelText ZelText_insert(ZelText text, int64_t position, ZelText newText);
ZelText ZelText_removeAt(ZelText text, int64_t startIndex, int64_t count);
ZelText ZelText_trim(ZelText text);

// Finding and replacing.
size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startIndex);
size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern);
ZelText ZelText_replace(ZelText text, ZelText stringToFind, ZelText replacement);

// Comparing.
bool ZelText_areEqual(ZelText a, ZelText b);
bool ZelText_isLessThan(ZelText a, ZelText b);
bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b);
bool ZelText_isLessThanNumeric(ZelText a, ZelText b);
bool ZelText_compare(ZelText text, ZelText pattern, ZelTextComparison comparison);

// Changing case.
ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase);

// Over lists (type/list/ZelList_ZelText.h, ZelList_ZelInteger.h).
ZEL_LIST_TYPEDEF(ZelText)
ZEL_LIST_TYPEDEF(ZelInteger)
// The items joined by `separator` (null: none). With `includeEmptyParts`, every item with the
// separator between neighbours (a null item adds nothing but keeps its separators); without, only the
// non-empty items. Null for an empty list.
ZelText ZelText_appendWithSeparator(ZelList_ZelText texts, ZelText separator, bool includeEmptyParts);
// A new list of every position (1-based, overlapping matches included) where `pattern` occurs, in
// increasing order; null for a null or empty text or pattern, or a pattern longer than the text.
ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern);

#ifdef __cplusplus
}
#endif
