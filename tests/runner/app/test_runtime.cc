// The runtime library driven through the test composition (tests/fixtures/composition), loaded
// in-process: start and stop order, events through trigger and chain workers, pause, telemetry, lookups
// by port identifier, the executing-event record and the composition state per thread.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"
#include "ZelTestSupport.h"

namespace {

// Records every telemetry message as one line, in order.
class RecordingSink : public ZelTelemetrySink {
 public:
  // Matched on the port name alone, whichever composition asks. The tests fill it before start or
  // change it between finished events, because the change itself takes no lock while wantsPortData
  // may run on a worker thread.
  std::set<std::string> portsWanted;

  bool wantsPortData(const char *, const char *port) override {
    std::lock_guard<std::mutex> guard(lock);
    return portsWanted.count(port) > 0;
  }
  void inputPortsUpdated(const char *c, const char *port, bool event, bool data, const char *summary) override {
    // Flags turn into words only when set, so event true, data false and a summary of 5 for
    // Add:value give "Top input Add:value event [5]".
    add(std::string(c) + " input " + port + (event ? " event" : "") + (data ? " data" : "") + summaryText(summary));
  }
  void outputPortsUpdated(const char *c, const char *port, bool event, bool data, const char *summary) override {
    add(std::string(c) + " output " + port + (event ? " event" : "") + (data ? " data" : "") + summaryText(summary));
  }
  void publishedOutputPortsUpdated(const char *c, const char *port, bool data, const char *summary) override {
    add(std::string(c) + " published " + port + (data ? " data" : "") + summaryText(summary));
  }
  void nodeExecutionStarted(const char *c, const char *node) override { add(std::string(c) + " started " + node); }
  void nodeExecutionFinished(const char *c, const char *node) override { add(std::string(c) + " finished " + node); }
  void eventFinished(const char *c, uint64_t eventId) override {
    // The push is done here and not through add, because std::mutex can't be locked twice by one
    // thread. Message and id go in under one hold, so a test woken by the id also finds the
    // message in snapshot.
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(std::string(c) + " eventFinished");
    finishedIds.push_back(eventId);
    changed.notify_all();
  }

  // Waits (with a generous limit that only guards against a hang) for `count` finished events.
  bool waitForFinishedEvents(size_t count) {
    // The count is the total since the sink was made, not the number of further events. The
    // predicate is tested before sleeping, so an event that finished before the call still counts.
    // After 20 seconds without enough events the result is false.
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return finishedIds.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    // A copy is returned, so a test can index it while workers go on appending.
    std::lock_guard<std::mutex> guard(lock);
    return messages;
  }
  std::vector<uint64_t> finished() {
    std::lock_guard<std::mutex> guard(lock);
    return finishedIds;
  }

 private:
  // Null means no summary and adds nothing, so a message without brackets shows that none was
  // made.
  static std::string summaryText(const char *summary) { return summary ? std::string(" [") + summary + "]" : ""; }
  void add(std::string message) {
    std::lock_guard<std::mutex> guard(lock);
    messages.push_back(std::move(message));
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> messages;
  // In order of arrival: the id at index 0 is that of the event that startComposition causes, and
  // later firings follow.
  std::vector<uint64_t> finishedIds;
};

// The test composition loaded as a library, with its hooks.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_LOCAL keeps the composition's symbols out of the process-wide lookup. They are reached
    // through this handle, and InitRefusesWhatCannotStart relies on not finding zelSetup through
    // the main program.
    handle = dlopen(ZEL_TEST_COMPOSITION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The symbol is itself a pointer variable inside the library, so dlsym gives the address of
    // that variable, which start writes through.
    globalState = static_cast<ZelRuntimeState **>(dlsym(handle, "zelRuntimeState"));
    fire = reinterpret_cast<void (*)()>(dlsym(handle, "testCompositionFire"));
    callLog = reinterpret_cast<char *(*)()>(dlsym(handle, "testCompositionCallLog"));
    clearCallLog = reinterpret_cast<void (*)()>(dlsym(handle, "testCompositionClearCallLog"));
    executions = reinterpret_cast<int64_t (*)()>(dlsym(handle, "testCompositionExecutions"));
    setInput = reinterpret_cast<void (*)(const char *, const char *)>(dlsym(handle, "zelSetInputPortValue"));
    // dlsym gives null for a missing name. The assertion leaves SetUp before a null hook is
    // called; gtest then skips the test body but still runs TearDown, which therefore checks what
    // it releases.
    ASSERT_TRUE(globalState && fire && callLog && clearCallLog && executions && setInput);
    // dlclose need not unload a library, so entries of an earlier test could still be in its log.
    clearCallLog();
  }
  void TearDown() override {
    // The order matters: fini runs composition functions such as zelInstanceFini and zelCleanup,
    // so the library must still be loaded. A test that already called fini loses nothing, since a
    // second one does nothing. Tests that keep no state of their own here skip this part.
    if (state) {
      state->fini();
      delete state;
      *globalState = nullptr;
    }
    if (handle) dlclose(handle);
  }

