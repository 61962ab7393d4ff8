// Lists of scene objects: the list holds one reference to each object, through the scene objects'
// own retain and release.
#include <gtest/gtest.h>

#include <functional>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"

namespace {

int references(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

}  // namespace

TEST(SceneObjectList, EachStoreTakesAndEachDropGivesBackOneReference) {
  struct Case {
    const char *name;
    unsigned long removed;  // 1-based position of the object that goes
    std::function<void(ZelList_ZelSceneObject)> remove;
  } cases[] = {
      {"by index", 2, [](ZelList_ZelSceneObject list) { ZelListRemoveValue_ZelSceneObject(list, 2); }},
      {"first", 1, ZelListRemoveFirstValue_ZelSceneObject},
      {"last", 3, ZelListRemoveLastValue_ZelSceneObject},
      {"replaced", 2,
       [](ZelList_ZelSceneObject list) { ZelListSetValue_ZelSceneObject(list, 2, ZelSceneObject_makeEmpty(), false); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelSceneObject objects[3];
    ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
    ZelList_ZelSceneObject_retain(list);
    for (ZelSceneObject &o : objects) {
      o = ZelSceneObject_makeEmpty();
      ZelSceneObject_retain(o);
      ZelListAppendValue_ZelSceneObject(list, o);
      EXPECT_EQ(references(o), 2);
    }
    c.remove(list);
    for (unsigned long i = 1; i <= 3; ++i) EXPECT_EQ(references(objects[i - 1]), i == c.removed ? 1 : 2) << i;
    ZelList_ZelSceneObject_release(list);  // destroying drops one reference to each object left
    for (ZelSceneObject o : objects) {
      EXPECT_EQ(references(o), 1);
      ZelSceneObject_release(o);
    }
  }
}

TEST(SceneObjectList, ReadingAnEmptyListGivesNoObject) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  ZelList_ZelSceneObject_retain(list);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(list, 1), nullptr);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(nullptr, 0), nullptr);
  EXPECT_EQ(ZelListGetData_ZelSceneObject(list), nullptr);

  // Growing by setting past the end leaves null objects in the new places.
  ZelSceneObject o = ZelSceneObject_makeEmpty();
  ZelListSetValue_ZelSceneObject(list, 3, o, true);
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(list), 3u);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(list, 1), nullptr);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(list, 3), o);
  EXPECT_EQ(references(o), 1);
  ZelList_ZelSceneObject_release(list);
}
