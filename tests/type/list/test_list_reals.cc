// The list family, exercised on lists of reals: reading, changing, deriving, comparing, JSON and
// summaries; and the operations of reals over their lists.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZelList_ZelReal.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

// Owns one reference to a list for the length of a test.
class Held {
 public:
  // Takes a reference on top of whatever the list has, so a newly created list passed straight in
  // is released for good by the destructor.
  explicit Held(ZelList_ZelReal list) : list_(list) { ZelList_ZelReal_retain(list_); }
  ~Held() { ZelList_ZelReal_release(list_); }
  // Two holders of one reference would release it twice.
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  // Lets a Held be passed wherever a list is expected. The pointer is only borrowed and must not
  // outlive the Held.
  operator ZelList_ZelReal() const { return list_; }

 private:
  ZelList_ZelReal list_;
};

// Unlike the helpers that return a retained list, this takes no reference; the caller hands the
// result to a Held.
ZelList_ZelReal make(std::initializer_list<double> values) {
  ZelList_ZelReal list = ZelListCreate_ZelReal();
  for (double v : values) ZelListAppendValue_ZelReal(list, v);
  return list;
}

// Copies the items out through the public reads, whose positions run from 1 to the count. A list
// without items gives an empty vector.
std::vector<double> items(ZelList_ZelReal list) {
  std::vector<double> out;
  for (unsigned long i = 1; i <= ZelListGetCount_ZelReal(list); ++i) out.push_back(ZelListGetValue_ZelReal(list, i));
  return out;
}

using V = std::vector<double>;

}  // namespace

TEST(RealList, ClampedReads) {
  Held list(make({1, 2, 3}));
  // Reads outside the list are clamped to its ends: 0 gives the first item, and 7 or ULONG_MAX the
  // last. The largest index also catches arithmetic that would wrap around to 0.
  struct {
    unsigned long index;
    double expected;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {ULONG_MAX, 3}};
  for (const auto &c : cases) EXPECT_EQ(ZelListGetValue_ZelReal(list, c.index), c.expected) << c.index;

  Held empty(ZelListCreate_ZelReal());
  // The casts give both elements one type, without which the braced list could not be deduced. An
  // empty list and a null one must read alike.
  for (ZelList_ZelReal l : {static_cast<ZelList_ZelReal>(empty), static_cast<ZelList_ZelReal>(nullptr)}) {
    EXPECT_EQ(ZelListGetCount_ZelReal(l), 0u);
    EXPECT_EQ(ZelListGetValue_ZelReal(l, 1), 0);
    EXPECT_EQ(ZelListGetData_ZelReal(l), nullptr);
  }
  const double *data = ZelListGetData_ZelReal(list);
  ASSERT_NE(data, nullptr);
  // The end pointer is one past the third item, since the raw array starts at 0.
  EXPECT_EQ(V(data, data + 3), (V{1, 2, 3}));
}

TEST(RealList, MakingAndCopying) {
  Held filled(ZelListCreateWithCount_ZelReal(3, 2.5));
  EXPECT_EQ(items(filled), (V{2.5, 2.5, 2.5}));
  Held none(ZelListCreateWithCount_ZelReal(0, 2.5));
  EXPECT_EQ(ZelListGetCount_ZelReal(none), 0u);

  Held copy(ZelListCopy_ZelReal(filled));
  // Changing the copy would show through in filled if the two shared their array.
  ZelListSetValue_ZelReal(copy, 1, 9, false);
  EXPECT_EQ(items(copy), (V{9, 2.5, 2.5}));
  EXPECT_EQ(items(filled), (V{2.5, 2.5, 2.5}));  // the copy is independent
  EXPECT_EQ(ZelListCopy_ZelReal(nullptr), nullptr);
}

TEST(RealList, AppendPrependInsert) {
  Held list(make({1, 3}));
  // The new value takes the given position and pushes the item there, 3, one place on.
  ZelListInsertValue_ZelReal(list, 2, 2);
  EXPECT_EQ(items(list), (V{1, 2, 3}));
  ZelListInsertValue_ZelReal(list, 9, 4);  // past the end appends
  EXPECT_EQ(items(list), (V{1, 2, 3, 4}));
  // Both values go to the front in turn, so the later one, -2, ends up before -1.
  ZelListInsertValue_ZelReal(list, 0, -1);
  ZelListInsertValue_ZelReal(list, 1, -2);  // 0 and 1 both insert at the front
  EXPECT_EQ(items(list), (V{-2, -1, 1, 2, 3, 4}));
  ZelListInsertValue_ZelReal(list, 7, 5);  // index count + 1: after the last
  EXPECT_EQ(items(list), (V{-2, -1, 1, 2, 3, 4, 5}));
  ZelListPrependValue_ZelReal(list, -3);
  ZelListAppendValue_ZelReal(list, 6);
  EXPECT_EQ(items(list), (V{-3, -2, -1, 1, 2, 3, 4, 5, 6}));

  // Many appends grow the array.
  Held big(ZelListCreate_ZelReal());
  for (int i = 0; i < 1000; ++i) ZelListAppendValue_ZelReal(big, i);
  EXPECT_EQ(ZelListGetCount_ZelReal(big), 1000u);
  // Position 1000 holds the value appended when i was 999.
  EXPECT_EQ(ZelListGetValue_ZelReal(big, 1000), 999);
}

