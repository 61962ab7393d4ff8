/*
 * Builds reference-counted UTF-8 texts and does its character work by way of CFString. The usual
 * path turns the C string into an owned ZelCfString, works there in UTF-16 units, copies the
 * result back to UTF-8 and hands that buffer to the heap, which frees it when the text dies.
 * Conversion yields null for a null or ill-formed text, and the operations differ in what they
 * then return: null, "", 0, false or the argument itself. Some functions return an argument
 * unchanged when there is nothing to do, so code that disposes of an intermediate text must first
 * compare it with what was passed in.
 */
#include "ZelText.h"

#include <ctype.h>
#include <fnmatch.h>
#include <locale.h>
#include <regex.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ZelCfLocale.h"
#include "ZelHeap.h"
#include "ZelJsonUtil.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelText.h"
#include "ZelReal.h"

namespace {

// Texts compare as equal when they differ only in the width of their characters or in the form
// (composed or decomposed) of their accented characters.
constexpr CFStringCompareFlags kEqualityFlags = kCFCompareWidthInsensitive | kCFCompareNonliteral;

// A unique_ptr skips its deleter when it holds null, so a failed conversion never reaches
// ZelCfString_release.
struct CfRelease {
  void operator()(ZelCfString *s) const { ZelCfString_release(s); }
};
using Cf = std::unique_ptr<ZelCfString, CfRelease>;

// The string of a text; null for a null text or one that is not valid UTF-8.
Cf cf(ZelText text) { return Cf(ZelCfString_makeWithUtf8(text)); }

// Passes ownership to the heap. The buffer must come from malloc or strdup, because free is
// registered to dispose of it, and the caller must not free it as well.
ZelText registerText(char *text) {
  ZelRegister(text, free);
  return text;
}

// A zero byte inside `bytes` ends the text there, since the copy is measured with strnlen.
ZelText makeText(const std::string &bytes) { return ZelText_makeWithMaxLength(bytes.data(), bytes.size()); }

// The converted buffer itself becomes the text, with no second copy. A failed conversion gives ""
// here, where ZelText_makeFromMacRoman gives null.
ZelText makeTextFromCf(CFStringRef string) {
  char *utf8 = ZelCfString_copyUtf8(string);
  return utf8 ? registerText(utf8) : ZelText_make("");
}

// For pieces that are still to be joined: the converted buffer is freed on return and nothing is
// registered with the heap.
std::string utf8Of(CFStringRef string) {
  std::unique_ptr<char, decltype(&free)> utf8(ZelCfString_copyUtf8(string), free);
  return utf8 ? std::string(utf8.get()) : std::string();
}

// The UTF-8 of the code units [start, start + count) of `string` (0-based, cut to the string).
std::string utf8Of(CFStringRef string, CFIndex start, CFIndex count) {
  // The range is 0-based, so callers holding 1-based positions subtract 1 first.
  Cf part(ZelCfString_makeSubstring(string, CFRange{start, count}));
  return utf8Of(part.get());
}

// The length is discarded; the call serves for its success result alone.
bool isValidUtf8(ZelText text) {
  CFIndex length;
  return ZelCfString_getUtf16LengthOfUtf8(text, &length);
}

// Disposes of an intermediate text unless it is one the caller handed in.
void dispose(ZelText intermediate, ZelText original) {
  // The pointer comparison protects the caller's text: ZelText_truncateWithEllipsis, for one,
  // returns its argument when it already fits, and a retain and release on a text still at count 0
  // would free it under the caller.
  if (intermediate && intermediate != original) {
    ZelRetain(intermediate);
    ZelRelease(intermediate);
  }
}

// The UTF-8 validating automaton: a byte-class table for the 256 byte values, followed by the
// transition table, indexed as 256 + state * 16 + class.
namespace utf8 {

// Each class is a column of the transition table, whose rows are 16 wide, so the values must stay
// below 16. Continuation bytes are split at 90 and A0 because the lead bytes E0, ED, F0 and F4
// restrict the second byte at exactly those borders.
enum : uint8_t {
  kAscii,    // 00..7F
  kCont80,   // 80..8F continuation
  kCont90,   // 90..9F continuation
  kContA0,   // A0..BF continuation
  kInvalid,  // C0, C1 (only overlong forms) and F5..FF (past U+10FFFF)
  kLead2,    // C2..DF: two-byte sequence
  kLeadE0,   // E0: three bytes, second A0..BF (no overlong forms)
  kLead3,    // E1..EC, EE, EF: three bytes
  kLeadED,   // ED: three bytes, second 80..9F (no surrogates)
  kLeadF0,   // F0: four bytes, second 90..BF (no overlong forms)
  kLead4,    // F1..F3: four bytes
  kLeadF4,   // F4: four bytes, second 80..8F (nothing past U+10FFFF)
};

// Each state is a row of the transition table. A new state must go before kStateCount, which sizes
// the table: 9 states give 256 + 9 * 16 = 400 entries.
enum : uint8_t {
  kAccept,   // between characters
  kReject,   // ill-formed; stays here
  kNeed1,    // one more continuation byte
  kNeed2,    // two more continuation bytes
  kAfterE0,  // a continuation A0..BF, then one more
  kAfterED,  // a continuation 80..9F, then one more
  kNeed3,    // three more continuation bytes
  kAfterF0,  // a continuation 90..BF, then two more
  kAfterF4,  // a continuation 80..8F, then two more
  kStateCount,
};

// Fills both parts of the table at compile time. For example, E2 82 AC runs from kAccept through
// kNeed2 and kNeed1 back to kAccept.
constexpr std::array<uint8_t, 256 + kStateCount * 16> makeAutomaton() {
  std::array<uint8_t, 256 + kStateCount * 16> table{};
  for (int b = 0; b < 256; ++b) {
    uint8_t c = kInvalid;
    // The order of the tests matters: E0 and ED must be picked out before the test for EF, and F0
    // before the test for F3, or they would fall into the general lead classes and lose their
    // limits on the second byte. F5..FF match no test and keep kInvalid.
    if (b <= 0x7F)
      c = kAscii;
    else if (b <= 0x8F)
      c = kCont80;
    else if (b <= 0x9F)
      c = kCont90;
    else if (b <= 0xBF)
      c = kContA0;
    else if (b <= 0xC1)
      c = kInvalid;
    else if (b <= 0xDF)
      c = kLead2;
    else if (b == 0xE0)
      c = kLeadE0;
    else if (b == 0xED)
      c = kLeadED;
    else if (b <= 0xEF)
      c = kLead3;
    else if (b == 0xF0)
      c = kLeadF0;
    else if (b <= 0xF3)
      c = kLead4;
    else if (b == 0xF4)
      c = kLeadF4;
    table[static_cast<size_t>(b)] = c;
  }
  auto to = [&table](uint8_t state, uint8_t byteClass, uint8_t next) { table[256 + state * 16 + byteClass] = next; };
  // Everything is rejected until a legal transition is written over it. The kReject row is never
  // overwritten, which is what makes that state final.
  for (uint8_t s = 0; s < kStateCount; ++s)
    for (uint8_t c = 0; c < 16; ++c) to(s, c, kReject);
  to(kAccept, kAscii, kAccept);
  to(kAccept, kLead2, kNeed1);
  to(kAccept, kLeadE0, kAfterE0);
  to(kAccept, kLead3, kNeed2);
  to(kAccept, kLeadED, kAfterED);
  to(kAccept, kLeadF0, kAfterF0);
  to(kAccept, kLead4, kNeed3);
  to(kAccept, kLeadF4, kAfterF4);
  // Where no special limit applies, all three continuation classes count alike and each byte
  // lowers the number still needed by one.
  for (uint8_t c : {kCont80, kCont90, kContA0}) {
    to(kNeed1, c, kAccept);
    to(kNeed2, c, kNeed1);
    to(kNeed3, c, kNeed2);
  }
  // The restricted second byte leads back to the ordinary counting states. E0 80 has no entry here
  // and so stays rejected, while E0 A0 goes on to kNeed1.
  to(kAfterE0, kContA0, kNeed1);
  to(kAfterED, kCont80, kNeed1);
  to(kAfterED, kCont90, kNeed1);
  to(kAfterF0, kCont90, kNeed2);
  to(kAfterF0, kContA0, kNeed2);
  to(kAfterF4, kCont80, kNeed2);
  return table;
}

constexpr auto kAutomaton = makeAutomaton();

}  // namespace utf8

// Position (1-based) of the first occurrence of `pattern` in `text` at or after `start`, or 0.
size_t findFrom(CFStringRef text, CFStringRef pattern, size_t start) {
  CFIndex n = ZelCfString_getLength(text), m = ZelCfString_getLength(pattern);
  if (m > n) return 0;
  // A start of 0 is treated as 1. The window is as long as the pattern, so the last start is n - m
  // + 1: with 5 units of text and a pattern of 2, positions 1 to 4 are tried.
  for (CFIndex position = static_cast<CFIndex>(std::max<size_t>(start, 1)); position <= n - m + 1; ++position)
    if (ZelCfString_compareRange(text, CFRange{position - 1, m}, pattern, kEqualityFlags) == kCFCompareEqualTo)
      return static_cast<size_t>(position);
  return 0;
}

bool lessThan(ZelText a, ZelText b, CFStringCompareFlags flags) {
  // Null sorts after every text, and two nulls are not less than each other, which keeps the order
  // usable for sorting.
  if (!a || !b) return !b && a;
  Cf ca = cf(a), cb = cf(b);
  // Texts that are not valid UTF-8 sort after the valid ones, among themselves by their bytes.
  if (!ca || !cb) return ca ? true : cb ? false : strcmp(a, b) < 0;
  return ZelCfString_compare(ca.get(), cb.get(), flags) == kCFCompareLessThan;
}

bool isAsciiOnly(ZelText text) {
  for (const char *p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

struct SentenceStarts {
  std::vector<CFIndex> starts;
};

// The context must point to a SentenceStarts. Empty ranges are left out so that each recorded
// start has a character to capitalise.
bool collectSentenceStart(CFRange range, void *context) {
  if (range.length > 0) static_cast<SentenceStarts *>(context)->starts.push_back(range.location);
  return true;
}

// Lower-cases everything, then capitalises the character at the start of each sentence. Sentences
// are found in an upper-cased copy (a lower-case letter after a full stop would not start one); the
// copy's map of indices carries each start back into the lower-cased text, as upper-casing can
// change the length ("ß" becomes "SS").
void changeToSentenceCase(CFMutableStringRef string, const char *locale) {
  ZelCfString_lowercase(string, locale);
  Cf upper(ZelCfString_makeCopy(string));
  CFIndex *sourceIndices = nullptr;
  // Gives one source index for each unit of the upper-cased copy. In "straße. neu" the "n" is at
  // index 8, but at 9 in "STRASSE. NEU", so entry 9 holds 8. The array is freed below once the
  // starts are translated.
  ZelCfString_uppercaseMappingIndices(upper.get(), locale, &sourceIndices);
  SentenceStarts found;
  ZelCfString_enumerateSentences(upper.get(), locale, collectSentenceStart, &found);
  std::vector<CFIndex> starts;
  for (CFIndex start : found.starts) starts.push_back(sourceIndices[start]);
  free(sourceIndices);
  // Two starts in the longer copy can map to one source character; without this step it would be
  // capitalised twice. Only neighbouring duplicates are removed.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  // From the last sentence to the first, so that a capital of another length moves nothing unvisited.
  for (auto at = starts.rbegin(); at != starts.rend(); ++at) {
    // Takes the whole character, not a single UTF-16 unit, so a surrogate pair is replaced as one.
    CFRange character = ZelCfString_getRangeOfCharacterAtIndex(string, *at);
    Cf first(ZelCfString_makeSubstring(string, character));
    ZelCfString_capitalize(first.get(), locale);
    ZelCfString_replace(string, character, first.get());
  }
}

// The locale in which wildcard patterns match, made once.
locale_t wildcardLocale() {
  // A function-local static is initialised once even when several threads arrive together. The
  // locale is kept for the life of the process, and is null if neither name can be loaded.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

bool matchesWildcard(ZelText text, ZelText pattern) {
  locale_t locale = wildcardLocale();
  // uselocale changes the calling thread alone and returns what was set before, which has to be
  // put back below. fnmatch decodes characters by this locale, so under UTF-8 a "?" can match a
  // whole "é" and not just one byte. Without a locale the thread's own is used.
  locale_t previous = locale ? uselocale(locale) : static_cast<locale_t>(0);
  // A null text is matched as "". With no flags set, "*" also matches slashes and a leading full
  // stop.
  bool matches = fnmatch(pattern, text ? text : "", 0) == 0;
  if (locale) uselocale(previous);
  return matches;
}

bool matchesRegularExpression(ZelText text, ZelText pattern) {
  regex_t regex;
  // The match is not anchored: "b+" matches "abbc" unless the pattern itself uses ^ and $.
  int error = regcomp(&regex, pattern, REG_EXTENDED);
  // A pattern that does not compile is logged and counts as no match. The early return also skips
  // regfree, which is for compiled patterns.
  if (error) {
    char message[256];
    regerror(error, &regex, message, sizeof message);
    ZEL_LOG("Error compiling regular expression: %s", message);
    return false;
  }
  error = regexec(&regex, text ? text : "", 0, nullptr, 0);
  bool matches = error == 0;
  // REG_NOMATCH is an ordinary result; other codes, such as running out of memory, are logged and
  // also yield false.
  if (error && error != REG_NOMATCH) {
    char message[256];
    regerror(error, &regex, message, sizeof message);
    ZEL_LOG("Error executing regular expression: %s", message);
  }
  regfree(&regex);
  return matches;
}

}  // namespace

extern "C" {

// Construction.

ZelText ZelText_make(const char *text) { return registerText(strdup(text ? text : "")); }

ZelText ZelText_makeWithMaxLength(const void *bytes, size_t maxLength) {
  if (!bytes) return ZelText_make("");
  // Stops at the first zero byte or at maxLength, whichever comes first, so the input needs no
  // terminator. The limit counts bytes and can fall inside a UTF-8 sequence.
  size_t length = strnlen(static_cast<const char *>(bytes), maxLength);
  char *text = static_cast<char *>(malloc(length + 1));
  memcpy(text, bytes, length);
  text[length] = 0;
  return registerText(text);
}

ZelText ZelText_makeFromCFString(CFStringRef string) {
  // Null stays null, whereas a string that cannot be converted becomes "".
  if (!string) return nullptr;
  return makeTextFromCf(string);
}

ZelText ZelText_makeFromData(const void *bytes, size_t byteCount) {
  if (!bytes || !byteCount) return nullptr;
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  uint8_t state = utf8::kAccept;
  // Checking ends at the first zero byte, which is also where the copy ends, so bytes after it
  // have no influence.
  for (size_t i = 0; i < byteCount && p[i]; ++i) {
    // Two lookups per byte: the inner one gives the class, the outer one the next state. For C3
    // A9, C3 has class 5, and entry 256 + 0 * 16 + 5 is kNeed1 (2); A9 has class 3, and entry 256
    // + 2 * 16 + 3 is kAccept.
    state = utf8::kAutomaton[256 + state * 16 + utf8::kAutomaton[p[i]]];
    if (state == utf8::kReject) return nullptr;
  }
  // A sequence cut short at the end is accepted.
  return ZelText_makeWithMaxLength(bytes, byteCount);
}

ZelText ZelText_makeFromUtf32(const uint32_t *values, size_t count) {
  if (!count || !values) return ZelText_make("");
  // The values are little-endian UTF-32 code units.
  std::vector<uint32_t> decoded(count);
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(values);
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *b = bytes + 4 * i;
    // Assembling the value from bytes gives the same result on any host byte order. Each byte is
    // widened to uint32_t before the shift, because a top byte of 80 or more would overflow an
    // int.
    decoded[i] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  Cf string(ZelCfString_makeWithUtf32(decoded.data(), static_cast<CFIndex>(count)));
  if (!string) return ZelText_make("");
  return makeTextFromCf(string.get());
}

ZelText ZelText_makeFromMacRoman(const char *text) {
  Cf string(ZelCfString_makeWithMacRoman(text));
  // Both failures here give null, so a caller can tell them from an empty text.
  if (!string) return nullptr;
  char *utf8 = ZelCfString_copyUtf8(string.get());
  return utf8 ? registerText(utf8) : nullptr;
}

uint32_t *ZelText_getUtf32Values(ZelText text, size_t *count) {
  size_t ignored;
  // Pointing at a local lets the rest write the count without testing for null. It is set to 0
  // before the conversion, so a null result comes with a count of 0.
  if (!count) count = &ignored;
  *count = 0;
  Cf string = cf(text);
  if (!string) return nullptr;
  CFIndex n = 0;
  uint32_t *values = ZelCfString_copyUtf32(string.get(), &n);
  *count = static_cast<size_t>(n);
  return values;
}

char *ZelText_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up its argument list, so the copy for the second pass must be taken
  // before it.
  va_copy(copy, args);
  // This pass writes nothing and returns the length without the terminator, hence the + 1 in the
  // allocation.
  int needed = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    // A formatting error still yields heap memory, so callers free the result in the same way.
    return strdup("");
  }
  char *out = static_cast<char *>(malloc(static_cast<size_t>(needed) + 1));
  vsnprintf(out, static_cast<size_t>(needed) + 1, format, copy);
  va_end(copy);
  return out;
}

// JSON, text form and summary.

ZelText ZelText_makeFromJson(struct json_object *js) {
  // json-c reports a null pointer as json_type_null, so that too ends here with null.
  if (json_object_get_type(js) != json_type_string) return nullptr;
  return ZelText_makeWithMaxLength(json_object_get_string(js), static_cast<size_t>(json_object_get_string_len(js)));
}

struct json_object *ZelText_getJson(ZelText value) {
  // json-c represents JSON null by a null pointer, so a null text becomes JSON null while ""
  // becomes an empty string.
  return value ? json_object_new_string(value) : nullptr;
}

ZelText ZelText_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelText_makeFromJson); }

