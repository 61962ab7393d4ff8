// The string service: UTF-8 and UTF-16 conversion, comparison options, find and replace, locale
// case mapping and sentence segmentation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ZelCfString.h"

namespace {

// Lets a unique_ptr own a string. A unique_ptr does not call its deleter on null, so a failed
// creation needs no special handling.
struct Release {
  void operator()(ZelCfString *s) const { ZelCfString_release(s); }
};
using Str = std::unique_ptr<ZelCfString, Release>;

// Holds null when the bytes are not well-formed UTF-8, so tests with doubtful input must check the
// result before using it.
Str make(const char *utf8) { return Str(ZelCfString_makeWithUtf8(utf8)); }

// Copies the text into a std::string and frees the buffer, which the caller owns. A null result
// becomes "(null)", since building a std::string from a null pointer is undefined and a readable
// mismatch is more useful.
std::string utf8(CFStringRef s) {
  char *out = ZelCfString_copyUtf8(s);
  std::string result = out ? out : "(null)";
  free(out);
  return result;
}

// Spells out the flags for failure messages. Each name carries a trailing space, and no known flag
// at all gives "literal".
std::string describe(CFStringCompareFlags flags) {
  std::string out;
  if (flags & kCFCompareCaseInsensitive) out += "case ";
  if (flags & kCFCompareNonliteral) out += "nonliteral ";
  if (flags & kCFCompareWidthInsensitive) out += "width ";
  return out.empty() ? "literal" : out;
}

}  // namespace

TEST(CfString, Utf8IsValidatedAndCountedInUtf16Units) {
  // The length is in UTF-16 units, not bytes or characters: the euro sign is three bytes but one
  // unit, while the emoji is four bytes and two units, a surrogate pair. Malformed rows expect
  // length 0.
  struct {
    const char *name;
    const char *bytes;
    bool valid;
    CFIndex length;
  } cases[] = {
      {"empty", "", true, 0},
      {"ascii", "hello", true, 5},
      {"two-byte", "caf\xC3\xA9", true, 4},
      {"three-byte", "\xE2\x82\xAC", true, 1},
      {"emoji outside the basic plane", "\xF0\x9F\x98\x80", true, 2},
      {"largest code point", "\xF4\x8F\xBF\xBF", true, 2},
      {"noncharacter U+FFFE is still well-formed", "\xEF\xBF\xBE", true, 1},
      {"overlong slash", "\xC0\xAF", false, 0},
      {"overlong three-byte", "\xE0\x80\xAF", false, 0},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false, 0},
      {"encoded surrogate", "\xED\xA0\x80", false, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"byte F5", "\xF5\x80\x80\x80", false, 0},
      {"stray continuation", "a\x80", false, 0},
      {"truncated sequence", "a\xE2\x82", false, 0},
      {"lead byte followed by ASCII", "\xC3z", false, 0},
  };
  for (const auto &c : cases) {
    // Starting from -1 proves that the function writes the length even when it rejects the bytes,
    // because those rows expect 0.
    CFIndex length = -1;
    EXPECT_EQ(ZelCfString_getUtf16LengthOfUtf8(c.bytes, &length), c.valid) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    Str s = make(c.bytes);
    // Creation has to accept exactly the rows that the length function accepts.
    EXPECT_EQ(s != nullptr, c.valid) << c.name;
    if (s) {
      EXPECT_EQ(ZelCfString_getLength(s.get()), c.length) << c.name;
      EXPECT_EQ(utf8(s.get()), c.bytes) << c.name;
    }
  }
  CFIndex length = -1;
  EXPECT_FALSE(ZelCfString_getUtf16LengthOfUtf8(nullptr, &length));
  EXPECT_EQ(ZelCfString_makeWithUtf8(nullptr), nullptr);
}

