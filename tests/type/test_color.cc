// Colors: every JSON and text form, hex texts, summaries, HSL, brightness, premultiplication,
// comparisons, and lists of colors.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>

#include "ZelColor.h"
#include "ZelHeap.h"
#include "ZelList_ZelColor.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

// Holds the text while its characters are copied, then gives it up, so the caller needs no
// cleanup. A null text reads as "(null)".
std::string takeText(ZelText t) {
  ZelRetain(t);
  std::string out = t ? t : "(null)";
  ZelRelease(t);
  return out;
}

::testing::AssertionResult near(ZelColor actual, ZelColor expected, float tolerance = 1e-6f) {
  // Compares within a tolerance because values such as 8/15 have no exact float form. A failure
  // prints all four channels of both colors.
  if (ZelColor_areEqualWithinTolerance(actual, expected, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b << ", "
                                       << actual.a << "), expected (" << expected.r << ", " << expected.g << ", "
                                       << expected.b << ", " << expected.a << ")";
}

// The list comes back already retained once, so each caller must release it.
ZelList_ZelColor colorList(std::initializer_list<ZelColor> colors) {
  ZelList_ZelColor list = ZelListCreate_ZelColor();
  ZelList_ZelColor_retain(list);
  for (ZelColor c : colors) ZelListAppendValue_ZelColor(list, c);
  return list;
}

// What reading gives for input it can't use: opaque black, with alpha 1. It differs from the
// all-zero color that pads a grown list and that averaging nothing returns.
constexpr ZelColor black = {0, 0, 0, 1};

}  // namespace

// Three or four hex digits give one digit per channel, divided by 15, so the final 8 of #f008 is
// 8/15; six or eight give two per channel, divided by 255. Other lengths give black. In the other
// forms a missing red, green or blue is 0 and a missing alpha is 1, and values outside 0 to 1 are
// kept. A fifth array item is ignored, and object keys are case-sensitive.
TEST(Color, EveryForm) {
  struct {
    const char *json;
    ZelColor expected;
  } cases[] = {
      // Hex texts, by length.
      {"\"#f00\"", {1, 0, 0, 1}},
      {"\"#F00\"", {1, 0, 0, 1}},
      {"\"#f008\"", {1, 0, 0, 8 / 15.0f}},
      {"\"#ff000080\"", {1, 0, 0, 128 / 255.0f}},
      {"\"#ff00\"", {1, 1, 0, 0}},
      {"\"#FF8000\"", {1, 128 / 255.0f, 0, 1}},
      {"\"#abcdef\"", {0xab / 255.0f, 0xcd / 255.0f, 0xef / 255.0f, 1}},
      {"\"#ff000\"", black},
      {"\"#ff0000ff0\"", black},
      {"\"#\"", black},
      {"\"#f0\"", black},
      {"\"#GG0000\"", black},
      {"\"#fz0\"", {1, 0, 0, 1}},
      // Number texts.
      {"\"0.2, 0.4, 0.6\"", {0.2f, 0.4f, 0.6f, 1}},
      {"\"0.2, 0.4, 0.6, 0.5\"", {0.2f, 0.4f, 0.6f, 0.5f}},
      {"\"0.5\"", {0.5f, 0, 0, 1}},
      {"\"1.5, -2\"", {1.5f, -2, 0, 1}},
      {"\"\"", black},
      {"\"red\"", black},
      // Arrays.
      {"[1]", {1, 0, 0, 1}},
      {"[]", black},
      {"[0.1, 0.2]", {0.1f, 0.2f, 0, 1}},
      {"[0.1, 0.2, 0.3, 0.4, 9]", {0.1f, 0.2f, 0.3f, 0.4f}},
      {"[\"0.5\", true, null]", {0.5f, 1, 0, 1}},
      // Objects.
      {"{\"g\":1}", {0, 1, 0, 1}},
      {"{\"r\":\"0.5\",\"a\":0}", {0.5f, 0, 0, 0}},
      {"{\"R\":1}", black},
      {"{}", black},
      // Anything else.
      {"null", black},
      {"5", black},
      {"true", black},
      {"not json", black},
  };
  for (const auto &c : cases) EXPECT_TRUE(near(ZelColor_makeFromString(c.json), c.expected)) << c.json;
  EXPECT_TRUE(near(ZelColor_makeFromString(nullptr), black));
}

TEST(Color, JsonRoundTrip) {
  EXPECT_EQ(take(ZelColor_getString(ZelColor{1, 0.5f, 0, 1})), "{\"r\":1.0,\"g\":0.5,\"b\":0.0,\"a\":1.0}");
  // The channels must come back exactly, so they are compared one by one with EXPECT_EQ. With the
  // 1e-6 tolerance of near, a 1e-7 that came back as 0 would pass unnoticed.
  for (ZelColor c : {ZelColor{0.1f, 0.2f, 0.3f, 0.4f}, ZelColor{-1, 2, 1e-7f, 0}, ZelColor{1 / 3.0f, 0, 1, 1}}) {
    ZelColor back = ZelColor_makeFromString(take(ZelColor_getString(c)).c_str());
    EXPECT_EQ(back.r, c.r);
    EXPECT_EQ(back.g, c.g);
    EXPECT_EQ(back.b, c.b);
    EXPECT_EQ(back.a, c.a);
  }
  // NaN and infinities pass through storage and JSON.
  ZelColor odd = {NAN, INFINITY, 0, 1};
  // JSON has no number for NaN or infinity, so they are written as the strings "nan" and "inf",
  // which reading turns back into those values.
  std::string text = take(ZelColor_getString(odd));
  EXPECT_EQ(text, "{\"r\":\"nan\",\"g\":\"inf\",\"b\":0.0,\"a\":1.0}");
  ZelColor back = ZelColor_makeFromString(text.c_str());
  // NaN does not equal itself, so it needs isnan rather than EXPECT_EQ.
  EXPECT_TRUE(isnan(back.r));
  EXPECT_EQ(back.g, INFINITY);
}

TEST(Color, Hex) {
  struct {
    ZelColor color;
    // The expected texts without and with alpha. Each channel is limited to 0 to 1, multiplied by
    // 255 and cut down to a whole number: 0.5 gives 127.5, so 7f, and 0.999 gives 254.7, so fe.
    // NaN counts as 0.
    const char *rgb, *rgba;
  } cases[] = {
      {{1, 0.5f, 0, 1}, "#ff7f00", "#ff7f00ff"},
      {{-1, NAN, 2, 0.999f}, "#0000ff", "#0000fffe"},
      {{0, 0, 0, 0}, "#000000", "#00000000"},
      {{0.002f, 0.1f, 0.9f, 1.5f}, "#0019e5", "#0019e5ff"},  // truncation: 25.5 gives 25
  };
  for (const auto &c : cases) {
    EXPECT_EQ(takeText(ZelColor_getHex(c.color, false)), c.rgb);
    EXPECT_EQ(takeText(ZelColor_getHex(c.color, true)), c.rgba);
  }
  // Hex texts read back to within one 8-bit step.
  ZelColor c = {0.2f, 0.4f, 0.6f, 0.8f};
  ZelText hex = ZelColor_getHex(c, true);
  // The text is held until its characters are in json, and must not be used after the release.
  ZelRetain(hex);
  std::string json = std::string("\"") + hex + "\"";
  ZelRelease(hex);
  // Cutting down to a whole number loses less than one step of 1/255 in each channel, hence the
  // wider tolerance.
  EXPECT_TRUE(near(ZelColor_makeFromString(json.c_str()), c, 1 / 255.0f));
}

TEST(Color, Summaries) {
  ZelColor c = {1, 0.5f, 0, 1};
  // The swatch color comes from the hex text, so 0.5 shows as 7f, while the numbers beside it have
  // two decimals and include alpha.
  EXPECT_EQ(take(ZelColor_getShortSummary(c)),
            "<span style='background-color:#ff7f00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 0.50, 0.00, 1.00");
  // The full summary shows three decimals, and its 8-bit row is cut down like the hex text: 0.5 is
  // 127, not 128.
  EXPECT_EQ(take(ZelColor_getSummary(c)),
            "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
            "<table cellspacing=6> <tr> <td class='left'><span "
            "style='background-color:#ff7f00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> "
            "<th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> <tr> <th>Normalized:</th> <td>1.000</td> "
            "<td>0.500</td> <td>0.000</td> <td>1.000</td> </tr> <tr> <th>8-bit:</th> <td>255</td> <td>127</td> "
            "<td>0</td> <td>255</td> </tr> <tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;#ff7f00</td> </tr> "
            "</table>");
}

TEST(Color, MakeWithHsla) {
  struct {
    // Hue is in turns, not degrees: 1/3 is green, 2/3 is blue, and both 1.5 and -0.5 wrap to 0.5,
    // which is cyan.
    double h, s, l, a;
    ZelColor expected;
  } cases[] = {
      {0, 1, 0.5, 1, {1, 0, 0, 1}},
      {1 / 3.0, 1, 0.5, 1, {0, 1, 0, 1}},
      {2 / 3.0, 1, 0.5, 1, {0, 0, 1, 1}},
      {1.5, 1, 0.5, 0.25, {0, 1, 1, 0.25f}},    // hue wraps
      {-0.5, 1, 0.5, 1, {0, 1, 1, 1}},          // a negative hue too
      {0, 1, 0.25, 1, {0.5f, 0, 0, 1}},
      {0, 1, 0.75, 1, {1, 0.5f, 0.5f, 1}},
      {0.5, 0, 1.5, 0.3, {1.5f, 1.5f, 1.5f, 0.3f}},  // grey: lightness not clamped
      {0.5, 0.5, 2, 1, {1, 1, 1, 1}},                // otherwise lightness is clamped
      {0.5, 3, 0.5, 1, {0, 1, 1, 1}},                // and saturation
      {0.3, NAN, 0.25, 1, {0.25f, 0.25f, 0.25f, 1}},  // NaN saturation counts as 0
      {0, 1, 0.5, 7, {1, 0, 0, 7}},                  // alpha stored unchanged
  };
  for (const auto &c : cases)
    EXPECT_TRUE(near(ZelColor_makeWithHSLA(c.h, c.s, c.l, c.a), c.expected, 1e-5f)) << c.h << " " << c.s << " " << c.l;
}

TEST(Color, GetHslaAndLightness) {
  double h, s, l, a;
  ZelColor_getHSLA(ZelColor{0.2f, 0.4f, 0.6f, 0.7f}, &h, &s, &l, &a);
  // By the usual HSL formulas blue is the largest channel, so the hue is (4 + (0.2 - 0.4) / 0.4) /
  // 6 = 3.5 / 6 = 7/12. Lightness is (0.6 + 0.2) / 2 = 0.4 and saturation 0.4 / 0.8 = 0.5.
  EXPECT_NEAR(h, 7 / 12.0, 1e-6);
  EXPECT_NEAR(s, 0.5, 1e-6);
  EXPECT_NEAR(l, 0.4, 1e-6);
  EXPECT_NEAR(a, 0.7, 1e-6);
  // A grey has equal channels, so there is no spread to divide by; hue and saturation must be
  // exactly 0. The variables still hold the values of the call above, so the checks also show that
  // they are overwritten.
  ZelColor_getHSLA(ZelColor{0.3f, 0.3f, 0.3f, 1}, &h, &s, &l, &a);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  EXPECT_NEAR(l, 0.3, 1e-6);
  ZelColor_getHSLA(ZelColor{1, 0, 0.5f, 1}, &h, &s, &l, &a);  // magenta side of red: g < b adds a turn
  // (0 - 0.5) / 1 is -0.5, a sixth of that is -1/12, and one added turn makes it 11/12.
  EXPECT_NEAR(h, 11 / 12.0, 1e-6);
  // Alpha is 0 here, yet the lightness is that of the first color, so alpha plays no part.
  EXPECT_NEAR(ZelColor_getLightness(ZelColor{0.2f, 0.4f, 0.6f, 0}), 0.4, 1e-6);

  // Round trips over a grid of colors.
  for (float r = 0; r <= 1; r += 0.125f)
    for (float g = 0; g <= 1; g += 0.25f)
      for (float b = 0; b <= 1; b += 0.375f) {
        // The loop steps are exact in binary, so no rounding builds up: red and green reach 1,
        // while blue stops at 0.75.
        ZelColor c = {r, g, b, 0.5f};
        ZelColor_getHSLA(c, &h, &s, &l, &a);
        // The grid includes black and greys, where hue and saturation are 0 and lightness alone
        // has to bring the color back.
        EXPECT_TRUE(near(ZelColor_makeWithHSLA(h, s, l, a), c, 2e-6f)) << r << " " << g << " " << b;
      }
}

TEST(Color, Brightness) {
  // With alpha 0 the premultiplied channels are all 0, so even white has no brightness under these
  // measures.
  for (uint32_t measure = 0; measure <= 9; ++measure)
    EXPECT_EQ(ZelColor_brightness(ZelColor{1, 1, 1, 0}, measure), 0) << measure;
  ZelColor c = {0.2f, 0.4f, 0.6f, 0.5f};  // premultiplied (0.1, 0.2, 0.3)
  struct {
    uint32_t measure;
    double expected;
  } cases[] = {{0, 0.299 * 0.1 + 0.587 * 0.2 + 0.114 * 0.3},
               {2, 0.2},
               {3, 0.2},
               {4, 0.3},
               {5, 0.1},
               {6, 0.1},
               {7, 0.2},
               {8, 0.3},
               {9, 0.5},
               {0xffffffff, 0.5}};
  // Measure 0 gives 0.0299 + 0.1174 + 0.0342 = 0.1815. Measure 9 and the out-of-range 0xffffffff
  // both give 0.5, the alpha. Measure 1 is not in the table and is checked below.
  for (const auto &k : cases) EXPECT_NEAR(ZelColor_brightness(c, k.measure), k.expected, 1e-7) << k.measure;
  // Opaque white gives 1 under both weighted measures, so the weights of each add up to 1.
  EXPECT_NEAR(ZelColor_brightness(ZelColor{1, 1, 1, 1}, 0), 1, 1e-12);
  EXPECT_NEAR(ZelColor_brightness(ZelColor{1, 1, 1, 1}, 1), 1, 1e-12);
  // The perceptual measure weights green most and blue least.
  double red = ZelColor_brightness(ZelColor{1, 0, 0, 1}, 1), green = ZelColor_brightness(ZelColor{0, 1, 0, 1}, 1),
         blue = ZelColor_brightness(ZelColor{0, 0, 1, 1}, 1);
  // Pure red leaves only its own weight, 0.2126, which is then raised to 1/2.2, giving about
  // 0.495.
  EXPECT_NEAR(red, pow(0.2126, 1 / 2.2), 1e-12);
  EXPECT_GT(green, red);
  EXPECT_GT(red, blue);
}

TEST(Color, Premultiplication) {
  ZelColor c = {0.5f, 1, 0.2f, 0.5f};
  // Each color channel is multiplied by the alpha of 0.5 and alpha stays as it is: 0.5, 1 and 0.2
  // become 0.25, 0.5 and 0.1.
  ZelColor p = ZelColor_premultiply(c);
  EXPECT_TRUE(near(p, ZelColor{0.25f, 0.5f, 0.1f, 0.5f}));
  EXPECT_TRUE(near(ZelColor_unpremultiply(p), c));
  // With alpha 0 there is nothing to divide by, so the result is all zeros and the stored channels
  // are dropped.
  EXPECT_TRUE(near(ZelColor_unpremultiply(ZelColor{0.3f, 0.3f, 0.3f, 0}), ZelColor{0, 0, 0, 0}));

  ZelList_ZelColor list = colorList({c, ZelColor{1, 1, 1, 0}});
  ZelList_ZelColor premultiplied = ZelColor_premultiplyList(list);
  // The result is a separate list with its own reference, so both lists are released at the end.
  ZelList_ZelColor_retain(premultiplied);
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(premultiplied, 1), p));
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(premultiplied, 2), ZelColor{0, 0, 0, 0}));
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(list, 1), c));  // the given list is unchanged
  // Null in gives null out, not an empty list.
  EXPECT_EQ(ZelColor_premultiplyList(nullptr), nullptr);
  ZelList_ZelColor_release(list);
  ZelList_ZelColor_release(premultiplied);
}

