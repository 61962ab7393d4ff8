// Reals, integers, booleans and points: JSON and text forms, summaries, comparisons, wrapping, randoms.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "ZelBoolean.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelPoint4d.h"
#include "ZelReal.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

}  // namespace

// The text is read as JSON. A number counts whether bare or in quotes; null, booleans, arrays,
// objects and text that does not parse all give 0, so a result of 0 does not tell a failure from a
// real zero.
TEST(Real, FromText) {
  struct {
    const char *text;
    double expected;
  } cases[] = {
      {"1.5", 1.5}, {"42", 42}, {"null", 0}, {"not json", 0}, {"\"2.25\"", 2.25},
      {"true", 0},  {"[1]", 0}, {"{}", 0},   {"-7", -7},
  };
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(ZelReal_makeFromString(c.text), c.expected) << c.text;
  // NaN is unequal to itself, so it cannot go in the table above.
  EXPECT_TRUE(isnan(ZelReal_makeFromString("\"nan\"")));
}

TEST(Real, NonFiniteValuesRoundTripThroughText) {
  // JSON has no number literal for infinity or NaN, so these are written as quoted strings, which
  // the reader accepts back.
  EXPECT_EQ(take(ZelReal_getString(INFINITY)), "\"inf\"");
  EXPECT_EQ(take(ZelReal_getString(-INFINITY)), "\"-inf\"");
  EXPECT_EQ(take(ZelReal_getString(NAN)), "\"nan\"");
  EXPECT_EQ(ZelReal_makeFromString("\"inf\""), INFINITY);
  EXPECT_EQ(ZelReal_makeFromString("\"-inf\""), -INFINITY);
  // Compared exactly: the text must carry enough digits to restore the same double, even for 0.1,
  // which has no exact binary form.
  for (double v : {0.1, -3.75, 1e300, 123456789.125})
    EXPECT_EQ(ZelReal_makeFromString(take(ZelReal_getString(v)).c_str()), v);
  // The summary is for reading and rounds to fewer digits, so it does not restore the value.
  EXPECT_EQ(take(ZelReal_getSummary(1.0 / 3.0)), "0.33333333333");
}

TEST(Real, Comparisons) {
  // The comparison has a tolerance: near 1, a difference of about 0.00001 still counts as equal,
  // while 0.00002 does not.
  EXPECT_TRUE(ZelReal_areEqual(1, 1 + 0.00001));
  EXPECT_FALSE(ZelReal_areEqual(1, 1.00002));
  EXPECT_FALSE(ZelReal_areEqual(NAN, NAN));
  // Infinity minus infinity is NaN, so comparing the difference with a tolerance would not be
  // enough to find these equal.
  EXPECT_TRUE(ZelReal_areEqual(INFINITY, INFINITY));
  EXPECT_FALSE(ZelReal_areEqual(INFINITY, 1e308));
  EXPECT_TRUE(ZelReal_isLessThan(1, 2));
  // The lower bound belongs to the range.
  EXPECT_TRUE(ZelReal_isWithinRange(1, 1, 2));
  EXPECT_FALSE(ZelReal_isWithinRange(2.5, 1, 2));
}

// The range includes the minimum but not the maximum, so 10 in 0 to 10 wraps to 0. Values move by
// whole widths: -1 + 10 = 9, and 370 - 360 = 10 for -180 to 180.
TEST(Real, Wrap) {
  struct {
    double value, minimum, maximum, expected;
  } cases[] = {{-1, 0, 10, 9},   {10, 0, 10, 0},   {25, 0, 10, 5},   {370, -180, 180, 10}, {0.5, 0, 1, 0.5},
               // Reversed bounds are swapped; equal bounds leave only the bound.
               {-1, 10, 0, 9},   {25, 10, 0, 5},   {4, 10, 0, 4},    {370, 180, -180, 10}, {7, 3, 3, 3},
               {-2.5, 3, 3, 3},  {1e9, -2, -2, -2}};
  for (const auto &c : cases) EXPECT_DOUBLE_EQ(ZelReal_wrap(c.value, c.minimum, c.maximum), c.expected) << c.value;
  // The table cannot catch this, because -0 and 0 compare equal. A remainder such as fmod(-10, 10)
  // is -0 and would show its sign.
  EXPECT_FALSE(signbit(ZelReal_wrap(-10, 0, 10)));  // +0, not -0
}

// Fractions are cut off toward zero, so -2.9 gives -2, not -3. A number too large for 64 bits,
// such as 1e30, stops at INT64_MAX instead of overflowing.
TEST(Integer, FromText) {
  struct {
    const char *text;
    int64_t expected;
  } cases[] = {{"2.9", 2},         {"\"17\"", 17}, {"null", 0}, {"-2.9", -2}, {"9223372036854775807", INT64_MAX},
               {"\"abc\"", 0},      {"garbage", 0}, {"1e30", INT64_MAX}};
  for (const auto &c : cases) EXPECT_EQ(ZelInteger_makeFromString(c.text), c.expected) << c.text;
  EXPECT_EQ(take(ZelInteger_getString(-12)), "-12");
  EXPECT_EQ(take(ZelInteger_getSummary(7)), "7");
}

