// Lists of texts, text cases, date-times and calendar units, and the operations of those types over lists.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelText.h"
#include "ZelList_ZelTextCase.h"
#include "ZelList_ZelTime.h"
#include "ZelList_ZelTimeUnit.h"
#include "ZelText.h"
#include "ZelTextCase.h"
#include "ZelTime.h"
#include "ZelTimeUnit.h"

namespace {

// Stores a null item as a null text, not as an empty one, so the separator cases can cover both.
// The list comes back without a reference of the caller's, so each caller retains it before use
// and releases it when done.
ZelList_ZelText textList(const std::vector<const char *> &items) {
  ZelList_ZelText list = ZelListCreate_ZelText();
  for (const char *item : items) ZelListAppendValue_ZelText(list, item ? ZelText_make(item) : nullptr);
  return list;
}

// Copies the characters first, because the retain and release that follow give up a text that
// nobody else holds. A null text reads as "(null)", which keeps it apart from an empty one in a
// failed comparison.
std::string takeText(ZelText text) {
  std::string out = text ? text : "(null)";
  ZelRetain(text);
  ZelRelease(text);
  return out;
}

// Copies the list into a vector so that a whole result can be compared at once. Positions in these
// lists run from 1 up to and including the count.
std::vector<int64_t> integers(ZelList_ZelInteger list) {
  std::vector<int64_t> out;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelInteger(list); ++i) out.push_back(ZelListGetValue_ZelInteger(list, i));
  return out;
}

}  // namespace

TEST(TextList, HoldsOneReferenceToEachText) {
  ZelText kept = ZelText_make("kept");
  ZelRetain(kept);  // the test's own reference
  ZelList_ZelText list = ZelListCreate_ZelText();
  ZelRetain(list);
  ZelListAppendValue_ZelText(list, kept);
  ZelListAppendValue_ZelText(list, ZelText_make("b"));
  ZelListAppendValue_ZelText(list, ZelText_make("a"));
  // Sorting turns kept, b, a into a, b, kept, so the shared text moves from position 1 to position
  // 3, where the checks below look for it.
  ZelListSort_ZelText(list);
  EXPECT_STREQ(ZelListGetValue_ZelText(list, 1), "a");
  EXPECT_STREQ(ZelListGetValue_ZelText(list, 3), "kept");
  // The copy takes its own reference to each text. The shared text then has three: the test's, the
  // list's and the copy's. Releasing the list leaves two.
  ZelList_ZelText copy = ZelListCopy_ZelText(list);
  ZelRetain(copy);
  ZelRelease(list);
  EXPECT_STREQ(ZelListGetValue_ZelText(copy, 3), "kept");  // still alive through the copy
  EXPECT_EQ(ZelRetain(kept), 3);                           // the test, the copy, and this retain
  ZelRelease(kept);
  ZelRelease(copy);
  // ZelRetain returns the count after the retain, so 2 here means that one reference was left
  // before it.
  EXPECT_EQ(ZelRetain(kept), 2);  // only the test's own reference is left
  // The first release undoes the retain in the check above, the second gives up the test's own
  // reference.
  ZelRelease(kept);
  ZelRelease(kept);
  // A null list is written as JSON null. The characters returned are the caller's to free, unlike
  // a text, which is released.
  char *nullJson = ZelList_ZelText_getString(nullptr);
  EXPECT_STREQ(nullJson, "null");
  free(nullJson);
}

TEST(TextList, JsonRoundTripAndSummary) {
  ZelList_ZelText list = ZelList_ZelText_makeFromString("[\"a<b\", \"\", \"c\"]");
  ZelRetain(list);
  char *json = ZelList_ZelText_getString(list);
  EXPECT_STREQ(json, "[\"a<b\",\"\",\"c\"]");
  free(json);
  // The summary is HTML, so a<b is escaped here, while the JSON above keeps it as it is. The empty
  // text appears as &#0; in its item.
  char *summary = ZelList_ZelText_getSummary(list);
  EXPECT_STREQ(summary,
               "List containing 3 items: <ul><li><code>a&lt;b</code></li><li><code>&#0;</code></li>"
               "<li><code>c</code></li></ul>");
  free(summary);
  ZelRelease(list);
}

// Null and empty items are treated alike. With includeEmpty a null between a and b still gets its
// separators, giving a--b; without it a leading null leaves no separator before x. A null
// separator joins the items directly.
TEST(TextList, AppendWithSeparator) {
  struct {
    std::vector<const char *> items;
    const char *separator;
    bool includeEmpty;
    const char *expected;
  } cases[] = {
      {{"a", "", "b"}, ", ", true, "a, , b"},   {{"a", "", "b"}, ", ", false, "a, b"},
      {{"a", nullptr, "b"}, "-", true, "a--b"}, {{nullptr, "x"}, "-", false, "x"},
      {{"a", "b"}, nullptr, true, "ab"},        {{"", ""}, "+", false, ""},
  };
  for (const auto &c : cases) {
    ZelList_ZelText list = textList(c.items);
    ZelRetain(list);
    EXPECT_EQ(takeText(ZelText_appendWithSeparator(list, c.separator, c.includeEmpty)), c.expected);
    ZelRelease(list);
  }
  // A list without items gives a null text, whereas a list of two empty texts with empties left
  // out gives an empty one.
  ZelList_ZelText empty = ZelListCreate_ZelText();
  ZelRetain(empty);
  EXPECT_EQ(ZelText_appendWithSeparator(empty, ",", true), nullptr);
  ZelRelease(empty);
}

