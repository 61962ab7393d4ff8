// Union, intersection and subtraction of scene objects: quality to tolerance, the short cuts for small
// lists, and volumes of the results of placed cubes (through flattening, the kernel and back), also
// with the three operations running on several threads at once over the same inputs.
#include <gtest/gtest.h>
#include <math.h>

#include <latch>
#include <thread>
#include <vector>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectCsg.h"

namespace {

// Places overlapping unit cubes, combines them through a list or as a pair, and compares the
// volume enclosed by each resulting mesh with one worked out by hand. Each combined object is held
// for the rest of its test, while the list is retained and released by hand.
struct Held {
  ZelSceneObject o;
  explicit Held(ZelSceneObject object) : o(object) { ZelRetain(o); }
  ~Held() { ZelRelease(o); }
};

ZelSceneObject cubeAt(ZelPoint3d t) {
  return ZelSceneObject_makeMesh(ZelMesh_makeCube(), nullptr, ZelTransform_makeEuler(t, {0, 0, 0}, {1, 1, 1}));
}

// Adds up the signed volumes a · (b × c) / 6 of the tetrahedra between the origin and each
// triangle. Parts outside the solid cancel, so the position doesn't matter, but the mesh must be
// closed and its triangles wound outwards. A mesh without elements gives 0.
double volume(ZelSceneObject o) {
  EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Mesh);
  unsigned int n = 0, k = 0, *e = nullptr;
  float *p = nullptr;
  ZelMesh_getCPUBuffers(ZelSceneObject_getMesh(o), &n, &p, nullptr, nullptr, nullptr, &k, &e);
  double total = 0;
  for (unsigned int i = 0; i + 2 < k; i += 3) {
    const float *a = p + 3 * e[i], *b = p + 3 * e[i + 1], *c = p + 3 * e[i + 2];
    total += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0;
  }
  return total;
}

TEST(SceneObjectCsg, QualityToTolerance) {
  // Between 0 and 1 the tolerance is 10^(-5 · quality), so 0.6 gives 1e-3. Values outside are
  // clamped, and NaN counts as 0.
  const struct {
    float quality, tolerance;
  } cases[] = {{0, 1}, {1, 1e-5f}, {0.6f, 1e-3f}, {-3, 1}, {7, 1e-5f}, {NAN, 1}, {0.2f, 0.1f}};
  for (const auto &c : cases)
    EXPECT_FLOAT_EQ(ZelSceneObject_convertQualityToEpsilon(c.quality), c.tolerance) << c.quality;
}

TEST(SceneObjectCsg, ListsAndVolumes) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  ZelList_ZelSceneObject_retain(list);
  EXPECT_EQ(ZelSceneObject_union(list, 1), nullptr);
  EXPECT_EQ(ZelSceneObject_intersect(list, 1), nullptr);
  ZelSceneObject first = cubeAt({0, 0, 0});
  ZelListAppendValue_ZelSceneObject(list, first);
  // A single item comes back as the same object, not as a copy.
  EXPECT_EQ(ZelSceneObject_union(list, 1), first);
  EXPECT_EQ(ZelSceneObject_intersect(list, 1), first);

  ZelListAppendValue_ZelSceneObject(list, cubeAt({0.5f, 0, 0}));
  ZelListAppendValue_ZelSceneObject(list, cubeAt({0.5f, 0.5f, 0}));
  Held both(ZelSceneObject_union(list, 1));
  EXPECT_NEAR(volume(both.o), 1.5 + 1 - 0.5, 1e-4);  // (A ∪ B) plus the half of C outside it
  Held common(ZelSceneObject_intersect(list, 1));
  // All three share x from 0 to 0.5 and y from 0 to 0.5 at full depth: 0.5 · 0.5 · 1.
  EXPECT_NEAR(volume(common.o), 0.25, 1e-4);
  // List positions count from 1, so this takes away the cube moved only in x. The third cube would
  // leave 0.75.
  Held rest(ZelSceneObject_subtract(first, ZelListGetValue_ZelSceneObject(list, 2), 1));
  EXPECT_NEAR(volume(rest.o), 0.5, 1e-4);
  EXPECT_EQ(ZelSceneObject_getShader(rest.o), ZelShader_makeDefaultShader());

  // Something that is not a solid counts as nothing.
  Held camera(ZelSceneObject_makeDefaultCamera());
  Held unchanged(ZelSceneObject_subtract(first, camera.o, 1));
  EXPECT_NEAR(volume(unchanged.o), 1, 1e-4);
  ZelList_ZelSceneObject_release(list);
}

// Inputs are only read, and the kernel holds no shared state: threads that start together on the same
// objects (the first use of the default shader and of the cube among them) each get the right solids.
TEST(SceneObjectCsg, OperationsOnSeveralThreadsAtOnce) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  ZelList_ZelSceneObject_retain(list);
  ZelListAppendValue_ZelSceneObject(list, cubeAt({0, 0, 0}));
  ZelListAppendValue_ZelSceneObject(list, cubeAt({0.5f, 0, 0}));
  ZelListAppendValue_ZelSceneObject(list, cubeAt({0.5f, 0.5f, 0}));
  ZelSceneObject first = ZelListGetValue_ZelSceneObject(list, 1);
  ZelSceneObject second = ZelListGetValue_ZelSceneObject(list, 2);

  constexpr int kThreads = 4, kRounds = 3;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread begins with a different operation, so all three run side by side.
        for (int k = 0; k < 3; ++k) {
          switch ((t + k) % 3) {
            case 0: {
              Held both(ZelSceneObject_union(list, 1));
              EXPECT_NEAR(volume(both.o), 2.0, 1e-4);
              break;
            }
            case 1: {
              Held common(ZelSceneObject_intersect(list, 1));
              EXPECT_NEAR(volume(common.o), 0.25, 1e-4);
              break;
            }
            default: {
              Held rest(ZelSceneObject_subtract(first, second, 1));
              EXPECT_NEAR(volume(rest.o), 0.5, 1e-4);
              EXPECT_EQ(ZelSceneObject_getShader(rest.o), ZelShader_makeDefaultShader());
              break;
            }
          }
        }
      }
    });
  for (std::thread &thread : threads) thread.join();
  ZelList_ZelSceneObject_release(list);
}

}  // namespace
