// The three-stage pipeline of the video and raw roads: every frame arrives once and in order, a
// failure in any stage stops the others with its code, and frames are reused rather than made anew.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "ZelFramePipeline.h"

namespace {

struct Frame {
  int number = -1;
  int warped = -1;
};

struct PipelineRun {
  int frames = 50;
  int failAtRead = -1, failAtWarp = -1, failAtWrite = -1;
  bool slowWriter = false;
  std::vector<int> written;
  std::set<const Frame *> addresses;
  std::atomic<int> read{0};
};

int runOnce(PipelineRun &run) {
  zelhost::PipelineStages<Frame> stages;
  int next = 0;
  stages.read = [&](Frame &frame, bool &end) {
    if (next == run.failAtRead) return 3;
    if (next == run.frames) {
      end = true;
      return 0;
    }
    run.addresses.insert(&frame);
    frame.number = next++;
    ++run.read;
    return 0;
  };
  stages.warp = [&](Frame &frame) {
    if (frame.number == run.failAtWarp) return 7;
    frame.warped = frame.number * 10;
    return 0;
  };
  stages.write = [&](Frame &frame) {
    if (frame.number == run.failAtWrite) return 6;
    if (run.slowWriter) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(frame.warped, frame.number * 10);
    run.written.push_back(frame.number);
    return 0;
  };
  return zelhost::runPipeline(stages, 2);
}

TEST(FramePipeline, EveryFrameOnceInOrderThroughAFewReusedFrames) {
  for (bool slow : {false, true}) {
    PipelineRun run;
    run.slowWriter = slow;
    ASSERT_EQ(runOnce(run), 0);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(run.written, expected);
    EXPECT_LE(run.addresses.size(), 7u);  // 2 * depth + 3
  }
}

TEST(FramePipeline, AFailingStageStopsTheOthersWithItsCode) {
  struct Case {
    int read, warp, write, code;
  };
  for (const Case &c : std::vector<Case>{{10, -1, -1, 3}, {-1, 10, -1, 7}, {-1, -1, 10, 6}, {0, -1, -1, 3}}) {
    PipelineRun run;
    run.failAtRead = c.read, run.failAtWarp = c.warp, run.failAtWrite = c.write;
    run.slowWriter = c.write >= 0;
    EXPECT_EQ(runOnce(run), c.code);
    // Nothing after the failing frame is written, and the reader stops within the queues' depth.
    for (int n : run.written) EXPECT_LT(n, std::max(c.read, 10));
    EXPECT_LE(run.read.load(), 10 + 7);
    // A failing read still lets every frame read before it through.
    if (c.read >= 0) {
      EXPECT_EQ(run.written.size(), size_t(c.read));
    }
  }
}

TEST(FramePipeline, ANoFrameInputEndsAtOnce) {
  PipelineRun run;
  run.frames = 0;
  EXPECT_EQ(runOnce(run), 0);
  EXPECT_TRUE(run.written.empty());
}

}  // namespace
