// Costs of the dispatch stand-in on its hot paths: a semaphore used as a lock, a synchronous dispatch
// onto an idle serial queue, and asynchronous items through a serial queue and the global queue.
#include <benchmark/benchmark.h>

#include "dispatch.h"

namespace {

void nothing(void *) {}

void BM_SemaphoreAsLockUncontended(benchmark::State &state) {
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
  for (auto _ : state) {
    dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    dispatch_semaphore_signal(semaphore);
  }
  dispatch_release(semaphore);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreAsLockUncontended);

void BM_SemaphoreAsLockShared(benchmark::State &state) {
  static dispatch_semaphore_t semaphore = dispatch_semaphore_create(1);
  for (auto _ : state) {
    dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
    dispatch_semaphore_signal(semaphore);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SemaphoreAsLockShared)->Threads(2)->UseRealTime();

void BM_SyncOnIdleSerialQueue(benchmark::State &state) {
  dispatch_queue_t queue = dispatch_queue_create("bench.sync", DISPATCH_QUEUE_SERIAL);
  for (auto _ : state) dispatch_sync_f(queue, nullptr, nothing);
  dispatch_release(queue);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncOnIdleSerialQueue);

// Batches of 1000 empty items, waited for with a group.
void asyncBatches(benchmark::State &state, dispatch_queue_t queue) {
  dispatch_group_t group = dispatch_group_create();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) dispatch_group_async_f(group, queue, nullptr, nothing);
    dispatch_group_wait(group, DISPATCH_TIME_FOREVER);
  }
  dispatch_release(group);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_AsyncOnSerialQueue(benchmark::State &state) {
  dispatch_queue_t queue = dispatch_queue_create("bench.async", DISPATCH_QUEUE_SERIAL);
  asyncBatches(state, queue);
  dispatch_release(queue);
}
BENCHMARK(BM_AsyncOnSerialQueue)->UseRealTime();

void BM_AsyncOnGlobalQueue(benchmark::State &state) {
  asyncBatches(state, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
}
BENCHMARK(BM_AsyncOnGlobalQueue)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
