// The compiled graph running in this process, driven through its exported functions as a host drives
// it: defaults after set-up, the road of one frame against the CPU reference warp, events that reach no
// node, data-only transmissions, pause, trigger start and stop, the telemetry of one event in order,
// firing from several threads at once, and no growth of heap values or textures over many events.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelComposition.h"
#include "ZelGl.h"
#include "ZelGlPool.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelRuntimeMain.h"
#include "ZelRuntimeState.h"
#include "ZelTestSupport.h"
#include "ZelWarpReference.h"

using namespace zeltest;

namespace {

// Each test boots the composition afresh in a temporary folder, works it through port setters and
// event firings, and judges it by what the telemetry sink recorded and what the ports then hold.
// Events finish on worker threads, so a test notes how many have finished, fires, and waits for
// the sink's total to pass that number. The recorded lines are emptied whenever a test takes them,
// while the finished event ids pile up for the life of the fixture. Taking the lines just before
// firing therefore leaves only that event's messages to check. The mesh size below goes into both
// the mesh file and the CPU reference, which must agree on it.
constexpr int kNx = 6, kNy = 5;

// Records every telemetry message as one line, in the order received.
class RecordingSink : public ZelTelemetrySink {
 public:
  // Atomic because a test switches it while telemetry may be asking from another thread.
  std::atomic<bool> wantsData{true};

  bool wantsPortData(const char *, const char *) override { return wantsData; }
  // Only the presence of a summary is noted, not its text, so the expected lines do not depend on
  // how values are worded.
  void inputPortsUpdated(const char *, const char *port, bool event, bool data, const char *summary) override {
    add("in " + std::string(port) + flags(event, data, summary));
  }
  void outputPortsUpdated(const char *, const char *port, bool event, bool data, const char *summary) override {
    add("out " + std::string(port) + flags(event, data, summary));
  }
  // This message has no event flag to pass on, so its line never contains " event", even when an
  // event caused it.
  void publishedOutputPortsUpdated(const char *, const char *port, bool data, const char *summary) override {
    add("published " + std::string(port) + flags(false, data, summary));
  }
  void nodeExecutionStarted(const char *, const char *node) override { add("started " + std::string(node)); }
  void nodeExecutionFinished(const char *, const char *node) override { add("finished " + std::string(node)); }
  // The line and the id go in under one lock, so whoever sees the new count also finds the "event
  // finished" line. It does not go through add, which takes the same non-recursive mutex.
  void eventFinished(const char *, uint64_t eventId) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back("event finished");
    finishedIds_.push_back(eventId);
    changed_.notify_all();
  }

  // Counts from the construction of the fixture, so the fire-on-start event is already in it: a
  // test body begins at 1, not 0.
  size_t finishedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return finishedIds_.size();
  }
  std::vector<uint64_t> finishedIds() {
    std::lock_guard<std::mutex> guard(lock_);
    return finishedIds_;
  }
  // Waits (up to a minute, so that a hang fails instead of blocking the suite) for `count` events.
  bool waitFinished(size_t count) {
    // `count` is a total since the fixture began, not a number of further events. The predicate is
    // tested before sleeping, so a total that has already been reached returns at once.
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return finishedIds_.size() >= count; });
  }
  // Looks only at lines not yet taken, and compares them whole. Call it before take(), and take
  // older lines first, or an equal line from an earlier event satisfies the wait.
  bool waitForLine(const std::string &line) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60),
                             [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // The swap hands over the lines and leaves an empty list in one step under the lock, so a
  // message arriving meanwhile lands either in this batch or in the next, never in both. The
  // finished ids stay.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

 private:
  // The order of the words is fixed, and tests compare against it literally: event and data set
  // with a null summary gives " event data".
  static std::string flags(bool event, bool data, const char *summary) {
    return std::string(event ? " event" : "") + (data ? " data" : "") + (summary ? " summary" : "");
  }
  void add(std::string line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex lock_;
  // Shared by waits for a count and waits for a line. Each change notifies all waiters, and each
  // waiter tests its own predicate.
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<uint64_t> finishedIds_;
};

std::string text(char *value) { return zeltest::take(value); }

// A port's value as the runtime library reads it (thread-safe, through the port-value getter).
std::string portValue(const char *portIdentifier, int kind) {
  // The composition state is a short-lived handle onto the process's runtime state, freed once the
  // value has been turned into a string.
  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  std::string value = text(zelGetInputPortString(state, portIdentifier, kind));
  zelFreeCompositionState(state);
  return value;
}

// The published output's image, retained under its node's lock (null when there is none).
ZelImage retainOutput() {
  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  dispatch_semaphore_t semaphore = zelGetNodeSemaphoreForPort(state, "PublishedOutputs:outputImage");
  dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);
  ZelImage image = *static_cast<ZelImage *>(zelGetDataForPort(state, "PublishedOutputs:outputImage"));
  // The reference is taken before the semaphore is signalled: once the node is free, another event
  // may put a different image in the port. The caller owns this reference and has to release it.
  ZelImage_retain(image);
  dispatch_semaphore_signal(semaphore);
  zelFreeCompositionState(state);
  return image;
}

