// Costs of the runtime library's calls that a compiled composition makes on every event: port lookups
// by identifier, the telemetry question with no sink attached, and one declared event's trigger worker
// scheduled, run and returned.

#include <stdlib.h>

#include <string>

#include <benchmark/benchmark.h>

#include "ZelRuntime.h"
#include "ZelRuntimeState.h"

namespace {

constexpr unsigned long portCount = 16;

// Builds a node with 16 ports, each with its own zeroed 8-byte data block. Port 0 alone is created
// with true, and it is the one whose trigger queue BM_DeclaredEventRoundTrip uses.
ZelNodeContext *createContext(unsigned long) {
  ZelNodeContext *node = zelCreateNodeContext(false, false, 0);
  auto **ports = static_cast<ZelPortContext **>(malloc(portCount * sizeof(ZelPortContext *)));
  for (unsigned long i = 0; i < portCount; ++i) ports[i] = zelCreatePortContext(calloc(1, 8), i == 0, "bench");
  zelSetNodeContextPortContexts(node, ports, portCount);
  return node;
}

// A runtime state holding one composition of one node with 16 data ports.
struct Fixture {
  ZelRuntimeState runtime;
  // Declared after runtime because members are initialised in declaration order and this
  // initialiser needs its address.
  ZelCompositionState *state = zelCreateCompositionState(&runtime, "Top");
  Fixture() {
    zelAddNodeMetadata(state, "WarpImageWithProjectionMesh2", createContext, nullptr, nullptr, nullptr, nullptr);
    for (unsigned long i = 0; i < portCount; ++i) {
      std::string name = "port" + std::to_string(i);
      // The key joins node and port name: i = 11 gives WarpImageWithProjectionMesh2:port11, the
      // identifier both lookup benchmarks ask for.
      zelAddPortMetadata(state, ("WarpImageWithProjectionMesh2:" + name).c_str(), name.c_str(), 3, "");
    }
    zelInitContextForTopLevelComposition(state, false, 1);
  }
  ~Fixture() {
    zelFiniContextForTopLevelComposition(state);
    zelFreeCompositionState(state);
  }
};

void BM_DataForPort(benchmark::State &s) {
  Fixture f;
  for (auto _ : s) benchmark::DoNotOptimize(zelGetDataForPort(f.state, "WarpImageWithProjectionMesh2:port11"));
}
BENCHMARK(BM_DataForPort);

void BM_ShouldSendPortDataWithoutSink(benchmark::State &s) {
  Fixture f;
  for (auto _ : s)
    benchmark::DoNotOptimize(zelShouldSendPortDataTelemetry(f.state, "WarpImageWithProjectionMesh2:port11"));
}
BENCHMARK(BM_ShouldSendPortDataWithoutSink);

// One instance on the benchmark's stack serves every iteration, so a worker must be done with it
// before signalling.
struct WorkerContext {
  ZelCompositionState *state;
  uint64_t eventId;
  dispatch_semaphore_t done;
};

void worker(void *p) {
  auto *c = static_cast<WorkerContext *>(p);
  zelGrantThreadsToChain(c->state, 1, 1, c->eventId, 0);
  zelReturnThreadsForChainWorker(c->state, c->eventId, 0);
  // This comes last, since the waiting thread may then overwrite eventId or return, which ends the
  // context's life.
  dispatch_semaphore_signal(c->done);
}

void BM_DeclaredEventRoundTrip(benchmark::State &s) {
  Fixture f;
  ZelCompositionContext *context = zelGetCompositionContext(f.state);
  dispatch_queue_t queue = zelGetPortContextTriggerQueue(zelGetNodeContextPortContext(zelGetNodeContext(f.state, 0), 0));
  // The semaphore starts at 0, so each wait blocks until that iteration's worker signals.
  WorkerContext c{f.state, 0, dispatch_semaphore_create(0)};
  for (auto _ : s) {
    // The ID is set before scheduling, because the worker reads it from the shared context.
    c.eventId = zelGetNextEventId(f.state);
    zelStartedExecutingEvent(context, c.eventId);
    benchmark::DoNotOptimize(zelGetOneExecutingEvent(context));
    // The pair 1, 1 and the event ID are the same values that worker passes when it grants
    // threads.
    zelScheduleTriggerWorker(f.state, queue, &c, worker, 1, 1, c.eventId, 1);
    dispatch_semaphore_wait(c.done, DISPATCH_TIME_FOREVER);
  }
  dispatch_release(c.done);
}
BENCHMARK(BM_DeclaredEventRoundTrip);

}  // namespace

BENCHMARK_MAIN();