  // A runtime state for the composition, made the way the process entry makes it.
  void start(bool paused = false, ZelTelemetrySink *sink = nullptr) {
    state = new ZelRuntimeState;
    *globalState = state;
    // The sink must be in place before startComposition, or messages of the first event would be
    // missed by the tests that compare the whole list.
    state->setTelemetrySink(sink);
    // The -1 stands for no runner pipe and the text before the handle is the working directory;
    // InitRefusesWhatCannotStart varies just these and the handle.
    state->init(nullptr, "", "", paused, 0, -1, false, "", handle);
    // Starting causes one event without a call of fire, so tests wait for one finished event
    // before they count their own.
    state->startComposition();
  }

  std::string log() {
    // The hook hands over a heap string, which is freed here once it has been copied.
    char *text = callLog();
    std::string copy = text;
    free(text);
    return copy;
  }

  // Each call makes a new composition state that the test must give to zelFreeCompositionState.
  ZelCompositionState *top() { return zelCreateCompositionState(state, "Top"); }

  void *handle = nullptr;
  ZelRuntimeState **globalState = nullptr;
  ZelRuntimeState *state = nullptr;
  void (*fire)() = nullptr;
  char *(*callLog)() = nullptr;
  void (*clearCallLog)() = nullptr;
  int64_t (*executions)() = nullptr;
  void (*setInput)(const char *, const char *) = nullptr;
};

// Drives one whole life of a composition and compares its call log after the start and after fini.
TEST_F(RuntimeTest, StartsAndStopsInOrderThenRunsFiniCallbacks) {
  RecordingSink sink;
  start(false, &sink);
  EXPECT_FALSE(state->isStopped());
  ASSERT_TRUE(sink.waitForFinishedEvents(1));
  EXPECT_EQ(log(), "zelSetup,zelInstanceInit,zelInstanceTriggerStart");

  state->stopCompositionAsOrderedByComposition();
  // Only the request is checked at this point. The stop itself may still be under way, so the test
  // calls fini before it looks at isStopped and the log.
  EXPECT_TRUE(state->persistentState->isStopRequested());
  state->fini();
  EXPECT_TRUE(state->isStopped());
  // Stopping mirrors starting: trigger stop, instance fini and cleanup undo trigger start,
  // instance init and setup in reverse, and the fini callbacks come after cleanup.
  EXPECT_EQ(log(),
            "zelSetup,zelInstanceInit,zelInstanceTriggerStart,zelInstanceTriggerStop,zelInstanceFini,zelCleanup,"
            "finiCallback,appFiniCallback");
  // A second stop or fini does nothing.
  state->stopCompositionAsOrderedByComposition();
  state->fini();
  // The first and last positions agree only if the name occurs no more than once; the comparison
  // above has shown that it occurs.
  EXPECT_EQ(log().find("zelCleanup"), log().rfind("zelCleanup"));
}

TEST_F(RuntimeTest, TelemetryOfOneEventArrivesInOrder) {
  RecordingSink sink;
  // Interest in this one port is what puts "[5]" into its input message.
  sink.portsWanted = {"Add:value"};
  start(false, &sink);
  ASSERT_TRUE(sink.waitForFinishedEvents(1));
  // The node adds its increment of 1 to the value 5, hence the published 6. The whole list is
  // compared, so an extra or a missing message fails too.
  std::vector<std::string> expected = {
      "Top output Trigger:fired event", "Top input Add:value event [5]", "Top started Add", "Top finished Add",
      "Top published sum data [6]",     "Top eventFinished",
  };
  EXPECT_EQ(sink.snapshot(), expected);
  EXPECT_EQ(state->getPublishedOutputSummary("Top", "sum"), "6");

  // Without interest in the port's data no summary is made.
  sink.portsWanted.clear();
  fire();
  ASSERT_TRUE(sink.waitForFinishedEvents(2));
  // The first event filled indexes 0 to 5. The second begins at 6 with the trigger's output, so 7
  // is the input message, now without a summary.
  EXPECT_EQ(sink.snapshot()[7], "Top input Add:value event");
}

TEST_F(RuntimeTest, WithoutSinkNoPortDataIsAskedFor) {
  start();
  ZelCompositionState *composition = top();
  EXPECT_FALSE(zelShouldSendPortDataTelemetry(composition, "Add:value"));
  // Messages with no sink go nowhere; the published summary is still kept (and freed by the runtime).
  zelSendInputPortsUpdated(composition, "Add:value", true, true, "x");
  zelSendPublishedOutputPortsUpdated(composition, "sum", true, strdup("41"));
  // A second summary for the same port replaces "41", so this covers the release of the old text
  // as well. The strdup is needed because the runtime takes the string over.
  zelSendPublishedOutputPortsUpdated(composition, "sum", true, strdup("42"));
  EXPECT_EQ(state->getPublishedOutputSummary("Top", "sum"), "42");
  zelFreeCompositionState(composition);
}

// Fires from several threads at once and checks that no event is lost, no id repeats and no two
// runs of the node overlap.
TEST_F(RuntimeTest, ConcurrentFiringsEachRunThroughTheClaimedNodes) {
  RecordingSink sink;
  start(false, &sink);
  ASSERT_TRUE(sink.waitForFinishedEvents(1));
  const int threads = 4, perThread = 25;
  std::vector<std::thread> firing;
  for (int t = 0; t < threads; ++t)
    firing.emplace_back([&] {
      for (int i = 0; i < perThread; ++i) fire();
    });
  for (auto &t : firing) t.join();
  // 4 threads with 25 firings make 100 events, and the one from starting makes 101. Joining only
  // shows that the calls of fire returned, so the events themselves are waited for.
  ASSERT_TRUE(sink.waitForFinishedEvents(1 + threads * perThread));
  EXPECT_EQ(executions(), 1 + threads * perThread);

  std::vector<uint64_t> ids = sink.finished();
  // The set drops duplicates, so a repeated id makes it smaller than the list.
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size()) << "event ids repeat";
  // 0 is the answer zelGetOneExecutingEvent gives for no event, so it can't serve as an id.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
  // Node execution messages never interleave: Add runs under its claim.
  std::vector<std::string> messages = sink.snapshot();
  // Executions of Add under way at this point of the message list. It may only go from 0 to 1 and
  // back: two starts in a row would find it at 1 and fail.
  int open = 0;
  for (const std::string &m : messages) {
    if (m == "Top started Add") {
      EXPECT_EQ(open++, 0);
    }
    if (m == "Top finished Add") {
      EXPECT_EQ(--open, 0);
    }
  }
}

