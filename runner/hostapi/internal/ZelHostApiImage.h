// What the host API knows of the composition library's images. The API does not link the value types:
// it finds the library's own image functions with dlsym, so that images are made, retained and read by
// the very code that the composition runs, and reads the leading fields of the image record. The types
// below mirror type/ZelImage.h; the host API's tests check at compile time that they still match.
#pragma once

#include <stdint.h>

namespace zelhostapi {

// The leading fields of the image record (struct _ZelImage), in its order.
struct ImageRecord {
  uint32_t glTextureName;
  uint32_t glInternalFormat;
  uint64_t glTextureTarget;
  uint64_t pixelsWide;
  uint64_t pixelsHigh;
  float scaleFactor;
};

// The image functions' types, over the image handle and color-depth types (the mirror's, or in the
// tests the real ones).
template <typename Image, typename ColorDepth>
struct ImageFunctionTypes {
  using MakeFromBuffer = Image (*)(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                   unsigned int pixelsHigh, ColorDepth colorDepth, void (*freeCallback)(void *));
  using Retain = void (*)(Image);
  using Release = void (*)(Image);
  using GetString = char *(*)(Image);
  using GetBuffer = const unsigned char *(*)(Image, unsigned int requestedFormat);
};
using ImageFunctions = ImageFunctionTypes<ImageRecord *, int>;

constexpr int colorDepth8 = 0;           // ZelImageColorDepth_8
constexpr unsigned int glRgba = 0x1908;  // GL_RGBA

}  // namespace zelhostapi