TEST(RealList, SetValue) {
  // With expand, a position past the end is reached by filling the gap with zeros: {1, 2} at 5
  // becomes {1, 2, 0, 0, 7}. Without it the position is clamped, so the same call overwrites the
  // last item and gives {1, 7}. Index 0 stands for the first item. An empty list has nothing to
  // clamp to and stays empty unless it may expand.
  struct {
    V start;
    unsigned long index;
    bool expand;
    V expected;
  } cases[] = {
      {{1, 2}, 5, true, {1, 2, 0, 0, 7}},
      {{1, 2}, 5, false, {1, 7}},
      {{1, 2}, 1, true, {7, 2}},
      {{1, 2}, 0, false, {7, 2}},
      {{1, 2}, 3, true, {1, 2, 7}},
      {{}, 0, true, {7}},
      {{}, 2, true, {0, 7}},
      {{}, 3, false, {}},
  };
  for (const auto &c : cases) {
    Held list(ZelListCreate_ZelReal());
    for (double v : c.start) ZelListAppendValue_ZelReal(list, v);
    ZelListSetValue_ZelReal(list, c.index, 7, c.expand);
    EXPECT_EQ(items(list), c.expected) << c.index << " expand " << c.expand;
  }
}

TEST(RealList, ExchangeReverseRemove) {
  Held list(make({1, 2, 3, 4}));
  ZelListExchangeValues_ZelReal(list, 0, 9);  // clamped: first and last
  EXPECT_EQ(items(list), (V{4, 2, 3, 1}));
  ZelListReverse_ZelReal(list);
  EXPECT_EQ(items(list), (V{1, 3, 2, 4}));

  // Removal does not clamp as reads and exchanges do. With four items, 0 and 5 lie just outside
  // either end, and clamping would have removed 1 or 4.
  ZelListRemoveValue_ZelReal(list, 0);  // nothing
  ZelListRemoveValue_ZelReal(list, 5);  // nothing
  EXPECT_EQ(items(list), (V{1, 3, 2, 4}));
  ZelListRemoveValue_ZelReal(list, 2);
  EXPECT_EQ(items(list), (V{1, 2, 4}));
  ZelListRemoveFirstValue_ZelReal(list);
  EXPECT_EQ(items(list), (V{2, 4}));
  ZelListRemoveLastValue_ZelReal(list);
  EXPECT_EQ(items(list), (V{2}));
  ZelListRemoveAll_ZelReal(list);
  EXPECT_EQ(items(list), V{});
  // Changes on an empty list do nothing.
  ZelListRemoveFirstValue_ZelReal(list);
  ZelListRemoveLastValue_ZelReal(list);
  ZelListExchangeValues_ZelReal(list, 1, 2);
  EXPECT_EQ(ZelListGetCount_ZelReal(list), 0u);
}

// The calls that return nothing have no expectation: the test passes if they come back at all. The
// deriving calls must answer null and not an empty list.
TEST(RealList, ChangesOnNullDoNothing) {
  ZelListAppendValue_ZelReal(nullptr, 1);
  ZelListPrependValue_ZelReal(nullptr, 1);
  ZelListInsertValue_ZelReal(nullptr, 1, 1);
  ZelListSetValue_ZelReal(nullptr, 1, 1, true);
  ZelListExchangeValues_ZelReal(nullptr, 1, 2);
  ZelListSort_ZelReal(nullptr);
  ZelListShuffle_ZelReal(nullptr, 1);
  ZelListReverse_ZelReal(nullptr);
  ZelListRemoveFirstValue_ZelReal(nullptr);
  ZelListRemoveLastValue_ZelReal(nullptr);
  ZelListRemoveValue_ZelReal(nullptr, 1);
  ZelListRemoveAll_ZelReal(nullptr);
  ZelListForeach_ZelReal(nullptr, [](double) { return true; });
  EXPECT_EQ(ZelListSubset_ZelReal(nullptr, 1, 1), nullptr);
  EXPECT_EQ(ZelListRemoveDuplicates_ZelReal(nullptr), nullptr);
}