// An event that arrives during a pause still reports that it finished, so whoever waits for it
// isn't left hanging.
TEST_F(RuntimeTest, PausedEventsFinishWithoutRunningNodes) {
  RecordingSink sink;
  start(true, &sink);
  ASSERT_TRUE(sink.waitForFinishedEvents(1));
  // Comparing the whole list shows that neither port nor node messages were sent.
  EXPECT_EQ(sink.snapshot(), std::vector<std::string>{"Top eventFinished"});
  EXPECT_EQ(executions(), 0);

  state->unpauseComposition();
  fire();
  ASSERT_TRUE(sink.waitForFinishedEvents(2));
  // Two events have finished but only the second ran the node: the event dropped during the pause
  // isn't made up for later.
  EXPECT_EQ(executions(), 1);
  state->pauseComposition();
  EXPECT_TRUE(state->isPaused());
}

// Checks the lookups that take a port identifier, first on every listed port, then on unknown
// names, then after values are set.
TEST_F(RuntimeTest, PortsAreFoundByIdentifierWithTheirInitialValues) {
  start();
  ZelCompositionState *composition = top();
  struct Case {
    const char *port;
    bool hasData;
    // Index 1 belongs to the integer ports, 0 to the text port and 2 to the event-only ports. Node
    // 0 is Trigger and node 1 is Add.
    unsigned long typeIndex, nodeIndex;
    const char *json;
  } cases[] = {
      {"Add:value", true, 1, 1, "5"},       {"Add:increment", true, 1, 1, "1"}, {"Add:label", true, 0, 1, "\"hello\""},
      {"Trigger:fired", false, 2, 0, nullptr}, {"Add:refresh", false, 2, 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(zelGetDataForPort(composition, c.port) != nullptr, c.hasData);
    EXPECT_EQ(zelGetTypeIndexForPort(composition, c.port), c.typeIndex);
    EXPECT_EQ(zelGetNodeIndexForPort(composition, c.port), c.nodeIndex);
    // Event-only ports have a semaphore too, because it belongs to the node and not to the port's
    // data.
    EXPECT_NE(zelGetNodeSemaphoreForPort(composition, c.port), nullptr);
    char *json = zelGetInputPortString(composition, c.port, 1);
    if (c.json) {
      ASSERT_NE(json, nullptr);
      EXPECT_STREQ(json, c.json);
    } else {
      EXPECT_EQ(json, nullptr);
    }
    // The string belongs to the caller. Event-only ports gave null, which free accepts.
    free(json);
  }
  // The match covers the whole identifier and heeds case: "Add:Value" differs from a real port in
  // one letter, and "Add" is a node without a port.
  for (const char *unknown : {"Add:Value", "Nothing:value", "", "Add"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(zelGetDataForPort(composition, unknown), nullptr);
    EXPECT_EQ(zelGetNodeSemaphoreForPort(composition, unknown), nullptr);
    // 0 is a real type index, that of Add:label, so an unknown port is reported with the largest
    // value instead.
    EXPECT_EQ(zelGetTypeIndexForPort(composition, unknown), ~0ul);
    EXPECT_EQ(zelGetInputPortString(composition, unknown, 1), nullptr);
  }
  // Another composition identifier has nothing registered.
  ZelCompositionState *other = zelCreateCompositionState(state, "Other");
  // The runtime state is the same and the port exists in "Top", so this shows that the composition
  // identifier is part of the lookup.
  EXPECT_EQ(zelGetDataForPort(other, "Add:value"), nullptr);
  zelFreeCompositionState(other);

  // A set through the composition lands in the cell and reads back; the text it replaces is released
  // (the sanitizer build checks that nothing leaks or is freed twice).
  setInput("Add:label", "\"world\"");
  setInput("Add:increment", "10");
  char *label = zelGetInputPortString(composition, "Add:label", 1);
  EXPECT_STREQ(label, "\"world\"");
  free(label);
  // The pointer leads to the port's live cell, not to a copy, so the new value shows up directly
  // as a 64-bit integer.
  EXPECT_EQ(*static_cast<int64_t *>(zelGetDataForPort(composition, "Add:increment")), 10);
  zelFreeCompositionState(composition);
}

TEST_F(RuntimeTest, ContextsAreGoneAfterCleanup) {
  start();
  state->fini();
  // The runtime state object outlives fini until TearDown deletes it, so it can still be asked;
  // what it had registered is gone.
  ZelCompositionState *composition = top();
  EXPECT_EQ(zelGetNodeContext(composition, 0), nullptr);
  EXPECT_EQ(zelGetDataForPort(composition, "Add:value"), nullptr);
  zelFreeCompositionState(composition);
}

// Follows two made-up events by hand through the bookkeeping that generated triggers and chains
// would do, checking after each step which one is still known.
TEST_F(RuntimeTest, ExecutingEventsAreFoundUntilTheirWorkersReturn) {
  start();
  ZelCompositionState *composition = top();
  ZelCompositionContext *context = zelGetCompositionContext(composition);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(zelGetOneExecutingEvent(context), 0u);

  zelStartedExecutingEvent(context, 1001);
  EXPECT_EQ(zelGetOneExecutingEvent(context), 1001u);
  // Another thread declares a later event: each thread finds its own first.
  uint64_t seenThere = 0;
  std::thread([&] {
    zelSpunOffExecutingEvent(context, 1002);
    seenThere = zelGetOneExecutingEvent(context);
  }).join();
  // Joining at once makes seenThere readable without a lock. The record of 1002 stays in the
  // context after its thread has ended, and the main thread finds it further down.
  EXPECT_EQ(seenThere, 1002u);
  EXPECT_EQ(zelGetOneExecutingEvent(context), 1001u);

  // 1001 runs a trigger worker that hands its threads to chain 0, which schedules chain 1.
  dispatch_queue_t queue = dispatch_queue_create("test", DISPATCH_QUEUE_SERIAL);
  dispatch_group_t group = zelGetTriggerWorkersScheduled(composition);
  // The group is entered before scheduling and left by the worker, which receives it as its
  // context, so the wait below ends only once the worker has run.
  dispatch_group_enter(group);
  zelScheduleTriggerWorker(composition, queue, group, [](void *g) { dispatch_group_leave(static_cast<dispatch_group_t>(g)); },
                           1, 1, 1001, 2);
  EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0);
  zelGrantThreadsToChain(composition, 1, 1, 1001, 0);
  // The array of upstream chains, here just chain 0, is handed over with the call; the test
  // neither reads nor frees it afterwards.
  auto *upstream = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
  upstream[0] = 0;
  zelScheduleChainWorker(composition, queue, nullptr, [](void *) {}, 1, 1, 1001, 1, upstream, 1);
  zelReturnThreadsForChainWorker(composition, 1001, 0);
  // Chain 0 has returned its threads but chain 1 hasn't, so the event still counts as executing.
  // The return for chain 1 ends it, and 1002 is found next.
  EXPECT_EQ(zelGetOneExecutingEvent(context), 1001u);
  zelReturnThreadsForChainWorker(composition, 1001, 1);
  EXPECT_EQ(zelGetOneExecutingEvent(context), 1002u);

  zelScheduleTriggerWorker(composition, queue, nullptr, [](void *) {}, 1, 1, 1002, 0);
  zelReturnThreadsForTriggerWorker(composition, 1002);
  EXPECT_EQ(zelGetOneExecutingEvent(context), 0u);
  // The queue is serial, so this empty block runs after every worker queued before it, and the
  // queue is released with nothing pending.
  dispatch_sync(queue, [] {});
  dispatch_release(queue);
  zelFreeCompositionState(composition);
}

// Each of the 4 threads fills a vector of its own, so no lock is needed; 4000 ids must leave 4000
// entries in the set.
TEST_F(RuntimeTest, EventIdsAreUniqueAndNeverZero) {
  start();
  ZelCompositionState *composition = top();
  std::vector<std::vector<uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto &ids : taken)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) ids.push_back(zelGetNextEventId(composition));
    });
  for (auto &t : threads) t.join();
  std::set<uint64_t> all;
  for (auto &ids : taken) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(all.count(0), 0u);
  zelFreeCompositionState(composition);
}