TEST(CfString, CuttingASurrogatePairLeavesReplacementCharacters) {
  // Four units: "a" at 0, the two halves of the emoji at 1 and 2, and "z" at 3. A cut at index 2
  // therefore falls inside the pair, and each lone half turns into U+FFFD on conversion to UTF-8.
  Str s = make("a\U0001F600z");
  ASSERT_EQ(ZelCfString_getLength(s.get()), 4);
  Str firstHalf(ZelCfString_makeSubstring(s.get(), CFRange{0, 2}));
  Str secondHalf(ZelCfString_makeSubstring(s.get(), CFRange{2, 5}));  // cut to the end
  EXPECT_EQ(utf8(firstHalf.get()), "a\uFFFD");
  EXPECT_EQ(utf8(secondHalf.get()), "\uFFFDz");

  // Indices 1 and 2 are the two halves of the emoji, and both give the whole pair {1, 2}. The end
  // index 4 and the negative index give an empty range at the index that was asked for.
  struct {
    CFIndex index;
    CFRange expected;
  } ranges[] = {{0, {0, 1}}, {1, {1, 2}}, {2, {1, 2}}, {3, {3, 1}}, {4, {4, 0}}, {-1, {-1, 0}}};
  for (const auto &r : ranges) {
    CFRange got = ZelCfString_getRangeOfCharacterAtIndex(s.get(), r.index);
    EXPECT_EQ(got.location, r.expected.location) << r.index;
    EXPECT_EQ(got.length, r.expected.length) << r.index;
  }
}

