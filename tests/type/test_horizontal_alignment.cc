// Horizontal alignment: JSON and text forms, summaries, comparisons, allowed values.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ZelHorizontalAlignment.h"
#include "ZelList_ZelHorizontalAlignment.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

}  // namespace

// Out-of-range input falls back to left in both directions: codes 7 and 0xffffffff are written as
// left, and JSON other than the three exact lower-case strings is read as left, so "Center" with a
// capital does not become center.
TEST(HorizontalAlignment, Forms) {
  struct {
    uint32_t code;
    const char *json, *summary;
  } cases[] = {{0, "\"left\"", "Left"}, {1, "\"center\"", "Center"}, {2, "\"right\"", "Right"},
               {7, "\"left\"", "Left"}, {0xffffffff, "\"left\"", "Left"}};
  for (const auto &c : cases) {
    auto a = static_cast<ZelHorizontalAlignment>(c.code);
    EXPECT_EQ(take(ZelHorizontalAlignment_getString(a)), c.json) << c.code;
    EXPECT_EQ(take(ZelHorizontalAlignment_getSummary(a)), c.summary) << c.code;
  }

  struct {
    const char *json;
    ZelHorizontalAlignment expected;
  } reads[] = {
      {"\"left\"", ZelHorizontalAlignment_Left},   {"\"center\"", ZelHorizontalAlignment_Center},
      {"\"right\"", ZelHorizontalAlignment_Right}, {"\"Center\"", ZelHorizontalAlignment_Left},
      {"\"centre\"", ZelHorizontalAlignment_Left}, {"1", ZelHorizontalAlignment_Left},
      {"null", ZelHorizontalAlignment_Left},       {"{}", ZelHorizontalAlignment_Left},
  };
  for (const auto &r : reads) EXPECT_EQ(ZelHorizontalAlignment_makeFromString(r.json), r.expected) << r.json;
}

TEST(HorizontalAlignment, Comparisons) {
  EXPECT_TRUE(ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment_Right, ZelHorizontalAlignment_Right));
  EXPECT_FALSE(ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Right));
  // The order is strict and follows the numeric codes: left, 0, is below center, 1, while center
  // is not below itself.
  EXPECT_TRUE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Center));
  EXPECT_FALSE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Center, ZelHorizontalAlignment_Center));
  // Codes compare unsigned.
  EXPECT_TRUE(ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment_Right,
                                                static_cast<ZelHorizontalAlignment>(0x80000000u)));
}

TEST(HorizontalAlignment, AllowedValuesAndLists) {
  ZelList_ZelHorizontalAlignment allowed = ZelHorizontalAlignment_getAllowedValues();
  // The three lists of this test are retained as soon as they are obtained, which keeps them alive
  // through the calls below; the loop at the end gives the references back.
  ZelList_ZelHorizontalAlignment_retain(allowed);
  EXPECT_EQ(take(ZelList_ZelHorizontalAlignment_getString(allowed)), "[\"left\",\"center\",\"right\"]");
  EXPECT_EQ(take(ZelList_ZelHorizontalAlignment_getSummary(allowed)),
            "List containing 3 items: <ul><li>Left</li><li>Center</li><li>Right</li></ul>");

  ZelList_ZelHorizontalAlignment list =
      ZelList_ZelHorizontalAlignment_makeFromString("[\"right\", \"left\", \"center\", \"right\"]");
  ZelList_ZelHorizontalAlignment_retain(list);
  // The first occurrence of a value keeps its place and later ones go: right, left, center, right
  // becomes right, left, center, without any sorting.
  ZelList_ZelHorizontalAlignment unique = ZelListRemoveDuplicates_ZelHorizontalAlignment(list);
  ZelList_ZelHorizontalAlignment_retain(unique);
  EXPECT_EQ(take(ZelList_ZelHorizontalAlignment_getString(unique)), "[\"right\",\"left\",\"center\"]");
  // Sorting changes `unique` in place and goes by code, so right 2, left 0, center 1 becomes left,
  // center, right, the order of the allowed values.
  ZelListSort_ZelHorizontalAlignment(unique);
  EXPECT_TRUE(ZelList_ZelHorizontalAlignment_areEqual(unique, allowed));
  for (auto l : {allowed, list, unique}) ZelList_ZelHorizontalAlignment_release(l);
}