TEST_F(RuntimeTest, EachThreadIsToldTheLastEventIdItTook) {
  RecordingSink sink;
  start(false, &sink);
  ASSERT_TRUE(sink.waitForFinishedEvents(1));
  ZelCompositionState *composition = top();
  // A second runtime state, never initialised, with a composition of the same name: the answers
  // below can then differ only through the runtime state.
  ZelRuntimeState other;
  ZelCompositionState *otherComposition = zelCreateCompositionState(&other, "Top");
  ZelCompositionState noRuntime{nullptr, "Top"};

  // Several threads take ids at once; each is told its own last one, never another thread's.
  std::vector<uint64_t> lastTaken(4), lastTold(4), toldBefore(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < lastTaken.size(); ++t)
    threads.emplace_back([&, t] {
      toldBefore[t] = zelGetLastEventIdOnThisThread(composition);
      for (int i = 0; i < 500; ++i) lastTaken[t] = zelGetNextEventId(composition);
      lastTold[t] = zelGetLastEventIdOnThisThread(composition);
    });
  for (auto &thread : threads) thread.join();
  for (size_t t = 0; t < lastTaken.size(); ++t) {
    // A new thread has taken no id yet, and 0 says so.
    EXPECT_EQ(toldBefore[t], 0u) << "thread " << t;
    EXPECT_EQ(lastTold[t], lastTaken[t]) << "thread " << t;
  }

  // The answer belongs to the runtime state that handed the id out.
  uint64_t mine = zelGetNextEventId(composition);
  EXPECT_EQ(zelGetLastEventIdOnThisThread(composition), mine);
  // Null asks for the thread's last id whichever runtime state handed it out.
  EXPECT_EQ(zelGetLastEventIdOnThisThread(nullptr), mine);
  EXPECT_EQ(zelGetLastEventIdOnThisThread(otherComposition), 0u);
  EXPECT_EQ(zelGetLastEventIdOnThisThread(&noRuntime), 0u);
  uint64_t theirs = zelGetNextEventId(otherComposition);
  EXPECT_EQ(zelGetLastEventIdOnThisThread(otherComposition), theirs);
  // A thread remembers one id together with its runtime state. Taking one from the other state
  // replaced the record, so the first state is told 0 and no longer its earlier id.
  EXPECT_EQ(zelGetLastEventIdOnThisThread(composition), 0u);
  EXPECT_EQ(zelGetLastEventIdOnThisThread(nullptr), theirs);

  // A composition call that takes its event's id on the caller's thread tells it that way.
  fire();
  uint64_t fired = zelGetLastEventIdOnThisThread(composition);
  EXPECT_GT(fired, mine);
  ASSERT_TRUE(sink.waitForFinishedEvents(2));
  // Index 0 is the start event, so index 1 is the event just fired.
  EXPECT_EQ(sink.finished()[1], fired);
  zelFreeCompositionState(otherComposition);
  zelFreeCompositionState(composition);
}

