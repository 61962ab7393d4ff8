// The list members of integers, booleans and points, and the operations of those types over their
// lists.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

// Returns a list that already carries one reference, so each caller must release it once. Values
// keep their order and duplicates.
ZelList_ZelInteger integers(const std::vector<ZelInteger> &values) {
  ZelList_ZelInteger list = ZelListCreate_ZelInteger();
  ZelList_ZelInteger_retain(list);
  for (ZelInteger v : values) ZelListAppendValue_ZelInteger(list, v);
  return list;
}

// Same ownership as integers(): the caller releases the one reference taken here.
ZelList_ZelPoint2d points2d(const std::vector<ZelPoint2d> &values) {
  ZelList_ZelPoint2d list = ZelListCreate_ZelPoint2d();
  ZelList_ZelPoint2d_retain(list);
  for (ZelPoint2d v : values) ZelListAppendValue_ZelPoint2d(list, v);
  return list;
}

}  // namespace

TEST(IntegerList, MinMax) {
  // Indexes count from 1 and name the first of equal items, so {-5, 9, 9, -5} has its minimum at 1
  // and its maximum at 2. Two INT64_MAX items must still give a minimum at index 1, which a search
  // that starts from INT64_MAX and accepts only smaller values would miss. An empty list gives
  // value 0 and index 0.
  struct {
    std::vector<ZelInteger> values;
    ZelInteger min;
    unsigned long minIndex;
    ZelInteger max;
    unsigned long maxIndex;
  } cases[] = {
      {{3, 1, 1}, 1, 2, 3, 1},
      {{-5, 9, 9, -5}, -5, 1, 9, 2},
      {{INT64_MAX, INT64_MAX}, INT64_MAX, 1, INT64_MAX, 1},
      {{INT64_MIN, 0}, INT64_MIN, 1, 0, 2},
      {{}, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    ZelList_ZelInteger list = integers(c.values);
    // Starts at a value no case expects, so the empty list passes only if the call really writes
    // 0.
    unsigned long index = 99;
    EXPECT_EQ(ZelInteger_minList(list, &index), c.min);
    EXPECT_EQ(index, c.minIndex);
    EXPECT_EQ(ZelInteger_maxList(list, &index), c.max);
    EXPECT_EQ(index, c.maxIndex);
    ZelList_ZelInteger_release(list);
  }
}

TEST(IntegerList, AverageAndTolerance) {
  // The mean is cut toward zero: 1.5 gives 1 and -1.5 gives -1. The sum of three INT64_MAX values
  // does not fit in 64 bits, yet their average must come out exact.
  struct {
    std::vector<ZelInteger> values;
    ZelInteger average;
  } cases[] = {
      {{1, 2}, 1}, {{-1, -2}, -1}, {{7}, 7}, {{}, 0}, {{INT64_MAX, INT64_MAX, INT64_MAX}, INT64_MAX}, {{-9, 3, 3}, -1},
  };
  for (const auto &c : cases) {
    ZelList_ZelInteger list = integers(c.values);
    EXPECT_EQ(ZelInteger_average(list), c.average) << c.values.size();
    ZelList_ZelInteger_release(list);
  }
  ZelList_ZelInteger list = integers({4, 1, 3});
  // The tolerance is measured against the spread of the whole list, here 4 - 1 = 3, and a spread
  // equal to it still passes.
  EXPECT_TRUE(ZelInteger_areEqualListWithinTolerance(list, 3));
  EXPECT_FALSE(ZelInteger_areEqualListWithinTolerance(list, 2));
  ZelList_ZelInteger_release(list);
  // The spread is 2^64 - 1, beyond the signed range. A difference that wrapped to -1 would wrongly
  // count as within the tolerance.
  ZelList_ZelInteger wide = integers({INT64_MIN, INT64_MAX});
  EXPECT_FALSE(ZelInteger_areEqualListWithinTolerance(wide, INT64_MAX));
  ZelList_ZelInteger_release(wide);
  // A null list has no two items that could differ, so even a negative tolerance holds.
  EXPECT_TRUE(ZelInteger_areEqualListWithinTolerance(nullptr, -1));
}

TEST(IntegerList, JsonSortAndSummary) {
  // Each element becomes one item: text is read as a number, 2.9 is cut to 2, and null turns into
  // 0 and keeps its place.
  ZelList_ZelInteger list = ZelList_ZelInteger_makeFromString("[3, \"17\", 2.9, null, -4]");
  ZelList_ZelInteger_retain(list);
  EXPECT_EQ(take(ZelList_ZelInteger_getString(list)), "[3,17,2,0,-4]");
  ZelListSort_ZelInteger(list);
  EXPECT_EQ(take(ZelList_ZelInteger_getString(list)), "[-4,0,2,3,17]");
  EXPECT_EQ(take(ZelList_ZelInteger_getSummary(list)),
            "List containing 5 items: <ul><li>-4</li><li>0</li><li>2</li><li>3</li><li>17</li></ul>");
  ZelList_ZelInteger dup = integers({2, 2, 1, 2});
  // Equal items need not be neighbours: the last 2 goes as well, and the survivors keep the order
  // of their first occurrence.
  ZelList_ZelInteger unique = ZelListRemoveDuplicates_ZelInteger(dup);
  EXPECT_EQ(take(ZelList_ZelInteger_getString(unique)), "[2,1]");
  // The derived list gets its reference here, to balance the release that the loop below gives all
  // three.
  ZelList_ZelInteger_retain(unique);
  for (ZelList_ZelInteger l : {list, dup, unique}) ZelList_ZelInteger_release(l);
}

TEST(BooleanList, AllowedValuesJsonAndSort) {
  ZelList_ZelBoolean allowed = ZelBoolean_getAllowedValues();
  ZelList_ZelBoolean_retain(allowed);
  EXPECT_EQ(take(ZelList_ZelBoolean_getString(allowed)), "[false,true]");
  EXPECT_EQ(take(ZelList_ZelBoolean_getSummary(allowed)),
            "List containing 2 items: <ul><li>False</li><li>True</li></ul>");
  const bool *data = ZelListGetData_ZelBoolean(allowed);
  // Stops the test before a null array is read. The raw array counts from 0, unlike the list
  // positions.
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data[0]);
  EXPECT_TRUE(data[1]);

  // Words and numbers are accepted next to true and false: "no" and 0 read as false, "yes" and 1
  // as true.
  ZelList_ZelBoolean list = ZelList_ZelBoolean_makeFromString("[true, \"no\", 1, 0, \"yes\"]");
  ZelList_ZelBoolean_retain(list);
  EXPECT_EQ(take(ZelList_ZelBoolean_getString(list)), "[true,false,true,false,true]");
  ZelListSort_ZelBoolean(list);
  EXPECT_EQ(take(ZelList_ZelBoolean_getString(list)), "[false,false,true,true,true]");
  ZelList_ZelBoolean unique = ZelListRemoveDuplicates_ZelBoolean(list);
  ZelList_ZelBoolean_retain(unique);
  // Holds because the list was sorted first: false comes before true, so the two survivors stand
  // in the same order as the allowed values.
  EXPECT_TRUE(ZelList_ZelBoolean_areEqual(unique, allowed));
  EXPECT_FALSE(ZelListGetValue_ZelBoolean(nullptr, 1));
  for (ZelList_ZelBoolean l : {allowed, list, unique}) ZelList_ZelBoolean_release(l);
}

