// The list family over a reference-counted element type: a small probe record registered on the
// heap, defined here the way a unit of type/list/ defines its member. Every store must take one
// reference and every drop must give one back.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelListFamily.h"
#include "ZelListImpl.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

struct ProbeRecord {
  int id;
};

int probesFreed = 0;

void freeProbe(void *p) {
  ++probesFreed;
  free(p);
}

}  // namespace

typedef ProbeRecord *ZelTestProbe;

// The element type's protocol. The summary of probe n is n times "x" (so tests choose its length);
// a negative id gives a summary of blanks.
extern "C" {

ZelTestProbe ZelTestProbe_make(int id) {
  auto *p = static_cast<ProbeRecord *>(malloc(sizeof(ProbeRecord)));
  p->id = id;
  ZelRegister(p, freeProbe);
  return p;
}

ZelTestProbe ZelTestProbe_makeFromJson(struct json_object *js) {
  return json_object_get_type(js) == json_type_int ? ZelTestProbe_make(json_object_get_int(js)) : nullptr;
}

struct json_object *ZelTestProbe_getJson(ZelTestProbe p) { return p ? json_object_new_int(p->id) : nullptr; }

char *ZelTestProbe_getSummary(ZelTestProbe p) {
  if (!p) return strdup("");
  return strdup(std::string(static_cast<size_t>(abs(p->id)), p->id < 0 ? ' ' : 'x').c_str());
}

bool ZelTestProbe_areEqual(ZelTestProbe a, ZelTestProbe b) { return a == b || (a && b && a->id == b->id); }

bool ZelTestProbe_isLessThan(ZelTestProbe a, ZelTestProbe b) {
  if (!a || !b) return !a && b;
  return a->id < b->id;
}

struct json_object *ZelTestProbe_getInterprocessJson(ZelTestProbe p) {
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "probe", json_object_new_int(p ? p->id : -1));
  return js;
}

}  // extern "C"

// The list member: what a unit's header and .cc hold.
ZEL_LIST_DECLARE(ZelTestProbe)
ZEL_LIST_DECLARE_COMPARISONS(ZelTestProbe)
ZEL_LIST_DECLARE_INTERPROCESS(ZelTestProbe)

using ZelTestProbeTraits = zel::list::Interprocess<
    zel::list::Ordered<zel::list::ReferenceCounted<ZEL_LIST_VALUE_TRAITS(ZelTestProbe), ZelRetain, ZelRelease>,
                       ZelTestProbe_areEqual, ZelTestProbe_isLessThan>,
    ZelTestProbe_getInterprocessJson>;
ZEL_LIST_DEFINE(ZelTestProbe, ZelTestProbeTraits)
ZEL_LIST_DEFINE_COMPARISONS(ZelTestProbe)
ZEL_LIST_DEFINE_INTERPROCESS(ZelTestProbe)