// Disabling nests: after two calls a single enable isn't enough to let the stop proceed.
TEST_F(RuntimeTest, DisabledTerminationHoldsAnOrderedStop) {
  start();
  state->disableTermination();
  state->disableTermination();
  state->stopCompositionAsOrderedByComposition();
  state->enableTermination();
  // A stop that wrongly went ahead would do so on another thread, so it gets a moment to show
  // itself before the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(state->isStopped());
  EXPECT_EQ(log().find("zelInstanceTriggerStop"), std::string::npos);
  state->enableTermination();  // the last one lets the stop go on
  // As in the first test, fini comes before the log is read, so the stop has run through cleanup.
  state->fini();
  EXPECT_NE(log().find("zelCleanup"), std::string::npos);
}

// Each case spoils one argument of init and expects an exception whose text names that cause.
TEST_F(RuntimeTest, InitRefusesWhatCannotStart) {
  int unopened = 900;  // a descriptor number that nothing in this process has open
  while (fcntl(unopened, F_GETFD) != -1) ++unopened;
  // This handle stands for the main program, whose lookup doesn't see the library loaded with
  // RTLD_LOCAL, so zelSetup isn't found.
  void *withoutComposition = dlopen(nullptr, RTLD_NOW);
  struct Case {
    void *handle;
    const char *workingDirectory;
    int pipe;
    const char *message;
  } cases[] = {
      {nullptr, "", -1, "no handle to its executable"},
      {withoutComposition, "", -1, "has no function zelSetup"},
      {handle, "/nonexistent/folder", -1, "working directory \"/nonexistent/folder\" isn't a folder"},
      {handle, "/dev/null", -1, "isn't a folder"},
      {handle, "", unopened, "the runner pipe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh state for each case, kept apart from the fixture's own, so TearDown has none to
    // finish.
    ZelRuntimeState refused;
    try {
      refused.init(nullptr, "", "", false, 0, c.pipe, false, c.workingDirectory, c.handle);
      ADD_FAILURE() << "init accepted it";
    } catch (const ZelException &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the start, so this tests the
      // message's beginning.
      EXPECT_EQ(std::string(e.what()).rfind("The composition couldn't be started because", 0), 0u);
    }
    // Never started counts as stopped, so a main loop waiting for the stop ends.
    EXPECT_TRUE(refused.isStopped());
    refused.fini();
  }
  dlclose(withoutComposition);
  // An empty log shows that every refusal came before any logged composition function was called.
  EXPECT_EQ(log(), "");
}

TEST_F(RuntimeTest, WorkingDirectoryComesFromInitElseTheProcess) {
  // The process id keeps test runs that share the temporary folder apart.
  std::string folder = std::filesystem::temp_directory_path() / ("zel-runtime-wd-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Built by hand because start passes no working directory. The composition is initialised but
  // never started, and fini must cope with that.
  state = new ZelRuntimeState;
  *globalState = state;
  state->init(nullptr, "", "", false, 0, -1, false, folder.c_str(), handle);
  char *fromState = state->persistentState->getWorkingDirectory();
  char *fromApp = ZelGetWorkingDirectory();
  // The runtime is expected to give the resolved path, and the temporary folder may itself be
  // reached through a symbolic link.
  EXPECT_EQ(std::string(fromState), std::filesystem::canonical(folder).string());
  EXPECT_STREQ(fromApp, fromState);
  free(fromState);
  free(fromApp);
  state->fini();

  // Once fini has run, the folder given to init no longer applies and the process's current one is
  // the answer.
  char *cwd = ZelGetWorkingDirectory();
  EXPECT_EQ(std::string(cwd), std::filesystem::current_path().string());
  free(cwd);
  std::filesystem::remove(folder);
}

TEST(CompositionState, OneAllocationCopiesTheIdentifier) {
  char identifier[] = "Top";
  int dummy;
  // The address of a plain int serves as runtime state, which works because creating the state
  // only stores the pointer.
  ZelCompositionState *state = zelCreateCompositionState(&dummy, identifier);
  identifier[0] = 'X';
  EXPECT_STREQ(state->compositionIdentifier, "Top");
  EXPECT_EQ(state->runtimeState, &dummy);
  // Registered with plain free as its deallocator, as trigger wrappers do.
  ZelRegister(state, free);
  ZelRetain(state);
  // This release balances the retain and lets free run on the single block, so no
  // zelFreeCompositionState follows.
  ZelRelease(state);
  // Null is accepted for both arguments, and the identifier then reads as empty text, not as null.
  ZelCompositionState *empty = zelCreateCompositionState(nullptr, nullptr);
  EXPECT_STREQ(empty->compositionIdentifier, "");
  zelFreeCompositionState(empty);
}

TEST(CompositionState, ThreadStorageIsAStackPerThread) {
  ZelCompositionState *outer = zelCreateCompositionState(nullptr, "outer");
  ZelCompositionState *inner = zelCreateCompositionState(nullptr, "inner");
  EXPECT_EQ(zelGetCompositionStateFromThreadLocalStorage(), nullptr);
  zelAddCompositionStateToThreadLocalStorage(outer);
  zelAddCompositionStateToThreadLocalStorage(inner);
  EXPECT_EQ(zelGetCompositionStateFromThreadLocalStorage(), inner);
  // Preset to a non-null value, so that the null found below must have come from the other
  // thread's own, empty stack.
  ZelCompositionState *seenElsewhere = outer;
  std::thread([&] { seenElsewhere = zelGetCompositionStateFromThreadLocalStorage(); }).join();
  EXPECT_EQ(seenElsewhere, nullptr);
  zelRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(zelGetCompositionStateFromThreadLocalStorage(), outer);
  zelRemoveCompositionStateFromThreadLocalStorage();
  EXPECT_EQ(zelGetCompositionStateFromThreadLocalStorage(), nullptr);
  {
    LogCapture capture;
    // Removing from an empty stack is logged and otherwise does nothing.
    zelRemoveCompositionStateFromThreadLocalStorage();
    EXPECT_TRUE(capture.contains("No composition state to remove"));
  }
  // The stack only borrows its entries: removing them freed nothing, so both are released here.
  zelFreeCompositionState(outer);
  zelFreeCompositionState(inner);
}

TEST(WorkerContexts, PublishedInputContextIsOneAllocationWithCopies) {
  std::string port = "PublishedInputs:image", value = "{\"x\":1}";
  ZelPublishedInputWorkerContext *context = zelCreatePublishedInputWorkerContext(nullptr, port.c_str(), value.c_str(), true);
  // Both sources are overwritten after the call, so a context that had kept their pointers would
  // show the change.
  port.assign("changed");
  value.assign("changed");
  EXPECT_STREQ(context->portIdentifier, "PublishedInputs:image");
  EXPECT_STREQ(context->valueAsString, "{\"x\":1}");
  EXPECT_TRUE(context->isCompositionRunning);
  // One free releases the struct and both texts together.
  free(context);
  ZelPublishedInputWorkerContext *noValue = zelCreatePublishedInputWorkerContext(nullptr, "p", nullptr, false);
  // A missing value stays null and isn't turned into empty text.
  EXPECT_EQ(noValue->valueAsString, nullptr);
  free(noValue);
}

TEST(App, FiniCallbacksRunOnceInOrder) {
  // Static, so the lambdas can reach it without a capture; it is cleared because it would keep its
  // text if the test ran again in this process.
  static std::string order;
  order.clear();
  ZelAddCompositionFiniCallback([] { order += "a"; });
  ZelAddCompositionFiniCallback([] { order += "b"; });
  ZelApp_runCompositionFiniCallbacks();
  ZelApp_runCompositionFiniCallbacks();
  // Running the callbacks uses them up: a second run that repeated them would give "abab".
  EXPECT_EQ(order, "ab");
  EXPECT_GT(ZelGraphicsWindowDefaultWidth, 0);
}

}  // namespace