TEST(PointList, TwoDimensionalAggregates) {
  // Points are ordered by x and then by y. That makes (0, 5) the minimum despite its large y, and
  // (3, -1) the maximum despite having the lowest y.
  ZelList_ZelPoint2d list = points2d({{1, 2}, {1, 1}, {0, 5}, {0, 5}, {3, -1}});
  unsigned long index = 0;
  ZelPoint2d p = ZelPoint2d_minList(list, &index);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 5);
  EXPECT_EQ(index, 3u);  // the first of equal items
  p = ZelPoint2d_maxList(list, &index);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(index, 5u);
  p = ZelPoint2d_average(list);
  EXPECT_FLOAT_EQ(p.x, 1);
  // The y values sum to 2 + 1 + 5 + 5 - 1 = 12, over 5 points.
  EXPECT_FLOAT_EQ(p.y, 2.4f);
  // Each component has its own limit: x spreads over 3 and y over 6, from -1 to 5. The next two
  // checks tighten one component at a time, and either is enough to fail.
  EXPECT_TRUE(ZelPoint2d_areEqualListWithinTolerance(list, ZelPoint2d{3, 6}));
  EXPECT_FALSE(ZelPoint2d_areEqualListWithinTolerance(list, ZelPoint2d{3, 5.9f}));
  EXPECT_FALSE(ZelPoint2d_areEqualListWithinTolerance(list, ZelPoint2d{2.9f, 6}));
  ZelList_ZelPoint2d_release(list);

  // Points at the largest float are still found.
  ZelList_ZelPoint2d edge = points2d({{FLT_MAX, FLT_MAX}, {INFINITY, 0}});
  p = ZelPoint2d_minList(edge, &index);
  // FLT_MAX is below infinity in x, so y is not consulted.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(p.x, FLT_MAX);
  p = ZelPoint2d_maxList(edge, &index);
  EXPECT_EQ(index, 2u);
  ZelList_ZelPoint2d_release(edge);

  // Set to a stale value to show that a null list resets the index.
  index = 9;
  p = ZelPoint2d_minList(nullptr, &index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  p = ZelPoint2d_average(nullptr);
  EXPECT_EQ(p.x, 0);
  EXPECT_TRUE(ZelPoint2d_areEqualListWithinTolerance(nullptr, ZelPoint2d{0, 0}));
}

