/*
 * Implements a mutable UTF-16 string with ICU doing the conversion, folding, case mapping and
 * sentence breaking. The make functions return a new heap object that the caller gives back to
 * ZelCfString_release, and the editing functions change such an object in place. Lengths, indices
 * and ranges count UTF-16 units, and the functions that take a range from the caller cut it to the
 * text with clampRange. Comparison and replacement share one notion of equality: text is brought
 * to a folded form chosen by the flags, then compared unit by unit.
 */
#include "ZelCfString.h"

#include <stdlib.h>
#include <string.h>
#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The units are not checked for well-formedness, so lone surrogates can occur, for example after a
// substring cuts through a pair. Code that decodes them has to allow for that.
struct ZelCfString {
  std::u16string chars;
};

namespace {

using icu::BreakIterator;
using icu::Locale;
using icu::Normalizer2;
using icu::UnicodeString;

CFStringRef makeString(std::u16string chars) { return new ZelCfString{std::move(chars)}; }

// The explicit length keeps embedded U+0000 characters, which a terminator-based copy would lose.
std::u16string toStd(const UnicodeString &s) { return std::u16string(s.getBuffer(), static_cast<size_t>(s.length())); }

UnicodeString toIcu(const std::u16string &s) { return UnicodeString(s.data(), static_cast<int32_t>(s.size())); }

// A null or empty identifier selects the root locale, whose case mappings are language-neutral.
Locale localeFor(const char *identifier) { return identifier && *identifier ? Locale(identifier) : Locale::getRoot(); }

// The range cut to [0, length].
void clampRange(CFRange range, size_t length, size_t *start, size_t *count) {
  // With length 5, {3, 10} becomes start 3, count 2; {-2, 4} becomes start 0, count 2, as the part
  // before the text is lost; {9, 2} becomes start 5, count 0. A length of zero or less gives an
  // empty range at the clamped location.
  CFIndex begin = std::clamp<CFIndex>(range.location, 0, static_cast<CFIndex>(length));
  CFIndex end = range.length > 0
                    ? std::clamp<CFIndex>(range.location + range.length, begin, static_cast<CFIndex>(length))
                    : begin;
  *start = static_cast<size_t>(begin);
  *count = static_cast<size_t>(end - begin);
}

const Normalizer2 &nfd() {
  // ICU owns the instance it returns, so it is kept for the life of the process and must not be
  // deleted.
  static const Normalizer2 *instance = [] {
    UErrorCode error = U_ZERO_ERROR;
    return Normalizer2::getNFDInstance(error);
  }();
  return *instance;
}

// Used for its raw mappings: the compatibility data includes the wide and narrow forms, which
// canonical decomposition leaves alone.
const Normalizer2 &nfkc() {
  static const Normalizer2 *instance = [] {
    UErrorCode error = U_ZERO_ERROR;
    return Normalizer2::getNFKCInstance(error);
  }();
  return *instance;
}

// ASCII text is unchanged by normalization and width folding, so callers use this test to bypass
// ICU and fold case with simple arithmetic.
bool isAscii(const char16_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

char16_t asciiFold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Replaces every character tagged wide or narrow by its compatibility decomposition.
UnicodeString foldWidth(const UnicodeString &s) {
  UnicodeString out;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    UnicodeString mapping;
    // Fullwidth U+FF21 becomes "A" and halfwidth U+FF76 becomes U+30AB. Other compatibility
    // characters, such as the ligature U+FB01, have a different type and stay as they are.
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkc().getRawDecomposition(c, mapping))
      out.append(mapping);
    else
      out.append(c);
    // A supplementary character takes two units; a lone surrogate counts as one, so the loop still
    // advances.
    i += U16_LENGTH(c);
  }
  return out;
}

// The form in which two texts compare under `flags`: the canonical decomposition, then the width
// folding, then the case folding, then the canonical decomposition again (the foldings can produce
// marks that need reordering).
std::u16string fold(const char16_t *p, size_t n, CFStringCompareFlags flags) {
  if (isAscii(p, n)) {
    std::u16string out(p, n);
    if (flags & kCFCompareCaseInsensitive)
      for (char16_t &c : out) c = asciiFold(c);
    return out;
  }
  UnicodeString s(p, static_cast<int32_t>(n));
  UErrorCode error = U_ZERO_ERROR;
  // Under the non-literal option, U+00E9 and "e" followed by U+0301 both become the two-character
  // form and compare equal. Without it they stay different.
  if (flags & kCFCompareNonliteral) s = nfd().normalize(s, error);
  bool refold = false;
  if (flags & kCFCompareWidthInsensitive) {
    s = foldWidth(s);
    refold = true;
  }
  if (flags & kCFCompareCaseInsensitive) {
    s.foldCase(U_FOLD_CASE_DEFAULT);
    refold = true;
  }
  if ((flags & kCFCompareNonliteral) && refold) s = nfd().normalize(s, error);
  // If normalization fails, the text is used unfolded, so the comparison falls back to the literal
  // characters.
  if (U_FAILURE(error)) return std::u16string(p, n);
  return toStd(s);
}

