// Texts: construction, JSON and summaries, UTF-16 measuring, pieces, finding and replacing,
// comparing and case changes; the text-case enumeration.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelText.h"
#include "ZelTextCase.h"

// Lets a test make the regular-expression matcher fail as it does when it runs out of memory.
static std::atomic<bool> failRegexec{false};

// Defining a function with the C library's own name and C linkage in the test program makes calls
// bound at load time come here first, so the flag can change what ZelText_compare sees without any
// hook in the text code.
extern "C" int regexec(const regex_t *preg, const char *string, size_t nmatch, regmatch_t pmatch[], int eflags) {
  // REG_ESPACE differs from REG_NOMATCH, so the caller gets a genuine error and not a mere
  // mismatch. Nothing is written to pmatch on this path.
  if (failRegexec) return REG_ESPACE;
  using Regexec = int (*)(const regex_t *, const char *, size_t, regmatch_t *, int);
  // RTLD_NEXT searches the objects loaded after this one. A default lookup of the name could find
  // this very function and recurse without end. The static keeps the pointer, so the lookup runs
  // once.
  static Regexec real = reinterpret_cast<Regexec>(dlsym(RTLD_NEXT, "regexec"));
  return real(preg, string, nmatch, pmatch, eflags);
}

namespace {

using zeltest::take;

// In UTF-8 this takes four bytes, so byte counts and UTF-16 lengths differ for it and a mix-up of
// the two shows in the expected numbers.
const char *const kEmoji = "\U0001F600";     // U+1F600, two UTF-16 units
const char *const kComposedE = "\u00E9";     // é as U+00E9
const char *const kDecomposedE = "e\u0301";  // e + U+0301
const char *const kEllipsis = "\u2026";      // …
const char *const kFullwidthABC = "\uFF21\uFF22\uFF23";

// Sets an environment variable for the life of the object and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the variable changes.
    if (const char *old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    // An unset variable and one set to an empty string are different states. The optional is empty
    // only for the first, which is then unset again instead of being left behind as "".
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes held input texts and reads results, disposing of results that are not held inputs.
class TextTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so this runs after every test body and gives back
  // the one reference that in() took on each text.
  ~TextTest() override {
    for (ZelText t : held_) ZelRelease(t);
  }

  // A registered text holding one reference until the test ends; null for null.
  ZelText in(const char *text) {
    // Passing null through lets the case tables write nullptr for a missing text and hand it to
    // the function under test unchanged.
    if (!text) return nullptr;
    ZelText t = ZelText_make(text);
    ZelRetain(t);
    held_.insert(t);
    return t;
  }

  // The bytes of a result ("(null)" for null); a new result is disposed of.
  std::string out(ZelText result) {
    // The marker keeps a null result apart from an empty text: the first reads "(null)", the
    // second "".
    if (!result) return "(null)";
    // The bytes are copied before the release below, which may free the text they belong to.
    std::string bytes = result;
    if (!held_.count(result)) {
      // A new result starts without a reference. Taking one and giving it up brings the count back
      // to zero, which is what disposes of it. Held inputs skip this, so a function that returns
      // its own argument can be checked through out() as well.
      ZelRetain(result);
      ZelRelease(result);
    }
    return bytes;
  }

  std::vector<std::string> split(const char *text, const char *separator, bool includeEmpty, bool *isNull = nullptr) {
    // ZelText_split must overwrite this even when it returns null, since the loop below trusts the
    // count alone. A leftover 99 would index parts that do not exist.
    size_t count = 99;
    ZelText *parts = ZelText_split(in(text), in(separator), includeEmpty, &count);
    if (isNull) *isNull = parts == nullptr;
    std::vector<std::string> result;
    for (size_t i = 0; i < count; ++i) result.push_back(out(parts[i]));
    // Only the array is freed here, as out() has already disposed of each part in the loop. For a
    // null result free does nothing.
    free(parts);
    return result;
  }

  // Texts made by in(), each with one reference owned by the fixture. out() looks results up here
  // by pointer, not by content, so a new text with the same bytes as an input still counts as new.
  std::set<ZelText> held_;
};

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// ZelText_make turns null into an empty text, not into null: out() would otherwise give "(null)".
// The emptiness checks accept null directly, and null is both empty and not populated.
TEST_F(TextTest, MakeKeepsNullApartFromEmpty) {
  EXPECT_EQ(out(ZelText_make(nullptr)), "");
  EXPECT_EQ(out(ZelText_make("h\u00E9llo")), "h\u00E9llo");
  EXPECT_EQ(out(ZelText_makeWithMaxLength("hello", 3)), "hel");
  // The limit of 8 covers all eight bytes, but the text ends at the NUL after "hi", so the maximum
  // is an upper bound and not a size to copy blindly.
  EXPECT_EQ(out(ZelText_makeWithMaxLength("hi\0there", 8)), "hi");
  EXPECT_EQ(out(ZelText_makeWithMaxLength(nullptr, 3)), "");
  EXPECT_TRUE(ZelText_isEmpty(nullptr));
  EXPECT_TRUE(ZelText_isEmpty(in("")));
  EXPECT_FALSE(ZelText_isEmpty(in(" ")));
  EXPECT_FALSE(ZelText_isPopulated(nullptr));
  EXPECT_FALSE(ZelText_isPopulated(in("")));
  EXPECT_TRUE(ZelText_isPopulated(in("x")));
  EXPECT_EQ(ZelText_byteCount(nullptr), 0u);
  EXPECT_EQ(ZelText_byteCount(in(kEmoji)), 4u);
}

// Invalid UTF-8 anywhere makes the whole length 0; the valid start is not counted. "ok" followed
// by an encoded surrogate gives 0, not 2. For a valid text the units add up: "a", emoji, "b" is 1
// + 2 + 1 = 4.
TEST_F(TextTest, LengthCountsUtf16Units) {
  struct {
    const char *text;
    size_t length;
  } cases[] = {
      {nullptr, 0},           // null
      {"", 0},                // empty
      {"hello", 5},           // ASCII
      {"caf\u00E9", 4},       // é composed
      {"cafe\u0301", 5},      // é decomposed
      {kEmoji, 2},            // outside the basic plane: a surrogate pair
      {"a\U0001F600b", 4},    // the same between letters
      {"\u20AC", 1},          // three bytes, one unit
      {"\xC0\xAF", 0},        // overlong: not UTF-8
      {"ok\xED\xA0\x80", 0},  // encoded surrogate
      {"ok\xE2\x82", 0},      // cut short
  };
  for (const auto &c : cases) EXPECT_EQ(ZelText_length(in(c.text)), c.length) << (c.text ? c.text : "(null)");
}

// The bytes are std::string so that a row can carry a NUL and its exact size. A sequence cut short
// is accepted only when the data ends there: E2 82 at the end passes, E2 82 followed by "z" is
// rejected. Checking stops at a NUL, so the FF behind it does no harm.
TEST_F(TextTest, MakeFromDataValidatesUtf8) {
  struct {
    const char *name;
    std::string bytes;
    const char *expected;  // null: rejected
  } cases[] = {
      {"ascii", "hello", "hello"},
      {"two bytes", "h\xC3\xA9", "h\xC3\xA9"},
      {"smallest three bytes", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"emoji", kEmoji, kEmoji},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong two bytes", "\xC1\xBF", nullptr},
      {"overlong three bytes", "\xE0\x9F\xBF", nullptr},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", nullptr},
      {"surrogate", "\xED\xA0\x80", nullptr},
      {"last surrogate", "\xED\xBF\xBF", nullptr},
      {"past U+10FFFF", "\xF4\x90\x80\x80", nullptr},
      {"byte F8", "\xF8\x88\x80\x80\x80", nullptr},
      {"byte FF", "a\xFF", nullptr},
      {"stray continuation", "a\x80z", nullptr},
      {"cut short before more text", "\xE2\x82z", nullptr},
      {"cut short at the end is accepted", "ab\xE2\x82", "ab\xE2\x82"},
      {"four-byte lead cut short at the end", "ab\xF0\x9F", "ab\xF0\x9F"},
      {"stops at a NUL", std::string("ab\0\xFF", 4), "ab"},
  };
  for (const auto &c : cases) {
    ZelText t = ZelText_makeFromData(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(out(t), c.expected ? c.expected : "(null)") << c.name;
  }
  // Unlike ZelText_make, null data gives a null text here, and so does a size of zero even with a
  // valid pointer.
  EXPECT_EQ(ZelText_makeFromData(nullptr, 3), nullptr);
  EXPECT_EQ(ZelText_makeFromData("abc", 0), nullptr);
  EXPECT_EQ(out(ZelText_makeFromData("abcdef", 3)), "abc");
}

// The string service acts as the reference: for each sequence ZelText_makeFromData must return a
// text exactly when the service accepts the same bytes. This covers combinations that the
// hand-written table above does not list.
TEST_F(TextTest, MakeFromDataAgreesWithTheStringServiceOnShortSequences) {
  // Every sequence of a lead byte and up to three following bytes from a set that covers each
  // byte class's edges, followed by an ASCII byte so that nothing is cut short at the end.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // The service takes a C string without a size, so a NUL would end its input early and the two
  // sides would judge different bytes. The 24 remaining values serve as lead bytes too.
  std::vector<unsigned char> followers(std::begin(edges) + 1, std::end(edges));  // no NUL after the lead
  int checked = 0;
  for (unsigned char lead : followers)
    for (size_t extra = 0; extra <= 3; ++extra) {
      // Works like an odometer with one digit per following byte, each digit an index into
      // followers. With extra at 0 it has no digits and exactly one sequence is tried.
      std::vector<size_t> index(extra, 0);
      while (true) {
        std::string bytes(1, static_cast<char>(lead));
        for (size_t k = 0; k < extra; ++k) bytes += static_cast<char>(followers[index[k]]);
        bytes += 'A';
        CFIndex length;
        bool valid = ZelCfString_getUtf16LengthOfUtf8(bytes.c_str(), &length);
        ZelText t = ZelText_makeFromData(bytes.data(), bytes.size());
        // An assertion, so the test stops at the first disagreement instead of reporting possibly
        // thousands, and the label prints the bytes in readable form.
        ASSERT_EQ(t != nullptr, valid) << testing::PrintToString(bytes);
        // Called only to dispose of the new text; the returned bytes are dropped, and null is
        // accepted for rejected sequences.
        out(t);
        ++checked;
        // Advances the odometer from its first digit: a digit that reaches 24 goes back to 0 and
        // carries into the next. With two digits, {23, 4} becomes {0, 5}. When the last digit
        // carries as well, as after {23, 23}, k equals extra and all the combinations are done.
        size_t k = 0;
        while (k < extra && ++index[k] == followers.size()) index[k++] = 0;
        if (k == extra) break;
      }
    }
  // Guards against loops that end early and so pass without checking much. The full count is 24
  // leads times (1 + 24 + 576 + 13,824) followers, or 346,200.
  EXPECT_GT(checked, 300000);
}

TEST_F(TextTest, Utf32RoundTrip) {
  const uint32_t values[] = {'h', 0xE9, 0x20AC, 0x1F600, 0x10FFFF, 'z'};
  // out() disposes of the converted text and in() makes a held copy from its bytes, so the later
  // calls work on a text that lives until the test ends.
  ZelText t = in(out(ZelText_makeFromUtf32(values, 6)).c_str());
  EXPECT_EQ(std::string(t), "h\u00E9\u20AC\U0001F600\U0010FFFFz");
  // Four of the values take one unit each and the two above U+FFFF take two each: 4 + 2 * 2 = 8
  // units for six code points.
  EXPECT_EQ(ZelText_length(t), 8u);
  size_t count = 0;
  uint32_t *back = ZelText_getUtf32Values(t, &count);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(std::vector<uint32_t>(back, back + count), std::vector<uint32_t>(values, values + 6));
  free(back);

  // A lone surrogate and a value past U+10FFFF each turn into one "?", and the valid values around
  // them are kept.
  const uint32_t invalid[] = {'a', 0xDC00, 0x110000, 'b'};
  EXPECT_EQ(out(ZelText_makeFromUtf32(invalid, 4)), "a??b");
  EXPECT_EQ(out(ZelText_makeFromUtf32(values, 0)), "");
  EXPECT_EQ(out(ZelText_makeFromUtf32(nullptr, 2)), "");

  // Null, empty and invalid texts all give a null array, and the preset 7 shows that the count is
  // still written as 0.
  for (const char *empty : {static_cast<const char *>(nullptr), "", "\xC0\xAF"}) {
    count = 7;
    EXPECT_EQ(ZelText_getUtf32Values(in(empty), &count), nullptr);
    EXPECT_EQ(count, 0u);
  }
}

TEST_F(TextTest, MacRomanAndStringService) {
  // Bytes above 7F must be translated, not copied: 8E becomes é, C9 the ellipsis and DB the euro
  // sign, which take two, three and three bytes in UTF-8.
  EXPECT_EQ(out(ZelText_makeFromMacRoman("caf\x8E \xC9 \xDB")), "caf\u00E9 \u2026 \u20AC");
  EXPECT_EQ(out(ZelText_makeFromMacRoman("")), "");
  EXPECT_EQ(ZelText_makeFromMacRoman(nullptr), nullptr);

  EXPECT_EQ(ZelText_makeFromCFString(nullptr), nullptr);
  CFStringRef s = ZelCfString_makeWithUtf8("\u03A9mega");
  EXPECT_EQ(out(ZelText_makeFromCFString(s)), "\u03A9mega");
  ZelCfString_release(s);
}

TEST_F(TextTest, Json) {
  struct {
    const char *json;
    const char *text;
  } cases[] = {
      {"\"hello\"", "hello"},
      {"\"a\\u00e9\\ud83d\\ude00\"", "a\u00E9\U0001F600"},
      {"\"\"", ""},
      {"null", nullptr},
      {"5", nullptr},
      {"[\"a\"]", nullptr},
      {"{\"text\":\"a\"}", nullptr},
      {"not json", nullptr},
  };
  // Only a JSON string yields a text. Numbers, arrays, objects, JSON null and malformed input all
  // give null, while an empty JSON string gives an empty text. An escaped surrogate pair is joined
  // into one character.
  for (const auto &c : cases) EXPECT_EQ(out(ZelText_makeFromString(c.json)), c.text ? c.text : "(null)") << c.json;
  EXPECT_EQ(ZelText_makeFromString(nullptr), nullptr);

  EXPECT_EQ(take(ZelText_getString(nullptr)), "null");
  EXPECT_EQ(ZelText_getJson(nullptr), nullptr);
  // These are compared after a round trip, not as exact JSON, so a different but equivalent
  // escape, such as one for "/", would still pass.
  for (const char *text : {"", "plain", "quote \" and \\ backslash", "tab\tnew\nline", "a/b", "\u20AC\U0001F600"}) {
    std::string json = take(ZelText_getString(in(text)));
    EXPECT_EQ(out(ZelText_makeFromString(json.c_str())), text) << json;
  }
  EXPECT_EQ(take(ZelText_getString(in("say \"hi\""))), "\"say \\\"hi\\\"\"");
}

TEST_F(TextTest, Summary) {
  std::string long2000 = repeat("x", 2000);
  // The limit of 1024 units falls inside the emoji: 1000 letters leave 24 units, which hold 12
  // emoji of two units each. A limit in bytes would have room for only 6.
  std::string emojiText = repeat("a", 1000) + repeat(kEmoji, 30);  // 1060 units
  struct {
    const char *name;
    const char *text;
    std::string expected;
  } cases[] = {
      {"null", nullptr, "<code>&#0;</code>"},
      {"empty", "", "<code>&#0;</code>"},
      {"escaped", "a<b&c", "<code>a&lt;b&amp;c</code>"},
      {"already escaped", "&lt;", "<code>&amp;lt;</code>"},
      {"exactly 1024", nullptr, ""},
      {"2000 characters", long2000.c_str(), "<code>" + repeat("x", 1024) + kEllipsis + "</code>"},
      {"units, not bytes", emojiText.c_str(),
       "<code>" + repeat("a", 1000) + repeat(kEmoji, 12) + kEllipsis + "</code>"},
  };
  // Fills in the row "exactly 1024", found by its index 4, so rows added before it must move this
  // index. The limit applies before escaping: 1024 "<" grow to 4096 characters of markup, yet
  // nothing is cut and no ellipsis appears.
  std::string exactly = repeat("<", 1024);
  cases[4].text = exactly.c_str();
  cases[4].expected = "<code>" + repeat("&lt;", 1024) + "</code>";
  for (const auto &c : cases) EXPECT_EQ(take(ZelText_getSummary(in(c.text))), c.expected) << c.name;

  // A text short enough to show whole is not disposed of with the intermediate texts.
  LogCapture log;
  // This text has no reference while the summary is made. If the summary disposed of it, the
  // retain and release that follow would act on a text already gone, and the log is expected to
  // stay empty.
  ZelText unheld = ZelText_make("short");
  take(ZelText_getSummary(unheld));
  ZelRetain(unheld);
  ZelRelease(unheld);
  // gtest evaluates the streamed part only when the expectation fails, so messages()[0] is read
  // only if there is at least one message.
  EXPECT_EQ(log.count(), 0u) << log.messages()[0];
}

// Positions start at 1, and start and length describe a window that is clipped to the text. Start
// -2 with length 5 covers positions -2 to 2, so "he" is left; start -10 with length 5 ends before
// the text. The INT64 rows need the end to be worked out without overflow.
TEST_F(TextTest, Substring) {
  const std::string withEmoji = std::string("a") + kEmoji + "b";
  struct {
    const char *text;
    int64_t start, length;
    std::string expected;
  } cases[] = {
      {"hello", 0, 3, "he"},
      {"hello", 4, 10, "lo"},
      {"hello", 6, 1, ""},
      {"hello", 5, 1, "o"},
      {"hello", 1, 5, "hello"},
      {"hello", -2, 5, "he"},
      {"hello", -10, 5, ""},
      {"hello", 2, -1, ""},
      {"hello", 2, 0, ""},
      {"hello", INT64_MIN, INT64_MAX, ""},
      {"hello", 2, INT64_MAX, "ello"},
      {nullptr, 1, 1, ""},
      {"", 1, 1, ""},
      {withEmoji.c_str(), 2, 2, kEmoji},
      {withEmoji.c_str(), 4, 1, "b"},
      // A cut through a character outside the basic plane leaves a replacement character.
      {withEmoji.c_str(), 1, 2, "a\uFFFD"},
      {"caf\u00E9", 4, 1, "\u00E9"},
      {"\xC0\xAF", 1, 1, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(out(ZelText_substring(in(c.text), c.start, c.length)), c.expected)
        << (c.text ? c.text : "(null)") << " " << c.start << " " << c.length;
}

// The maximum counts the UTF-16 units kept from the text, and the ellipsis comes on top: a maximum
// of 5 gives six units, and a maximum of 0 gives the ellipsis alone.
TEST_F(TextTest, TruncateWithEllipsis) {
  const std::string e = kEllipsis;
  struct {
    const char *text;
    size_t maximum;
    int where;
    std::string expected;
  } cases[] = {
      {"hello world", 5, ZelTextEllipsisAtEnd, "hello" + e},
      {"hello world", 5, ZelTextEllipsisAtStart, e + "world"},
      {"hello world", 5, 7, "world" + e},
      {"hello world", 0, ZelTextEllipsisAtEnd, e},
      {"h\u00E9llo", 2, ZelTextEllipsisAtEnd, "h\u00E9" + e},
      {nullptr, 3, ZelTextEllipsisAtEnd, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(out(ZelText_truncateWithEllipsis(in(c.text), c.maximum, c.where)), c.expected)
        << (c.text ? c.text : "(null)") << " " << c.maximum << " " << c.where;

  // A text no longer than the maximum comes back as it is.
  ZelText t = in("hello");
  // Compares pointers: the input itself is returned, not an equal copy. The emoji below fits a
  // maximum of 2 although it has four bytes.
  EXPECT_EQ(ZelText_truncateWithEllipsis(t, 5, ZelTextEllipsisAtEnd), t);
  EXPECT_EQ(ZelText_truncateWithEllipsis(t, 50, ZelTextEllipsisAtStart), t);
  ZelText emoji = in(kEmoji);
  EXPECT_EQ(ZelText_truncateWithEllipsis(emoji, 2, ZelTextEllipsisAtEnd), emoji);
}

TEST_F(TextTest, Append) {
  // Null, invalid UTF-8 and empty parts add nothing and do not stop the parts behind them from
  // being joined.
  ZelText parts[] = {in("a"), nullptr, in("\u00E9"), in("\xC0\xAF"), in(""), in("z")};
  EXPECT_EQ(out(ZelText_append(parts, 6)), "a\u00E9z");
  EXPECT_EQ(out(ZelText_append(parts, 1)), "a");
  ZelText nulls[] = {nullptr, nullptr};
  EXPECT_EQ(out(ZelText_append(nulls, 2)), "");
  // No parts at all gives null, whereas a list of only null parts gives an empty text.
  EXPECT_EQ(ZelText_append(parts, 0), nullptr);
}

// An empty separator splits between characters, not units, so an emoji stays whole. An empty text
// gives no parts even when empty parts are asked for, yet "," on its own then gives two.
TEST_F(TextTest, Split) {
  using V = std::vector<std::string>;
  struct {
    const char *text, *separator;
    bool includeEmpty;
    V expected;
  } cases[] = {
      {"a,,b", ",", false, {"a", "b"}},
      {"a,,b", ",", true, {"a", "", "b"}},
      {"a,", ",", true, {"a", ""}},
      {"a,", ",", false, {"a"}},
      {",a", ",", true, {"", "a"}},
      {",", ",", true, {"", ""}},
      {",", ",", false, {}},
      {"a,,", ",", true, {"a", "", ""}},
      {"abc", ",", true, {"abc"}},
      {"one::two::three", "::", false, {"one", "two", "three"}},
      {"a::", "::", true, {"a", ""}},
      {"a\uFF0Cb", ",", false, {"a", "b"}},  // fullwidth comma separates too
      {"x\u00E9y\u00E9z", "\u00E9", false, {"x", "y", "z"}},
      {"abc", "", false, {"a", "b", "c"}},
      {"a\U0001F600b", "", true, {"a", kEmoji, "b"}},
      {"", ",", true, {}},
      {"", "", true, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text, c.separator, c.includeEmpty), c.expected)
        << "'" << c.text << "' at '" << c.separator << "'" << (c.includeEmpty ? " with empty parts" : "");

  // A null text or separator must give a null array as well as a count of 0. An empty vector alone
  // could not show the difference.
  bool isNull = false;
  EXPECT_EQ(split(nullptr, ",", true, &isNull), V{});
  EXPECT_TRUE(isNull);
  EXPECT_EQ(split("a,b", nullptr, true, &isNull), V{});
  EXPECT_TRUE(isNull);
}

// The new text goes in front of the unit at the 1-based position. Positions below 1 act as 1, and
// those past the end append: for "hello" both 6 and 99 give "helloX". After "a" and an emoji, "b"
// is at position 4.
TEST_F(TextTest, Insert) {
  const std::string withEmoji = std::string("a") + kEmoji + "b";
  struct {
    const char *text;
    int64_t position;
    const char *inserted;
    std::string expected;
  } cases[] = {
      {"hello", 0, "X", "Xhello"},
      {"hello", 1, "X", "Xhello"},
      {"hello", -5, "X", "Xhello"},
      {"hello", 3, "X", "heXllo"},
      {"hello", 5, "X", "hellXo"},
      {"hello", 6, "X", "helloX"},
      {"hello", 99, "X", "helloX"},
      {"", 1, "X", "X"},
      {withEmoji.c_str(), 4, "X", std::string("a") + kEmoji + "Xb"},
      {"caf\u00E9", 4, "X", "cafX\u00E9"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(out(ZelText_insert(in(c.text), c.position, in(c.inserted))), c.expected) << c.text << " " << c.position;

  ZelText t = in("text");
  // With one side null the other text itself is returned, checked by pointer; with both null the
  // result is null.
  EXPECT_EQ(ZelText_insert(t, 2, nullptr), t);
  EXPECT_EQ(ZelText_insert(nullptr, 2, t), t);
  EXPECT_EQ(ZelText_insert(nullptr, 2, nullptr), nullptr);
}

// The range is clipped like the window in Substring: start -1 with count 3 covers -1, 0 and 1, so
// only "h" goes, while count 2 stops at 0 and removes nothing. A zero or negative count removes
// nothing either.
TEST_F(TextTest, RemoveAt) {
  const std::string withEmoji = std::string("a") + kEmoji + "b";
  struct {
    const char *text;
    int64_t start, count;
    std::string expected;
  } cases[] = {
      {"hello", 2, 2, "hlo"},
      {"hello", 1, 1, "ello"},
      {"hello", 0, 2, "ello"},
      {"hello", -1, 3, "ello"},
      {"hello", -1, 2, "hello"},
      {"hello", 5, 1, "hell"},
      {"hello", 6, 1, "hello"},
      {"hello", 2, 0, "hello"},
      {"hello", 2, -3, "hello"},
      {"hello", 4, 99, "hel"},
      {"hello", INT64_MIN, INT64_MAX, "hello"},
      {withEmoji.c_str(), 2, 2, "ab"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(out(ZelText_removeAt(in(c.text), c.start, c.count)), c.expected)
        << c.text << " " << c.start << " " << c.count;
  EXPECT_EQ(ZelText_removeAt(nullptr, 1, 1), nullptr);
  // An unchanged result is still a text of its own.
  ZelText t = in("abc");
  // Position 9 is past the end, so the bytes do not change, but the caller still gets a separate
  // text to dispose of, here through out().
  ZelText copy = ZelText_removeAt(t, 9, 1);
  EXPECT_NE(copy, t);
  EXPECT_EQ(out(copy), "abc");
}

// Only ASCII white space at the two ends goes; inner spaces stay. The bytes of longer characters
// must not be taken for spaces: U+00A0 is C2 A0 in UTF-8 and is kept whole.
TEST_F(TextTest, Trim) {
  struct {
    const char *text;
    const char *expected;
  } cases[] = {
      {"  a b \n", "a b"},
      {"\t\r\v\fx", "x"},
      {"   ", ""},
      {"", ""},
      {"none", "none"},
      {" \u00E9 ", "\u00E9"},              // an accented letter stays whole
      {"\u00A0x\u00A0", "\u00A0x\u00A0"},  // no-break space is not ASCII space
      {nullptr, nullptr},
  };
  for (const auto &c : cases)
    EXPECT_EQ(out(ZelText_trim(in(c.text))), c.expected ? c.expected : "(null)") << (c.text ? c.text : "(null)");
}

// Results are 1-based positions in UTF-16 units, and 0 means not found. The start applies only to
// the first search: "l" from 5 in "hello" gives 0, yet the last is still 4. An empty or null
// pattern matches at 1 and at one past the end, whatever the start. Matches may overlap, so the
// last "aa" in "aaa" is at 2.
TEST_F(TextTest, FindFirstAndLastOccurrence) {
  const std::string emojis = std::string("x") + kEmoji + "y" + kEmoji;
  const std::string composedCafe = std::string("caf") + kComposedE;
  const std::string decomposedCafe = std::string("caf") + kDecomposedE;
  struct {
    const char *text, *pattern;
    size_t start, first, last;
  } cases[] = {
      {"hello", "l", 1, 3, 4},
      {"hello", "l", 4, 4, 4},
      {"hello", "l", 5, 0, 4},
      {"hello", "l", 0, 3, 4},
      {"hello", "lo", 1, 4, 4},
      {"hello", "z", 1, 0, 0},
      {"aaa", "aa", 1, 1, 2},
      {"hello", "", 3, 1, 6},
      {"hello", nullptr, 3, 1, 6},
      {nullptr, "", 1, 1, 1},
      {nullptr, nullptr, 1, 1, 1},
      {nullptr, "a", 1, 0, 0},
      {"ab", "abc", 1, 0, 0},
      {emojis.c_str(), kEmoji, 1, 2, 5},
      {emojis.c_str(), kEmoji, 3, 5, 5},
      {emojis.c_str(), "y", 1, 4, 4},
      {kFullwidthABC, "B", 1, 2, 2},  // width-insensitive
      {"ABC", "b", 1, 0, 0},          // but case-sensitive
      {composedCafe.c_str(), kComposedE, 1, 4, 4},
      {decomposedCafe.c_str(), kDecomposedE, 1, 4, 4},
      // Positions are compared over the pattern's own length in UTF-16 units, so a composed pattern
      // (one unit) is not found in a decomposed text (two units), nor the other way round.
      {decomposedCafe.c_str(), kComposedE, 1, 0, 0},
      {composedCafe.c_str(), kDecomposedE, 1, 0, 0},
  };
  for (const auto &c : cases) {
    // Null is replaced here because building a std::string from a null pointer is undefined.
    std::string label = std::string(c.text ? c.text : "(null)") + " / " + (c.pattern ? c.pattern : "(null)");
    EXPECT_EQ(ZelText_findFirstOccurrence(in(c.text), in(c.pattern), c.start), c.first) << label << " from " << c.start;
    EXPECT_EQ(ZelText_findLastOccurrence(in(c.text), in(c.pattern)), c.last) << label;
  }
}

// Unlike the searches above, a match may differ in length from the pattern, so é is found in
// either form. Matches do not overlap: "aaaa" with "aa" replaced by "b" gives "bb". A null
// replacement deletes the match.
TEST_F(TextTest, ReplaceFindsCanonicallyEquivalentForms) {
  const std::string composed = std::string("caf") + kComposedE + " au lait";
  const std::string decomposed = std::string("caf") + kDecomposedE + " au lait";
  struct {
    const char *text, *find, *replacement;
    const char *expected;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"a-b-c", "-", nullptr, "abc"},
      {"a-b", "", "x", "a-b"},
      {"aaaa", "aa", "b", "bb"},
      {composed.c_str(), kDecomposedE, "e", "cafe au lait"},
      {decomposed.c_str(), kComposedE, "e", "cafe au lait"},
      {decomposed.c_str(), kDecomposedE, "e", "cafe au lait"},
      {composed.c_str(), "e", "E", composed.c_str()},  // no e of its own in café
      {"Hello", "hello", "bye", "Hello"},              // case matters
  };
  for (const auto &c : cases) {
    ZelText text = in(c.text);
    ZelText result = ZelText_replace(text, in(c.find), in(c.replacement));
    // Holds for rows without a match too: the bytes are the same but the text is another object.
    EXPECT_NE(result, text) << "a new text";
    EXPECT_EQ(out(result), c.expected) << c.text << " / " << c.find;
  }

  ZelText t = in("abc");
  // The input itself comes back, with no new text, when the pattern is null or when the pattern or
  // the replacement is not valid UTF-8.
  EXPECT_EQ(ZelText_replace(t, nullptr, in("x")), t);
  EXPECT_EQ(ZelText_replace(nullptr, in("a"), in("x")), nullptr);
  EXPECT_EQ(ZelText_replace(t, in("\xC0\xAF"), in("x")), t);
  EXPECT_EQ(ZelText_replace(t, in("b"), in("\xED\xA0\x80")), t);
}

TEST_F(TextTest, AreEqual) {
  struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ABC", false},
      {kComposedE, kDecomposedE, true},
      {kFullwidthABC, "ABC", true},
      {"\uFF76\uFF9E", "\u30AC", true},  // halfwidth ｶﾞ and ガ
      {"", "", true},
      {"", nullptr, false},
      {nullptr, nullptr, true},
      {"a", nullptr, false},
      {"\xC0\xAF", "\xC0\xAF", false},  // not UTF-8: unequal even to the same bytes
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZelText_areEqual(in(c.a), in(c.b)), c.equal)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
    // Equality has to hold the same way in both directions, including for null and for the invalid
    // texts.
    EXPECT_EQ(ZelText_areEqual(in(c.b), in(c.a)), c.equal) << "swapped";
  }
  // The same object on both sides is equal even though its bytes are invalid; the table's last row
  // compares two separately made texts and expects false.
  ZelText invalid = in("\xC0\xAF");
  EXPECT_TRUE(ZelText_areEqual(invalid, invalid));
}

// One table drives both orderings. Texts that differ only in composed or decomposed form are less
// in neither direction, which a sort needs in order to treat them as equivalent. Likewise "ABC"
// and "abc" tie once case is ignored.
TEST_F(TextTest, IsLessThan) {
  struct {
    const char *a, *b;
    bool less, lessCaseInsensitive;
  } cases[] = {
      {"a", "b", true, true},
      {"b", "a", false, false},
      {"a", "a", false, false},
      {"B", "a", true, false},  // code-unit order puts capitals first
      {"a", "B", false, true},
      {"ABC", "abc", true, false},
      {"abc", "ABC", false, false},
      {"ab", "abc", true, true},
      {kComposedE, kDecomposedE, false, false},
      {kDecomposedE, kComposedE, false, false},
      {"\uFF21", "B", true, true},  // fullwidth A sorts as A
      {"a", nullptr, true, true},   // null sorts last
      {nullptr, "a", false, false},
      {nullptr, nullptr, false, false},
      {"z", "\xC0\xAF", true, true},  // texts that are not UTF-8 after the others
      {"\xC0\xAF", "z", false, false},
  };
  for (const auto &c : cases) {
    std::string label = std::string(c.a ? c.a : "(null)") + " < " + (c.b ? c.b : "(null)");
    EXPECT_EQ(ZelText_isLessThan(in(c.a), in(c.b)), c.less) << label;
    EXPECT_EQ(ZelText_isLessThanCaseInsensitive(in(c.a), in(c.b)), c.lessCaseInsensitive) << label;
  }
}

// Texts are compared by the number they hold: "1e3" is 1000 and so not below 999, and a quoted "3"
// counts as 3. Null ranks as 0 would, above -1 and below 1, unlike in IsLessThan, where it sorts
// last.
TEST_F(TextTest, IsLessThanNumeric) {
  struct {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"2", "10", true},         {"10", "2", false},   {"-1.5", "-1", true},  {"1e3", "999", false},
      {"\"3\"", "4", true},      {nullptr, "1", true}, {"1", nullptr, false}, {"-1", nullptr, true},
      {nullptr, nullptr, false}, {"abc", "1", true},   {"2", "2.0", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ZelText_isLessThanNumeric(in(c.a), in(c.b)), c.less)
        << (c.a ? c.a : "(null)") << " < " << (c.b ? c.b : "(null)");
  EXPECT_FALSE(ZelText_isLessThan(in("2"), in("10")));  // as texts, "10" comes first
}

TEST_F(TextTest, Compare) {
  // Without this the rows with accented letters and the "?" wildcard would run under whatever
  // locale the environment names. The old value returns when the test ends.
  ScopedEnv locale("LC_ALL", "en_US.UTF-8");
  enum {
    Eq = ZelTextComparison_Equals,
    Has = ZelTextComparison_Contains,
    Begins = ZelTextComparison_BeginsWith,
    Ends = ZelTextComparison_EndsWith,
    Wild = ZelTextComparison_MatchesWildcard,
    Regex = ZelTextComparison_MatchesRegEx
  };
  // The type is a plain int so that rows can hold 6 and -1, for which even identical texts do not
  // match. An empty pattern is contained in any text here, but as a wildcard or regular expression
  // it matches only an empty one.
  struct {
    const char *text, *pattern;
    int type;
    bool caseSensitive, expected;
  } cases[] = {
      {"Hello", "hello", Eq, true, false},
      {"Hello", "hello", Eq, false, true},
      {"\u00C9T\u00C9", "\u00E9t\u00E9", Eq, false, true},
      {kComposedE, kDecomposedE, Eq, true, true},
      {nullptr, nullptr, Eq, true, true},
      {"x", nullptr, Eq, true, false},
      {"Hello world", "O W", Has, false, true},
      {"Hello world", "O W", Has, true, false},
      {"Hello", "", Has, true, true},
      {nullptr, "a", Has, true, false},
      {"Hello", "He", Begins, true, true},
      {"Hello", "he", Begins, true, false},
      {"Hello", "he", Begins, false, true},
      {"Hello", "", Begins, true, true},
      {"Hello", nullptr, Begins, true, true},
      {"He", "Hello", Begins, true, false},
      {nullptr, "a", Begins, true, false},
      {"Hello", "llo", Ends, true, true},
      {"Hello", "LLO", Ends, false, true},
      {"Hello", "ell", Ends, true, false},
      {"llo", "ello", Ends, true, false},
      {"Hello", "", Ends, true, true},
      {"photo.JPG", "*.jpg", Wild, false, true},
      {"photo.JPG", "*.jpg", Wild, true, false},
      {"caf\u00E9", "caf?", Wild, true, true},  // ? is one character, not one byte
      {"cafe", "c[a-f]fe", Wild, true, true},
      {"", "", Wild, true, true},
      {nullptr, "", Wild, true, true},
      {"a", "", Wild, true, false},
      {"", nullptr, Wild, true, true},
      {"", "*", Wild, true, true},
      {"abc123", "^[a-z]+[0-9]+$", Regex, true, true},
      {"ABC123", "^[a-z]+[0-9]+$", Regex, true, false},
      {"ABC123", "^[a-z]+[0-9]+$", Regex, false, true},
      {"colour", "colou?r", Regex, true, true},
      {"", "", Regex, true, true},
      {"a", "", Regex, true, false},
      {"Hello", "Hello", 6, true, false},
      {"Hello", "Hello", -1, false, false},
  };
  LogCapture log;
  for (const auto &c : cases)
    EXPECT_EQ(ZelText_compare(in(c.text), in(c.pattern), ZelTextComparison{c.type, c.caseSensitive}), c.expected)
        << (c.text ? c.text : "(null)") << " / " << (c.pattern ? c.pattern : "(null)") << " type " << c.type
        << (c.caseSensitive ? " case-sensitive" : "");
  // Covers the whole table, so a mismatch, a null or an unknown type must not be reported as an
  // error.
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(TextTest, CompareLogsRegularExpressionFailures) {
  LogCapture log;
  for (const char *bad : {"(", "a{1", "[z-a]"}) {
    regex_t regex;
    // Compiling the same pattern directly yields the platform's own wording for the error, so the
    // expected message is not tied to one C library. The compilation fails, so there is nothing to
    // release with regfree.
    int error = regcomp(&regex, bad, REG_EXTENDED);
    ASSERT_NE(error, 0) << bad;
    char reason[256];
    regerror(error, &regex, reason, sizeof reason);
    // Drops the previous pattern's message, so the comparison below also proves that exactly one
    // was logged.
    log.clear();
    EXPECT_FALSE(ZelText_compare(in("a"), in(bad), ZelTextComparison{ZelTextComparison_MatchesRegEx, true}));
    EXPECT_EQ(log.messages(), std::vector<std::string>{std::string("Error compiling regular expression: ") + reason})
        << bad;
  }

  log.clear();
  // The flag affects the whole process, so it is on for this one call and off again before the
  // expectations. "b" does occur in "abc", so a false result can only come from the forced
  // failure.
  failRegexec = true;
  bool matched = ZelText_compare(in("abc"), in("b"), ZelTextComparison{ZelTextComparison_MatchesRegEx, true});
  failRegexec = false;
  EXPECT_FALSE(matched);
  char reason[256];
  regerror(REG_ESPACE, nullptr, reason, sizeof reason);
  EXPECT_EQ(log.messages(), std::vector<std::string>{std::string("Error executing regular expression: ") + reason});

  // A pattern that does not match is no error.
  log.clear();
  EXPECT_FALSE(ZelText_compare(in("abc"), in("x"), ZelTextComparison{ZelTextComparison_MatchesRegEx, true}));
  EXPECT_EQ(log.count(), 0u);
}

// The locale and the case are chosen per row. In the sentence row with ß, the first letter grows
// to "Ss", so the second sentence starts at unit 5 instead of 4 and the "c" moves from 8 to 10;
// places taken from the original text would capitalise the wrong letters.
TEST_F(TextTest, ChangeCase) {
  enum {
    Lower = ZelTextCase_LowercaseAll,
    Upper = ZelTextCase_UppercaseAll,
    Word = ZelTextCase_UppercaseFirstLetterWord,
    Sentence = ZelTextCase_UppercaseFirstLetterSentence
  };
  struct {
    const char *locale, *text;
    int textCase;
    const char *expected;
  } cases[] = {
      {"en_US.UTF-8", "Hello WORLD 123", Lower, "hello world 123"},
      {"en_US.UTF-8", "Hello WORLD", Upper, "HELLO WORLD"},
      {"en_US.UTF-8", "\u00C9COLE", Lower, "\u00E9cole"},
      {"en_US.UTF-8", "stra\u00DFe", Upper, "STRASSE"},
      // ΟΔΟΣ lower-cases to οδος, the last sigma final.
      {"en_US.UTF-8", "\u039F\u0394\u039F\u03A3", Lower, "\u03BF\u03B4\u03BF\u03C2"},
      {"en_US.UTF-8", "hello wORLD", Word, "Hello World"},
      {"en_US.UTF-8", "\u00E9t\u00E9 \u00E0 paris", Word, "\u00C9t\u00E9 \u00C0 Paris"},
      {"en_US.UTF-8", "hello THERE. how ARE you? fine!", Sentence, "Hello there. How are you? Fine!"},
      {"en_US.UTF-8", "\u00E9T\u00E9. OUI", Sentence, "\u00C9t\u00E9. Oui"},
      // The first letter may change its length when capitalised; later sentences keep their places.
      {"en_US.UTF-8", "\u00DFa. \u00DFb. c", Sentence, "Ssa. Ssb. C"},
      {"en_US.UTF-8", "", Sentence, ""},
      {"en_US.UTF-8", "I", Lower, "i"},
      {"tr_TR.UTF-8", "istanbul", Upper, "\u0130STANBUL"},
      {"tr_TR.UTF-8", "I\u011EDIR", Lower, "\u0131\u011Fd\u0131r"},  // IĞDIR -> ığdır
      {"tr_TR.UTF-8", "\u0130ZM\u0130R", Lower, "izmir"},
      {"tr_TR.UTF-8", "istanbul izmir", Word, "\u0130stanbul \u0130zmir"},
      {"tr_TR.UTF-8", "iyi. evet", Sentence, "\u0130yi. Evet"},
      // Lower-casing a text of only ASCII bytes maps byte by byte, whatever the locale.
      {"tr_TR.UTF-8", "ISPARTA", Lower, "isparta"},
  };
  for (const auto &c : cases) {
    // Lives for one pass of the loop, so the variable is back to its old value before the next row
    // sets its own.
    ScopedEnv locale("LC_ALL", c.locale);
    EXPECT_EQ(out(ZelText_changeCase(in(c.text), static_cast<ZelTextCase>(c.textCase))), c.expected)
        << c.text << " in " << c.locale << " to case " << c.textCase;
  }
  EXPECT_EQ(ZelText_changeCase(nullptr, ZelTextCase_UppercaseAll), nullptr);
  ZelText invalid = in("A\xC0\xAF");
  ZelText copy = ZelText_changeCase(invalid, ZelTextCase_UppercaseAll);
  // Text that is not valid UTF-8 keeps its bytes, but the result is still a new text.
  EXPECT_NE(copy, invalid);
  EXPECT_EQ(out(copy), "A\xC0\xAF");
}

TEST_F(TextTest, AsciiLowerCaseIgnoresTheThreadLocale) {
  // In a Turkish C locale tolower leaves "I" alone; plain ASCII still lower-cases letter for letter.
  locale_t turkish = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", static_cast<locale_t>(0));
  // newlocale returns a null locale when tr_TR.UTF-8 is not installed, and the test then stops
  // here before switching the thread.
  ASSERT_NE(turkish, static_cast<locale_t>(0));
  // uselocale changes only the calling thread. The previous locale must be back in place before
  // freelocale, because freeing a locale still in use is undefined, and the result is checked only
  // after that.
  locale_t previous = uselocale(turkish);
  std::string lowered = out(ZelText_changeCase(in("ISPARTA"), ZelTextCase_LowercaseAll));
  uselocale(previous);
  freelocale(turkish);
  EXPECT_EQ(lowered, "isparta");
}

TEST(TextCase, JsonSummariesAndText) {
  struct {
    ZelTextCase value;
    const char *json, *summary;
  } cases[] = {
      {ZelTextCase_LowercaseAll, "\"lower\"", "Lowercase all"},
      {ZelTextCase_UppercaseAll, "\"upper\"", "Uppercase all"},
      {ZelTextCase_UppercaseFirstLetterWord, "\"word\"", "Uppercase first letter of each word"},
      {ZelTextCase_UppercaseFirstLetterSentence, "\"sentence\"", "Uppercase first letter of each sentence"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(take(ZelTextCase_getString(c.value)), c.json);
    EXPECT_EQ(take(ZelTextCase_getSummary(c.value)), c.summary);
    // The JSON form has to lead back to the value it was written from.
    EXPECT_EQ(ZelTextCase_makeFromString(c.json), c.value) << c.json;
    ZelTextCase_retain(c.value);
    ZelTextCase_release(c.value);
  }
  // Anything unrecognised falls back to the sentence case: numbers, wrong capitals, unknown names,
  // other JSON types, malformed input and null. That result alone therefore does not show that
  // "sentence" was read.
  for (const char *other : {"3", "1", "\"LOWER\"", "\"title\"", "null", "[\"upper\"]", "not json"})
    EXPECT_EQ(ZelTextCase_makeFromString(other), ZelTextCase_UppercaseFirstLetterSentence) << other;
  EXPECT_EQ(ZelTextCase_makeFromString(nullptr), ZelTextCase_UppercaseFirstLetterSentence);
}