std::vector<unsigned char> pixelsOf(ZelImage image) {
  const unsigned char *pixels = ZelImage_getBuffer(image, GL_RGBA);
  // An image without pixels gives an empty vector, which compares unequal to the pixels of a real
  // image. Otherwise the bytes are copied, 4 per pixel, so the result outlives the image.
  if (!pixels) return {};
  return std::vector<unsigned char>(pixels, pixels + size_t(image->pixelsWide) * image->pixelsHigh * 4);
}

class Composition : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void TearDown() override { stop(); }

  void start(bool paused) {
    char pattern[] = "/tmp/zelcompositionXXXXXX";
    // mkdtemp writes the chosen name over the X's, so `pattern` must be a writable array. On
    // failure `state_` is still null, and stop() then has nothing to undo.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    nodes_ = waveMesh(kNx, kNy);
    std::ofstream(dir_ + "/fisheye.data") << meshText(nodes_, kNx, kNy);
    // The mesh's url is relative: it resolves against the composition's working directory.
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    state_ = new ZelRuntimeState;
    // The sink is attached before the runtime starts, because the fire-on-start event may finish
    // before zelInitInProcess returns, and its messages would be lost to a later sink.
    state_->setTelemetrySink(&sink_);
    // No runner takes part: the addresses are empty, the runner's pid is 0 and its pipe is -1.
    // dlopen(nullptr) gives a handle to the running program itself, into which the graph is
    // linked, and `state_` goes in as the previous runtime state so that the sink set on it stays
    // in use.
    zelInitInProcess(nullptr, "", "", paused, 0, -1, true, dir_.c_str(), dlopen(nullptr, RTLD_NOW), state_, false);
    ASSERT_TRUE(sink_.waitFinished(1)) << "the fire-on-start event never finished";
  }
  void stop() {
    if (!state_) return;
    // The sink stays attached while the composition shuts down and is removed before the runtime
    // state is finished. The old working directory is restored before the temporary one, which the
    // process is still standing in, gets deleted.
    zelFini();
    state_->setTelemetrySink(nullptr);
    zelFiniRuntimeState(state_);
    state_ = nullptr;
    std::filesystem::current_path(previousDirectory_);
    std::filesystem::remove_all(dir_);
  }

  void setImage(ZelImage image) {
    // An image crosses the port interface as a JSON string, which the caller of ZelImage_getString
    // frees. This sets data only; nothing runs until an event is fired.
    char *json = ZelImage_getString(image);
    setPublishedInputPortValue("image", json);
    free(json);
  }
  void fireAndWait(std::vector<const char *> names) {
    // Read before firing: an event that finished before the count was read would be counted in it,
    // and the wait would then ask for one event too many. Any finish satisfies the wait, so no
    // other event may be under way. The assertion leaves only this helper; the calling test goes
    // on.
    size_t before = sink_.finishedCount();
    firePublishedInputPortEvent(names.data(), uint32_t(names.size()));
    ASSERT_TRUE(sink_.waitFinished(before + 1));
  }
  size_t count(const std::vector<std::string> &lines, const std::string &line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
  }

  std::string dir_;
  std::filesystem::path previousDirectory_;
  std::vector<Node> nodes_;
  RecordingSink sink_;
  ZelRuntimeState *state_ = nullptr;
};

