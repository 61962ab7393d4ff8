// --frames and --shard: the parts of a run, which must cover every frame exactly once and in order.
#include <gtest/gtest.h>

#include <vector>

#include "ZelFrameRange.h"

namespace {

using zelhost::FrameSelection;
using zelhost::FrameSpan;

// Each shard's end is carried over as the begin the next shard must have, so a gap or an overlap
// fails at the shard that causes it. The seen counts check the same from the frames' side.
TEST(FrameRange, ShardsCoverEveryFrameExactlyOnceInOrder) {
  struct Case {
    uint64_t frames, shards;
  };
  // Where shards outnumber frames, as in 3 frames over 8 shards, some spans have to be empty; 0
  // frames must still give valid spans.
  const std::vector<Case> cases = {{0, 1},  {0, 3},   {1, 1},   {1, 4},    {3, 8},     {5, 5},   {7, 2},
                                   {10, 3}, {10, 10}, {100, 7}, {101, 10}, {1000, 999}, {12, 5}, {2, 64}};
  for (const Case &c : cases) {
    std::vector<int> seen(c.frames, 0);
    uint64_t expectedBegin = 0, smallest = UINT64_MAX, largest = 0;
    for (uint64_t i = 0; i < c.shards; ++i) {
      FrameSelection selection;
      selection.hasShard = true;
      selection.shardIndex = i;
      selection.shardCount = c.shards;
      FrameSpan span = zelhost::selectFrames(selection, c.frames);
      EXPECT_EQ(span.begin, expectedBegin) << c.frames << "/" << c.shards << " shard " << i;  // contiguous
      EXPECT_LE(span.begin, span.end);
      // Only the last shard is open-ended, even when its span is empty.
      EXPECT_EQ(span.toTheEnd, i + 1 == c.shards);
      for (uint64_t f = span.begin; f < span.end && f < c.frames; ++f) ++seen[f];
      expectedBegin = span.end;
      smallest = std::min(smallest, span.size());
      largest = std::max(largest, span.size());
    }
    EXPECT_EQ(expectedBegin, c.frames);
    // For 10 frames in 3 shards the sizes are 3, 3 and 4. Each case has at least one shard, so
    // smallest has left its starting UINT64_MAX and the subtraction cannot wrap.
    EXPECT_LE(largest - smallest, 1u) << c.frames << "/" << c.shards;  // balanced
    for (uint64_t f = 0; f < c.frames; ++f) EXPECT_EQ(seen[f], 1) << "frame " << f << " of " << c.frames << "/" << c.shards;
  }
}

// The text names its last frame, the span ends one past it: "10:19" gives [10, 20). A shard
// divides the range, not the whole input: "10:" of 100 frames leaves 90, so shard 2 of 0 to 2 gets
// [70, 100). Ends beyond the input are cut to it, and "150:" becomes the empty [100, 100). The
// last shard of a bounded range is not open-ended.
TEST(FrameRange, ShardsOfARangeAndRangesAlone) {
  struct Case {
    std::string frames, shard;
    uint64_t total, begin, end;
    bool toTheEnd;
  };
  const std::vector<Case> cases = {
      {"10:19", "", 100, 10, 20, false},  {"10:", "", 100, 10, 100, true}, {":4", "", 100, 0, 5, false},
      {"90:200", "", 100, 90, 100, false}, {"150:", "", 100, 100, 100, true}, {"10:19", "0/2", 100, 10, 15, false},
      {"10:19", "1/2", 100, 15, 20, false}, {"10:", "2/3", 100, 70, 100, true}, {"", "1/3", 10, 3, 6, false},
      {"5:5", "0/1", 10, 5, 6, false},
  };
  for (const Case &c : cases) {
    FrameSelection selection;
    std::string error;
    // An empty string here stands for an option not given. It must not reach the parsers, which
    // refuse empty text.
    if (!c.frames.empty()) {
      ASSERT_TRUE(zelhost::parseFrameRange(c.frames, selection, error)) << error;
    }
    if (!c.shard.empty()) {
      ASSERT_TRUE(zelhost::parseShard(c.shard, selection, error)) << error;
    }
    FrameSpan span = zelhost::selectFrames(selection, c.total);
    EXPECT_EQ(span.begin, c.begin) << c.frames << " " << c.shard;
    EXPECT_EQ(span.end, c.end) << c.frames << " " << c.shard;
    EXPECT_EQ(span.toTheEnd, c.toTheEnd) << c.frames << " " << c.shard;
  }
}

// Shard indices count from zero, so "3/3" is already out of range. A reversed range such as "3:1"
// is refused, while "5:5" above is one frame. The message has to name the option at fault.
TEST(FrameRange, RefusesWhatIsNoRangeOrShard) {
  for (const char *text : {"", ":", "5", "a:b", "-1:3", "3:1", "1:2:3", " 1:2"}) {
    FrameSelection selection;
    std::string error;
    EXPECT_FALSE(zelhost::parseFrameRange(text, selection, error)) << text;
    EXPECT_NE(error.find("--frames"), std::string::npos) << text;
  }
  for (const char *text : {"", "1", "0/0", "3/3", "4/3", "-1/3", "1/x", "1/3/4"}) {
    FrameSelection selection;
    std::string error;
    EXPECT_FALSE(zelhost::parseShard(text, selection, error)) << text;
    EXPECT_NE(error.find("--shard"), std::string::npos) << text;
  }
}

}  // namespace
