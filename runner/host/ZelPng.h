// PNG files in and out of zel-runner, and the conversion between the straight alpha of PNG and the
// premultiplied alpha of the composition's images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ZelWarpBackend.h"

namespace zelhost {

// The largest image side the composition's image type holds, and the most pixels zel-runner reads
// into memory at once (a 16384 × 16384 image: 1 GiB of RGBA).
constexpr uint32_t kMaxImageSide = 65535;
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 28;

enum class PngReadStatus {
  ok,
  unreadable,  // the file cannot be opened or read (the message carries the system's reason)
  notAnImage,  // not a PNG file, a damaged or truncated one, or an image too large to take
};

struct PngReadResult {
  PngReadStatus status = PngReadStatus::ok;
  std::string message;  // why, without the file's name; empty when ok
};

// Reads any PNG (grey, grey and alpha, RGB, RGBA or palette with or without tRNS; 1 to 16 bits per
// sample; interlaced or not) into 8-bit RGBA with straight alpha, rows top to bottom. 16-bit samples
// are rounded to 8 bits. Colour is taken as it is stored: no gamma or colour-space conversion.
// On failure `image` is left empty.
PngReadResult readPng(const std::string &path, RgbaImage &image);
PngReadResult readPng(FILE *file, RgbaImage &image);
// Reads from an open descriptor, which it takes over and closes.
PngReadResult readPngDescriptor(int fd, RgbaImage &image);

// Writes 8-bit RGBA with straight alpha as a PNG; false with `error` set when it could not be written
// in full (the stream is flushed, not closed).
bool writePng(FILE *file, const RgbaImage &image, std::string &error);

// Straight alpha to premultiplied: every colour channel becomes round(c × a / 255).
void premultiply(RgbaImage &image);
// Premultiplied to straight: c becomes round(c × 255 / a), at most 255; where a is 0 the colour is
// lost and becomes black (0, 0, 0, 0).
void unpremultiply(RgbaImage &image);

}  // namespace zelhost