TEST(Color, AverageAndOpacity) {
  struct {
    std::initializer_list<ZelColor> colors;
    // Channels are weighted by alpha, while alpha itself is a plain mean. In the third case red is
    // (0.2 * 1 + 0.4 * 1.5) / 2.5 = 0.32 and alpha is 1.25. Alphas adding up to only 0.000001
    // count as fully transparent, so the result is all zeros instead of white.
    ZelColor average;
    // An alpha above 1 counts as opaque. An empty list is not opaque, although no color in it
    // fails the test.
    bool opaque;
  } cases[] = {
      {{{1, 0, 0, 1}, {0, 0, 1, 0}}, {1, 0, 0, 0.5f}, false},
      {{{1, 0, 0, 0.5f}, {0, 0, 1, 0.5f}}, {0.5f, 0, 0.5f, 0.5f}, false},
      {{{0.2f, 0.4f, 0.6f, 1}, {0.4f, 0.4f, 0.4f, 1.5f}}, {0.32f, 0.4f, 0.48f, 1.25f}, true},
      {{{1, 1, 1, 0}, {1, 1, 1, 0.000001f}}, {0, 0, 0, 0}, false},
      {{}, {0, 0, 0, 0}, false},
  };
  for (const auto &c : cases) {
    ZelList_ZelColor list = colorList(c.colors);
    EXPECT_TRUE(near(ZelColor_average(list), c.average)) << c.colors.size();
    EXPECT_EQ(ZelColor_areAllOpaque(list), c.opaque) << c.colors.size();
    ZelList_ZelColor_release(list);
  }
  EXPECT_TRUE(near(ZelColor_average(nullptr), ZelColor{0, 0, 0, 0}));
  EXPECT_FALSE(ZelColor_areAllOpaque(nullptr));
}