char *ZelText_getString(ZelText value) { return ZelJson_takeCompactString(ZelText_getJson(value)); }

char *ZelText_getSummary(ZelText value) {
  // Null and "" share this placeholder, and the value used below is therefore never null.
  if (ZelText_isEmpty(value)) return strdup("<code>&#0;</code>");
  // Cutting comes before escaping, so no entity such as &amp; is split. The limit applies to the
  // unescaped text, and the summary can be longer.
  ZelText truncated = ZelText_truncateWithEllipsis(value, 1024, ZelTextEllipsisAtEnd);
  std::string escaped;
  for (const char *p = truncated; *p; ++p) {
    if (*p == '&')
      escaped += "&amp;";
    else if (*p == '<')
      escaped += "&lt;";
    else
      escaped += *p;
  }
  dispose(truncated, value);
  return ZelText_format("<code>%s</code>", escaped.c_str());
}

void ZelText_retain(ZelText value) { ZelRetain(value); }

void ZelText_release(ZelText value) { ZelRelease(value); }

// Measuring and testing.

size_t ZelText_length(ZelText text) {
  CFIndex length;
  // Null and ill-formed texts also measure 0, so a length of 0 does not prove that a text is
  // empty; ZelText_isEmpty looks at the bytes.
  return ZelCfString_getUtf16LengthOfUtf8(text, &length) ? static_cast<size_t>(length) : 0;
}