TEST_F(Composition, StartsWithTheDefaultsAndFiresOnStartWithoutAnImage) {
  // The fire-on-start event ran the warp node on no image: no output.
  std::vector<std::string> lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 1u);
  EXPECT_EQ(count(lines, "event finished"), 1u);
  EXPECT_EQ(text(getPublishedOutputPortValue("outputImage", 1)), "null");

  // The expected texts come from the value types' own functions, so the test does not fix how
  // numbers are written.
  const std::string zero = text(ZelReal_getString(0)), origin = text(ZelPoint2d_getString({0, 0}));
  struct Case {
    const char *name;
    int kind;
    std::string expected;
  } cases[] = {
      {"time", 1, zero},          {"time", 2, zero},
      {"ImageRotation", 1, zero}, {"ImageRotation", 2, zero},
      {"ImagePosition", 1, origin},
      {"ImagePosition", 2, origin},
      {"image", 1, "null"},       {"image", 2, "null"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(text(getPublishedInputPortValue(c.name, c.kind)), c.expected) << c.name << " kind " << c.kind;
  for (const char *name : {"time", "image", "ImagePosition", "ImageRotation"}) {
    char *summary = getPublishedInputPortValue(name, 0);
    EXPECT_NE(summary, nullptr) << name;
    free(summary);
  }
  // Port names are case-sensitive. An unknown name gives a null pointer, unlike a known image port
  // without an image, which gives the text "null".
  EXPECT_EQ(getPublishedInputPortValue("Time", 1), nullptr);
  EXPECT_EQ(getPublishedOutputPortValue("outputimage", 1), nullptr);

  // The defaults reached the warp node's inputs, beside the initial values of its other ports.
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:url", 1), "\"fisheye.data\"");
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:imagePosition", 1), origin);
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:imageRotation", 1), zero);
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:width", 1), "0");
  // Event-only ports have no value.
  EXPECT_EQ(portValue("FireOnStart:started", 1), "(null)");
  EXPECT_EQ(portValue("PublishedOutputs:gather", 1), "(null)");
}

TEST_F(Composition, FiringAnImageWarpsItOnceAsTheCpuReferenceDoes) {
  Input in = smoothInput(64, 48);
  Held<ZelImage> image(upload(in));
  // Position and rotation are only set, not fired. They reach the warp node as data, so the event
  // on "image" alone already uses them.
  setPublishedInputPortValue("ImagePosition", "{\"x\":0.13,\"y\":-0.07}");
  setPublishedInputPortValue("ImageRotation", "23");
  setImage(image.value);
  sink_.take();
  fireAndWait({"image"});

  std::vector<std::string> lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 1u);
  Held<ZelImage> output(retainOutput());
  ASSERT_NE(output.value, nullptr);
  // The width port is still at its initial 0, and the output is expected to take the input's size.
  ASSERT_EQ(output.value->pixelsWide, 64u);
  ASSERT_EQ(output.value->pixelsHigh, 48u);
  auto expected = reference(nodes_, kNx, kNy, in, 64, 48, 0.13, -0.07, 23);
  EXPECT_GE(shareWithin(ZelImage_getBuffer(output.value, GL_RGBA), expected), 0.999);

  // The host reads the output in its interprocess form, which another process can open.
  std::string interprocess = text(getPublishedOutputPortValue("outputImage", 2));
  EXPECT_NE(interprocess.find("ioSurface"), std::string::npos) << interprocess;
}

TEST_F(Composition, EventsThatReachNoNodeStillFinish) {
  Held<ZelImage> image(upload(smoothInput(32, 24)));
  setImage(image.value);
  sink_.take();

  fireAndWait({"time"});
  std::vector<std::string> lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 0u);
  EXPECT_EQ(count(lines, "finished WarpImageWithProjectionMesh2"), 0u);
  EXPECT_EQ(count(lines, "event finished"), 1u);

  // An empty list is a valid firing: it still makes an event that has to finish, or fireAndWait
  // would run into its one-minute limit.
  fireAndWait({});
  lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 0u);
  EXPECT_EQ(count(lines, "event finished"), 1u);

  fireAndWait({"no such input", "Image"});
  lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 0u);
  EXPECT_EQ(count(lines, "event finished"), 1u);
}