// Orders by unit value, with a prefix before the longer text. Since surrogates lie below U+E000, a
// supplementary character such as U+1F600 (first unit 0xD83D) sorts before U+FF21.
CFComparisonResult compareUnits(const char16_t *a, size_t na, const char16_t *b, size_t nb) {
  size_t n = std::min(na, nb);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? kCFCompareLessThan : kCFCompareGreaterThan;
  if (na == nb) return kCFCompareEqualTo;
  return na < nb ? kCFCompareLessThan : kCFCompareGreaterThan;
}

CFComparisonResult compareFolded(const char16_t *a, size_t na, const char16_t *b, size_t nb,
                                 CFStringCompareFlags flags) {
  // When both texts are ASCII the result is the same as through fold, but without allocating. If
  // just one is, both take the general path below so that they are compared in the same form.
  if (isAscii(a, na) && isAscii(b, nb)) {
    if (!(flags & kCFCompareCaseInsensitive)) return compareUnits(a, na, b, nb);
    size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
      char16_t ca = asciiFold(a[i]), cb = asciiFold(b[i]);
      if (ca != cb) return ca < cb ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (na == nb) return kCFCompareEqualTo;
    return na < nb ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  std::u16string fa = fold(a, na, flags), fb = fold(b, nb, flags);
  return compareUnits(fa.data(), fa.size(), fb.data(), fb.size());
}

// UTF-16 to UTF-8, lone surrogates becoming U+FFFD.
char *toUtf8(const char16_t *p, size_t n) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  // The first call has no buffer and only measures; a buffer overflow error is the expected
  // outcome and still delivers the length.
  u_strToUTF8WithSub(nullptr, 0, &length, p, static_cast<int32_t>(n), 0xFFFD, nullptr, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return nullptr;
  char *out = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
  if (!out) return nullptr;
  // ICU functions return at once when given a failed status, so the overflow from measuring must
  // be cleared before the real conversion.
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(out, length + 1, &length, p, static_cast<int32_t>(n), 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) {
    free(out);
    return nullptr;
  }
  out[length] = 0;
  return out;
}

}  // namespace

extern "C" {

// Measures by converting into no buffer, so an overflow error means success here. Null or
// ill-formed UTF-8 gives false and leaves the length at 0. U+00E9, two bytes, counts as 1 unit;
// U+1F600, four bytes, counts as 2.
bool ZelCfString_getUtf16LengthOfUtf8(const char *utf8, CFIndex *length) {
  *length = 0;
  if (!utf8) return false;
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, utf8, -1, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && error != U_STRING_NOT_TERMINATED_WARNING && U_FAILURE(error)) return false;
  *length = units;
  return true;
}

