// A small string service in the manner of the platform's string objects: an immutable-or-mutable
// sequence of UTF-16 code units with locale-aware case mapping, comparison that can ignore case,
// character width and the difference between canonically equivalent forms, and sentence
// segmentation. Lengths, indices and ranges count UTF-16 code units and are 0-based.
//
// Every function accepts a null string where it says so; the others expect a string made here.
// Strings are owned by whoever made them and freed with ZelCfString_release.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelCfString *CFStringRef;
// The same object; the name marks functions that change the string in place.
typedef struct ZelCfString *CFMutableStringRef;
typedef long CFIndex;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

typedef enum {
  kCFCompareLessThan = -1,
  kCFCompareEqualTo = 0,
  kCFCompareGreaterThan = 1,
} CFComparisonResult;

// Comparison options; combine with |. With none of them, strings compare code unit by code unit.
typedef unsigned int CFStringCompareFlags;
enum {
  // Compare full case foldings ("Straße" equals "STRASSE").
  kCFCompareCaseInsensitive = 1u << 0,
  // Compare canonical decompositions: "é" as one character equals "e" followed by U+0301.
  kCFCompareNonliteral = 1u << 1,
  // Fold the fullwidth and halfwidth forms onto their ordinary forms: every character whose
  // decomposition is tagged wide or narrow in the Unicode Character Database (the fullwidth ASCII
  // and signs of U+FF01-U+FF60 and U+FFE0-U+FFE6, the halfwidth katakana, Hangul and forms of
  // U+FF61-U+FFDC and U+FFE8-U+FFEE, and the ideographic space U+3000) is replaced by that
  // decomposition. "Ａ" (U+FF21) equals "A"; halfwidth "ｶﾞ" equals "ガ" when combined with
  // kCFCompareNonliteral.
  kCFCompareWidthInsensitive = 1u << 2,
};

// Making and converting. The make functions return a new string or null.

// A string of the UTF-8 text; null for null or for bytes that are not well-formed UTF-8
// (overlong forms, encoded surrogates, values past U+10FFFF, stray or missing continuation bytes).
CFStringRef ZelCfString_makeWithUtf8(const char *utf8);
// Computes the UTF-16 length of a UTF-8 text without making a string. False (and 0) for null or
// for text that is not well-formed UTF-8.
bool ZelCfString_getUtf16LengthOfUtf8(const char *utf8, CFIndex *length);
// A string of `count` UTF-16 code units (null `characters` with a count of 0 gives "").
CFStringRef ZelCfString_makeWithCharacters(const uint16_t *characters, CFIndex count);
// A string of `count` code points given as 32-bit values; values that are not Unicode scalar
// values (surrogates, values past U+10FFFF) become "?". Null `values` with a non-zero count gives null.
CFStringRef ZelCfString_makeWithUtf32(const uint32_t *values, CFIndex count);
// A string of the NUL-terminated Mac OS Roman text; null for null. Every byte has a character,
// so conversion does not fail otherwise.
CFStringRef ZelCfString_makeWithMacRoman(const char *bytes);
CFStringRef ZelCfString_makeCopy(CFStringRef string);
// The code units in `range`, which is cut to the string.
CFStringRef ZelCfString_makeSubstring(CFStringRef string, CFRange range);
void ZelCfString_release(CFStringRef string);

CFIndex ZelCfString_getLength(CFStringRef string);
// The code units; valid until the string changes or is released.
const uint16_t *ZelCfString_getCharacters(CFStringRef string);
// The range of the code point that covers `index`: two units for a surrogate pair, else one.
// An index outside the string gives a range of length 0 at that index.
CFRange ZelCfString_getRangeOfCharacterAtIndex(CFStringRef string, CFIndex index);

// The UTF-8 form as a newly allocated C text (the caller frees it); null for a null string.
// A surrogate code unit without its partner (left by cutting a pair) becomes U+FFFD.
char *ZelCfString_copyUtf8(CFStringRef string);
// The code points as a newly allocated array of 32-bit values in the machine's byte order, and their
// number; a lone surrogate becomes "?". Null (and 0) for a null or empty string.
uint32_t *ZelCfString_copyUtf32(CFStringRef string, CFIndex *count);

// Comparing. The order is that of the UTF-16 code units of the two strings after the foldings
// that `flags` asks for (not a locale's collation).
CFComparisonResult ZelCfString_compare(CFStringRef a, CFStringRef b, CFStringCompareFlags flags);
// Compares the part of `a` in `rangeOfA` (cut to the string) with the whole of `b`.
CFComparisonResult ZelCfString_compareRange(CFStringRef a, CFRange rangeOfA, CFStringRef b, CFStringCompareFlags flags);

// Changing in place.
void ZelCfString_append(CFMutableStringRef string, CFStringRef appended);
// Replaces the code units in `range` (cut to the string) with `replacement` (null: removes them).
void ZelCfString_replace(CFMutableStringRef string, CFRange range, CFStringRef replacement);
// Replaces every occurrence of `target`, from the start and without overlaps, with `replacement`
// (null: removes them); returns the number replaced. An empty target replaces nothing. With
// kCFCompareNonliteral, occurrences are searched in the canonical decompositions and must cover
// whole characters with their combining marks: "e" is not found in "é", however it is written, and
// "é" is found in both of its forms. The other flags fold as for comparison.
CFIndex ZelCfString_findAndReplace(CFMutableStringRef string, CFStringRef target, CFStringRef replacement,
                                   CFStringCompareFlags flags);

// Case mapping with the rules of a locale (an identifier such as "tr_TR" or "en_US_POSIX"; null or ""
// means the root rules): full mappings ("ß" upper-cases to "SS"), the Greek final sigma, and the
// Turkish, Azeri and Lithuanian dotted and dotless i.
void ZelCfString_lowercase(CFMutableStringRef string, const char *localeIdentifier);
void ZelCfString_uppercase(CFMutableStringRef string, const char *localeIdentifier);
// Title-cases the first cased letter of every word (word boundaries as the locale sees them) and
// lower-cases the rest of the word.
void ZelCfString_capitalize(CFMutableStringRef string, const char *localeIdentifier);
// Upper-cases as ZelCfString_uppercase does and tells where each unit of the result came from:
// `*sourceIndices` receives a newly allocated array (the caller frees it) of length + 1 entries, the
// index before the change of the character that gives the unit at each index after it ("ß" becoming
// "SS" gives both units its index); the last entry is the old length.
void ZelCfString_uppercaseMappingIndices(CFMutableStringRef string, const char *localeIdentifier,
                                         CFIndex **sourceIndices);

// Calls `block` with the range of each sentence in order, as the locale's sentence rules split the
// string, while the block returns true. Spaces after a sentence's end belong to that sentence.
typedef bool (*ZelCfStringRangeBlock)(CFRange range, void *context);
void ZelCfString_enumerateSentences(CFStringRef string, const char *localeIdentifier, ZelCfStringRangeBlock block,
                                    void *context);

#ifdef __cplusplus
}
#endif