// Unlike the wrapping of reals, both bounds belong to the range, so 0 to 10 has 11 values: 12 - 11
// = 1, 11 - 11 = 0 and -12 + 22 = 10. The full 64-bit range has 2^64 values, a count that fits no
// 64-bit integer, and must leave INT64_MAX unchanged.
TEST(Integer, Wrap) {
  struct {
    int64_t value, minimum, maximum, expected;
  } cases[] = {{12, 0, 10, 1}, {-1, 0, 10, 10}, {5, 10, 0, 5}, {11, 0, 10, 0}, {-12, 0, 10, 10},
               {23, 0, 10, 1}, {3, 3, 3, 3},    {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX}};
  for (const auto &c : cases)
    EXPECT_EQ(ZelInteger_wrap(c.value, c.minimum, c.maximum), c.expected) << c.value << " in " << c.minimum;
}

TEST(Integer, RandomStaysInRangeAndReachesBothEnds) {
  bool sawLow = false, sawHigh = false;
  for (int i = 0; i < 2000; ++i) {
    int64_t v = ZelInteger_random(7, 3);  // bounds in either order
    ASSERT_GE(v, 3);
    ASSERT_LE(v, 7);
    // With five possible values, 2000 even draws miss a given end with a chance of 0.8^2000, which
    // is practically never.
    sawLow |= v == 3;
    sawHigh |= v == 7;
  }
  EXPECT_TRUE(sawLow && sawHigh);
  EXPECT_EQ(ZelInteger_random(5, 5), 5);
  // This range holds 2^63 values, one more than a signed 64-bit integer can count.
  int64_t wide = ZelInteger_random(0, INT64_MAX);
  EXPECT_GE(wide, 0);
  for (int i = 0; i < 100; ++i) {
    double r = ZelReal_random(-1, 1);
    ASSERT_GE(r, -1);
    ASSERT_LE(r, 1);
  }
}

TEST(Integer, SeededRandomIsRepeatable) {
  unsigned short a[3], b[3];
  // The seed is split into 16-bit parts, lowest first.
  ZelInteger_setRandomState(a, 0x123456789abcLL);
  EXPECT_EQ(a[0], 0x9abc);
  EXPECT_EQ(a[1], 0x5678);
  EXPECT_EQ(a[2], 0x1234);
  ZelInteger_setRandomState(b, 0x123456789abcLL);
  for (int i = 0; i < 50; ++i) {
    // Each draw advances its state, so both states must be drawn from equally often to stay in
    // step. The second call swaps the bounds, which must not change the value.
    int64_t v = ZelInteger_randomWithState(a, -5, 5);
    EXPECT_EQ(v, ZelInteger_randomWithState(b, 5, -5));
    EXPECT_TRUE(v >= -5 && v <= 5);
  }
  // A range wider than one draw still terminates and stays in range.
  int64_t big = ZelInteger_randomWithState(a, 0, int64_t(1) << 40);
  EXPECT_TRUE(big >= 0 && big <= (int64_t(1) << 40));
  // Equal bounds leave one possible value, whatever the state.
  EXPECT_EQ(ZelReal_randomWithState(a, 2, 2), 2);
}

TEST(Integer, HexBytes) {
  const char *digits = "0123456789abcdefABCDEF";
  // The expected values in the order of the digits above; the last six repeat 10 to 15 for the
  // capitals.
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (int i = 0; digits[i]; ++i) EXPECT_EQ(ZelInteger_makeFromHexByte(digits[i]), values[i]) << digits[i];
  // Anything but a hex digit gives 0, the same as the digit 0, so callers cannot detect bad input
  // from the result. The character 0xff checks a code beyond ASCII.
  for (unsigned char c : {'g', 'G', ' ', '\xff', '\0'}) EXPECT_EQ(ZelInteger_makeFromHexByte(c), 0);
}

// Numbers are true unless 0, so 0.5 is true and not cut to 0 first. Strings are true except for
// the empty one and words for no, here in differing letter case; null and arrays are false.
TEST(Boolean, FromText) {
  struct {
    const char *text;
    bool expected;
  } cases[] = {{"\"no\"", false}, {"\"False\"", false}, {"0", false},    {"\"yes\"", true}, {"2", true},
               {"true", true},    {"false", false},     {"null", false}, {"\"\"", false},  {"\"x\"", true},
               {"[1]", false},    {"0.5", true},        {"\"N\"", false}};
  for (const auto &c : cases) EXPECT_EQ(ZelBoolean_makeFromString(c.text), c.expected) << c.text;
  // The text form is the JSON literal in lower case, while the summary is a capitalized word.
  EXPECT_EQ(take(ZelBoolean_getString(true)), "true");
  EXPECT_EQ(take(ZelBoolean_getSummary(false)), "False");
  EXPECT_TRUE(ZelBoolean_isLessThan(false, true));
  EXPECT_FALSE(ZelBoolean_isLessThan(true, true));
}