TEST_F(Composition, SettingAnInputReachesTheWarpNodeWithoutAnEvent) {
  sink_.take();
  size_t finished = sink_.finishedCount();
  setPublishedInputPortValue("ImageRotation", "45");
  setPublishedInputPortValue("ImagePosition", "{\"x\":0.5,\"y\":0.25}");
  setPublishedInputPortValue("imagerotation", "90");  // not a published input: ignored
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:imageRotation", 1), text(ZelReal_getString(45)));
  // 0.5 and 0.25 are exact in binary, so the value parsed from JSON and the float literals give
  // the same text.
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:imagePosition", 1), text(ZelPoint2d_getString({0.5f, 0.25f})));
  EXPECT_EQ(text(getPublishedInputPortValue("ImageRotation", 1)), text(ZelReal_getString(45)));

  std::vector<std::string> lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 0u);
  // Two settings are accepted above, rotation and position, and two messages are expected at the
  // warp node's rotation port. The published ImageRotation port was set once and reports once.
  EXPECT_EQ(count(lines, "in WarpImageWithProjectionMesh2:imageRotation data summary"), 2u);
  EXPECT_EQ(count(lines, "in PublishedInputs:ImageRotation data summary"), 1u);
  EXPECT_EQ(sink_.finishedCount(), finished);  // the data-only transmission carries no event

  // A port of another node is set in place and carries nothing further.
  zelSetInputPortValue("WarpImageWithProjectionMesh2:width", "32");
  EXPECT_EQ(portValue("WarpImageWithProjectionMesh2:width", 1), "32");
  zelSetInputPortValue("PublishedOutputs:gather", "1");  // event-only: nothing to set
}

TEST_F(Composition, TelemetryOfOneEventComesInOrder) {
  Held<ZelImage> image(upload(smoothInput(32, 24)));
  setImage(image.value);
  sink_.take();
  // "time" is fired along with the others but leaves no line of its own in the list below, as no
  // node takes it.
  fireAndWait({"time", "image", "ImagePosition", "ImageRotation"});
  // The published output's message follows the event-finished one.
  ASSERT_TRUE(sink_.waitForLine("published outputImage data summary"));
  std::vector<std::string> expected = {
      "in WarpImageWithProjectionMesh2:image event data summary",
      "in WarpImageWithProjectionMesh2:imagePosition event data summary",
      "in WarpImageWithProjectionMesh2:imageRotation event data summary",
      "started WarpImageWithProjectionMesh2",
      "finished WarpImageWithProjectionMesh2",
      "out WarpImageWithProjectionMesh2:warpedImage event data summary",
      "in PublishedOutputs:outputImage event data summary",
      "event finished",
      "published outputImage data summary",
  };
  EXPECT_EQ(sink_.take(), expected);

  // Without data telemetry no summary is made, except the published output's.
  sink_.wantsData = false;
  fireAndWait({"image"});
  // This works because the earlier comparison took the first event's lines; an identical line left
  // over from it would end the wait too early.
  ASSERT_TRUE(sink_.waitForLine("published outputImage data summary"));
  for (const std::string &line : sink_.take()) {
    if (line != "published outputImage data summary") {
      EXPECT_EQ(line.find("summary"), std::string::npos) << line;
    }
  }
}

TEST_F(Composition, TriggerStartFiresOnceAndTriggerStopWaitsForScheduledEvents) {
  size_t finished = sink_.finishedCount();
  zelInstanceTriggerStart();  // a second start of the same instances
  Held<ZelImage> image(upload(smoothInput(32, 24)));
  setImage(image.value);
  const char *names[] = {"image"};
  // Fired without waiting, so that events can still be scheduled when the triggers are stopped.
  for (int i = 0; i < 20; ++i) firePublishedInputPortEvent(names, 1);
  // Stopping the triggers waits until every scheduled event has left the graph.
  zelInstanceTriggerStop();
  // Read with no wait in between: the total must already be complete. From 1 at the start it must
  // be exactly 21, so an extra event from the second trigger start would show as well.
  EXPECT_EQ(sink_.finishedCount(), finished + 20);
  std::vector<uint64_t> ids = sink_.finishedIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an event finished twice";
}

