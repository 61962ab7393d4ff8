// Fonts: making, JSON and text forms, summaries, comparisons, references to the name.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ZelFont.h"
#include "ZelHeap.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

// ZelRetain returns the count after the retain, so one less is the count before the call. Use it
// only on an object that is already held, since the release would otherwise drop the last
// reference.
int references(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// A registered text the test holds one reference to.
ZelText heldText(const char *s) {
  ZelText t = ZelText_make(s);
  ZelRetain(t);
  return t;
}

// The short summary of opaque white, which the font summary puts into its color item.
const char *const whiteSwatch =
    "<span style='background-color:#ffffff;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 1.00, 1.00, 1.00";

}  // namespace

// The two starting points differ in two fields: the default is 18 points and centered, while JSON
// without usable members gives size 0 and left alignment. The color is white in both, not the
// black that a color read from null gives.
TEST(Font, DefaultAndEmptyJsonDiffer) {
  ZelFont d = ZelFont_makeDefault();
  EXPECT_EQ(d.fontName, nullptr);
  EXPECT_EQ(d.pointSize, 18);
  EXPECT_FALSE(d.underline);
  EXPECT_TRUE(ZelColor_areEqual(d.color, ZelColor{1, 1, 1, 1}));
  EXPECT_EQ(d.alignment, ZelHorizontalAlignment_Center);
  EXPECT_EQ(d.characterSpacing, 1);
  EXPECT_EQ(d.lineSpacing, 1);

  // JSON that is not an object, or not JSON at all, is read like an object without members.
  for (const char *json : {"{}", "null", "[1]", "not json"}) {
    ZelFont f = ZelFont_makeFromString(json);
    EXPECT_EQ(f.fontName, nullptr) << json;
    EXPECT_EQ(f.pointSize, 0) << json;
    EXPECT_FALSE(f.underline);
    EXPECT_TRUE(ZelColor_areEqual(f.color, ZelColor{1, 1, 1, 1})) << json;
    EXPECT_EQ(f.alignment, ZelHorizontalAlignment_Left) << json;
    EXPECT_EQ(f.characterSpacing, 1);
    EXPECT_EQ(f.lineSpacing, 1);
  }
}

TEST(Font, JsonRoundTrip) {
  const char *json =
      "{\"fontName\":\"Serif Bold\",\"pointSize\":12.5,\"underline\":true,\"color\":{\"r\":1.0,\"g\":0.5,"
      "\"b\":0.0,\"a\":1.0},\"alignment\":\"right\",\"characterSpacing\":1.25,\"lineSpacing\":2.0}";
  ZelFont f = ZelFont_makeFromString(json);
  // Keeps the name alive for the checks below; the release at the end of the test matches it.
  ZelFont_retain(f);
  ASSERT_NE(f.fontName, nullptr);
  EXPECT_STREQ(f.fontName, "Serif Bold");
  EXPECT_EQ(f.pointSize, 12.5);
  EXPECT_TRUE(f.underline);
  EXPECT_EQ(f.alignment, ZelHorizontalAlignment_Right);
  // The output equals the input character for character, which fixes the member order and number
  // forms such as 2.0.
  EXPECT_EQ(take(ZelFont_getString(f)), json);

  // Members in other forms, read by their types.
  ZelFont g = ZelFont_makeFromString(
      "{\"fontName\":7,\"pointSize\":\"9\",\"underline\":\"yes\",\"color\":\"#00f\",\"alignment\":\"center\","
      "\"lineSpacing\":null}");
  // A number is not turned into a name, while the string "9" does become a size and "yes" does
  // become true. With no name there is nothing to hold, so this font is never retained.
  EXPECT_EQ(g.fontName, nullptr);
  EXPECT_EQ(g.pointSize, 9);
  EXPECT_TRUE(g.underline);
  EXPECT_TRUE(ZelColor_areEqual(g.color, ZelColor{0, 0, 1, 1}));
  EXPECT_EQ(g.alignment, ZelHorizontalAlignment_Center);
  // A member that is present but null reads as 0, whereas a missing one keeps the default of 1.
  EXPECT_EQ(g.lineSpacing, 0);
  EXPECT_EQ(take(ZelFont_getString(ZelFont_makeDefault())),
            "{\"fontName\":null,\"pointSize\":18.0,\"underline\":false,\"color\":{\"r\":1.0,\"g\":1.0,\"b\":1.0,"
            "\"a\":1.0},\"alignment\":\"center\",\"characterSpacing\":1.0,\"lineSpacing\":1.0}");
  ZelFont_release(f);
}

