// Retain/release pairs per second on one shared value set, from one thread and from two.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "ZelHeap.h"

namespace {

// The function-local static is filled once, even if two benchmark threads arrive together, so both
// work on the same 1024 pointers. The extra retain is kept for the whole run, so a benchmark's
// release is not the last one.
std::vector<void *> &values() {
  static std::vector<void *> v = [] {
    std::vector<void *> out;
    for (int i = 0; i < 1024; ++i) {
      void *p = malloc(16);
      ZelRegister(p, free);
      ZelRetain(p);
      out.push_back(p);
    }
    return out;
  }();
  return v;
}

void BM_RetainReleasePair(benchmark::State &state) {
  auto &v = values();
  // Thread 1 starts 97 entries ahead of thread 0; the mask below wraps index 1024 to 0.
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    void *p = v[i++ & 1023];
    ZelRetain(p);
    ZelRelease(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RetainReleasePair)->Threads(1)->Threads(2)->UseRealTime();

// With two threads, both work on one value's count at once.
void BM_RetainReleaseSameValue(benchmark::State &state) {
  void *p = values()[0];
  for (auto _ : state) {
    ZelRetain(p);
    ZelRelease(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RetainReleaseSameValue)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