// Counts bytes, not UTF-16 units: "é" in composed form is 2 here and 1 in ZelText_length.
size_t ZelText_byteCount(ZelText text) { return text ? strlen(text) : 0; }

bool ZelText_isEmpty(ZelText text) { return !text || !*text; }

bool ZelText_isPopulated(ZelText text) { return text && *text; }

// Pieces.

ZelText ZelText_substring(ZelText text, int64_t startIndex, int64_t length) {
  if (!text) return ZelText_make("");
  Cf string = cf(text);
  CFIndex n = ZelCfString_getLength(string.get());
  if (startIndex > n) return ZelText_make("");
  // The wider type keeps the sums below from overflowing even at the extremes of int64_t.
  __int128 start = startIndex, count = length;
  // Positions before 1 use up part of the length. For "hello" with start -1 and length 4, the
  // count drops by 2 and the start becomes 1, giving "he".
  if (start <= 0) {
    count -= 1 - start;
    start = 1;
  }
  if (count <= 0 || !string) return ZelText_make("");
  // The end is cut to the text: "hello" from 4 with length 10 gives min(13, 5) = 5, hence "lo".
  __int128 end = std::min<__int128>(start - 1 + count, n);
  return makeText(utf8Of(string.get(), static_cast<CFIndex>(start - 1), static_cast<CFIndex>(end - (start - 1))));
}

