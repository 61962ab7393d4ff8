// What the host API knows of the composition library's images. The API does not link the value types:
// it finds the library's own image functions with dlsym, so that images are made, retained and read by
// the very code that the composition runs, and reads the leading fields of the image record. The types
// below mirror type/ZelImage.h; the host API's tests check at compile time that they still match.
#pragma once

#include <stddef.h>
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
  using CopyBuffer = bool (*)(Image, unsigned int requestedFormat, void *destination, size_t bytesPerRow,
                              bool reversedRows);
};
using ImageFunctions = ImageFunctionTypes<ImageRecord *, int>;

constexpr int colorDepth8 = 0;           // ZelImageColorDepth_8
constexpr unsigned int glRgba = 0x1908;  // GL_RGBA

// Which road ZelHost_copyImage and ZelHost_copyImageInto take (for the tests, which compare both byte
// for byte). The fast road, taken unless ZEL_WARP_PLAIN was set (to anything but 0) when the process
// first read an image: the texture is read straight into the caller's memory, rows turned around by the
// read. The plain road: through the image's own CPU copy (ZelImage_getBuffer, kept for the image's
// life), then rows turned around into the caller's memory.
bool imagesTakeThePlainRoad();
void setImagePlainRoad(bool plain);
}  // namespace zelhostapi