namespace {

// The count of a value the caller holds a reference to.
int references(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// A probe the test holds one reference to.
struct Probe {
  explicit Probe(int id) : p(ZelTestProbe_make(id)) { ZelRetain(p); }
  ~Probe() { ZelRelease(p); }
  Probe(const Probe &) = delete;
  Probe &operator=(const Probe &) = delete;
  operator ZelTestProbe() const { return p; }
  int refs() const { return references(p); }
  ZelTestProbe p;
};

ZelList_ZelTestProbe held(ZelList_ZelTestProbe list) {
  ZelList_ZelTestProbe_retain(list);
  return list;
}

std::vector<int> ids(ZelList_ZelTestProbe list) {
  std::vector<int> out;
  ZelListForeach_ZelTestProbe(list, [&](ZelTestProbe p) {
    out.push_back(p ? p->id : 0);
    return true;
  });
  return out;
}

}  // namespace

TEST(CountedList, EveryRemovalDropsOneReference) {
  Probe a(1), b(2), c(3), d(4);
  ZelList_ZelTestProbe list = ZelListCreate_ZelTestProbe();
  ZelList_ZelTestProbe_retain(list);
  for (ZelTestProbe p : {a.p, b.p, c.p, d.p}) ZelListAppendValue_ZelTestProbe(list, p);
  for (const Probe *p : {&a, &b, &c, &d}) EXPECT_EQ(p->refs(), 2);

  ZelListRemoveValue_ZelTestProbe(list, 2);
  EXPECT_EQ(b.refs(), 1);
  ZelListRemoveFirstValue_ZelTestProbe(list);
  EXPECT_EQ(a.refs(), 1);
  ZelListRemoveLastValue_ZelTestProbe(list);
  EXPECT_EQ(d.refs(), 1);
  EXPECT_EQ(c.refs(), 2);
  ZelListRemoveValue_ZelTestProbe(list, 0);  // does nothing
  ZelListRemoveValue_ZelTestProbe(list, 5);  // does nothing
  EXPECT_EQ(c.refs(), 2);
  ZelListRemoveAll_ZelTestProbe(list);
  EXPECT_EQ(c.refs(), 1);

  // Destroying the list (its last release) drops one reference to each element.
  ZelListAppendValue_ZelTestProbe(list, a);
  ZelListPrependValue_ZelTestProbe(list, b);
  ZelListInsertValue_ZelTestProbe(list, 2, c);
  ZelListAppendValue_ZelTestProbe(list, a);  // twice: two references
  EXPECT_EQ(a.refs(), 3);
  EXPECT_EQ(ids(list), (std::vector<int>{2, 3, 1, 1}));
  ZelList_ZelTestProbe_release(list);
  for (const Probe *p : {&a, &b, &c}) EXPECT_EQ(p->refs(), 1);
}

TEST(CountedList, SetRetainsTheNewAndReleasesTheReplaced) {
  Probe a(1), b(2);
  ZelList_ZelTestProbe list = held(ZelListCreate_ZelTestProbe());
  ZelListAppendValue_ZelTestProbe(list, a);
  ZelListSetValue_ZelTestProbe(list, 1, b, false);
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 2);
  // Storing the element over itself keeps it alive and its count unchanged.
  ZelListSetValue_ZelTestProbe(list, 1, b, false);
  EXPECT_EQ(b.refs(), 2);
  // Expanding pads with null and stores one reference.
  ZelListSetValue_ZelTestProbe(list, 4, a, true);
  EXPECT_EQ(a.refs(), 2);
  EXPECT_EQ(ZelListGetCount_ZelTestProbe(list), 4u);
  EXPECT_EQ(ZelListGetValue_ZelTestProbe(list, 2), nullptr);
  EXPECT_EQ(take(ZelList_ZelTestProbe_getString(list)), "[2,null,null,1]");
  // Replacing a null padding element releases nothing.
  ZelListSetValue_ZelTestProbe(list, 2, a, false);
  EXPECT_EQ(a.refs(), 3);
  ZelList_ZelTestProbe_release(list);
  EXPECT_EQ(a.refs(), 1);
  EXPECT_EQ(b.refs(), 1);
}

TEST(CountedList, DerivedListsHoldTheirOwnReferences) {
  Probe a(1), b(2), c(1);
  ZelList_ZelTestProbe list = held(ZelListCreateWithCount_ZelTestProbe(2, a));
  EXPECT_EQ(a.refs(), 3);
  ZelListAppendValue_ZelTestProbe(list, b);
  ZelListAppendValue_ZelTestProbe(list, c);

  ZelList_ZelTestProbe copy = held(ZelListCopy_ZelTestProbe(list));
  ZelList_ZelTestProbe sub = held(ZelListSubset_ZelTestProbe(list, 2, 2));
  ZelList_ZelTestProbe unique = held(ZelListRemoveDuplicates_ZelTestProbe(list));
  EXPECT_EQ(ids(sub), (std::vector<int>{1, 2}));
  EXPECT_EQ(ids(unique), (std::vector<int>{1, 2}));  // c equals a: the first occurrence wins
  EXPECT_EQ(ZelListGetValue_ZelTestProbe(unique, 1), a.p);
  EXPECT_EQ(a.refs(), 1 + 2 + 2 + 1 + 1);
  EXPECT_EQ(b.refs(), 1 + 1 + 1 + 1 + 1);
  EXPECT_EQ(c.refs(), 1 + 1 + 1);

  // Reordering moves references without taking or dropping any.
  ZelListSort_ZelTestProbe(copy);
  ZelListShuffle_ZelTestProbe(copy, 1);
  ZelListReverse_ZelTestProbe(copy);
  ZelListExchangeValues_ZelTestProbe(copy, 1, 4);
  EXPECT_EQ(a.refs(), 7);

  for (ZelList_ZelTestProbe l : {list, copy, sub, unique}) ZelList_ZelTestProbe_release(l);
  for (const Probe *p : {&a, &b, &c}) EXPECT_EQ(p->refs(), 1);
}