ZelText ZelText_truncateWithEllipsis(ZelText text, size_t maxLength, int where) {
  if (!text) return ZelText_make("");
  Cf string = cf(text);
  CFIndex n = ZelCfString_getLength(string.get());
  // A text that fits, or is ill-formed, comes back as the same pointer and not as a copy.
  if (!string || static_cast<size_t>(n) <= maxLength) return text;
  // The ellipsis is added on top of the kept units, so the result has maxLength + 1: "hello" cut
  // to 3 at the end is "hel…".
  CFIndex keep = static_cast<CFIndex>(maxLength);
  const char *ellipsis = "\xE2\x80\xA6";
  if (where == ZelTextEllipsisAtEnd) return makeText(utf8Of(string.get(), 0, keep) + ellipsis);
  std::string last = utf8Of(string.get(), n - keep, keep);
  return makeText(where == ZelTextEllipsisAtStart ? ellipsis + last : last + ellipsis);
}

ZelText ZelText_append(const ZelText *texts, size_t count) {
  // No items give null, but an array whose items are all null or ill-formed gives "", as those are
  // skipped.
  if (!count) return nullptr;
  std::string joined;
  for (size_t i = 0; i < count; ++i)
    if (texts[i] && isValidUtf8(texts[i])) joined += texts[i];
  return makeText(joined);
}