TEST(RealList, Foreach) {
  Held list(make({1, 2, 3, 4}));
  std::vector<double> seen;
  ZelListForeach_ZelReal(list, [&](double v) {
    // The value is recorded before the test, so the 2 that stops the walk is in the result as
    // well.
    seen.push_back(v);
    return v < 2;  // stops after the first false
  });
  EXPECT_EQ(seen, (V{1, 2}));

  // The C form: a function and a context.
  double sum = 0;
  // A lambda without captures can be passed as a plain function pointer, so the running sum has to
  // travel through the context argument.
  ZelListForeach_ZelReal(
      list,
      [](double v, void *context) {
        *static_cast<double *>(context) += v;
        return true;
      },
      &sum);
  EXPECT_EQ(sum, 10);

  // A block that shortens the list as it goes stays within it.
  int calls = 0;
  // The walk must check the count again at each step. The first call leaves 3 items and the second
  // leaves 2, so position 3 no longer exists and the walk ends after 2 calls.
  ZelListForeach_ZelReal(list, [&](double) {
    ++calls;
    ZelListRemoveLastValue_ZelReal(list);
    return true;
  });
  EXPECT_EQ(calls, 2);
}

TEST(RealList, Subset) {
  Held list(make({1, 2, 3, 4}));
  // The range starts at the given position and is then cut to the list. Position 0 lies before the
  // first item and uses up one of the count, so start 0 with count 3 covers 0 to 2 and yields {1,
  // 2}, while start 0 with count 1 yields nothing. A range without items gives null. The ULONG_MAX
  // pair would wrap if start and count were simply added.
  struct {
    unsigned long start, count;
    bool isNull;
    V expected;
  } cases[] = {
      {2, 2, false, {2, 3}},  {0, 3, false, {1, 2}},  {3, 0, true, {}},     {0, 0, true, {}},
      {1, 9, false, {1, 2, 3, 4}}, {4, 1, false, {4}}, {5, 2, true, {}}, {0, 1, true, {}},
      {ULONG_MAX, ULONG_MAX, true, {}},
  };
  for (const auto &c : cases) {
    ZelList_ZelReal sub = ZelListSubset_ZelReal(list, c.start, c.count);
    EXPECT_EQ(sub == nullptr, c.isNull) << c.start << "," << c.count;
    if (sub) {
      // Holds the derived list so that it is released at the end of the pass.
      Held held(sub);
      EXPECT_EQ(items(sub), c.expected) << c.start << "," << c.count;
    }
  }
  Held empty(ZelListCreate_ZelReal());
  EXPECT_EQ(ZelListSubset_ZelReal(empty, 1, 1), nullptr);
}

TEST(RealList, SortAndRemoveDuplicates) {
  Held list(make({3, 1, 2, 1.000001, 5, -4, 2}));
  ZelListSort_ZelReal(list);
  // Kept for the later check, where sorted[1] names whichever of the two nearly equal values came
  // first, without assuming which.
  V sorted = items(list);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_EQ(sorted.size(), 7u);

  Held unique(ZelListRemoveDuplicates_ZelReal(list));
  // 1 and 1.000001 are equal within the real tolerance: the first occurrence wins.
  EXPECT_EQ(items(unique), (V{-4, sorted[1], 2, 3, 5}));
  Held empty(ZelListCreate_ZelReal());
  EXPECT_EQ(ZelListRemoveDuplicates_ZelReal(empty), nullptr);

  // Not-a-number breaks the order; sorting must still stay within the list.
  Held odd(ZelListCreate_ZelReal());
  // Every third item is not-a-number and the others descend from 199. Such a value is neither less
  // than nor greater than anything, so no final order is defined and only the count is checked.
  for (int i = 0; i < 200; ++i) ZelListAppendValue_ZelReal(odd, i % 3 == 0 ? NAN : 200 - i);
  ZelListSort_ZelReal(odd);
  EXPECT_EQ(ZelListGetCount_ZelReal(odd), 200u);
}