TEST(CountedList, JsonMadeElementsBelongToTheList) {
  probesFreed = 0;
  ZelList_ZelTestProbe list = held(ZelList_ZelTestProbe_makeFromString("[5, 6, \"no\", 7]"));
  EXPECT_EQ(ids(list), (std::vector<int>{5, 6, 0, 7}));
  EXPECT_EQ(references(ZelListGetValue_ZelTestProbe(list, 1)), 1);
  EXPECT_EQ(take(ZelList_ZelTestProbe_getString(list)), "[5,6,null,7]");
  ZelList_ZelTestProbe_release(list);
  EXPECT_EQ(probesFreed, 3);
}

TEST(CountedList, ReadingEmptyListsAnswersNull) {
  ZelList_ZelTestProbe list = held(ZelListCreate_ZelTestProbe());
  EXPECT_EQ(ZelListGetValue_ZelTestProbe(list, 1), nullptr);
  EXPECT_EQ(ZelListGetValue_ZelTestProbe(nullptr, 0), nullptr);
  ZelList_ZelTestProbe_release(list);
}

TEST(CountedList, InterprocessJson) {
  Probe a(3);
  EXPECT_EQ(take(ZelList_ZelTestProbe_getInterprocessString(nullptr)), "[]");
  ZelList_ZelTestProbe list = held(ZelListCreateWithCount_ZelTestProbe(2, a));
  EXPECT_EQ(take(ZelList_ZelTestProbe_getInterprocessString(list)), "[{\"probe\":3},{\"probe\":3}]");
  ZelList_ZelTestProbe_release(list);
}

TEST(CountedList, SummaryLimits) {
  struct {
    std::vector<int> ids;  // summary lengths
    std::string expected;
  } cases[] = {
      // Blank summaries show as a non-breaking space.
      {{0, -3, 2}, "List containing 3 items: <ul><li>&nbsp;</li><li>&nbsp;</li><li>xx</li></ul>"},
      // 200 + 200 = 400 bytes: not yet at the limit; the third makes 401 and stops.
      {{200, 200, 1, 1},
       "List containing 4 items: <ul><li>" + std::string(200, 'x') + "</li><li>" + std::string(200, 'x') +
           "</li><li>x</li><li>\u2026</li></ul>"},
      // One summary of 401 bytes stops after the first item.
      {{401, 1}, "List containing 2 items: <ul><li>" + std::string(401, 'x') + "</li><li>\u2026</li></ul>"},
      // The limit reached on the last item: nothing remains, no ellipsis.
      {{401}, "List containing 1 item: <ul><li>" + std::string(401, 'x') + "</li></ul>"},
  };
  for (const auto &c : cases) {
    ZelList_ZelTestProbe list = held(ZelListCreate_ZelTestProbe());
    for (int id : c.ids) ZelListAppendValue_ZelTestProbe(list, ZelTestProbe_make(id));
    EXPECT_EQ(take(ZelList_ZelTestProbe_getSummary(list)), c.expected) << c.ids.size();
    ZelList_ZelTestProbe_release(list);
  }
}

TEST(CountedList, ComparisonsWithNullElements) {
  Probe a(1);
  ZelList_ZelTestProbe x = held(ZelListCreate_ZelTestProbe());
  ZelList_ZelTestProbe y = held(ZelListCreate_ZelTestProbe());
  ZelListAppendValue_ZelTestProbe(x, nullptr);
  ZelListAppendValue_ZelTestProbe(y, a);
  EXPECT_FALSE(ZelList_ZelTestProbe_areEqual(x, y));
  EXPECT_TRUE(ZelList_ZelTestProbe_isLessThan(x, y));
  EXPECT_FALSE(ZelList_ZelTestProbe_isLessThan(y, x));
  ZelListSort_ZelTestProbe(y);
  ZelList_ZelTestProbe_release(x);
  ZelList_ZelTestProbe_release(y);
  EXPECT_EQ(a.refs(), 1);
}