ZelText *ZelText_split(ZelText text, ZelText separator, bool includeEmptyParts, size_t *partCount) {
  size_t ignored;
  if (!partCount) partCount = &ignored;
  *partCount = 0;
  if (!text || !separator) return nullptr;
  Cf string = cf(text);
  CFIndex n = ZelCfString_getLength(string.get());
  // An empty text yields no parts at all, even when empty parts are wanted.
  if (!string || n == 0) return nullptr;
  std::vector<ZelText> parts;

  if (!*separator) {
    // Single characters; a character outside the basic plane stays whole.
    for (CFIndex i = 0; i < n;) {
      CFRange character = ZelCfString_getRangeOfCharacterAtIndex(string.get(), i);
      parts.push_back(makeText(utf8Of(string.get(), character.location, character.length)));
      // Moves past the whole character, so its second surrogate does not become a part of its own.
      i = character.location + character.length;
    }
  } else {
    Cf pattern = cf(separator);
    CFIndex m = ZelCfString_getLength(pattern.get());
    CFIndex position = 1;
    while (position <= n) {
      // An ill-formed separator is never found, so the whole text becomes a single part.
      size_t found = pattern ? findFrom(string.get(), pattern.get(), static_cast<size_t>(position)) : 0;
      // With no further match the end lies one past the text, and the last part runs to the final
      // unit. "a,,b" gives "a", "" and "b", or just "a" and "b" without empty parts.
      CFIndex end = found ? static_cast<CFIndex>(found) : n + 1;
      if (end > position || includeEmptyParts)
        parts.push_back(makeText(utf8Of(string.get(), position - 1, end - position)));
      if (!found) break;
      position = end + m;
      // A separator at the very end leaves nothing for the loop to visit, so the empty part after
      // it is added here: "a," gives "a" and "".
      if (position > n && includeEmptyParts) parts.push_back(ZelText_make(""));
    }
  }

  // If every part was dropped this asks malloc for 0 bytes, which may or may not return null;
  // callers should go by partCount. The caller frees the array alone, since the texts in it belong
  // to the heap.
  ZelText *out = static_cast<ZelText *>(malloc(parts.size() * sizeof(ZelText)));
  std::copy(parts.begin(), parts.end(), out);
  *partCount = parts.size();
  return out;
}