// A point can be a string of numbers separated by commas, an array, or an object with keys in
// either letter case and values that may be quoted. Coordinates that are not given become 0.
TEST(Point, TwoDimensionalForms) {
  struct {
    const char *text;
    float x, y;
  } cases[] = {{"\"1.5, 2\"", 1.5f, 2},        {"[3]", 3, 0},          {"{\"X\":1}", 1, 0},
               {"[]", 0, 0},                   {"{\"x\":\"0.5\",\"Y\":4}", 0.5f, 4},
               {"{\"x\":\"nan\"}", NAN, 0},    {"null", 0, 0},         {"\"7\"", 7, 0}};
  for (const auto &c : cases) {
    ZelPoint2d p = ZelPoint2d_makeFromString(c.text);
    // NaN needs its own branch because EXPECT_FLOAT_EQ fails on it even when both sides are NaN.
    if (isnan(c.x))
      EXPECT_TRUE(isnan(p.x)) << c.text;
    else
      EXPECT_FLOAT_EQ(p.x, c.x) << c.text;
    EXPECT_FLOAT_EQ(p.y, c.y) << c.text;
  }
  EXPECT_EQ(take(ZelPoint2d_getSummary({0.5f, 1})), "0.5, 1");
  // The infinite coordinate is quoted to keep the text valid JSON, while the whole number 2 is
  // written as 2.0.
  EXPECT_EQ(take(ZelPoint2d_getString({INFINITY, 2})), "{\"x\":\"inf\",\"y\":2.0}");
}

TEST(Point, HigherDimensionsRoundTrip) {
  ZelPoint3d p3 = {1.25f, -2, 3};
  ZelPoint3d q3 = ZelPoint3d_makeFromString(take(ZelPoint3d_getString(p3)).c_str());
  EXPECT_TRUE(ZelPoint3d_areEqual(p3, q3));
  EXPECT_EQ(take(ZelPoint3d_getString(p3)), "{\"x\":1.25,\"y\":-2.0,\"z\":3.0}");
  ZelPoint4d p4 = {1, 2, 3, 4};
  EXPECT_TRUE(ZelPoint4d_areEqual(p4, ZelPoint4d_makeFromString(take(ZelPoint4d_getString(p4)).c_str())));
  // Three numbers for four coordinates: they fill x, y and z in order, and w is left at 0.
  ZelPoint4d s = ZelPoint4d_makeFromString("\"1, 2, 3\"");
  EXPECT_FLOAT_EQ(s.z, 3);
  EXPECT_FLOAT_EQ(s.w, 0);
  ZelPoint3d o = ZelPoint3d_makeFromString("{\"Z\":\"2.5\"}");
  EXPECT_FLOAT_EQ(o.z, 2.5f);
  EXPECT_EQ(take(ZelPoint4d_getSummary(p4)), "1, 2, 3, 4");
}

TEST(Point, ComparisonsAndRanges) {
  EXPECT_TRUE(ZelPoint2d_areEqual({1, 1}, {1.000001f, 1}));
  EXPECT_FALSE(ZelPoint2d_areEqual({1, 1}, {1.0001f, 1}));
  EXPECT_TRUE(ZelPoint3d_isLessThan({1, 2, 3}, {1, 2, 4}));
  // The larger y settles it, although z is smaller.
  EXPECT_FALSE(ZelPoint3d_isLessThan({1, 3, 0}, {1, 2, 4}));
  EXPECT_FALSE(ZelPoint4d_isLessThan({1, 2, 3, 4}, {1, 2, 3, 4}));
  EXPECT_TRUE(ZelPoint2d_isWithinRange({0.5f, 0.5f}, {0, 0}, {1, 1}));
  // One coordinate outside its own bounds is enough to fail.
  EXPECT_FALSE(ZelPoint2d_isWithinRange({0.5f, 1.5f}, {0, 0}, {1, 1}));
  for (int i = 0; i < 50; ++i) {
    // Each coordinate has its own bounds. Those of z are both 5, which leaves it no room to vary.
    ZelPoint3d r = ZelPoint3d_random({0, -1, 5}, {1, 0, 5});
    ASSERT_TRUE(ZelPoint3d_isWithinRange(r, {0, -1, 5}, {1, 0, 5}));
  }
  // Two equal states, advanced separately, must give the same point.
  unsigned short a[3] = {1, 2, 3}, b[3] = {1, 2, 3};
  ZelPoint2d pa = ZelPoint2d_randomWithState(a, {0, 0}, {10, 10});
  ZelPoint2d pb = ZelPoint2d_randomWithState(b, {0, 0}, {10, 10});
  EXPECT_TRUE(ZelPoint2d_areEqual(pa, pb));
}
