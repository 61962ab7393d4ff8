// Short videos made and taken apart with FFmpeg's libraries, for the tests of zel-runner's video
// road: a clip of known frames with a sine-tone audio track, and what a video file holds (its streams,
// every decoded frame, every audio packet's bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZelWarpBackend.h"

namespace zeltest {

struct ClipSettings {
  int frames = 30;
  int width = 64;
  int height = 48;
  int rateNum = 25;
  int rateDen = 1;
  bool audio = true;
  std::string codec = "libx264";
  int crf = 10;
};

// Frame k of a clip: opaque RGBA, smooth enough to survive a codec (ramps and large blocks), different
// at every k.
zelhost::RgbaImage clipFrame(int k, int width, int height);

// Writes the clip (container from the name); false with `error` set.
bool makeClip(const std::string &path, const ClipSettings &settings, std::string &error);

struct Packet {
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  std::vector<uint8_t> data;
};

struct VideoContents {
  std::string videoCodec;
  int videoStreams = 0;
  int audioStreams = 0;
  int rateNum = 0, rateDen = 0;  // the video stream's average frame rate
  double videoSeconds = 0;       // the video stream's duration
  double startSeconds = 0;       // its first frame's time
  std::vector<int64_t> framePts; // the video packets' presentation times, in seconds * 1e6, sorted
  std::vector<Packet> audio;     // the first audio stream's packets in order
  std::vector<zelhost::RgbaImage> frames;  // decoded, straight RGBA (when asked for)
};

// Reads a video file; false with `error` set.
bool readContents(const std::string &path, VideoContents &contents, bool decodeFrames, std::string &error);

// Mean absolute difference of the colour channels (alpha left out), in 8-bit steps.
double colourDifference(const zelhost::RgbaImage &a, const zelhost::RgbaImage &b);

}  // namespace zeltest