ZelText ZelText_insert(ZelText text, int64_t position, ZelText newText) {
  // With one side null, the other argument itself is returned and no new text is made.
  if (!text) return newText;
  if (!newText) return text;
  Cf string = cf(text);
  CFIndex n = ZelCfString_getLength(string.get());
  if (position > n) return makeText(std::string(text) + newText);
  if (position <= 1) return makeText(std::string(newText) + text);
  // The new text goes in front of the unit at `position`: "XX" at 3 in "hello" splits it after 2
  // units and gives "heXXllo".
  CFIndex at = static_cast<CFIndex>(position - 1);
  return makeText(utf8Of(string.get(), 0, at) + newText + utf8Of(string.get(), at, n - at));
}

ZelText ZelText_removeAt(ZelText text, int64_t startIndex, int64_t count) {
  if (!text) return nullptr;
  __int128 start = startIndex, removed = count;
  // As in ZelText_substring, positions before 1 use up part of the count: removing 3 from position
  // 0 of "hello" removes 2 units and leaves "llo".
  if (start <= 0) {
    removed -= 1 - start;
    start = 1;
  }
  Cf string = cf(text);
  CFIndex n = ZelCfString_getLength(string.get());
  // When nothing is to be removed the result is a fresh copy, not the argument.
  if (start > n || removed <= 0) return ZelText_make(text);
  __int128 end = std::min<__int128>(start - 1 + removed, n);
  return makeText(utf8Of(string.get(), 0, static_cast<CFIndex>(start - 1)) +
                  utf8Of(string.get(), static_cast<CFIndex>(end), n - static_cast<CFIndex>(end)));
}

ZelText ZelText_trim(ZelText text) {
  if (!text) return nullptr;
  // Only ASCII bytes count as space, so that no character of a UTF-8 sequence is cut.
  auto isSpace = [](char c) { return static_cast<unsigned char>(c) < 0x80 && isspace(static_cast<unsigned char>(c)); };
  const char *begin = text, *end = text + strlen(text);
  while (begin < end && isSpace(*begin)) ++begin;
  while (end > begin && isSpace(end[-1])) --end;
  // For a text of nothing but space the two pointers meet, and the result is "".
  return ZelText_makeWithMaxLength(begin, static_cast<size_t>(end - begin));
}

