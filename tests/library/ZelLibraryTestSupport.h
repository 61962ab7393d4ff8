// Helpers shared by the image renderer's and the image copies' tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelGlContext.h"
#include "ZelGlTexturePool.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelShader.h"
#include "ZelTestSupport.h"

namespace zeltest {

using Bytes = std::vector<unsigned char>;

// Makes the context before any test captures the log (making it logs which renderer it got).
class ContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ZelGlContext_perform([](CGLContextObj) {}); }
};

// An image uploaded from `pixels` in `format` (8-bit channels unless a depth is given).
inline ZelImage imageFromBytes(const Bytes &pixels, GLenum format, unsigned int width, unsigned int height,
                               ZelImageColorDepth depth = ZelImageColorDepth_8) {
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  return ZelImage_makeFromBuffer(copy, format, width, height, depth, free);
}

// An image of floats in `format` (32 bits per channel).
inline ZelImage imageFromFloats(const std::vector<float> &pixels, GLenum format, unsigned int width,
                                unsigned int height, ZelImageColorDepth depth = ZelImageColorDepth_32) {
  void *copy = malloc(pixels.size() * sizeof(float));
  memcpy(copy, pixels.data(), pixels.size() * sizeof(float));
  return ZelImage_makeFromBuffer(copy, format, width, height, depth, free);
}

// The image's pixels read back in `format` (GL_BGRA: 4 bytes a pixel, row 0 first), or empty.
inline Bytes pixelsOf(ZelImage image, GLenum format = GL_BGRA) {
  unsigned int channels = format == GL_LUMINANCE ? 1 : (format == GL_RGB || format == GL_BGR) ? 3 : 4;
  const unsigned char *buffer = ZelImage_getBuffer(image, format);
  if (!buffer) return {};
  return Bytes(buffer, buffer + channels * image->pixelsWide * image->pixelsHigh);
}

// The 4 bytes of pixel (x, y) of a BGRA buffer.
inline Bytes pixelAt(const Bytes &bgra, unsigned int width, unsigned int x, unsigned int y) {
  size_t at = 4 * (size_t(y) * width + x);
  return Bytes(bgra.begin() + at, bgra.begin() + at + 4);
}

// A triangle shader with the default vertex stage and this fragment stage.
inline ZelShader fragmentShader(const char *name, const char *fragmentSource) {
  ZelShader shader = ZelShader_make(name);
  ZelShader_addSource(shader, 0, nullptr, nullptr, fragmentSource);
  return shader;
}

inline bool near(const Bytes &a, const Bytes &b, int tolerance) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

}  // namespace zeltest