TEST(CfString, Utf32RoundTripAndInvalidValues) {
  // 0xD800 is a surrogate and 0x110000 is one past the last code point, so neither can be encoded.
  // Each becomes one "?", which keeps the number of values unchanged.
  const uint32_t values[] = {'A', 0xE9, 0x20AC, 0x1F600, 0xD800, 0x110000, 'z'};
  Str s(ZelCfString_makeWithUtf32(values, 7));
  ASSERT_TRUE(s);
  EXPECT_EQ(utf8(s.get()), "A\u00E9\u20AC\U0001F600??z");
  CFIndex count = 0;
  uint32_t *back = ZelCfString_copyUtf32(s.get(), &count);
  // The count is in code points: the string holds 8 UTF-16 units because of the emoji, but 7
  // values come back. The check is an ASSERT because the vector below reads that many elements.
  ASSERT_EQ(count, 7);
  std::vector<uint32_t> got(back, back + count);
  free(back);
  EXPECT_EQ(got, (std::vector<uint32_t>{'A', 0xE9, 0x20AC, 0x1F600, '?', '?', 'z'}));

  // A null array is accepted only with a count of zero, which gives an empty string; with a count
  // of 3 creation fails.
  Str empty(ZelCfString_makeWithUtf32(nullptr, 0));
  EXPECT_EQ(ZelCfString_getLength(empty.get()), 0);
  // An empty string has no buffer to return, so null here is not an error. The count is still
  // written, replacing the 7 from before.
  EXPECT_EQ(ZelCfString_copyUtf32(empty.get(), &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ZelCfString_makeWithUtf32(nullptr, 3), nullptr);
}

TEST(CfString, MacRoman) {
  // Each byte stands for one character, so bytes that are malformed as UTF-8 are fine here: 0x80
  // alone is Ä, whereas the UTF-8 test rejects it as a stray continuation.
  struct {
    const char *bytes;
    const char *utf8;
  } cases[] = {
      {"plain", "plain"},
      {"\x80\x8E\x9F", "\u00C4\u00E9\u00FC"},            // Ä é ü
      {"\xA5\xC9\xD2\xD3", "\u2022\u2026\u201C\u201D"},  // • … “ ”
      {"\xDB", "\u20AC"},                                // euro sign
      {"\xA7\xA8\xA9", "\u00DF\u00AE\u00A9"},            // ß ® ©
      {"", ""},
  };
  for (const auto &c : cases) {
    Str s(ZelCfString_makeWithMacRoman(c.bytes));
    ASSERT_TRUE(s) << c.bytes;
    EXPECT_EQ(utf8(s.get()), c.utf8) << c.bytes;
  }
  EXPECT_EQ(ZelCfString_makeWithMacRoman(nullptr), nullptr);
}

TEST(CfString, CompareWithOptions) {
  const CFStringCompareFlags literal = 0, caseless = kCFCompareCaseInsensitive, nonliteral = kCFCompareNonliteral,
                             width = kCFCompareWidthInsensitive;
  // Each flag removes one kind of difference and they combine freely. Caseless comparison uses
  // full folding, where one letter may match two: ß equals SS. Nonliteral comparison treats
  // canonically equivalent sequences as equal, so é matches e plus U+0301. With width alone,
  // halfwidth ka and its voiced mark become U+30AB U+3099, and since 30AB is below 30AC the result
  // is less; adding nonliteral composes the two and gives equality.
  struct {
    const char *a, *b;
    CFStringCompareFlags flags;
    CFComparisonResult expected;
  } cases[] = {
      {"abc", "abc", literal, kCFCompareEqualTo},
      {"abc", "abd", literal, kCFCompareLessThan},
      {"abd", "abc", literal, kCFCompareGreaterThan},
      {"ab", "abc", literal, kCFCompareLessThan},
      {"", "a", literal, kCFCompareLessThan},
      // Ordered by code units, not by a collation: "Z" (5A) before "a" (61), "é" (E9) after "z".
      {"Z", "a", literal, kCFCompareLessThan},
      {"\u00E9", "z", literal, kCFCompareGreaterThan},
      {"ABC", "abc", literal, kCFCompareLessThan},
      {"ABC", "abc", caseless, kCFCompareEqualTo},
      {"Stra\u00DFe", "STRASSE", caseless, kCFCompareEqualTo},
      {"\u03A3", "\u03C2", caseless, kCFCompareEqualTo},  // Σ and final ς fold alike
      {"\u00E9", "e\u0301", literal, kCFCompareGreaterThan},
      {"\u00E9", "e\u0301", nonliteral, kCFCompareEqualTo},
      {"caf\u00E9!", "cafe\u0301!", nonliteral, kCFCompareEqualTo},
      {"\u00C5", "\u212B", nonliteral, kCFCompareEqualTo},  // Å and the Angstrom sign
      {"\u00C9", "e\u0301", nonliteral | caseless, kCFCompareEqualTo},
      // Marks in another order that is canonically the same (dot below and acute).
      {"a\u0301\u0323", "a\u0323\u0301", nonliteral, kCFCompareEqualTo},
      {"\uFF21", "A", literal, kCFCompareGreaterThan},  // fullwidth A
      {"\uFF21", "A", width, kCFCompareEqualTo},
      {"\uFF21\uFF22\uFF23", "abc", width | caseless, kCFCompareEqualTo},
      {"\u3000", " ", width, kCFCompareEqualTo},       // ideographic space
      {"\uFF76", "\u30AB", width, kCFCompareEqualTo},  // halfwidth katakana ka
      // Halfwidth ka with the halfwidth voiced mark equals the precomposed ga.
      {"\uFF76\uFF9E", "\u30AC", width | nonliteral, kCFCompareEqualTo},
      {"\uFF76\uFF9E", "\u30AC", width, kCFCompareLessThan},  // only width: U+30AB U+3099
      {"\uFFE1", "\u00A3", width, kCFCompareEqualTo},         // fullwidth pound sign
      // Width folding is not general compatibility folding: the ligature fi stays itself.
      {"\uFB01", "fi", width | nonliteral, kCFCompareGreaterThan},
      {"\u2460", "1", width | nonliteral, kCFCompareGreaterThan},  // circled digit one
  };
  for (const auto &c : cases) {
    Str a = make(c.a), b = make(c.b);
    EXPECT_EQ(ZelCfString_compare(a.get(), b.get(), c.flags), c.expected)
        << c.a << " vs " << c.b << " (" << describe(c.flags) << ")";
  }
}

TEST(CfString, CompareRange) {
  Str text = make("x\uFF21bc");
  Str pattern = make("Ab");
  // The range {1, 2} covers the fullwidth A and "b", which equal "Ab" once width is ignored. Only
  // the range of the text is compared, but the whole of the pattern.
  EXPECT_EQ(ZelCfString_compareRange(text.get(), CFRange{1, 2}, pattern.get(), kCFCompareWidthInsensitive),
            kCFCompareEqualTo);
  // Shifting the range to start at "x" must break the match, which shows that the location is
  // respected.
  EXPECT_NE(ZelCfString_compareRange(text.get(), CFRange{0, 2}, pattern.get(), kCFCompareWidthInsensitive),
            kCFCompareEqualTo);
  // A range running past the end is cut.
  Str tail = make("bc");
  EXPECT_EQ(ZelCfString_compareRange(text.get(), CFRange{2, 99}, tail.get(), 0), kCFCompareEqualTo);
}

TEST(CfString, FindAndReplace) {
  const char *composed = "caf\u00E9";
  const char *decomposed = "cafe\u0301";
  // Matches do not overlap, and the search goes on after each one: "aaaa" holds "aa" twice, while
  // "aaa" holds it once and keeps its last letter. An empty target matches nothing, and a null
  // replacement deletes just as an empty one does. Under nonliteral a match may not split a letter
  // from its combining mark, so "e" is not found in e plus U+0301; the literal search does find
  // it, and the accent ends up on the "x".
  struct {
    const char *text, *target, *replacement;
    CFStringCompareFlags flags;
    const char *expected;
    CFIndex count;
  } cases[] = {
      {"a-b-c", "-", "+", 0, "a+b+c", 2},
      {"aaaa", "aa", "b", 0, "bb", 2},
      {"aaa", "aa", "b", 0, "ba", 1},
      {"abc", "", "x", 0, "abc", 0},
      {"abc", "b", nullptr, 0, "ac", 1},
      {"abc", "abc", "", 0, "", 1},
      {composed, "\u00E9", "E", kCFCompareNonliteral, "cafE", 1},
      {composed, "e\u0301", "E", kCFCompareNonliteral, "cafE", 1},
      {decomposed, "\u00E9", "E", kCFCompareNonliteral, "cafE", 1},
      {decomposed, "e\u0301", "E", kCFCompareNonliteral, "cafE", 1},
      {decomposed, "\u00E9", "E", 0, decomposed, 0},
      // A letter is not found inside an accented letter, in either form.
      {composed, "e", "x", kCFCompareNonliteral, composed, 0},
      {decomposed, "e", "x", kCFCompareNonliteral, decomposed, 0},
      {decomposed, "e", "x", 0, "cafx\u0301", 1},
      {"\u00E9t\u00E9", "e\u0301", "e", kCFCompareNonliteral, "ete", 2},
      {"Hello HELLO", "hello", "bye", kCFCompareCaseInsensitive, "bye bye", 2},
      {"\U0001F600 and \U0001F600", "\U0001F600", ":)", kCFCompareNonliteral, ":) and :)", 2},
  };
  for (const auto &c : cases) {
    Str s = make(c.text), target = make(c.target);
    Str replacement = c.replacement ? make(c.replacement) : nullptr;
    // The string is edited in place and the return value is the number of replacements, so both
    // are checked.
    EXPECT_EQ(ZelCfString_findAndReplace(s.get(), target.get(), replacement.get(), c.flags), c.count)
        << c.text << " / " << c.target;
    EXPECT_EQ(utf8(s.get()), c.expected) << c.text << " / " << c.target;
  }
}

TEST(CfString, EditingInPlace) {
  Str s = make("hello");
  Str more = make(" world");
  ZelCfString_append(s.get(), more.get());
  EXPECT_EQ(utf8(s.get()), "hello world");
  Str there = make("there");
  // Units 6 to 10 are "world", which "there" replaces.
  ZelCfString_replace(s.get(), CFRange{6, 5}, there.get());
  EXPECT_EQ(utf8(s.get()), "hello there");
  // The range is cut at the end of the string, and a null replacement deletes it, so " there" goes
  // away.
  ZelCfString_replace(s.get(), CFRange{5, 100}, nullptr);
  EXPECT_EQ(utf8(s.get()), "hello");
  Str copy(ZelCfString_makeCopy(s.get()));
  // Appending to the copy must leave the original as it was, so the two cannot share contents that
  // change.
  ZelCfString_append(copy.get(), more.get());
  EXPECT_EQ(utf8(s.get()), "hello");
}

TEST(CfString, CaseMappingFollowsTheLocale) {
  enum Operation { Lower, Upper, Capitalize };
  struct {
    const char *text;
    Operation operation;
    const char *locale;
    const char *expected;
  } cases[] = {
      {"Hello World", Lower, "en_US", "hello world"},
      {"stra\u00DFe", Upper, "de_DE", "STRASSE"},
      {"\u039F\u0394\u039F\u03A3", Lower, "el_GR", "\u03BF\u03B4\u03BF\u03C2"},  // ΟΔΟΣ -> οδος
      {"\u039F\u0394\u039F\u03A3 \u03A3\u039F", Lower, "en_US",
       "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF"},      // final sigma only at a word's end
      {"istanbul", Upper, "tr_TR", "\u0130STANBUL"},  // dotted capital I
      {"istanbul", Upper, "en_US", "ISTANBUL"},
      {"ISPARTA", Lower, "tr_TR", "\u0131sparta"},  // dotless small i
      {"\u0130zmir", Lower, "tr_TR", "izmir"},
      {"ISPARTA", Lower, "en_US_POSIX", "isparta"},
      {"hello wORLD", Capitalize, "en_US", "Hello World"},
      {"don't stop-me now", Capitalize, "en_US", "Don't Stop-Me Now"},
      {"istanbul izmir", Capitalize, "tr_TR", "\u0130stanbul \u0130zmir"},
      {"\u00DFe", Capitalize, "de_DE", "Sse"},
      {"\u00E9t\u00E9", Upper, nullptr, "\u00C9T\u00C9"},
  };
  for (const auto &c : cases) {
    Str s = make(c.text);
    switch (c.operation) {
      case Lower:
        ZelCfString_lowercase(s.get(), c.locale);
        break;
      case Upper:
        ZelCfString_uppercase(s.get(), c.locale);
        break;
      case Capitalize:
        ZelCfString_capitalize(s.get(), c.locale);
        break;
    }
    EXPECT_EQ(utf8(s.get()), c.expected) << c.text << " in " << (c.locale ? c.locale : "root");
  }
}

TEST(CfString, UppercaseMappingIndices) {
  // The map has one entry per UTF-16 unit of the result, giving the index where its source
  // character starts, and a last entry holding the source length. In the second row the Deseret
  // letter sits at units 8 and 9, so both units of its capital map to 8, and the closing entry is
  // 10.
  struct {
    const char *text, *locale, *expected;
    std::vector<CFIndex> sourceIndices;
  } cases[] = {
      {"abc", "en_US", "ABC", {0, 1, 2, 3}},
      // straße é and a Deseret small letter (two units): ß becomes two letters that both come from index 4.
      {"stra\u00DFe \u00E9\U00010428", "en_US", "STRASSE \u00C9\U00010400", {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 8, 10}},
      {"\u0149x", "en_US", "\u02BCNX", {0, 0, 1, 2}},  // ŉ becomes ʼN
      {"i", "tr_TR", "\u0130", {0, 1}},
      {"", nullptr, "", {0}},
  };
  for (const auto &c : cases) {
    Str s = make(c.text);
    CFIndex *map = nullptr;
    ZelCfString_uppercaseMappingIndices(s.get(), c.locale, &map);
    EXPECT_EQ(utf8(s.get()), c.expected) << c.text;
    // Measured after the mapping, because the uppercase text can be longer than the source. The
    // map then holds n + 1 entries, so even an empty string has one.
    CFIndex n = ZelCfString_getLength(s.get());
    EXPECT_EQ(std::vector<CFIndex>(map, map + n + 1), c.sourceIndices) << c.text;
    // The array is allocated by the call and belongs to the caller.
    free(map);
  }
}

TEST(CfString, Sentences) {
  // White space after a sentence belongs to that sentence, so the parts joined together give back
  // the whole text. An empty string yields no sentences at all.
  struct {
    const char *text;
    std::vector<std::string> sentences;
  } cases[] = {
      {"Hello there. How are you? Fine!", {"Hello there. ", "How are you? ", "Fine!"}},
      {"One sentence", {"One sentence"}},
      {"", {}},
      // Lower case after a full stop does not start a sentence.
      {"see e.g. the list. NEXT", {"see e.g. the list. ", "NEXT"}},
  };
  for (const auto &c : cases) {
    Str s = make(c.text);
    // A lambda passed as a plain function pointer cannot capture anything, so the string and the
    // list of results travel through the context pointer.
    struct Collected {
      CFStringRef string;
      std::vector<std::string> parts;
    } collected{s.get(), {}};
    ZelCfString_enumerateSentences(
        s.get(), "en_US",
        [](CFRange range, void *context) {
          auto *out = static_cast<Collected *>(context);
          // Ranges refer to the enumerated string, so the callback needs that same string to cut
          // out each part.
          Str part(ZelCfString_makeSubstring(out->string, range));
          out->parts.push_back(utf8(part.get()));
          return true;
        },
        &collected);
    EXPECT_EQ(collected.parts, c.sentences) << c.text;
  }

  // The block stops the walk by returning false.
  Str s = make("A. B. C.");
  // Counts the callback's calls: it returns false on the first one, so no second may follow.
  int calls = 0;
  ZelCfString_enumerateSentences(
      s.get(), nullptr,
      [](CFRange, void *context) {
        ++*static_cast<int *>(context);
        return false;
      },
      &calls);
  EXPECT_EQ(calls, 1);
}