// Finding and replacing.

size_t ZelText_findFirstOccurrence(ZelText text, ZelText pattern, size_t startIndex) {
  // An empty pattern is found at 1 whatever the start index, and even in a null text.
  if (ZelText_isEmpty(pattern)) return 1;
  if (!text) return 0;
  Cf string = cf(text), wanted = cf(pattern);
  if (!string || !wanted) return 0;
  return findFrom(string.get(), wanted.get(), startIndex);
}

size_t ZelText_findLastOccurrence(ZelText text, ZelText pattern) {
  // Searching from the end, an empty pattern is found just past the last unit: 4 for "abc".
  if (ZelText_isEmpty(pattern)) return text ? ZelText_length(text) + 1 : 1;
  if (!text) return 0;
  Cf string = cf(text), wanted = cf(pattern);
  if (!string || !wanted) return 0;
  CFIndex n = ZelCfString_getLength(string.get()), m = ZelCfString_getLength(wanted.get());
  // If the pattern is longer than the text the first position is below 1 and the loop does not
  // run.
  for (CFIndex position = n - m + 1; position >= 1; --position)
    if (ZelCfString_compareRange(string.get(), CFRange{position - 1, m}, wanted.get(), kEqualityFlags) ==
        kCFCompareEqualTo)
      return static_cast<size_t>(position);
  return 0;
}

ZelText ZelText_replace(ZelText text, ZelText stringToFind, ZelText replacement) {
  // This and the next check return the argument itself; past them the result is a new text even if
  // nothing was replaced.
  if (!text || !stringToFind) return text;
  Cf string = cf(text), target = cf(stringToFind), with = cf(replacement ? replacement : "");
  if (!string || !target || !with) return text;
  // Character width counts here, unlike in the find functions: a full-width "Ａ" can be found by
  // searching for "A" but is not replaced.
  ZelCfString_findAndReplace(string.get(), target.get(), with.get(), kCFCompareNonliteral);
  return makeTextFromCf(string.get());
}

// Comparing.

bool ZelText_areEqual(ZelText a, ZelText b) {
  // Covers two nulls as well. It is also the one way an ill-formed text can equal anything, as the
  // conversion below fails for it.
  if (a == b) return true;
  if (!a || !b) return false;
  Cf ca = cf(a), cb = cf(b);
  if (!ca || !cb) return false;
  return ZelCfString_compare(ca.get(), cb.get(), kEqualityFlags) == kCFCompareEqualTo;
}

// Uses the same flags as ZelText_areEqual, so texts that differ only in width or accent form are
// neither less nor greater.
bool ZelText_isLessThan(ZelText a, ZelText b) { return lessThan(a, b, kEqualityFlags); }

bool ZelText_isLessThanCaseInsensitive(ZelText a, ZelText b) {
  return lessThan(a, b, kEqualityFlags | kCFCompareCaseInsensitive);
}

bool ZelText_isLessThanNumeric(ZelText a, ZelText b) {
  // A null text parses as no JSON, which reads as 0.
  return ZelReal_makeFromString(a) < ZelReal_makeFromString(b);
}

bool ZelText_compare(ZelText text, ZelText pattern, ZelTextComparison comparison) {
  ZelText t = text, p = pattern;
  // Without case sensitivity both become lower-cased copies, the pattern's syntax included: [A-Z]
  // turns into [a-z] and is matched against lower-case text.
  if (!comparison.isCaseSensitive) {
    t = ZelText_changeCase(text, ZelTextCase_LowercaseAll);
    p = ZelText_changeCase(pattern, ZelTextCase_LowercaseAll);
  }
  bool matches = false;
  // The branches set a result and break instead of returning, because the lower-cased copies are
  // disposed of after the switch.
  switch (comparison.type) {
    case ZelTextComparison_Equals:
      matches = ZelText_areEqual(t, p);
      break;
    case ZelTextComparison_Contains:
      matches = ZelText_findFirstOccurrence(t, p, 1) != 0;
      break;
    case ZelTextComparison_BeginsWith:
    case ZelTextComparison_EndsWith: {
      // Every text, even a null one, begins and ends with an empty pattern.
      if (ZelText_isEmpty(p)) {
        matches = true;
        break;
      }
      if (!t) break;
      // Signed lengths matter because n - m + 1 can fall below 1. With "lo" and the pattern
      // "hello" the start is -2, ZelText_substring cuts the piece to "lo", and the comparison
      // fails. With "hello" and "lo" the start is 4 and it succeeds.
      int64_t n = static_cast<int64_t>(ZelText_length(t)), m = static_cast<int64_t>(ZelText_length(p));
      ZelText part = ZelText_substring(t, comparison.type == ZelTextComparison_BeginsWith ? 1 : n - m + 1, m);
      matches = ZelText_areEqual(part, p);
      dispose(part, t);
      break;
    }
    case ZelTextComparison_MatchesWildcard:
      // An empty pattern is settled before the matcher is called and matches just a null or empty
      // text. The regular expression case does the same, where an unanchored search might
      // otherwise accept everything.
      matches = ZelText_isEmpty(p) ? ZelText_isEmpty(t) : matchesWildcard(t, p);
      break;
    case ZelTextComparison_MatchesRegEx:
      matches = ZelText_isEmpty(p) ? ZelText_isEmpty(t) : matchesRegularExpression(t, p);
      break;
    default:
      break;
  }
  if (!comparison.isCaseSensitive) {
    dispose(t, text);
    dispose(p, pattern);
  }
  return matches;
}