TEST(Color, Comparisons) {
  ZelColor c = {0.5f, 0.5f, 0.5f, 1};
  // Plain equality has a small tolerance of its own: 0.000005 apart is equal, while 0.0001 apart,
  // even in alpha alone, is not.
  EXPECT_TRUE(ZelColor_areEqual(c, ZelColor{0.500005f, 0.5f, 0.5f, 1}));
  EXPECT_FALSE(ZelColor_areEqual(c, ZelColor{0.5f, 0.5f, 0.5f, 0.9999f}));
  EXPECT_FALSE(ZelColor_areEqual(ZelColor{NAN, 0, 0, 1}, ZelColor{NAN, 0, 0, 1}));
  // The extra 1e-6 is needed because 0.6f - 0.5f comes out slightly above 0.1f.
  EXPECT_TRUE(ZelColor_areEqualWithinTolerance(c, ZelColor{0.6f, 0.4f, 0.5f, 1}, 0.1f + 1e-6f));
  EXPECT_FALSE(ZelColor_areEqualWithinTolerance(c, ZelColor{0.5f, 0.5f, 0.5f, 0.8f}, 0.1f));

  struct {
    ZelColor a, b;
    // Channels are compared in the order r, g, b, a and the first difference decides, even where
    // all later channels point the other way. Equal colors are not less than each other, which
    // sorting relies on.
    bool less;
  } cases[] = {
      {{0, 1, 1, 1}, {1, 0, 0, 0}, true},   {{1, 0, 0, 0}, {0, 1, 1, 1}, false},
      {{1, 0, 1, 1}, {1, 1, 0, 0}, true},   {{1, 1, 0, 1}, {1, 1, 1, 0}, true},
      {{1, 1, 1, 0}, {1, 1, 1, 1}, true},   {{1, 1, 1, 1}, {1, 1, 1, 1}, false},
  };
  for (const auto &k : cases) EXPECT_EQ(ZelColor_isLessThan(k.a, k.b), k.less);
}