TEST(Font, Summary) {
  EXPECT_EQ(take(ZelFont_getSummary(ZelFont_makeDefault())),
            std::string("No font 18pt<ul><li>color ") + whiteSwatch +
                "</li><li>Center-aligned</li><li>character spacing: 1</li><li>line spacing: 1</li></ul>");
  ZelText name = heldText("Mono");
  ZelFont f = ZelFont_make(name, 10.5, true, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Right, 0.5, 1.5);
  // Numbers are written without trailing zeros, and the underlined item appears only when the flag
  // is set.
  EXPECT_EQ(take(ZelFont_getSummary(f)),
            std::string("Mono 10.5pt<ul><li>color ") + whiteSwatch +
                "</li><li>underlined</li><li>Right-aligned</li><li>character spacing: 0.5</li><li>line spacing: "
                "1.5</li></ul>");
  ZelRelease(name);
}

TEST(Font, Comparisons) {
  ZelText a1 = heldText("A"), a2 = heldText("A"), b = heldText("B");
  ZelFont base = ZelFont_make(a1, 12, false, ZelColor{0, 0, 0, 1}, ZelHorizontalAlignment_Left, 1, 1);
  ZelFont same = base;
  same.fontName = a2;  // another text with the same content
  EXPECT_TRUE(ZelFont_areEqual(base, same));
  // Neither font is less than the other, so names are ordered by their content.
  EXPECT_FALSE(ZelFont_isLessThan(base, same));
  EXPECT_FALSE(ZelFont_isLessThan(same, base));
  // Point sizes 1e-6 apart are equal, though the order still tells them apart.
  same.pointSize = 12.000001;
  EXPECT_TRUE(ZelFont_areEqual(base, same));
  // Equality allows a small difference in size, but the order compares exactly, so two fonts can
  // be equal and still be ordered. Don't derive one from the other.
  EXPECT_TRUE(ZelFont_isLessThan(base, same));

  // Each field alone makes the fonts differ, and orders them.
  auto with = [&](auto change) {
    // Works on a copy, so base stays unchanged and each variant differs from it only in what the
    // change sets.
    ZelFont f = base;
    change(f);
    return f;
  };
  ZelFont greater[] = {
      with([&](ZelFont &f) { f.fontName = b; }),
      with([&](ZelFont &f) { f.fontName = nullptr; }),  // null sorts last
      with([](ZelFont &f) { f.pointSize = 13; }),
      with([](ZelFont &f) { f.underline = true; }),
      with([](ZelFont &f) { f.color.g = 0.5f; }),
      with([](ZelFont &f) { f.alignment = ZelHorizontalAlignment_Center; }),
      with([](ZelFont &f) { f.characterSpacing = 1.5; }),
      with([](ZelFont &f) { f.lineSpacing = 1.5; }),
  };
  for (size_t i = 0; i < sizeof greater / sizeof greater[0]; ++i) {
    EXPECT_FALSE(ZelFont_areEqual(base, greater[i])) << i;
    EXPECT_TRUE(ZelFont_isLessThan(base, greater[i])) << i;
    // Checked in both directions, because an order that sorting can use must never put two fonts
    // before each other.
    EXPECT_FALSE(ZelFont_isLessThan(greater[i], base)) << i;
  }
  // An earlier field decides before a later one.
  ZelFont bigger = with([](ZelFont &f) { f.pointSize = 13; });
  // By the underline alone this font would come later, but its size of 11 against 13 decides
  // first.
  ZelFont underlined = with([](ZelFont &f) {
    f.pointSize = 11;
    f.underline = true;
  });
  EXPECT_TRUE(ZelFont_isLessThan(underlined, bigger));
  // Two missing names count as equal.
  EXPECT_TRUE(ZelFont_areEqual(ZelFont_makeDefault(), ZelFont_makeDefault()));
  // The fonts above were never retained, so only the three texts have references to give back.
  for (ZelText t : {a1, a2, b}) ZelRelease(t);
}

TEST(Font, RetainAndReleaseHoldTheName) {
  ZelText name = heldText("Sans");
  ZelFont f = ZelFont_make(name, 12, false, ZelColor{0, 0, 0, 1}, ZelHorizontalAlignment_Left, 1, 1);
  EXPECT_EQ(references(name), 1);  // making takes no reference
  // Retaining the font adds one reference to its name, from 1 to 2, and the release takes just
  // that one away again.
  ZelFont_retain(f);
  EXPECT_EQ(references(name), 2);
  ZelFont_release(f);
  EXPECT_EQ(references(name), 1);
  ZelFont_retain(ZelFont_makeDefault());  // no name: nothing to hold
  ZelFont_release(ZelFont_makeDefault());
  ZelRelease(name);
}