// Changing case.

ZelText ZelText_changeCase(ZelText text, ZelTextCase textCase) {
  if (!text) return nullptr;
  // Held as an int so that values outside the enumeration can be turned away by the range check
  // below.
  int which = static_cast<int>(textCase);
  if (which == ZelTextCase_LowercaseAll && isAsciiOnly(text)) {
    // Byte by byte, as tolower does in the C locale; a thread's locale (a Turkish one leaves "I"
    // alone) does not change plain ASCII.
    char *lowered = strdup(text);
    for (char *c = lowered; *c; ++c)
      if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    return registerText(lowered);
  }
  Cf string = cf(text);
  if (!string || which < ZelTextCase_LowercaseAll || which > ZelTextCase_UppercaseFirstLetterSentence)
    return ZelText_make(text);
  // From here on the result can depend on the current locale, as letter mappings differ between
  // languages.
  std::unique_ptr<char, decltype(&free)> locale(ZelCfLocale_copyCurrentIdentifier(), free);
  switch (which) {
    case ZelTextCase_LowercaseAll:
      ZelCfString_lowercase(string.get(), locale.get());
      break;
    case ZelTextCase_UppercaseAll:
      ZelCfString_uppercase(string.get(), locale.get());
      break;
    case ZelTextCase_UppercaseFirstLetterWord:
      ZelCfString_capitalize(string.get(), locale.get());
      break;
    // Takes whatever passed the range check and is not one of the three cases above.
    default:
      changeToSentenceCase(string.get(), locale.get());
      break;
  }
  return makeTextFromCf(string.get());
}

ZelText ZelText_appendWithSeparator(ZelList_ZelText texts, ZelText separator, bool includeEmptyParts) {
  unsigned long count = ZelListGetCount_ZelText(texts);
  if (count == 0) return nullptr;
  const ZelText *items = ZelListGetData_ZelText(texts);
  std::string joined;
  bool first = true;
  for (unsigned long i = 0; i < count; ++i) {
    ZelText item = items[i];
    bool empty = !item || !*item;
    if (empty && !includeEmptyParts) continue;
    // The separator goes before an item, and `first` rather than the index decides, since leading
    // items may have been skipped. "a", null, "b" with "," gives "a,,b" with empty parts and "a,b"
    // without.
    if (!first && separator) joined += separator;
    if (item) joined += item;
    first = false;
  }
  // If all items were skipped the result is "", whereas an empty list gave null above.
  return ZelText_make(joined.c_str());
}

ZelList_ZelInteger ZelText_findOccurrences(ZelText text, ZelText pattern) {
  if (ZelText_isEmpty(text) || ZelText_isEmpty(pattern)) return nullptr;
  size_t textLength = ZelText_length(text);
  if (ZelText_length(pattern) > textLength) return nullptr;
  ZelList_ZelInteger positions = ZelListCreate_ZelInteger();
  for (size_t start = 1; start <= textLength;) {
    size_t found = ZelText_findFirstOccurrence(text, pattern, start);
    if (found == 0) break;
    ZelListAppendValue_ZelInteger(positions, static_cast<ZelInteger>(found));
    // Advances by one unit, not by the pattern's length, so that overlapping matches are found:
    // "aa" in "aaa" gives 1 and 2.
    start = found + 1;
  }
  return positions;
}

}  // extern "C"
