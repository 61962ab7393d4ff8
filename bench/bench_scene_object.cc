// Walking scene trees: a visit (every object with its model matrix) and the light gathering that the
// scene renderer runs at each scene change, over a tree of 3 levels of groups, 10 children each, with
// mesh objects at the bottom and one point light per bottom group: 1111 groups, 10000 meshes, 1000 lights.
#include <benchmark/benchmark.h>

#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"

namespace {

ZelTransform placed(float x) { return ZelTransform_makeEuler({x, 0, 0}, {0, 0.1f, 0}, {1, 1, 1}); }

ZelSceneObject makeTree(int depth) {
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  for (int i = 0; i < 10; ++i)
    ZelListAppendValue_ZelSceneObject(
        children, depth ? makeTree(depth - 1) : ZelSceneObject_makeMesh(nullptr, nullptr, placed(static_cast<float>(i))));
  if (!depth) ZelListAppendValue_ZelSceneObject(children, ZelSceneObject_makePointLight({1, 1, 1, 1}, 1, {0, 1, 0}, 5, 0.5f));
  return ZelSceneObject_makeGroup(children, placed(1));
}

struct Tree {
  ZelSceneObject root = makeTree(3);
  Tree() { ZelSceneObject_retain(root); }
  ~Tree() { ZelSceneObject_release(root); }
};

void BM_SceneObjectVisit(benchmark::State &state) {
  Tree tree;
  for (auto _ : state) {
    float sum = 0;
    ZelSceneObject_visit(tree.root, [&](ZelSceneObject, const float *m) { return sum += m[12], true; });
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SceneObjectVisit)->Unit(benchmark::kMicrosecond);

void BM_SceneObjectApply(benchmark::State &state) {
  Tree tree;
  for (auto _ : state) {
    float sum = 0;
    ZelSceneObject_apply(tree.root, [&](ZelSceneObject, const float *m) { sum += m[12]; });
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_SceneObjectApply)->Unit(benchmark::kMicrosecond);

void BM_SceneObjectFindLights(benchmark::State &state) {
  Tree tree;
  for (auto _ : state) {
    ZelColor ambient;
    float brightness;
    ZelList_ZelSceneObject points, spots;
    ZelSceneObject_findLights(tree.root, &ambient, &brightness, &points, &spots);
    ZelList_ZelSceneObject_retain(points);
    ZelList_ZelSceneObject_retain(spots);
    benchmark::DoNotOptimize(ZelListGetCount_ZelSceneObject(points));
    ZelList_ZelSceneObject_release(points);
    ZelList_ZelSceneObject_release(spots);
  }
}
BENCHMARK(BM_SceneObjectFindLights)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