TEST(PointList, HigherDimensionAggregates) {
  // An array of components and a text of comma-separated components both make a point.
  ZelList_ZelPoint3d list3 = ZelList_ZelPoint3d_makeFromString("[[1,2,3],[1,2,2],[0,9,9],\"4, 0, 0\"]");
  ZelList_ZelPoint3d_retain(list3);
  unsigned long index = 0;
  ZelPoint3d p3 = ZelPoint3d_minList(list3, &index);
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(p3.z, 9);
  p3 = ZelPoint3d_maxList(list3, &index);
  EXPECT_EQ(index, 4u);
  ZelListRemoveValue_ZelPoint3d(list3, 3);
  // The first removal shifts (4, 0, 0) from position 4 to 3, so the same index removes it too and
  // leaves the two points that differ only in z.
  ZelListRemoveValue_ZelPoint3d(list3, 3);
  p3 = ZelPoint3d_minList(list3, &index);
  EXPECT_EQ(index, 2u);  // (1,2,2) < (1,2,3): the last component decides
  p3 = ZelPoint3d_average(list3);
  EXPECT_FLOAT_EQ(p3.z, 2.5f);
  // Zero is enough for x and y, which are equal in both points; z differs by exactly 1.
  EXPECT_TRUE(ZelPoint3d_areEqualListWithinTolerance(list3, ZelPoint3d{0, 0, 1}));
  EXPECT_FALSE(ZelPoint3d_areEqualListWithinTolerance(list3, ZelPoint3d{0, 0, 0.5f}));
  ZelList_ZelPoint3d_release(list3);

  ZelList_ZelPoint4d list4 = ZelListCreate_ZelPoint4d();
  ZelList_ZelPoint4d_retain(list4);
  ZelListAppendValue_ZelPoint4d(list4, ZelPoint4d{1, 1, 1, 2});
  ZelListAppendValue_ZelPoint4d(list4, ZelPoint4d{1, 1, 1, 1});
  ZelPoint4d p4 = ZelPoint4d_maxList(list4, &index);
  // The first three components tie, so w decides.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(p4.w, 2);
  p4 = ZelPoint4d_average(list4);
  EXPECT_FLOAT_EQ(p4.w, 1.5f);
  EXPECT_TRUE(ZelPoint4d_areEqualListWithinTolerance(list4, ZelPoint4d{0, 0, 0, 1}));
  // Generous limits on x, y and z do not make up for w, whose spread of 1 exceeds 0.99.
  EXPECT_FALSE(ZelPoint4d_areEqualListWithinTolerance(list4, ZelPoint4d{1, 1, 1, 0.99f}));
  ZelList_ZelPoint4d_release(list4);
}

TEST(PointList, JsonSortAndSummary) {
  // Four spellings of a point: an object, an array, a text and an empty object, whose absent
  // components become 0. All are written back in the object form.
  ZelList_ZelPoint2d list = ZelList_ZelPoint2d_makeFromString("[{\"x\":2,\"y\":1},[1,5],\"1, 2\",{}]");
  ZelList_ZelPoint2d_retain(list);
  EXPECT_EQ(take(ZelList_ZelPoint2d_getString(list)),
            "[{\"x\":2.0,\"y\":1.0},{\"x\":1.0,\"y\":5.0},{\"x\":1.0,\"y\":2.0},{\"x\":0.0,\"y\":0.0}]");
  ZelListSort_ZelPoint2d(list);
  EXPECT_EQ(take(ZelList_ZelPoint2d_getSummary(list)),
            "List containing 4 items: <ul><li>0, 0</li><li>1, 2</li><li>1, 5</li><li>2, 1</li></ul>");
  // The temporary string lives until the end of this statement, so the pointer stays valid while
  // the text is parsed.
  ZelList_ZelPoint2d back = ZelList_ZelPoint2d_makeFromString(take(ZelList_ZelPoint2d_getString(list)).c_str());
  ZelList_ZelPoint2d_retain(back);
  EXPECT_TRUE(ZelList_ZelPoint2d_areEqual(list, back));
  // The change is small enough to count as equal but still raises y, so the lists are equal and
  // list is also less than back. Equality allows a tolerance; the ordering does not.
  ZelListSetValue_ZelPoint2d(back, 1, ZelPoint2d{0, 0.000001f}, false);
  EXPECT_TRUE(ZelList_ZelPoint2d_areEqual(list, back));
  EXPECT_TRUE(ZelList_ZelPoint2d_isLessThan(list, back));
  ZelList_ZelPoint2d_release(list);
  ZelList_ZelPoint2d_release(back);

  ZelList_ZelPoint4d list4 = ZelList_ZelPoint4d_makeFromString("[[1,2,3,4]]");
  ZelList_ZelPoint4d_retain(list4);
  EXPECT_EQ(take(ZelList_ZelPoint4d_getString(list4)), "[{\"x\":1.0,\"y\":2.0,\"z\":3.0,\"w\":4.0}]");
  ZelList_ZelPoint4d_release(list4);
}
