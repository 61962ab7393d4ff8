// Video files in and out of zel-runner through FFmpeg's libraries: a reader that demuxes and decodes
// the first video stream into 8-bit RGBA frames (and hands over the packets of the audio streams
// untouched), and a writer that encodes warped frames, copies those audio packets and muxes both into
// the output container.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ZelPng.h"
#include "ZelWarpBackend.h"

struct AVPacket;

namespace zelhost {

// How the warped frames are encoded.
struct EncodeSettings {
  std::string codec = "libx264";  // a libavcodec encoder's name
  int crf = -1;                   // -1: the codec's visually lossless default (18 for libx264/libx265)
  int64_t bitRate = 0;            // bits per second; 0: quality-based (crf)
};
constexpr int kDefaultCrf = 18;

// A packet of an audio stream, with its place in the input: the writer copies it as it is.
struct AudioPacket {
  AVPacket *packet = nullptr;  // owned
  AudioPacket();
  ~AudioPacket();
  AudioPacket(const AudioPacket &) = delete;
  AudioPacket &operator=(const AudioPacket &) = delete;
};

// One input stream's description, as the writer needs it to make the output's streams.
struct VideoStreamInfo;

class VideoReader {
 public:
  VideoReader();
  ~VideoReader();
  VideoReader(const VideoReader &) = delete;
  VideoReader &operator=(const VideoReader &) = delete;

  // Opens the file and its first video stream's decoder. `unreadable` when it cannot be read at all,
  // `notAnImage` when it is no video the libraries can decode (the message says why).
  PngReadResult open(const std::string &path);
  // Counts the video stream's frames by reading every packet once (nothing is decoded); the count a
  // shard is cut from. `notAnImage` when the file is damaged on the way.
  PngReadResult countFrames(uint64_t &count);
  // The frame count the container states (0 when it states none).
  uint64_t statedFrameCount() const;
  uint32_t width() const;
  uint32_t height() const;
  // Frames per second as "num/den" (for messages and tests).
  std::string frameRateText() const;

  // The next frame in presentation order as 8-bit RGBA with premultiplied alpha (opaque video: alpha
  // 255), rows top to bottom, and its presentation time in the input stream's time base. `end` instead
  // when the stream has no more. Audio packets met on the way are appended to `audio` (unless audio is
  // not wanted: see keepAudio). The image's buffer is reused when it has the size already.
  PngReadResult next(RgbaImage &image, int64_t &pts, int64_t &duration, bool &end,
                     std::vector<std::unique_ptr<AudioPacket>> *audio);
  // Whether next() hands over audio packets (default true); the frames stay the same either way.
  void keepAudio(bool keep);
  const VideoStreamInfo &info() const;
  // Frames decoded so far.
  uint64_t framesRead() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();
  VideoWriter(const VideoWriter &) = delete;
  VideoWriter &operator=(const VideoWriter &) = delete;

  // Checks that the encoder exists and takes the settings; false with a one-line reason otherwise.
  static bool checkSettings(const EncodeSettings &settings, std::string &error);

  // Starts the output in `file` (an AtomicFile's stream) in the container that `targetName` implies
  // (its extension), with a video stream of this size and the input's frame rate and time base, and a
  // copy of every audio stream of the input when `copyAudio`.
  bool open(FILE *file, const std::string &targetName, const VideoStreamInfo &input, uint32_t width,
            uint32_t height, const EncodeSettings &settings, bool copyAudio, std::string &error);
  // Encodes one warped frame (premultiplied RGBA: its colour over black is what is shown, alpha is not
  // kept) with its presentation time in the input's time base.
  bool writeFrame(const RgbaImage &image, int64_t pts, int64_t duration, std::string &error);
  bool writeAudio(AudioPacket &packet, std::string &error);
  // Flushes the encoder, writes the container's trailer and flushes the stream.
  bool finish(std::string &error);
  uint32_t width() const;
  uint32_t height() const;

 private:
  struct State;
  bool drainEncoder(std::string &error);
  std::unique_ptr<State> s_;
};

// The container name FFmpeg gives the file's extension ("mp4", "matroska"); empty when none.
std::string containerForName(const std::string &name);

}  // namespace zelhost