TEST(TextList, FindOccurrences) {
  struct {
    const char *text, *pattern;
    // Positions count from 1 in UTF-16 units, not bytes: the first emoji fills units 1 and 2, so
    // the x after it is at 3 and the next x at 6. Overlapping matches all count, so aa is found in
    // aaaa at 1, 2 and 3.
    std::vector<int64_t> expected;
    // Null is expected when the text is null or empty, the pattern is empty, or the pattern is
    // longer than the text. A pattern that would fit but does not occur gives an empty list
    // instead.
    bool isNull;
  } cases[] = {
      {"aaaa", "aa", {1, 2, 3}, false},
      {"abcabc", "bc", {2, 5}, false},
      {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x80x", "x", {3, 6}, false},  // emoji count two UTF-16 units
      {"abc", "z", {}, false},
      {"ab", "abc", {}, true},
      {"", "a", {}, true},
      {"abc", "", {}, true},
      {nullptr, "a", {}, true},
  };
  for (const auto &c : cases) {
    ZelList_ZelInteger found = ZelText_findOccurrences(c.text, c.pattern);
    if (c.isNull) {
      EXPECT_EQ(found, nullptr) << (c.text ? c.text : "null") << " / " << c.pattern;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.text;
    ZelRetain(found);
    EXPECT_EQ(integers(found), c.expected) << c.text << " / " << c.pattern;
    ZelRelease(found);
  }
}

TEST(EnumerationLists, AllowedValues) {
  ZelList_ZelTextCase cases = ZelTextCase_getAllowedValues();
  ZelRetain(cases);
  ASSERT_EQ(ZelListGetCount_ZelTextCase(cases), 4u);
  // Positions start at 1 and codes at 0, so position i holds code i - 1.
  for (unsigned long i = 1; i <= 4; ++i) EXPECT_EQ(ZelListGetValue_ZelTextCase(cases, i), static_cast<int>(i - 1));
  char *json = ZelList_ZelTextCase_getString(cases);
  EXPECT_STREQ(json, "[\"lower\",\"upper\",\"word\",\"sentence\"]");
  free(json);
  ZelRelease(cases);

  ZelList_ZelTimeUnit units = ZelTimeUnit_getAllowedValues();
  ZelRetain(units);
  ASSERT_EQ(ZelListGetCount_ZelTimeUnit(units), 14u);
  for (unsigned long i = 1; i <= 14; ++i) EXPECT_EQ(ZelListGetValue_ZelTimeUnit(units, i), static_cast<int>(i - 1));
  ZelRelease(units);
}

TEST(TimeList, ToleranceOverLists) {
  // Unlike textList, this retains the list before returning it, so the loop below only has to
  // release it.
  auto make = [](std::vector<double> values) {
    ZelList_ZelTime list = ZelListCreate_ZelTime();
    for (double v : values) ZelListAppendValue_ZelTime(list, v);
    ZelRetain(list);
    return list;
  };
  const double day = 86400;
  struct {
    std::vector<double> times;
    double tolerance;
    ZelTimeUnit unit;
    // The times are in seconds and the tolerance is in the given unit. 23:59 on one day and 00:01
    // on the next are 120 seconds apart, so they match within 5 minutes but not within 1, and the
    // time of day wraps at midnight. In the last case the dates are ten days apart, but the times
    // of day differ by just 30 seconds.
    bool equal, timesOfDayEqual;
  } cases[] = {
      {{}, 0, ZelTimeUnit_Second, true, true},
      {{1, NAN}, 100, ZelTimeUnit_Second, false, false},
      {{10 * day + 23 * 3600 + 59 * 60, 11 * day + 60}, 5, ZelTimeUnit_Minute, true, true},
      {{10 * day + 23 * 3600 + 59 * 60, 11 * day + 60}, 1, ZelTimeUnit_Minute, false, false},
      {{10 * day + 3600, 20 * day + 3600 + 30}, 1, ZelTimeUnit_Minute, false, true},
  };
  for (const auto &c : cases) {
    ZelList_ZelTime list = make(c.times);
    EXPECT_EQ(ZelTime_areEqualWithinTolerance(list, c.tolerance, c.unit), c.equal) << c.times.size();
    EXPECT_EQ(ZelTime_areTimesOfDayEqualWithinTolerance(list, c.tolerance, c.unit), c.timesOfDayEqual)
        << c.times.size();
    ZelRelease(list);
  }
}