CFStringRef ZelCfString_makeWithUtf8(const char *utf8) {
  CFIndex length;
  if (!ZelCfString_getUtf16LengthOfUtf8(utf8, &length)) return nullptr;
  // The buffer has exactly the measured size. ICU then warns that it could not add a terminator,
  // which U_FAILURE does not treat as an error.
  std::u16string chars(static_cast<size_t>(length), u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t written = 0;
  u_strFromUTF8(chars.data(), static_cast<int32_t>(length), &written, utf8, -1, &error);
  if (U_FAILURE(error)) return nullptr;
  return makeString(std::move(chars));
}

CFStringRef ZelCfString_makeWithCharacters(const uint16_t *characters, CFIndex count) {
  // A null pointer yields an empty string here, not null, whatever the count.
  if (count <= 0 || !characters) return makeString({});
  return makeString(std::u16string(reinterpret_cast<const char16_t *>(characters), static_cast<size_t>(count)));
}

CFStringRef ZelCfString_makeWithUtf32(const uint32_t *values, CFIndex count) {
  // The count is tested before the pointer, so null with count 0 gives an empty string, while null
  // with a positive count gives null.
  if (count <= 0) return makeString({});
  if (!values) return nullptr;
  std::u16string chars;
  chars.reserve(static_cast<size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    uint32_t c = values[i];
    // Values that are not Unicode characters become '?', so each input value still yields a
    // character.
    if (c > 0x10FFFF || U_IS_SURROGATE(c)) {
      chars.push_back(u'?');
    } else if (c <= 0xFFFF) {
      chars.push_back(static_cast<char16_t>(c));
    } else {
      // Values above 0xFFFF need a surrogate pair: 0x1F600 is stored as 0xD83D 0xDE00.
      chars.push_back(static_cast<char16_t>(U16_LEAD(c)));
      chars.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return makeString(std::move(chars));
}

CFStringRef ZelCfString_makeWithMacRoman(const char *bytes) {
  if (!bytes) return nullptr;
  UErrorCode error = U_ZERO_ERROR;
  // The deleter closes the converter on each return path, including the early ones.
  std::unique_ptr<UConverter, void (*)(UConverter *)> converter(ucnv_open("macintosh", &error), ucnv_close);
  if (U_FAILURE(error)) return nullptr;
  // One byte is one character (never a surrogate pair) in this encoding.
  size_t n = strlen(bytes);
  std::u16string chars(n + 1, u'\0');
  int32_t written =
      ucnv_toUChars(converter.get(), chars.data(), static_cast<int32_t>(n + 1), bytes, static_cast<int32_t>(n), &error);
  if (U_FAILURE(error)) return nullptr;
  // Drops the extra unit that was reserved for ICU's terminator, which would otherwise count as
  // part of the text.
  chars.resize(static_cast<size_t>(written));
  return makeString(std::move(chars));
}

CFStringRef ZelCfString_makeCopy(CFStringRef string) { return string ? makeString(string->chars) : nullptr; }

// The cut is made at exact units, even inside a surrogate pair.
// ZelCfString_getRangeOfCharacterAtIndex gives the bounds of a whole character.
CFStringRef ZelCfString_makeSubstring(CFStringRef string, CFRange range) {
  if (!string) return nullptr;
  size_t start, count;
  clampRange(range, string->chars.size(), &start, &count);
  return makeString(string->chars.substr(start, count));
}

void ZelCfString_release(CFStringRef string) { delete string; }

CFIndex ZelCfString_getLength(CFStringRef string) { return string ? static_cast<CFIndex>(string->chars.size()) : 0; }

// The pointer leads into the string's own storage: it must not be freed, and changing or releasing
// the string can invalidate it.
const uint16_t *ZelCfString_getCharacters(CFStringRef string) {
  return string ? reinterpret_cast<const uint16_t *>(string->chars.data()) : nullptr;
}

CFRange ZelCfString_getRangeOfCharacterAtIndex(CFStringRef string, CFIndex index) {
  CFIndex length = ZelCfString_getLength(string);
  // A null string has length 0, so it leaves here before being dereferenced. An index outside the
  // text gives an empty range at that index.
  if (index < 0 || index >= length) return CFRange{index, 0};
  const std::u16string &s = string->chars;
  size_t i = static_cast<size_t>(index);
  // Either half of a pair gives the whole pair: with a lead at 3 and its trail at 4, both indices
  // give {3, 2}. A surrogate without its partner falls through to a range of length 1.
  if (U16_IS_LEAD(s[i]) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) return CFRange{index, 2};
  if (U16_IS_TRAIL(s[i]) && i > 0 && U16_IS_LEAD(s[i - 1])) return CFRange{index - 1, 2};
  return CFRange{index, 1};
}

char *ZelCfString_copyUtf8(CFStringRef string) {
  return string ? toUtf8(string->chars.data(), string->chars.size()) : nullptr;
}

// Returns an array the caller must free, with its length in count. An empty string gives null and
// 0, just as a null string does, so null alone does not signal a failure.
uint32_t *ZelCfString_copyUtf32(CFStringRef string, CFIndex *count) {
  *count = 0;
  if (!string || string->chars.empty()) return nullptr;
  const std::u16string &s = string->chars;
  std::vector<uint32_t> values;
  values.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char16_t c = s[i];
    if (U16_IS_LEAD(c) && i + 1 < s.size() && U16_IS_TRAIL(s[i + 1])) {
      values.push_back(static_cast<uint32_t>(U16_GET_SUPPLEMENTARY(c, s[i + 1])));
      i += 2;
    } else {
      // A lone surrogate becomes '?', matching what ZelCfString_makeWithUtf32 does with values it
      // cannot encode.
      values.push_back(U16_IS_SURROGATE(c) ? uint32_t{'?'} : uint32_t{c});
      ++i;
    }
  }
  uint32_t *out = static_cast<uint32_t *>(malloc(values.size() * sizeof(uint32_t)));
  if (!out) return nullptr;
  memcpy(out, values.data(), values.size() * sizeof(uint32_t));
  *count = static_cast<CFIndex>(values.size());
  return out;
}

// Both strings must be non-null, as they are dereferenced without a test.
CFComparisonResult ZelCfString_compare(CFStringRef a, CFStringRef b, CFStringCompareFlags flags) {
  return compareFolded(a->chars.data(), a->chars.size(), b->chars.data(), b->chars.size(), flags);
}

// The range applies to the first string alone; the second is compared in full. Folding sees just
// the cut-out units, so a combining mark beyond the range has no influence.
CFComparisonResult ZelCfString_compareRange(CFStringRef a, CFRange rangeOfA, CFStringRef b,
                                            CFStringCompareFlags flags) {
  size_t start, count;
  clampRange(rangeOfA, a->chars.size(), &start, &count);
  return compareFolded(a->chars.data() + start, count, b->chars.data(), b->chars.size(), flags);
}

void ZelCfString_append(CFMutableStringRef string, CFStringRef appended) {
  if (appended) string->chars += appended->chars;
}

// A null replacement deletes the range, and an empty range inserts: {2, 0} puts the replacement
// before unit 2.
void ZelCfString_replace(CFMutableStringRef string, CFRange range, CFStringRef replacement) {
  size_t start, count;
  clampRange(range, string->chars.size(), &start, &count);
  string->chars.replace(start, count, replacement ? replacement->chars : std::u16string());
}

// Matches are searched in the folded text but copied from the original, so text outside the
// matches keeps its case and form. Returns the number of replacements; a null replacement deletes
// the matches.
CFIndex ZelCfString_findAndReplace(CFMutableStringRef string, CFStringRef target, CFStringRef replacement,
                                   CFStringCompareFlags flags) {
  const std::u16string &source = string->chars;
  std::u16string wanted = fold(target->chars.data(), target->chars.size(), flags);
  // An empty target would match at each segment without moving forward, and the replacing loop
  // would not end.
  if (wanted.empty()) return 0;

  // Split the source into segments that a match must take whole: with the non-literal option, a
  // character with its combining marks (the stretches between boundaries of the canonical
  // decomposition); otherwise single code points. Fold each and remember where it starts.
  struct Segment {
    size_t sourceStart, sourceEnd, foldedStart;
  };
  std::vector<Segment> segments;
  std::u16string folded;
  bool whole = flags & kCFCompareNonliteral;
  for (size_t i = 0; i < source.size();) {
    size_t end = i;
    do {
      UChar32 c;
      U16_NEXT(source.data(), end, source.size(), c);
      if (end >= source.size()) break;
      UChar32 next;
      // The next character is read through a separate index, so that end moves past it only once
      // it is known to belong to this segment. In "e", U+0301, "x" the mark has no boundary before
      // it, so the first segment is units 0 to 2.
      size_t peek = end;
      U16_NEXT(source.data(), peek, source.size(), next);
      if (!whole || nfd().hasBoundaryBefore(next)) break;
    } while (true);
    segments.push_back({i, end, folded.size()});
    folded += fold(source.data() + i, end - i, flags);
    i = end;
  }
  // The segment that starts at each folded offset, or -1; the end of the text counts as a start.
  std::vector<long> startingAt(folded.size() + 1, -1);
  for (size_t k = 0; k < segments.size(); ++k) startingAt[segments[k].foldedStart] = static_cast<long>(k);
  startingAt[folded.size()] = static_cast<long>(segments.size());

  std::u16string result;
  CFIndex replaced = 0;
  for (size_t k = 0; k < segments.size();) {
    size_t at = segments[k].foldedStart;
    size_t end = at + wanted.size();
    // A match must also end where a segment starts. Ignoring case, U+00DF folds to "ss" as one
    // segment: the target "ss" replaces it, but "s" does not, because the offset between the two
    // letters is marked -1.
    if (end <= folded.size() && startingAt[end] >= 0 && folded.compare(at, wanted.size(), wanted) == 0) {
      if (replacement) result += replacement->chars;
      ++replaced;
      // Continues after the match, so matches do not overlap: replacing "aa" with "b" in "aaa"
      // gives "ba" and returns 1.
      k = static_cast<size_t>(startingAt[end]);
    } else {
      result.append(source, segments[k].sourceStart, segments[k].sourceEnd - segments[k].sourceStart);
      ++k;
    }
  }
  // The result is built separately because source refers to the string's own characters, which the
  // loop still reads.
  if (replaced) string->chars = std::move(result);
  return replaced;
}

void ZelCfString_lowercase(CFMutableStringRef string, const char *localeIdentifier) {
  UnicodeString s = toIcu(string->chars);
  // The locale matters: "I" becomes "i" in the root locale but dotless U+0131 under "tr_TR".
  s.toLower(localeFor(localeIdentifier));
  string->chars = toStd(s);
}

void ZelCfString_uppercase(CFMutableStringRef string, const char *localeIdentifier) {
  UnicodeString s = toIcu(string->chars);
  // The text can grow, as U+00DF becomes "SS", so indices taken before the call may no longer fit.
  s.toUpper(localeFor(localeIdentifier));
  string->chars = toStd(s);
}

// Turns "hELLO wORLD" into "Hello World".
void ZelCfString_capitalize(CFMutableStringRef string, const char *localeIdentifier) {
  UnicodeString s = toIcu(string->chars);
  // No iterator: the locale's word boundaries. The default options lower-case the rest of each word.
  s.toTitle(nullptr, localeFor(localeIdentifier));
  string->chars = toStd(s);
}

// Upper-cases the text and returns, for each unit of the result plus its end, the index in the old
// text it came from. "a" followed by U+00DF becomes "ASS" with the map 0, 1, 1, 2. The map is
// allocated with malloc and passes to the caller.
void ZelCfString_uppercaseMappingIndices(CFMutableStringRef string, const char *localeIdentifier,
                                         CFIndex **sourceIndices) {
  const std::u16string source = string->chars;
  UErrorCode error = U_ZERO_ERROR;
  icu::Edits edits;
  Locale locale = localeFor(localeIdentifier);
  // Measures first, since the mapping can change the length. The overflow status this leaves is
  // reset before the second call, which writes the text and records the edits.
  int32_t length = icu::CaseMap::toUpper(locale.getName(), 0, source.data(), static_cast<int32_t>(source.size()),
                                         nullptr, 0, nullptr, error);
  std::u16string upper(static_cast<size_t>(length), u'\0');
  error = U_ZERO_ERROR;
  icu::CaseMap::toUpper(locale.getName(), 0, source.data(), static_cast<int32_t>(source.size()), upper.data(), length,
                        &edits, error);
  CFIndex *map = static_cast<CFIndex *>(malloc((static_cast<size_t>(length) + 1) * sizeof(CFIndex)));
  if (U_FAILURE(error)) {
    // Leave the string as it is; every index maps to itself.
    for (size_t i = 0; i <= source.size(); ++i) map[i] = static_cast<CFIndex>(i);
    *sourceIndices = static_cast<CFIndex *>(realloc(map, (source.size() + 1) * sizeof(CFIndex)));
    return;
  }
  // Unchanged stretches map unit by unit; every unit of a changed character maps to its start.
  icu::Edits::Iterator it = edits.getFineIterator();
  while (it.next(error))
    for (int32_t k = 0; k < it.newLength(); ++k)
      map[it.destinationIndex() + k] = it.sourceIndex() + (it.hasChange() ? 0 : k);
  // The extra entry maps the end of the new text to the end of the old, so a range's end can be
  // translated like its start.
  map[length] = static_cast<CFIndex>(source.size());
  string->chars = std::move(upper);
  *sourceIndices = map;
}

// Calls the block with each sentence's range in order until it returns false. The ranges join
// without gaps, and white space after a sentence belongs to it: "Hi there. Bye." gives {0, 10} and
// {10, 4}. An empty or null string, or a failure to create the iterator, gives no calls.
void ZelCfString_enumerateSentences(CFStringRef string, const char *localeIdentifier, ZelCfStringRangeBlock block,
                                    void *context) {
  if (!string || string->chars.empty()) return;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<BreakIterator> sentences(BreakIterator::createSentenceInstance(localeFor(localeIdentifier), error));
  if (U_FAILURE(error)) return;
  UnicodeString text = toIcu(string->chars);  // must outlive the iteration
  sentences->setText(text);
  int32_t start = sentences->first();
  for (int32_t end = sentences->next(); end != BreakIterator::DONE; start = end, end = sentences->next())
    if (!block(CFRange{start, end - start}, context)) break;
}

}  // extern "C"