TEST_F(Composition, WhilePausedEventsFinishWithoutRunningAnyNode) {
  Held<ZelImage> image(upload(smoothInput(32, 24)));
  setImage(image.value);
  state_->pauseComposition();
  sink_.take();
  fireAndWait({"image"});
  std::vector<std::string> lines = sink_.take();
  EXPECT_EQ(lines, std::vector<std::string>{"event finished"});
  EXPECT_EQ(text(getPublishedOutputPortValue("outputImage", 1)), "null");

  // The image set before the pause is still at the port, so firing again is enough to get an
  // output.
  state_->unpauseComposition();
  fireAndWait({"image"});
  lines = sink_.take();
  EXPECT_EQ(count(lines, "started WarpImageWithProjectionMesh2"), 1u);
  Held<ZelImage> output(retainOutput());
  EXPECT_NE(output.value, nullptr);
}

// Start-up still waits for one finished event, so this fixture also relies on a paused runtime
// finishing its fire-on-start event.
class PausedComposition : public Composition {
 protected:
  void SetUp() override { start(true); }
};

TEST_F(PausedComposition, FireOnStartOnlyFinishesItsEvent) {
  EXPECT_EQ(sink_.take(), std::vector<std::string>{"event finished"});
}

// Four host threads set images of two sizes and fire them at once.
TEST_F(Composition, ConcurrentFiringFinishesEveryEventOnceWithWholeOutputs) {
  // The sizes differ so that outputs cannot be confused: 40 x 30 x 4 is 4800 bytes, 24 x 36 x 4 is
  // 3456.
  Input inA = smoothInput(40, 30, 0.0), inB = smoothInput(24, 36, 1.0);
  Held<ZelImage> a(upload(inA)), b(upload(inB));
  std::vector<unsigned char> expectedA, expectedB;
  // Each image is first warped alone, and that output becomes the exact pattern for the concurrent
  // run. It also leaves a whole output in place, so a thread that looks before its own event has
  // run still finds one of the two.
  for (auto [image, expected] : {std::pair{a.value, &expectedA}, std::pair{b.value, &expectedB}}) {
    setImage(image);
    fireAndWait({"image"});
    Held<ZelImage> output(retainOutput());
    ASSERT_NE(output.value, nullptr);
    *expected = pixelsOf(output.value);
  }
  ASSERT_GE(shareWithin(expectedA.data(), reference(nodes_, kNx, kNy, inA, 40, 30, 0, 0, 0)), 0.999);

  const int threads = 4, eventsPerThread = 250;
  size_t finishedBefore = sink_.finishedCount();
  std::atomic<int> wrong{0}, seen{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t)
    hosts.emplace_back([&, t] {
      for (int i = 0; i < eventsPerThread; ++i) {
        // Neighbouring threads set different images at the same step: at i = 0, thread 0 sets b
        // and thread 1 sets a. Another thread may replace the image before the firing below, so
        // either output counts as right.
        setImage((t + i) % 2 ? a.value : b.value);
        const char *names[] = {"image"};
        firePublishedInputPortEvent(names, 1);
        // Each thread looks at 25 of its 250 events, 100 looks in all. Mismatches are only counted
        // here and are judged after the threads have joined.
        if (i % 10 == 0) {
          Held<ZelImage> output(retainOutput());
          std::vector<unsigned char> pixels = pixelsOf(output.value);
          ++seen;
          if (pixels != expectedA && pixels != expectedB) ++wrong;
        }
      }
    });
  for (std::thread &host : hosts) host.join();
  // This wait accepts a total that is too high; the equality after the triggers have stopped rules
  // out extra events.
  ASSERT_TRUE(sink_.waitFinished(finishedBefore + threads * eventsPerThread));
  EXPECT_EQ(wrong.load(), 0) << "of " << seen.load() << " outputs looked at";

  zelInstanceTriggerStop();  // every worker has left the graph
  EXPECT_EQ(sink_.finishedCount(), finishedBefore + threads * eventsPerThread);
  std::vector<uint64_t> ids = sink_.finishedIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an event finished twice";

  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  for (unsigned long node = 0; node < Fisheye_OrvaneWORlbj__nodeCount; ++node) {
    ZelNodeContext *context = zelGetNodeContext(state, node);
    EXPECT_EQ(zelGetNodeContextClaimingEventId(context), 0u) << "node " << node;
    dispatch_semaphore_t semaphore = zelGetNodeContextSemaphore(context);
    // A wait with DISPATCH_TIME_NOW does not block: 0 means the semaphore was free and is now
    // taken, so the signal below has to give it back.
    EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0) << "node " << node << " is still claimed";
    dispatch_semaphore_signal(semaphore);
  }
  zelFreeCompositionState(state);
}

