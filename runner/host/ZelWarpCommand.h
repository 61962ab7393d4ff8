// "zel-runner warp": an image file, a folder of them, a video file or a stream of raw frames through
// the composition, into image files, a video file or raw frames; and the warp that "zel-runner
// telemetry" runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZelCli.h"
#include "ZelFrameRange.h"
#include "ZelVideo.h"

namespace zelhost {

struct WarpOptions {
  std::string input;
  std::string output;
  std::string mesh = "fisheye.data";
  std::string composition;
  uint32_t width = 0;  // 0: the input's width (the warp node's own rule for 0)
  uint32_t height = 0;
  double positionX = 0;
  double positionY = 0;
  double rotation = 0;
  double timeoutSeconds = 120;
  bool inProcess = false;
  bool keepGoing = false;
  bool stats = false;
  bool quiet = false;
  bool verbose = false;
  FrameSelection selection;    // --frames, --shard
  EncodeSettings encode;       // --codec, --crf, --bitrate
  std::string imageFormat;     // --image-format: "png", "tiff", or "" (PNG, TIFF for TIFF inputs)
  bool raw = false;            // --raw WIDTHxHEIGHT
  uint32_t rawWidth = 0;
  uint32_t rawHeight = 0;
  bool bgra = false;           // --pix-fmt bgra
};

extern const char kWarpHelp[];

// Parses the arguments after "warp". Returns -1 with `options` filled in; otherwise the exit code to
// end with (0 after printing the help, kExitUsage after a one-line message).
int parseWarpArguments(const std::vector<std::string> &arguments, WarpOptions &options,
                       const Environment &environment);

// Runs the warp; with `printTelemetry` every telemetry message of the run goes to standard output as
// one JSON line.
int runWarp(const WarpOptions &options, const Environment &environment, bool printTelemetry);

}  // namespace zelhost