TEST(RealList, Shuffle) {
  V original;
  for (int i = 1; i <= 50; ++i) original.push_back(i);
  Held list(ZelListCreate_ZelReal());
  for (double v : original) ZelListAppendValue_ZelReal(list, v);

  // With a chaos of zero or less, no item may move.
  for (double chaos : {0.0, -3.0}) {
    ZelListShuffle_ZelReal(list, chaos);
    EXPECT_EQ(items(list), original) << chaos;
  }

  // A full shuffle is a permutation; over several tries it moves elements.
  bool moved = false;
  // A full shuffle can by chance return the original order, so up to five tries are allowed,
  // ending at the first that moves something. Every try must still hold the same items.
  for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
    ZelListShuffle_ZelReal(list, 1);
    V shuffled = items(list);
    // Sorting a copy leaves the shuffled order intact for the comparison below.
    V sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, original);
    moved = shuffled != original;
  }
  EXPECT_TRUE(moved);

  // A partial shuffle touches only positions from the front: with chaos 0.1 of 50, i runs 0..4, so
  // every element that moves lands in or comes from the first five positions.
  Held partial(ZelListCreate_ZelReal());
  for (double v : original) ZelListAppendValue_ZelReal(partial, v);
  ZelListShuffle_ZelReal(partial, 0.1);
  V after = items(partial);
  int changed = 0;
  // Index 5 is the sixth position. Each of the at most five swaps can alter one place beyond the
  // front five, hence the limit of 5.
  for (size_t i = 5; i < after.size(); ++i) changed += after[i] != original[i];
  EXPECT_LE(changed, 5);
  V sorted = after;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, original);
}