// Firing the published-input trigger by its identifier claims the nodes its worker releases: every node
// is held by nobody afterwards, exactly once.
TEST_F(Composition, ThePublishedInputTriggerFiredByIdentifierClaimsWhatItReleases) {
  ZelCompositionState *state = zelCreateCompositionState(zelRuntimeState, "Top");
  for (int i = 0; i < 3; ++i) {
    size_t before = sink_.finishedCount();
    Fisheye_OrvaneWORlbj__compositionFireTriggerPortEvent(state, "PublishedInputsTrigger:spunOff");
    ASSERT_TRUE(sink_.waitFinished(before + 1));
  }
  zelInstanceTriggerStop();
  for (unsigned long node = 0; node < Fisheye_OrvaneWORlbj__nodeCount; ++node) {
    dispatch_semaphore_t semaphore = zelGetNodeContextSemaphore(zelGetNodeContext(state, node));
    ASSERT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0) << "node " << node << " is still claimed";
    // The first wait brought a count of 1 down to 0, so the second has to time out. Had the node
    // been released once too often, the count would have started at 2 and this wait would succeed.
    // A timed-out wait takes nothing, so one signal restores the count.
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0) << "node " << node << " was released more often than claimed";
    dispatch_semaphore_signal(semaphore);
  }
  zelFreeCompositionState(state);
}

TEST_F(Composition, ManyEventsLeaveNoHeapValueOrTextureBehind) {
  Held<ZelImage> image(upload(smoothInput(48, 32)));
  auto run = [&](int events) {
    for (int i = 0; i < events; ++i) {
      setImage(image.value);
      // The rotation alternates, so each event brings the warp node a value different from the
      // last one.
      setPublishedInputPortValue("ImageRotation", i % 2 ? "10" : "20");
      fireAndWait({"image", "ImageRotation"});
    }
  };
  run(20);  // warm the pools up
  // The last event's chain worker lets go of its context just after the event-finished message.
  // The last event's chain worker lets go of its context just after the event-finished message: count
  // once the number has held still, or has reached `target`.
  auto settledCount = [](size_t target) {
    size_t count = ZelHeap_getRegisteredCount();
    // With SIZE_MAX no number is known yet, and two equal readings 10 ms apart end the loop. With
    // a real target a steady but different count does not end it: it goes on for up to 500 rounds,
    // about 5 seconds, and then returns the last reading for the caller to compare.
    for (int i = 0; i < 500 && count != target; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      size_t again = ZelHeap_getRegisteredCount();
      if (again == count && target == SIZE_MAX) break;
      count = again;
    }
    return count;
  };
  size_t heapBefore = settledCount(SIZE_MAX);
  ZelGlPoolStatistics before, after;
  ZelGlPool_getStatistics(&before);

  // Fifty times the warm-up, so even one value left behind per event would raise the count by
  // 1000.
  run(1000);
  EXPECT_EQ(settledCount(heapBefore), heapBefore);
  ZelGlPool_getStatistics(&after);
  EXPECT_EQ(after.texturesGenerated, before.texturesGenerated) << "textures were made instead of recycled";
  EXPECT_EQ(after.buffersGenerated, before.buffersGenerated);
}

}  // namespace