TEST(ColorList, JsonSortAndDuplicates) {
  // The first and last items are the same blue in two hex forms, and the four items together use
  // all the forms that a list item can mix here.
  ZelList_ZelColor list = ZelList_ZelColor_makeFromString("[\"#00f\", [1, 0, 0], {\"g\": 1}, \"#0000ff\"]");
  ZelList_ZelColor_retain(list);
  EXPECT_EQ(ZelListGetCount_ZelColor(list), 4u);
  // The order becomes blue, blue, green, red.
  ZelListSort_ZelColor(list);
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(list, 1), ZelColor{0, 0, 1, 1}));
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(list, 3), ZelColor{0, 1, 0, 1}));
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(list, 4), ZelColor{1, 0, 0, 1}));
  // Duplicates are left out of a new list; the sorted list keeps its four items and is compared
  // again below.
  ZelList_ZelColor unique = ZelListRemoveDuplicates_ZelColor(list);
  ZelList_ZelColor_retain(unique);
  EXPECT_EQ(ZelListGetCount_ZelColor(unique), 3u);

  // The temporary string lives until the end of this statement, so its characters stay valid
  // during the call.
  ZelList_ZelColor back = ZelList_ZelColor_makeFromString(take(ZelList_ZelColor_getString(list)).c_str());
  ZelList_ZelColor_retain(back);
  EXPECT_TRUE(ZelList_ZelColor_areEqual(list, back));
  // Reading an empty list gives the color of a null JSON value.
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(nullptr, 1), black));
  // Expanding pads with the zero color.
  ZelListSetValue_ZelColor(back, 6, ZelColor{1, 1, 1, 1}, true);
  // The list had four items, so setting position 6 also creates position 5, which is transparent,
  // unlike the opaque black read from a null list.
  EXPECT_TRUE(near(ZelListGetValue_ZelColor(back, 5), ZelColor{0, 0, 0, 0}));
  for (ZelList_ZelColor l : {list, unique, back}) ZelList_ZelColor_release(l);
}