TEST(RealList, Comparisons) {
  Held a(make({1, 2})), b(make({1, 2.000001})), c(make({1, 3})), shorter(make({5})), empty(ZelListCreate_ZelReal());
  EXPECT_TRUE(ZelList_ZelReal_areEqual(a, a));
  EXPECT_TRUE(ZelList_ZelReal_areEqual(a, b));  // equal within the real tolerance, yet a < b
  EXPECT_FALSE(ZelList_ZelReal_areEqual(a, c));
  EXPECT_FALSE(ZelList_ZelReal_areEqual(a, shorter));
  EXPECT_TRUE(ZelList_ZelReal_areEqual(nullptr, nullptr));
  EXPECT_FALSE(ZelList_ZelReal_areEqual(a, nullptr));
  // Null and empty are different lists here, although reads treat them alike.
  EXPECT_FALSE(ZelList_ZelReal_areEqual(nullptr, empty));

  // Length is compared before items, so {5} is less than {1, 2} even though 5 is greater than 1.
  // Null comes before every list, the empty one included, and no list is less than itself. The
  // pointers are borrowed from the holders above.
  struct {
    ZelList_ZelReal x, y;
    bool expected;
  } cases[] = {
      {a, c, true},          {c, a, false},   {a, b, true},      {b, a, false}, {shorter, a, true},
      {a, shorter, false},   {nullptr, a, true}, {a, nullptr, false}, {nullptr, nullptr, false},
      {nullptr, empty, true}, {empty, nullptr, false}, {a, a, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(ZelList_ZelReal_isLessThan(cases[i].x, cases[i].y), cases[i].expected) << "case " << i;
}

TEST(RealList, Json) {
  // A JSON null and text that does not parse both give null.
  EXPECT_EQ(ZelList_ZelReal_makeFromString("null"), nullptr);
  EXPECT_EQ(ZelList_ZelReal_makeFromString("not json"), nullptr);
  {
    // Valid JSON of another kind gives an empty list instead, so a caller can tell it from text
    // that failed to parse.
    Held notArray(ZelList_ZelReal_makeFromString("{\"a\":1}"));
    ASSERT_NE(static_cast<ZelList_ZelReal>(notArray), nullptr);
    EXPECT_EQ(ZelListGetCount_ZelReal(notArray), 0u);
  }
  // Numeric text becomes its number, null becomes 0, and "inf" is read as infinity.
  Held list(ZelList_ZelReal_makeFromString("[1, 2.5, \"3\", null, \"inf\"]"));
  EXPECT_EQ(items(list), (V{1, 2.5, 3, 0, INFINITY}));
  // JSON has no number for infinity, so it is written as text, in the form the reader accepts.
  // That is what lets the round trip below compare equal.
  EXPECT_EQ(take(ZelList_ZelReal_getString(list)), "[1.0,2.5,3.0,0.0,\"inf\"]");
  Held back(ZelList_ZelReal_makeFromString(take(ZelList_ZelReal_getString(list)).c_str()));
  EXPECT_TRUE(ZelList_ZelReal_areEqual(list, back));

  EXPECT_EQ(ZelList_ZelReal_getJson(nullptr), nullptr);
  // Null and empty stay distinct in text, as null and [], whereas their summaries are the same.
  EXPECT_EQ(take(ZelList_ZelReal_getString(nullptr)), "null");
  Held empty(ZelListCreate_ZelReal());
  EXPECT_EQ(take(ZelList_ZelReal_getString(empty)), "[]");
}

TEST(RealList, Summary) {
  EXPECT_EQ(take(ZelList_ZelReal_getSummary(nullptr)), "Empty list");
  Held empty(ZelListCreate_ZelReal());
  EXPECT_EQ(take(ZelList_ZelReal_getSummary(empty)), "Empty list");

  Held one(make({1.5}));
  // A single item takes the singular word, and 1.5 is printed without padding.
  EXPECT_EQ(take(ZelList_ZelReal_getSummary(one)), "List containing 1 item: <ul><li>1.5</li></ul>");
  Held two(make({1, 2}));
  EXPECT_EQ(take(ZelList_ZelReal_getSummary(two)), "List containing 2 items: <ul><li>1</li><li>2</li></ul>");

  Held many(ZelListCreate_ZelReal());
  // The heading counts all 25 items, but only the first 20 are listed; one ellipsis entry stands
  // for the other five.
  std::string expected = "List containing 25 items: <ul>";
  for (int i = 1; i <= 25; ++i) {
    ZelListAppendValue_ZelReal(many, i);
    if (i <= 20) expected += "<li>" + std::to_string(i) + "</li>";
  }
  expected += "<li>\u2026</li></ul>";
  EXPECT_EQ(take(ZelList_ZelReal_getSummary(many)), expected);

  // Exactly 20 items: nothing remains, so no ellipsis.
  Held twenty(ZelListCreateWithCount_ZelReal(20, 7));
  std::string all = "List containing 20 items: <ul>";
  for (int i = 0; i < 20; ++i) all += "<li>7</li>";
  EXPECT_EQ(take(ZelList_ZelReal_getSummary(twenty)), all + "</ul>");
}

TEST(RealAggregates, MinMax) {
  // Not-a-number is passed over but keeps its place: in {NAN, 4, 2} the minimum 2 is at index 3.
  // Equal items report the first position. In the last case the maximum is the lowest finite
  // value, which a search starting from that value and accepting only greater ones would never
  // report.
  struct {
    V values;
    double min;
    unsigned long minIndex;
    double max;
    unsigned long maxIndex;
  } cases[] = {
      {{3, 1, 1}, 1, 2, 3, 1},
      {{2, 5, 5, -1}, -1, 4, 5, 2},
      {{7}, 7, 1, 7, 1},
      {{NAN, 4, 2}, 2, 3, 4, 2},
      // Items at the ends of the range are still items of the list.
      {{INFINITY, INFINITY}, INFINITY, 1, INFINITY, 1},
      {{DBL_MAX, 5}, 5, 2, DBL_MAX, 1},
      {{-INFINITY, -DBL_MAX}, -INFINITY, 1, -DBL_MAX, 2},
  };
  for (const auto &c : cases) {
    Held list(ZelListCreate_ZelReal());
    for (double v : c.values) ZelListAppendValue_ZelReal(list, v);
    // Neither 0 nor a valid position, so an index left unwritten would fail the check.
    unsigned long index = 99;
    EXPECT_EQ(ZelReal_minList(list, &index), c.min) << c.values.size();
    EXPECT_EQ(index, c.minIndex);
    EXPECT_EQ(ZelReal_maxList(list, &index), c.max);
    EXPECT_EQ(index, c.maxIndex);
  }
  unsigned long index = 99;
  EXPECT_EQ(ZelReal_minList(nullptr, &index), 0);
  EXPECT_EQ(index, 0u);
  index = 99;
  Held empty(ZelListCreate_ZelReal());
  EXPECT_EQ(ZelReal_maxList(empty, &index), 0);
  EXPECT_EQ(index, 0u);
  // The index is optional, so a caller that needs only the value may pass null.
  EXPECT_EQ(ZelReal_minList(empty, nullptr), 0);
}

TEST(RealAggregates, AverageAndTolerance) {
  Held list(make({1, 2, 4}));
  // The comparison leaves room for rounding, because 7/3 has no exact binary form.
  EXPECT_DOUBLE_EQ(ZelReal_average(list), 7.0 / 3.0);
  EXPECT_EQ(ZelReal_average(nullptr), 0);
  // The spread is 4 - 1 = 3: a tolerance equal to it passes, and 2.9 does not.
  EXPECT_TRUE(ZelReal_areEqualListWithinTolerance(list, 3));
  EXPECT_FALSE(ZelReal_areEqualListWithinTolerance(list, 2.9));
  Held one(make({5}));
  // One item has nothing to differ from, so even a negative tolerance holds.
  EXPECT_TRUE(ZelReal_areEqualListWithinTolerance(one, -1));
  EXPECT_TRUE(ZelReal_areEqualListWithinTolerance(nullptr, 0));
}
