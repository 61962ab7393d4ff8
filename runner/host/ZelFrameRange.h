// Which frames of a folder, a video or a raw stream a warp takes: all of them, a range given with
// --frames FIRST:LAST, one contiguous shard of INDEX/COUNT given with --shard, or a shard of a range.
#pragma once

#include <cstdint>
#include <string>

namespace zelhost {

struct FrameSelection {
  bool hasRange = false;
  uint64_t first = 0;            // --frames FIRST:LAST, frame numbers counted from 0, LAST included
  uint64_t last = UINT64_MAX;    // UINT64_MAX: up to the end ("FIRST:")
  bool hasShard = false;
  uint64_t shardIndex = 0;       // --shard INDEX/COUNT, 0 <= INDEX < COUNT
  uint64_t shardCount = 1;
  bool any() const { return hasRange || hasShard; }
};

// "FIRST:LAST", "FIRST:" or ":LAST"; false with `error` set otherwise.
bool parseFrameRange(const std::string &text, FrameSelection &selection, std::string &error);
// "INDEX/COUNT"; false with `error` set otherwise.
bool parseShard(const std::string &text, FrameSelection &selection, std::string &error);

// The frames [begin, end) that `selection` takes of `total` frames. Shards split the range (every
// frame when there is none) into COUNT contiguous parts whose sizes differ by at most one, in order:
// shard i takes [b + floor(i * n / COUNT), b + floor((i + 1) * n / COUNT)) of the range's n frames, so
// every frame of the range is in exactly one shard; with more shards than frames some are empty.
// `toTheEnd` says that the part reaches the end of the input: a reader that is not sure of `total`
// (a video's count comes from its packets) goes on to the input's real end there.
struct FrameSpan {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool toTheEnd = false;
  uint64_t size() const { return end - begin; }
  bool contains(uint64_t frame) const { return frame >= begin && (frame < end || toTheEnd); }
};
FrameSpan selectFrames(const FrameSelection &selection, uint64_t total);

// "selection 10:19 of 100 frames", "shard 2/4 (frames 50:74 of 100)": for messages.
std::string describeSpan(const FrameSelection &selection, const FrameSpan &span, uint64_t total);

}  // namespace zelhost
