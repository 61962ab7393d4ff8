// Images on Mesa's software rasteriser: uploads from CPU buffers of every row layout, read-back with
// its per-format cache, copies into the caller's memory, comparisons, wrap modes, color depths, texture ownership and concurrent
// fetches. Pixels are read back from the textures with plain GL and compared.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelTestSupport.h"

// The difference reports of the comparisons are written only with debugging on, which is read once
// per process: turn it on before anything asks.
static const bool debugSwitchedOn = [] { return setenv("ZEL_DEBUG", "1", 1) == 0; }();

// Every glGetTexImage of this process comes through here, so tests can tell whether a fetch
// downloaded.
static std::atomic<int> downloads{0};

// Being defined in the test program, this function is found before the GL library's own, counts
// the call and passes it on. readTexture is counted as well, so tests that compare counts must
// read their starting value after using it.
extern "C" void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void *pixels) {
  using Real = void (*)(GLenum, GLint, GLenum, GLenum, void *);
  // RTLD_NEXT looks for the next definition after this one; a plain lookup could find this
  // function again and recurse without end. The static is initialised once even when several
  // threads arrive together.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glGetTexImage"));
  downloads.fetch_add(1);
  real(target, level, format, type, pixels);
}

namespace {

using Bytes = std::vector<uint8_t>;

// A malloc'd copy of `bytes`, as a caller hands a buffer to an image.
void *mallocCopy(const Bytes &bytes) {
  // The memory must come from malloc, because the callbacks passed with it release it with free.
  void *p = malloc(bytes.size());
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

// Counts the calls of a buffer's free callback and frees the buffer.
struct FreeCounter {
  std::atomic<int> calls{0};
  void *lastPixels = nullptr;
  auto callback() {
    return [this](void *pixels) {
      lastPixels = pixels;
      ++calls;
      free(pixels);
    };
  }
};

// Holds one reference to an image for the test's scope.
struct Held {
  ZelImage image;
  // A new image has a count of 0, so this is its first reference and the destructor's release can
  // be the one that frees it.
  explicit Held(ZelImage i) : image(i) { ZelImage_retain(image); }
  ~Held() { ZelImage_release(image); }
  // A copy would release the same reference a second time.
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
};

// Takes a reference to learn the count and gives it back, so the caller must hold one already;
// otherwise the release would free the value.
int referenceCount(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// The texture's level 0 read with plain GL in `format` and `type`, tightly packed.
Bytes readTexture(ZelImage image, GLenum format, GLenum type, size_t bytesPerPixel) {
  Bytes out(image->pixelsWide * image->pixelsHigh * bytesPerPixel);
  ZelGlContext_perform([&](CGLContextObj) {
    const GLenum target = static_cast<GLenum>(image->glTextureTarget);
    // GL pads rows to 4 bytes by default. Five RGB pixels take 15 bytes, and the padded rows of 16
    // would run past the end of `out`.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(target, image->glTextureName);
    glGetTexImage(target, 0, format, type, out.data());
    // Binding and alignment go back to GL's defaults, so later code on this context does not
    // inherit them.
    glBindTexture(target, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  });
  return out;
}

// A pool texture of level 0 filled with `pixels` (8-bit, tightly packed, in `format`).
GLuint poolTexture(GLenum internalFormat, unsigned short width, unsigned short height, GLenum format,
                   const void *pixels, GLenum type = GL_UNSIGNED_BYTE) {
  GLuint name = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    name = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, width, height, format,
                                nullptr);
    // Without pixels the content of the texture is undefined, which is enough for tests that look
    // only at names, sizes or parameters.
    if (pixels) {
      // The source rows are packed tightly; with the default alignment of 4, GL would skip bytes
      // after rows whose length is not a multiple of 4.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, type, pixels);
      glBindTexture(GL_TEXTURE_2D, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
  });
  return name;
}

// A tightly packed pattern of `bytes` distinct-looking bytes.
Bytes pattern(size_t bytes, unsigned seed = 1) {
  Bytes out(bytes);
  // 251 is prime, so the values repeat only after 251 bytes, and a shifted row or swapped channel
  // shows up. Seed 1 starts 11, 48, 85; seed 3 starts at 33.
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i * 37 + seed * 11) % 251);
  return out;
}

// `tight` rows of `rowBytes` spread over rows of `stride` bytes, the padding filled with 0xEE.
Bytes padRows(const Bytes &tight, size_t rowBytes, size_t rows, size_t stride) {
  Bytes out(stride * rows, 0xEE);
  for (size_t y = 0; y < rows; ++y) memcpy(out.data() + y * stride, tight.data() + y * rowBytes, rowBytes);
  return out;
}

// Picks the stride report out of the log: its heading and the tab-indented lines after it. Other
// messages are dropped, so unrelated logging does not upset the comparison.
std::vector<std::string> strideLines(const LogCapture &log) {
  std::vector<std::string> out;
  bool inReport = false;
  for (const std::string &m : log.messages()) {
    if (m == "Not sure how to handle this stride:") inReport = true;
    if (inReport && (m[0] == '\t' || m == "Not sure how to handle this stride:")) out.push_back(m);
  }
  return out;
}

}  // namespace

// ---- Uploads from CPU buffers

struct StrideCase {
  const char *name;
  GLenum format;
  unsigned width, height, bytesPerRow, bytesPerPixel;
  bool bareKey;     // stored under the bare format name: a fetch returns the caller's buffer
  bool logsStride;  // the five stride lines
  // False where the rows are refused; the buffer must then have been released by the time the call
  // returns.
  bool makesImage;
};

// Each case spreads a tight pattern over rows of the given stride, uploads it and expects the
// tight pattern back from the texture. GL can describe rows padded to a multiple of 2, 4 or 8
// bytes, and longer rows that hold whole pixels: 416 bytes of BGRA are 104 pixels, of which 100
// are used. Rows of 13 bytes for 4 RGB pixels fit neither rule, since 13 is odd and not a multiple
// of 3; they are reported but must still arrive intact.
TEST(ImageFromBuffer, EveryRowLayoutUploadsTheRightPixels) {
  const StrideCase cases[] = {
      {"tight, stride 0", GL_RGBA, 7, 3, 0, 4, true, false, true},
      {"tight, stride given", GL_RGB, 5, 3, 15, 3, true, false, true},
      {"aligned to 2", GL_RGB, 3, 4, 10, 3, false, false, true},
      {"aligned to 4 (306 -> 308)", GL_RGB, 102, 3, 308, 3, false, false, true},
      {"aligned to 8 (303 -> 304)", GL_RGB, 101, 3, 304, 3, false, false, true},
      {"odd row length, whole pixels", GL_LUMINANCE, 100, 3, 101, 1, false, false, true},
      {"odd row length of RGB, whole pixels", GL_RGB, 4, 3, 15, 3, false, false, true},
      {"luminance-alpha padded past the alignment", GL_LUMINANCE_ALPHA, 10, 3, 30, 2, false, false, true},
      {"even, padded past the alignment (400 -> 416)", GL_BGRA, 100, 3, 416, 4, false, false, true},
      {"odd, not whole pixels", GL_RGB, 4, 2, 13, 3, false, true, true},
      {"even, not whole pixels, padded past the alignment", GL_RGB, 4, 3, 22, 3, false, true, true},
      {"rows shorter than the image", GL_RGBA, 4, 2, 8, 4, false, true, false},
  };
  for (const StrideCase &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t rowBytes = static_cast<size_t>(c.width) * c.bytesPerPixel;
    const Bytes tight = pattern(rowBytes * c.height);
    // The buffer is exactly as large as the stride says. With rows of 8 bytes for 4 RGBA pixels
    // that is 16 bytes, half the pattern, so an upload that read full rows would leave the
    // allocation.
    const Bytes given = c.bytesPerRow && c.bytesPerRow > rowBytes ? padRows(tight, rowBytes, c.height, c.bytesPerRow)
                        : c.bytesPerRow ? Bytes(tight.begin(), tight.begin() + c.bytesPerRow * c.height)
                                        : tight;
    FreeCounter freed;
    void *pixels = mallocCopy(given);
    LogCapture log;
    ZelImage image = ZelImage_makeFromBufferWithStride(pixels, c.format, c.width, c.height, c.bytesPerRow,
                                                       ZelImageColorDepth_8, freed.callback());
    if (c.logsStride) {
      // The leftover is a signed number: 13 - 12 gives 1, and the short rows give 8 - 16 = -8.
      const std::vector<std::string> expected = {
          "Not sure how to handle this stride:",
          "\t" + std::to_string(c.width) + "x" + std::to_string(c.height),
          "\tbytesPerRow   = " + std::to_string(c.bytesPerRow),
          "\tbytesPerPixel = " + std::to_string(c.bytesPerPixel),
          "\tleftoverBytes = " + std::to_string(static_cast<int>(c.bytesPerRow) - static_cast<int>(rowBytes)),
      };
      EXPECT_EQ(strideLines(log), expected);
    } else {
      EXPECT_TRUE(strideLines(log).empty());
    }
    // The image took over the buffer before it refused the layout, so the callback must already
    // have run, once and with the caller's pointer.
    if (!c.makesImage) {
      EXPECT_EQ(image, nullptr);
      EXPECT_EQ(freed.calls, 1);
      EXPECT_EQ(freed.lastPixels, pixels);
      continue;
    }
    ASSERT_NE(image, nullptr);
    {
      // The inner scope ends the image's life before the callback is counted below.
      Held held(image);
      EXPECT_EQ(image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
      EXPECT_EQ(image->pixelsWide, c.width);
      EXPECT_EQ(image->pixelsHigh, c.height);
      EXPECT_EQ(image->scaleFactor, 1.f);
      EXPECT_EQ(readTexture(image, c.format, GL_UNSIGNED_BYTE, c.bytesPerPixel), tight);

      // Read only now, because the readTexture above went through the counter too.
      const int before = downloads.load();
      const unsigned char *fetched = ZelImage_getBuffer(image, c.format);
      ASSERT_NE(fetched, nullptr);
      // Tight rows can be handed back as they came. Padded rows do not have the layout that
      // getBuffer promises, so the first fetch must download a packed copy.
      if (c.bareKey) {
        EXPECT_EQ(fetched, pixels) << "the caller's own buffer";
        EXPECT_EQ(downloads.load(), before);
      } else {
        EXPECT_NE(fetched, pixels);
        EXPECT_EQ(downloads.load(), before + 1);
        EXPECT_EQ(Bytes(fetched, fetched + tight.size()), tight);
      }
      // The image keeps the caller's buffer for its whole life, even where a padded one cannot
      // answer a fetch.
      EXPECT_EQ(freed.calls, 0);
    }
    EXPECT_EQ(freed.calls, 1);
    EXPECT_EQ(freed.lastPixels, pixels);
  }
}

// These arguments are refused before the image takes the buffer over, so the caller keeps it and
// the callback must not run. `pixel` lies on the stack, where a call of free would be an error.
TEST(ImageFromBuffer, RefusedArgumentsTouchNothing) {
  FreeCounter freed;
  uint8_t pixel[4] = {1, 2, 3, 4};
  LogCapture log;
  EXPECT_EQ(ZelImage_makeFromBuffer(nullptr, GL_BGRA, 1, 1, ZelImageColorDepth_8, freed.callback()), nullptr);
  EXPECT_EQ(ZelImage_makeFromBuffer(pixel, GL_BGRA, 0, 1, ZelImageColorDepth_8, freed.callback()), nullptr);
  EXPECT_EQ(ZelImage_makeFromBuffer(pixel, GL_BGRA, 1, 0, ZelImageColorDepth_8, freed.callback()), nullptr);
  EXPECT_EQ(freed.calls, 0);
  EXPECT_EQ(log.count(), 0u);
}

// A null callback and an empty std::function both count as missing. The two calls go through the
// two different functions, and together they may log the warning only once.
TEST(ImageFromBuffer, MissingFreeCallbackWarnsOnceOnly) {
  const std::string warning =
      "ZelImage_makeFromBuffer() and ZelImage_makeFromBufferWithStride() now take ownership of `pixels`, and "
      "therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving up and outputting an "
      "empty image.  Please update the plugin listed in the backtrace below.";
  // The array is on the stack and stays the test's own: without a callback the image has no way to
  // release it.
  uint8_t pixels[16] = {};
  LogCapture log;
  EXPECT_EQ(ZelImage_makeFromBuffer(pixels, GL_BGRA, 2, 2, ZelImageColorDepth_8, nullptr), nullptr);
  EXPECT_EQ(
      ZelImage_makeFromBufferWithStride(pixels, GL_BGRA, 2, 2, 8, ZelImageColorDepth_8, std::function<void(void *)>()),
      nullptr);
  size_t warnings = 0;
  for (const std::string &m : log.messages()) warnings += m == warning;
  EXPECT_EQ(warnings, 1u);
}

// Once the image has taken the buffer, every way of not making an image still releases it.
TEST(ImageFromBuffer, NoImageReleasesTheBufferOnce) {
  // The two sizes fail at different checks: 70000 does not fit in 16 bits, whose largest value is
  // 65535, while 20000 does and is stopped by the context's own limit. The expected messages tell
  // the two apart.
  struct Case {
    const char *name;
    GLenum format;
    unsigned width, height;
    const char *logged;
  } cases[] = {
      {"larger than the context's textures", GL_BGRA, 20000, 1, "larger than the context allows"},
      {"beyond 16-bit sizes", GL_BGRA, 70000, 1, "Error: 70000x1 pixels is too large for a texture."},
      {"unknown format", 0x1234, 2, 2, "Error: Unknown format"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeCounter freed;
    void *pixels = calloc(static_cast<size_t>(c.width) * c.height, 4);
    LogCapture log;
    EXPECT_EQ(ZelImage_makeFromBuffer(pixels, c.format, c.width, c.height, ZelImageColorDepth_8, freed.callback()),
              nullptr);
    // In contrast to the arguments refused at the outset, ownership has passed here, so a missing
    // call would be a leak and a second one a double free.
    EXPECT_EQ(freed.calls, 1);
    EXPECT_EQ(freed.lastPixels, pixels);
    EXPECT_TRUE(log.contains(c.logged));
  }
}

TEST(ImageFromBuffer, PlainFunctionCallbackFreesTheBuffer) {
  Bytes tight = pattern(4 * 4 * 4);
  void *pixels = mallocCopy(tight);
  ZelImage image = ZelImage_makeFromBuffer(pixels, GL_BGRA, 4, 4, ZelImageColorDepth_8, free);
  ASSERT_NE(image, nullptr);
  ZelImage_retain(image);
  // Tight BGRA at 8 bits is cached as it came, so the fetch gives the caller's pointer and no
  // copy.
  EXPECT_EQ(ZelImage_getBuffer(image, GL_BGRA), pixels);
  ZelImage_release(image);  // frees the buffer with free(); the address sanitizer would report a leak otherwise
}

// The order of the channels in the buffer does not reach the texture: BGRA is stored as GL_RGBA
// and BGR as an RGB format. The depth chooses between the 8-bit and the float formats.
TEST(ImageFromBuffer, InternalFormatFollowsFormatAndDepth) {
  struct Case {
    GLenum format;
    ZelImageColorDepth depth;
    GLenum internalFormat;
    unsigned bytesPerPixel;
  } cases[] = {
      {GL_BGRA, ZelImageColorDepth_8, GL_RGBA, 4},
      {GL_RGB, ZelImageColorDepth_8, GL_RGB, 3},
      {GL_LUMINANCE, ZelImageColorDepth_8, GL_LUMINANCE8, 1},
      {GL_LUMINANCE_ALPHA, ZelImageColorDepth_8, GL_LUMINANCE8_ALPHA8, 2},
      {GL_RGBA, ZelImageColorDepth_16, GL_RGBA16F_ARB, 8},
      {GL_BGR, ZelImageColorDepth_32, GL_RGB32F_ARB, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.internalFormat);
    FreeCounter freed;
    // The buffer is sized from the case's bytes per pixel, so an upload that assumed a larger
    // pixel would read past its end.
    Held held(ZelImage_makeFromBuffer(calloc(4 * 2, c.bytesPerPixel), c.format, 4, 2, c.depth, freed.callback()));
    ASSERT_NE(held.image, nullptr);
    EXPECT_EQ(held.image->glInternalFormat, c.internalFormat);
    EXPECT_EQ(ZelImage_getColorDepth(held.image), c.depth);
  }
}

// A 32-bit buffer reaches the texture as floats; it is cached under a key of its own, so a fetch of
// 8-bit BGRA downloads bytes rather than handing out the caller's floats.
TEST(ImageFromBuffer, FloatBufferIsNotMistakenForBytes) {
  const unsigned width = 3, height = 2;
  std::vector<float> rgba(width * height * 4);
  // The values 0, 0.25, 0.5, 0.75 and 1 are exact in a float, which allows the comparison for
  // equality below. A cycle of five does not line up with four channels, so swapped channels are
  // noticed.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<float>(i % 5) / 4.f;
  void *pixels = malloc(rgba.size() * sizeof(float));
  memcpy(pixels, rgba.data(), rgba.size() * sizeof(float));
  FreeCounter freed;
  Held held(ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_32, freed.callback()));
  ASSERT_NE(held.image, nullptr);
  EXPECT_EQ(held.image->glInternalFormat, static_cast<uint32_t>(GL_RGBA32F_ARB));

  const int before = downloads.load();
  const unsigned char *bytes = ZelImage_getBuffer(held.image, GL_BGRA);
  ASSERT_NE(bytes, nullptr);
  // Handing out `pixels` here would pass the raw bytes of floats off as 8-bit colors.
  EXPECT_NE(static_cast<const void *>(bytes), pixels);
  EXPECT_EQ(downloads.load(), before + 1);
  // 0.25 becomes 63.75, which GL may turn into 63 or 64; hence the tolerance of 1.
  for (size_t i = 0; i < rgba.size(); ++i) EXPECT_NEAR(bytes[i], rgba[i] * 255.f, 1.f) << i;

  // The float format's name gives the floats in the order they were uploaded in, blue first, and
  // without any loss.
  const auto *floats = reinterpret_cast<const float *>(ZelImage_getBuffer(held.image, GL_RGBA32F_ARB));
  ASSERT_NE(floats, nullptr);
  for (size_t i = 0; i < rgba.size(); ++i) EXPECT_EQ(floats[i], rgba[i]) << i;
}

// 4:2:2 buffers (Cb Y0 Cr Y1 per pair of pixels, video range) become RGB.
TEST(ImageFromBuffer, YCbCrBecomesRgb) {
  // Each row is one group of 4 bytes for 2 pixels, so the image is 2 wide and 3 high.
  const Bytes ycbcr = {
      128, 235, 128, 16,   // white, black
      90,  81,  240, 81,   // red, red
      128, 126, 128, 126,  // mid gray: (126 - 16) * 1.164 = 128
  };
  FreeCounter freed;
  void *pixels = mallocCopy(ycbcr);
  Held held(ZelImage_makeFromBuffer(pixels, GL_YCBCR_422_APPLE, 2, 3, ZelImageColorDepth_8, freed.callback()));
  ASSERT_NE(held.image, nullptr);
  EXPECT_EQ(held.image->glInternalFormat, static_cast<uint32_t>(GL_RGB));
  const Bytes rgb = readTexture(held.image, GL_RGB, GL_UNSIGNED_BYTE, 3);
  const Bytes expected = {255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 128, 128, 128, 128, 128, 128};
  ASSERT_EQ(rgb.size(), expected.size());
  // The conversion does not land exactly on the ideal colors. The red pixels give (81 - 16) *
  // 1.164 + (240 - 128) * 1.596 = 254.4 for red, and a little below 0 for green and blue before
  // clamping.
  for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(rgb[i], expected[i], 2) << i;
}

// ---- The per-format cache

TEST(ImageBuffer, EachFormatDownloadsOnceAndStaysCached) {
  const unsigned width = 5, height = 3;
  const Bytes bgra = pattern(width * height * 4);
  FreeCounter freed;
  void *pixels = mallocCopy(bgra);
  {
    Held held(ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_8, freed.callback()));
    ASSERT_NE(held.image, nullptr);

    int before = downloads.load();
    // The caller's buffer already answers for BGRA.
    EXPECT_EQ(ZelImage_getBuffer(held.image, GL_BGRA), pixels);
    EXPECT_EQ(downloads.load(), before);

    const unsigned char *rgba = ZelImage_getBuffer(held.image, GL_RGBA);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(downloads.load(), before + 1);
    for (size_t i = 0; i < width * height; ++i) {
      // RGBA and BGRA differ in bytes 0 and 2, which change places; green and alpha stay.
      EXPECT_EQ(rgba[i * 4 + 0], bgra[i * 4 + 2]);
      EXPECT_EQ(rgba[i * 4 + 1], bgra[i * 4 + 1]);
      EXPECT_EQ(rgba[i * 4 + 2], bgra[i * 4 + 0]);
      EXPECT_EQ(rgba[i * 4 + 3], bgra[i * 4 + 3]);
    }
    EXPECT_EQ(ZelImage_getBuffer(held.image, GL_RGBA), rgba);
    EXPECT_EQ(downloads.load(), before + 1);

    // 5 pixels of 3 bytes: rows that are not a multiple of 4 bytes come back tightly packed.
    const unsigned char *rgb = ZelImage_getBuffer(held.image, GL_RGB);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(downloads.load(), before + 2);
    // Blue is the third byte of RGB and the first of BGRA.
    for (size_t i = 0; i < width * height; ++i) EXPECT_EQ(rgb[i * 3 + 2], bgra[i * 4 + 0]) << i;
  }
  // The callback is for the caller's buffer alone; the two downloaded copies must not be passed to
  // it.
  EXPECT_EQ(freed.calls, 1);
}

TEST(ImageBuffer, UnknownAndNullRequests) {
  const Bytes bgra = pattern(4);
  FreeCounter freed;
  Held held(ZelImage_makeFromBuffer(mallocCopy(bgra), GL_BGRA, 1, 1, ZelImageColorDepth_8, freed.callback()));
  LogCapture log;
  // A format that is not supported is logged by name and gives null without ending the image's
  // use.
  EXPECT_EQ(ZelImage_getBuffer(held.image, GL_RED), nullptr);
  EXPECT_TRUE(log.contains("Error: Unknown format GL_RED."));
  EXPECT_EQ(ZelImage_getBuffer(nullptr, GL_BGRA), nullptr);
}

TEST(ImageBuffer, DepthImagesOnlyAsDepth16) {
  const unsigned short depth[4] = {0, 1000, 30000, 65535};
  // The samples are 16-bit, so the type has to be given; the default would read bytes.
  GLuint texture = poolTexture(GL_DEPTH_COMPONENT, 2, 2, GL_DEPTH_COMPONENT, depth, GL_UNSIGNED_SHORT);
  ASSERT_NE(texture, 0u);
  Held held(ZelImage_make(texture, GL_DEPTH_COMPONENT, 2, 2));
  // Even the image's own internal format is refused, because the caller has to name the 16-bit
  // form. Each pass has a fresh log, so the comparison also proves that there is exactly one
  // message.
  for (GLenum wrong : {GL_BGRA, GL_LUMINANCE, GL_R16, GL_DEPTH_COMPONENT}) {
    LogCapture log;
    EXPECT_EQ(ZelImage_getBuffer(held.image, wrong), nullptr);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as "
                                       "GL_DEPTH_COMPONENT16."});
  }
  const auto *fetched = reinterpret_cast<const unsigned short *>(ZelImage_getBuffer(held.image, GL_DEPTH_COMPONENT16));
  ASSERT_NE(fetched, nullptr);
  // GL may store an unsized depth format at another precision, so a sample can come back off by
  // one.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(fetched[i], depth[i], 1) << i;
  EXPECT_EQ(ZelImage_getColorDepth(held.image), ZelImageColorDepth_16);
}

// Pixels whose first bytes happen to spell the marker that detects an empty download are still
// pixels.
TEST(ImageBuffer, PixelsThatLookLikeTheMarkerAreReturned) {
  const Bytes rgba = {108, 101, 90, 0, 1, 2, 3, 4};  // as BGRA: 'Z', 'e', 'l', 0
  FreeCounter freed;
  Held held(ZelImage_makeFromBuffer(mallocCopy(rgba), GL_RGBA, 2, 1, ZelImageColorDepth_8, freed.callback()));
  LogCapture log;
  const unsigned char *bgra = ZelImage_getBuffer(held.image, GL_BGRA);
  ASSERT_NE(bgra, nullptr);
  // Four bytes are compared, so the terminating zero of the string must match the alpha of 0.
  EXPECT_EQ(memcmp(bgra, "Zel", 4), 0);
  // The second pixel is 1, 2, 3, 4 as RGBA and therefore starts with 3 as BGRA. It proves that the
  // download went beyond the marker.
  EXPECT_EQ(bgra[4], 3);
  EXPECT_EQ(log.count(), 0u);
}

// Client textures with which the read-back fails: one without storage (nothing is copied and GL
// reports no error) and an integer texture read as bytes (a GL error). Nothing is cached, and the
// queries that read pixels answer false.
TEST(ImageBuffer, FailedReadBackGivesNullAndFalse) {
  struct Case {
    const char *name;
    GLenum internalFormat;
    const char *logged;
  } cases[] = {
      {"no storage", 0,
       "Warning: glGetTexImage() says it was successful, but it didn't actually copy any data.  This might happen if "
       "the input texture has an IOSurface bound to it."},
      {"integer texture", GL_RGBA16I_EXT, "OpenGL Error: 1282"},
  };
  // The free callbacks below are plain function pointers, so their lambdas cannot capture and need
  // a static to count in.
  static std::atomic<int> returned{0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GLuint texture = 0;
    ZelGlContext_perform([&](CGLContextObj) {
      // This only reserves a name. With an internal format of 0 nothing gives the texture storage,
      // which is the first case.
      glGenTextures(1, &texture);
      if (c.internalFormat) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(c.internalFormat), 3, 3, 0, GL_RGBA_INTEGER, GL_SHORT,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
      }
    });
    // The record has to name a format even when the texture has no storage, so GL_RGBA stands in
    // there.
    ZelImage image = ZelImage_makeClientOwned(
        texture, c.internalFormat ? c.internalFormat : GL_RGBA, 3, 3,
        [](struct _ZelImage *record) {
          ++returned;
          GLuint name = record->glTextureName;
          ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
        },
        nullptr);
    ZelImage other = ZelImage_makeFromBuffer(calloc(9, 4), GL_BGRA, 3, 3, ZelImageColorDepth_8, free);
    ZelImage_retain(image);
    ZelImage_retain(other);
    {
      LogCapture log;
      EXPECT_EQ(ZelImage_getBuffer(image, GL_BGRA), nullptr);
      EXPECT_TRUE(log.contains(c.logged));
      // Clearing the log shows that the second fetch tried again: a remembered failure would give
      // null without a new message.
      log.clear();
      EXPECT_EQ(ZelImage_getBuffer(image, GL_BGRA), nullptr) << "a failed download is not cached";
      EXPECT_TRUE(log.contains(c.logged));
    }
    // Pixels that could not be read must not count as empty, black or equal. A tolerance of 255
    // would let any real pixel pass as black, so the false answer can come only from the failed
    // read.
    EXPECT_FALSE(ZelImage_isEmpty(image));
    EXPECT_FALSE(ZelImage_isBlackOrTransparent(image, 255));
    // Both orders are tried, so that the failing image is once the first and once the second to be
    // read.
    EXPECT_FALSE(ZelImage_areEqual(image, other));
    EXPECT_FALSE(ZelImage_areEqual(other, image));
    ZelImage_release(other);
    ZelImage_release(image);
  }
  // One return for each case: the failed fetches must not keep a reference to the texture or
  // release it early.
  EXPECT_EQ(returned, 2);
}

// Downloads of a few bytes (a 1×1 image, a 1- or 2-byte row) are checked like larger ones: a texture
// without storage gives null and the warning, never marker bytes or uninitialised memory, and real
// tiny images still give their pixels.
TEST(ImageBuffer, TinyDownloadsAreChecked) {
  // The results are 1 to 4 bytes long, shorter than or as long as the marker "Zel" with its zero.
  // A check that compared the marker's full length would read past such a buffer.
  struct Case {
    unsigned int width, height;
    GLenum format;
  } cases[] = {
      {1, 1, GL_BGRA}, {1, 1, GL_RGBA}, {1, 1, GL_BGR}, {1, 1, GL_LUMINANCE}, {2, 1, GL_LUMINANCE},
      {1, 1, GL_LUMINANCE_ALPHA}, {1, 2, GL_LUMINANCE_ALPHA}, {1, 1, GL_R16},
  };
  static std::atomic<int> returned{0};
  // Starts from zero so that the count below covers this run's images alone.
  returned = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format 0x" << std::hex << c.format);
    GLuint texture = 0;
    ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
    Held empty(ZelImage_makeClientOwned(
        texture, GL_RGBA, c.width, c.height,
        [](struct _ZelImage *record) {
          ++returned;
          GLuint name = record->glTextureName;
          ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
        },
        nullptr));
    LogCapture log;
    EXPECT_EQ(ZelImage_getBuffer(empty.image, c.format), nullptr);
    EXPECT_TRUE(log.contains("Warning: glGetTexImage() says it was successful, but it didn't actually copy any data."));
  }
  // Each image ended with its pass of the loop, so every texture has been returned by now.
  EXPECT_EQ(returned, static_cast<int>(std::size(cases)));

  // Pixels that spell the markers' first bytes are pixels too.
  for (uint8_t value : {uint8_t{'Z'}, uint8_t{'l'}, uint8_t{7}}) {
    // A single byte that equals part of a marker is the hardest case to tell from a download that
    // wrote nothing; 7 is an ordinary value for comparison.
    Held gray(ZelImage_makeFromBuffer(mallocCopy({value}), GL_LUMINANCE, 1, 1, ZelImageColorDepth_8, free));
    const unsigned char *bytes = ZelImage_getBuffer(gray.image, GL_LUMINANCE);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], value);
  }
  Held color(ZelImage_makeFromBuffer(mallocCopy({'Z', 'e', 'l', 0}), GL_BGRA, 1, 1, ZelImageColorDepth_8, free));
  const unsigned char *bgra = ZelImage_getBuffer(color.image, GL_BGRA);
  ASSERT_NE(bgra, nullptr);
  EXPECT_EQ(memcmp(bgra, "Zel", 4), 0);
  const unsigned char *rgb = ZelImage_getBuffer(color.image, GL_RGB);
  ASSERT_NE(rgb, nullptr);
  // RGB turns the order of the three color bytes round and drops the alpha, so Z, e, l becomes l,
  // e, Z.
  EXPECT_EQ(Bytes(rgb, rgb + 3), (Bytes{'l', 'e', 'Z'}));
}

// ---- Copies into the caller's memory

// The bytes ZelImage_copyBuffer should give: getBuffer's rows, in either order, `stride` apart with the
// padding left as it was (0xEE).
Bytes expectedCopy(const unsigned char *buffer, size_t rowBytes, size_t rows, size_t stride, bool reversed) {
  Bytes out(stride * rows, 0xEE);
  for (size_t y = 0; y < rows; ++y)
    memcpy(out.data() + y * stride, buffer + (reversed ? rows - 1 - y : y) * rowBytes, rowBytes);
  return out;
}

// The copies are made before getBuffer is called, since getBuffer fills the cache and would hide
// whether a copy reads the texture. getBuffer's rows then serve as the standard for the first
// copies and for a second round that the cache answers.
TEST(ImageCopyBuffer, GivesGetBuffersBytesInEitherRowOrderWithoutCaching) {
  // Odd sizes, so that 3-byte rows are not a multiple of 4 bytes; a half-float image; a rectangle
  // texture; an image made from a buffer, whose own format comes from its cache.
  const unsigned w = 7, h = 5;
  const Bytes rgba = pattern(w * h * 4, 3);
  Held fromTexture(ZelImage_make(poolTexture(GL_RGBA, w, h, GL_RGBA, rgba.data()), GL_RGBA, w, h));
  // The same bytes are declared as BGRA here, so this image shows red and blue exchanged; each
  // image is compared only with its own getBuffer.
  Held fromBuffer(ZelImage_makeFromBuffer(mallocCopy(rgba), GL_BGRA, w, h, ZelImageColorDepth_8, free));
  std::vector<float> floats(w * h * 4);
  for (size_t i = 0; i < floats.size(); ++i) floats[i] = float(i % 17) / 16.0f;
  Held halfFloat(ZelImage_makeFromBuffer(mallocCopy(Bytes(reinterpret_cast<const uint8_t *>(floats.data()),
                                                          reinterpret_cast<const uint8_t *>(floats.data() + floats.size()))),
                                         GL_RGBA, w, h, ZelImageColorDepth_16, free));
  GLuint rectangleName = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    glGenTextures(1, &rectangleName);
    glBindTexture(GL_TEXTURE_RECTANGLE, rectangleName);
    // The pattern is packed tightly, and the default goes back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  // The texture was made outside the pool, so the image needs a callback that deletes it.
  Held rectangle(ZelImage_makeClientOwnedGlTextureRectangle(
      rectangleName, GL_RGBA, w, h,
      [](struct _ZelImage *record) {
        GLuint name = record->glTextureName;
        ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
      },
      nullptr));
  struct Case {
    const char *name;
    ZelImage image;
    GLenum format;
    size_t bytesPerPixel;
    bool cachedAlready;  // the image holds this format from the start
  } cases[] = {
      {"texture as RGBA", fromTexture.image, GL_RGBA, 4, false},
      {"texture as BGRA", fromTexture.image, GL_BGRA, 4, false},
      {"texture as RGB (21-byte rows)", fromTexture.image, GL_RGB, 3, false},
      {"texture as luminance", fromTexture.image, GL_LUMINANCE, 1, false},
      {"buffer in its own format", fromBuffer.image, GL_BGRA, 4, true},
      {"buffer as RGBA", fromBuffer.image, GL_RGBA, 4, false},
      {"half floats", halfFloat.image, GL_RGBA16F_ARB, 8, false},
      {"rectangle texture", rectangle.image, GL_RGBA, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.image, nullptr);
    const size_t rowBytes = w * c.bytesPerPixel;
    // First read straight from the texture, every layout; then the same from getBuffer's cache.
    std::vector<Bytes> copies;
    // The count starts before any fetch of this format. The cases that share fromTexture each ask
    // for a format of their own, so an earlier case has not cached it.
    const int before = downloads.load();
    // Two row orders and two strides make four copies. For RGB the strides are 21 bytes and 21 + 6
    // = 27, and the tight one is passed as 0 to test the default.
    for (bool reversed : {false, true})
      for (size_t stride : {rowBytes, rowBytes + 2 * c.bytesPerPixel}) {
        Bytes out(stride * h, 0xEE);
        EXPECT_TRUE(ZelImage_copyBuffer(c.image, c.format, out.data(), stride == rowBytes ? 0 : stride, reversed));
        copies.push_back(out);
      }
    EXPECT_EQ(downloads.load() - before, c.cachedAlready ? 0 : 4) << "each copy reads the texture itself";
    const unsigned char *buffer = ZelImage_getBuffer(c.image, c.format);
    ASSERT_NE(buffer, nullptr);
    // The fetch is the fifth download. Had a copy stored its pixels, the count would have stayed
    // at 4.
    EXPECT_EQ(downloads.load() - before, c.cachedAlready ? 0 : 5) << "the copies left nothing in the cache";
    size_t k = 0;
    // The loops must run in the same order as those above, because `k` pairs each layout with the
    // copy made for it.
    for (bool reversed : {false, true})
      for (size_t stride : {rowBytes, rowBytes + 2 * c.bytesPerPixel}) {
        SCOPED_TRACE(std::string(reversed ? "reversed" : "in order") + ", stride " + std::to_string(stride));
        const Bytes expected = expectedCopy(buffer, rowBytes, h, stride, reversed);
        EXPECT_EQ(copies[k++], expected);
        // The tight stride is now given as a number, which has to mean the same as 0.
        Bytes again(stride * h, 0xEE);
        EXPECT_TRUE(ZelImage_copyBuffer(c.image, c.format, again.data(), stride, reversed));
        EXPECT_EQ(again, expected) << "from the cache";
      }
  }
}

// A row is 4 * 4 = 16 bytes: 12 is too short, and 18 is long enough but is not a whole number of
// 4-byte pixels.
TEST(ImageCopyBuffer, RefusesWhatItCannotCopyAndLeavesTheDestinationAlone) {
  const Bytes bgra = pattern(4 * 3 * 4);
  Held held(ZelImage_makeFromBuffer(mallocCopy(bgra), GL_BGRA, 4, 3, ZelImageColorDepth_8, free));
  struct Case {
    const char *name;
    ZelImage image;
    GLenum format;
    size_t bytesPerRow;
    const char *logged;  // or null
  } cases[] = {
      {"no image", nullptr, GL_BGRA, 0, nullptr},
      {"unknown format", held.image, GL_RED, 0, "Error: Unknown format GL_RED."},
      {"rows shorter than the image", held.image, GL_BGRA, 12, "can't hold the image's 16-byte rows"},
      {"rows of part pixels", held.image, GL_BGRA, 18, "can't hold the image's 16-byte rows"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // 64 bytes are more than the 3 * 18 = 54 that the longest stride needs, so a mistaken copy
    // would change the array and fail the comparison instead of running over its end.
    Bytes out(64, 0xEE);
    EXPECT_FALSE(ZelImage_copyBuffer(c.image, c.format, out.data(), c.bytesPerRow, true));
    EXPECT_EQ(out, Bytes(64, 0xEE));
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
  EXPECT_FALSE(ZelImage_copyBuffer(held.image, GL_BGRA, nullptr, 0, false));
}

// ---- Concurrency

TEST(ImageBuffer, ConcurrentFirstFetchesDownloadOnce) {
  // Two images are fetched by eight threads at once. `held` already has a cache from its buffer,
  // while `shared` must also set one up during the race.
  const unsigned width = 64, height = 32;
  FreeCounter freed;
  Held held(ZelImage_makeFromBuffer(mallocCopy(pattern(width * height * 4)), GL_BGRA, width, height,
                                    ZelImageColorDepth_8, freed.callback()));
  ASSERT_NE(held.image, nullptr);
  // A second image, on the same texture, whose cache nobody has made yet.
  Held shared(ZelImage_make(held.image->glTextureName, GL_RGBA, width, height));

  constexpr int kThreads = 8;
  // Each thread writes to its own column, and the results are read after the joins, so the array
  // needs no lock.
  const unsigned char *results[2][kThreads] = {};
  const int before = downloads.load();
  // Holds the threads back until all have started; otherwise the first could finish its download
  // before the next begins and there would be no race to test.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[0][t] = ZelImage_getBuffer(held.image, GL_RGBA);
      results[1][t] = ZelImage_getBuffer(shared.image, GL_LUMINANCE);
    });
  for (std::thread &thread : threads) thread.join();
  // Sixteen calls may cost two downloads, one for each image.
  EXPECT_EQ(downloads.load(), before + 2);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_NE(results[0][t], nullptr);
    ASSERT_NE(results[1][t], nullptr);
    // Equal pointers show that all threads were given the one cached buffer and not copies of
    // their own.
    EXPECT_EQ(results[0][t], results[0][0]);
    EXPECT_EQ(results[1][t], results[1][0]);
  }
}

// A fetch from inside a GL block (the caller holds the context) while another thread fetches the
// same image does not deadlock.
TEST(ImageBuffer, FetchInsideAGlBlockWhileAnotherThreadFetches) {
  FreeCounter freed;
  Held held(ZelImage_makeFromBuffer(mallocCopy(pattern(16 * 16 * 4)), GL_BGRA, 16, 16, ZelImageColorDepth_8,
                                    freed.callback()));
  // None of these is the buffer's own BGRA, so every pass is a first fetch and has to reach GL.
  for (GLenum format : {GL_RGBA, GL_RGB, GL_LUMINANCE, GL_LUMINANCE_ALPHA}) {
    const unsigned char *inside = nullptr, *outside = nullptr;
    std::thread other([&] { outside = ZelImage_getBuffer(held.image, format); });
    ZelGlContext_perform([&](CGLContextObj) { inside = ZelImage_getBuffer(held.image, format); });
    // `outside` is written by the other thread and may be read only after the join.
    other.join();
    EXPECT_NE(inside, nullptr);
    EXPECT_EQ(inside, outside);
  }
}

// ---- Comparisons

namespace {

// An 8-bit image of `format` made from `pixels`; the caller releases it.
ZelImage imageOf(GLenum format, unsigned width, unsigned height, const Bytes &pixels) {
  ZelImage image = ZelImage_makeFromBuffer(mallocCopy(pixels), format, width, height, ZelImageColorDepth_8, free);
  // Tests using this hold a plain pointer, so each needs its own ZelImage_release.
  ZelImage_retain(image);
  return image;
}

// Turns each gray value into one pixel with three equal colors: {0, 40} becomes 0, 0, 0, 255, 40,
// 40, 40, 255.
Bytes grayBgra(const Bytes &gray, uint8_t alpha = 255) {
  Bytes out;
  for (uint8_t g : gray) out.insert(out.end(), {g, g, g, alpha});
  return out;
}

}  // namespace

// A luminance image has to compare like the color image with r = g = b = luminance and an alpha of
// 255. That is why the case with an alpha of 200 differs at its first pixel.
TEST(ImageComparison, ColorAgainstLuminance) {
  const Bytes gray = {0, 40, 128, 255, 7, 99};
  ZelImage luminance = imageOf(GL_LUMINANCE, 3, 2, gray);
  struct Case {
    const char *name;
    Bytes bgra;
    unsigned char tolerance;
    bool equal;
    const char *report;  // the difference report (with `luminance` second)
  } cases[] = {
      {"same intensities", grayBgra(gray), 0, true, nullptr},
      {"one channel off by 3, tolerance 3",
       [&] {
         Bytes b = grayBgra(gray);
         // Byte 4 * 4 + 1 is the green of pixel 4, which lies at (1, 1) in a width of 3; its value
         // goes from 7 to 10.
         b[4 * 4 + 1] += 3;
         return b;
       }(),
       3, true, nullptr},
      {"one channel off by 3, tolerance 2",
       [&] {
         Bytes b = grayBgra(gray);
         // The same change as above, now one beyond the tolerance, so it must be reported with its
         // position and both colors.
         b[4 * 4 + 1] += 3;
         return b;
       }(),
       2, false, "Difference found at pixel coordinate (1,1): RGBA 7,10,7,255 vs 7,7,7,255"},
      {"alpha differs", grayBgra(gray, 200), 0, false,
       "Difference found at pixel coordinate (0,0): RGBA 0,0,0,200 vs 0,0,0,255"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelImage color = imageOf(GL_BGRA, 3, 2, c.bgra);
    LogCapture log;
    EXPECT_EQ(ZelImage_areEqualWithinTolerance(color, luminance, c.tolerance), c.equal);
    if (c.report) {
      EXPECT_TRUE(log.contains(c.report)) << (log.count() ? log.messages()[0] : "");
    }
    // The answer may not depend on the order of the images. The report is checked for the first
    // order alone, because it names the sides in the order given.
    EXPECT_EQ(ZelImage_areEqualWithinTolerance(luminance, color, c.tolerance), c.equal);
    ZelImage_release(color);
  }
  ZelImage_release(luminance);
}

TEST(ImageComparison, ByteByByteWithTolerance) {
  Bytes bgra = pattern(4 * 2 * 4);
  ZelImage a = imageOf(GL_BGRA, 4, 2, bgra);
  // In a width of 4 this is pixel 6, byte 24, where the pattern holds (24 * 37 + 11) % 251 = 146;
  // adding 5 gives 151 and does not wrap.
  bgra[(1 * 4 + 2) * 4 + 0] += 5;  // blue of pixel (2, 1)
  ZelImage b = imageOf(GL_BGRA, 4, 2, bgra);
  // Holds the very bytes of `b` in another shape, so only the sizes can tell the two apart.
  ZelImage c = imageOf(GL_BGRA, 2, 4, bgra);
  LogCapture log;
  // The tolerance is inclusive: a difference of 5 passes at 5 and fails at 4.
  EXPECT_TRUE(ZelImage_areEqualWithinTolerance(a, b, 5));
  EXPECT_FALSE(ZelImage_areEqualWithinTolerance(a, b, 4));
  const unsigned char *pa = ZelImage_getBuffer(a, GL_BGRA) + (1 * 4 + 2) * 4;
  char expected[200];
  // The buffer is BGRA but the report prints RGBA, hence the indices 2, 1, 0, 3. The changed blue
  // appears twice, once in the difference and once as the third number of the color.
  snprintf(expected, sizeof expected,
           "Difference found at pixel coordinate (2,1): abs(%d - %d) > 4 (RGBA %d,%d,%d,%d vs %d,%d,%d,%d)", pa[0],
           pa[0] + 5, pa[2], pa[1], pa[0], pa[3], pa[2], pa[1], pa[0] + 5, pa[3]);
  EXPECT_TRUE(log.contains(expected)) << (log.count() ? log.messages().back() : "");
  EXPECT_FALSE(ZelImage_areEqual(a, c)) << "different sizes";
  // Two missing images are equal, and a missing one never equals a real one.
  EXPECT_TRUE(ZelImage_areEqual(nullptr, nullptr));
  EXPECT_FALSE(ZelImage_areEqual(a, nullptr));
  EXPECT_FALSE(ZelImage_areEqual(nullptr, a));
  ZelImage_release(a);
  ZelImage_release(b);
  ZelImage_release(c);
}

TEST(ImageComparison, SameTextureIsEqualWithoutReadingPixels) {
  // The content is undefined, so equality here can rest only on the shared texture name and the
  // sizes.
  GLuint texture = poolTexture(GL_RGBA, 8, 8, GL_BGRA, nullptr);
  Held a(ZelImage_make(texture, GL_RGBA, 8, 8));
  Held b(ZelImage_make(texture, GL_RGBA, 8, 8));
  Held smaller(ZelImage_make(texture, GL_RGBA, 4, 8));
  const int before = downloads.load();
  EXPECT_TRUE(ZelImage_areEqual(a.image, b.image));
  EXPECT_FALSE(ZelImage_areEqual(a.image, smaller.image));
  EXPECT_EQ(downloads.load(), before);
  // The cache of an image is set up at its first use, so a 0 shows that the comparison did not
  // touch it.
  EXPECT_EQ(a.image->cpuQueueInitialized, 0);
  EXPECT_EQ(b.image->cpuQueueInitialized, 0);
  // One reference for each of the three images on the texture.
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 3);
}

// The images differ in their recorded sizes alone, and the 2 by 2 texture is never read. The width
// decides first, so 10 by 50 comes before 20 by 1 in spite of its larger area; equal widths are
// settled by the height. A null image sorts after a real one, and nothing is less than itself, as
// sorting requires.
TEST(ImageComparison, IsLessThan) {
  GLuint texture = poolTexture(GL_RGBA, 2, 2, GL_BGRA, nullptr);
  Held wide(ZelImage_make(texture, GL_RGBA, 20, 1));
  Held tall(ZelImage_make(texture, GL_RGBA, 10, 50));
  Held short_(ZelImage_make(texture, GL_RGBA, 10, 5));
  struct Case {
    ZelImage a, b;
    bool less;
  } cases[] = {
      {wide.image, nullptr, true},       {nullptr, wide.image, false},    {nullptr, nullptr, false},
      {tall.image, wide.image, true},    {wide.image, tall.image, false}, {short_.image, tall.image, true},
      {tall.image, short_.image, false}, {tall.image, tall.image, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(ZelImage_isLessThan(cases[i].a, cases[i].b), cases[i].less) << i;
}

TEST(ImageQueries, EmptyAndBlackOrTransparent) {
  // Empty means that all bytes are zero, so an alpha of 1 in a single pixel ends it. Black or
  // transparent looks at the colors with an inclusive tolerance: a gray of 5 passes at 5 and fails
  // at 4.
  struct Case {
    const char *name;
    Bytes bgra;  // 2 x 2
    bool empty;
    unsigned char tolerance;
    bool blackOrTransparent;
  } cases[] = {
      {"transparent", Bytes(16, 0), true, 0, true},
      {"one pixel with alpha 1", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0, true},
      {"opaque black", grayBgra({0, 0, 0, 0}), false, 0, true},
      {"dark gray 5, tolerance 5", grayBgra({5, 0, 5, 0}), false, 5, true},
      {"dark gray 5, tolerance 4", grayBgra({5, 0, 5, 0}), false, 4, false},
      {"one red pixel", {0, 0, 200, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, false, 10, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZelImage image = imageOf(GL_BGRA, 2, 2, c.bgra);
    EXPECT_EQ(ZelImage_isEmpty(image), c.empty);
    EXPECT_EQ(ZelImage_isBlackOrTransparent(image, c.tolerance), c.blackOrTransparent);
    // Any existing image counts as populated, even one whose pixels are all zero.
    EXPECT_TRUE(ZelImage_isPopulated(image));
    ZelImage_release(image);
  }
  // A missing image is empty, yet it is not black: there are no pixels to judge, whatever the
  // tolerance.
  EXPECT_TRUE(ZelImage_isEmpty(nullptr));
  EXPECT_FALSE(ZelImage_isBlackOrTransparent(nullptr, 255));
  EXPECT_FALSE(ZelImage_isPopulated(nullptr));
}

TEST(ImageQueries, Rectangle) {
  GLuint texture = poolTexture(GL_RGBA, 2, 2, GL_BGRA, nullptr);
  // The rectangle follows from the recorded size, so a 2 by 2 texture can stand behind a 1920 by
  // 1080 image.
  Held hd(ZelImage_make(texture, GL_RGBA, 1920, 1080));
  ZelRectangle r = ZelImage_getRectangle(hd.image);
  EXPECT_EQ(r.center.x, 0.f);
  EXPECT_EQ(r.center.y, 0.f);
  EXPECT_EQ(r.size.x, 2.f);
  // The width is fixed at 2 and the height keeps the proportions: 2 * 1080 / 1920 = 1.125.
  EXPECT_EQ(r.size.y, 1.125f);
  Held portrait(ZelImage_make(texture, GL_RGBA, 3, 7));
  EXPECT_FLOAT_EQ(ZelImage_getRectangle(portrait.image).size.y, static_cast<float>(14. / 3.));
}

TEST(ImageQueries, WholeTexture2DOnlyWhenTheImageIsItsTexturesLevelZero) {
  GLuint texture = poolTexture(GL_RGBA, 4, 3, GL_BGRA, nullptr);
  Held whole(ZelImage_make(texture, GL_RGBA, 4, 3));
  EXPECT_TRUE(ZelImage_isWholeTexture2D(whole.image));
  // The record may claim a size or a format that the texture does not have; the answer must come
  // from comparing it with the texture itself.
  Held otherSize(ZelImage_make(texture, GL_RGBA, 2, 3));
  EXPECT_FALSE(ZelImage_isWholeTexture2D(otherSize.image));
  Held otherFormat(ZelImage_make(texture, GL_RGB, 4, 3));
  EXPECT_FALSE(ZelImage_isWholeTexture2D(otherFormat.image));
  // Sampling starts at another level than the one of the image's size.
  auto setBaseLevel = [&](GLint level) {
    ZelGlContext_perform([&](CGLContextObj) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level);
      glBindTexture(GL_TEXTURE_2D, 0);
    });
  };
  setBaseLevel(1);
  // The same image answers true, then false, then true again, so the texture's state has to be
  // asked on each call and not remembered.
  EXPECT_FALSE(ZelImage_isWholeTexture2D(whole.image));
  setBaseLevel(0);
  EXPECT_TRUE(ZelImage_isWholeTexture2D(whole.image));
  EXPECT_FALSE(ZelImage_isWholeTexture2D(nullptr));
}

TEST(ImageQueries, ColorDepthOfInternalFormats) {
  GLuint texture = poolTexture(GL_RGBA, 1, 1, GL_BGRA, nullptr);
  Held anchor(ZelImage_make(texture, GL_RGBA, 1, 1));  // keeps the texture out of the pool between records
  struct Case {
    GLenum internalFormat;
    ZelImageColorDepth depth;
  } cases[] = {
      {GL_RGB, ZelImageColorDepth_8},
      {GL_RGBA, ZelImageColorDepth_8},
      {GL_BGRA, ZelImageColorDepth_8},
      {GL_RGBA8, ZelImageColorDepth_8},
      {GL_LUMINANCE8, ZelImageColorDepth_8},
      {GL_LUMINANCE8_ALPHA8, ZelImageColorDepth_8},
      {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, ZelImageColorDepth_8},
      {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, ZelImageColorDepth_8},
      {GL_DEPTH_COMPONENT, ZelImageColorDepth_16},
      {GL_RGB16, ZelImageColorDepth_16},
      {GL_RGBA16, ZelImageColorDepth_16},
      {GL_RGBA16F_ARB, ZelImageColorDepth_16},
      {GL_RGB16F_ARB, ZelImageColorDepth_16},
      {GL_LUMINANCE16F_ARB, ZelImageColorDepth_16},
      {GL_LUMINANCE_ALPHA16F_ARB, ZelImageColorDepth_16},
      {GL_RGBA32F_ARB, ZelImageColorDepth_32},
      {GL_RGB32F_ARB, ZelImageColorDepth_32},
      {GL_LUMINANCE32F_ARB, ZelImageColorDepth_32},
      {GL_LUMINANCE_ALPHA32F_ARB, ZelImageColorDepth_32},
  };
  LogCapture log;
  for (const Case &c : cases) {
    // The record alone carries the format under test; the texture stays what it was, and each
    // record ends with its pass.
    Held held(ZelImage_make(texture, c.internalFormat, 1, 1));
    EXPECT_EQ(ZelImage_getColorDepth(held.image), c.depth) << c.internalFormat;
  }
  // Known formats are answered without a message, including the unsized and the compressed ones.
  EXPECT_EQ(log.count(), 0u);
  // A format missing from the known ones falls back to 8 bits and is logged, with its number in
  // hexadecimal and its name.
  Held unknown(ZelImage_make(texture, GL_R8, 1, 1));
  EXPECT_EQ(ZelImage_getColorDepth(unknown.image), ZelImageColorDepth_8);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Error: Unknown glInternalFormat 8229 (GL_R8)"});
  EXPECT_EQ(ZelImage_getColorDepth(nullptr), ZelImageColorDepth_8);
}

// ---- Wrap mode

TEST(ImageWrapMode, SetAndGetOnTheSharedTexture) {
  GLuint texture = poolTexture(GL_RGBA, 4, 4, GL_BGRA, nullptr);
  Held image(ZelImage_make(texture, GL_RGBA, 4, 4));
  // A second record on the same texture with another size, to show where the wrap mode is kept.
  Held view(ZelImage_make(texture, GL_RGBA, 2, 2));
  EXPECT_EQ(ZelImage_getWrapMode(image.image), ZelImageWrapMode_ClampEdge) << "the pool's textures clamp";
  // The last case passes a number that is no wrap mode; it must act like None and read back as
  // None.
  struct Case {
    ZelImageWrapMode set;
    GLint glWrap;
    ZelImageWrapMode got;
  } cases[] = {
      {ZelImageWrapMode_Repeat, GL_REPEAT, ZelImageWrapMode_Repeat},
      {ZelImageWrapMode_None, GL_CLAMP_TO_BORDER, ZelImageWrapMode_None},
      {ZelImageWrapMode_MirroredRepeat, GL_MIRRORED_REPEAT, ZelImageWrapMode_MirroredRepeat},
      {ZelImageWrapMode_ClampEdge, GL_CLAMP_TO_EDGE, ZelImageWrapMode_ClampEdge},
      {static_cast<ZelImageWrapMode>(9), GL_CLAMP_TO_BORDER, ZelImageWrapMode_None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.set);
    ZelImage_setWrapMode(image.image, c.set);
    EXPECT_EQ(ZelImage_getWrapMode(image.image), c.got);
    // The wrap mode belongs to the texture, so setting it through one image changes it for every
    // image on that texture.
    EXPECT_EQ(ZelImage_getWrapMode(view.image), c.got);
    GLint s = 0, t = 0;
    // GL is asked directly as well: a wrong mapping used both ways by the setter and the getter
    // would still agree with itself. Both axes must have been set.
    ZelGlContext_perform([&](CGLContextObj) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
      glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(s, c.glWrap);
    EXPECT_EQ(t, c.glWrap);
  }
  EXPECT_EQ(ZelImage_getWrapMode(nullptr), ZelImageWrapMode_None);
  // Has nothing to check but that the call returns.
  ZelImage_setWrapMode(nullptr, ZelImageWrapMode_Repeat);
}

// ---- Texture ownership

namespace {

// Copies of the record's fields, taken inside the callback, because the test must not read the
// record once the image has been released.
struct Returned {
  GLuint name;
  uint32_t internalFormat;
  uint64_t target, width, height;
  void *context;
};
// The callback is a plain function without captures, so it leaves its results here; a test clears
// the list before using it.
std::vector<Returned> returnedTextures;

// Plays the client's part: notes what came back and deletes the texture, which the image library
// does not do for client textures. A second call for the same texture would show as a second
// entry.
void recordAndDelete(struct _ZelImage *record) {
  returnedTextures.push_back({record->glTextureName, record->glInternalFormat, record->glTextureTarget,
                              record->pixelsWide, record->pixelsHigh, record->freeCallbackContext});
  GLuint name = record->glTextureName;
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
}

}  // namespace

TEST(ImageOwnership, ClientTextureReturnsOnceAfterTheLastImage) {
  struct Case {
    const char *name;
    bool rectangle;
  } cases[] = {{"2D", false}, {"rectangle", true}};
  // The two-dimensional and the rectangle function share a signature, so one body can test both
  // through a pointer.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    returnedTextures.clear();
    GLuint texture = 0;
    ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &texture); });
    int context = 0;
    auto make = c.rectangle ? ZelImage_makeClientOwnedGlTextureRectangle : ZelImage_makeClientOwned;
    ZelImage first = make(texture, GL_RGBA, 6, 4, recordAndDelete, &context);
    // Two separate images on one texture, so the reference count of the texture and not that of an
    // image decides when it is returned.
    ZelImage second = make(texture, GL_RGBA, 6, 4, recordAndDelete, &context);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->glTextureTarget, static_cast<uint64_t>(c.rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D));
    EXPECT_EQ(first->freeCallbackContext, &context);
    ZelImage_retain(first);
    ZelImage_retain(second);
    EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 2);
    ZelImage_release(first);
    // The second image still uses the texture, so the client may not have it back yet.
    EXPECT_TRUE(returnedTextures.empty());
    ZelImage_release(second);
    // The last release returns it once, although the callback was registered twice.
    ASSERT_EQ(returnedTextures.size(), 1u);
    EXPECT_EQ(returnedTextures[0].name, texture);
    EXPECT_EQ(returnedTextures[0].internalFormat, static_cast<uint32_t>(GL_RGBA));
    EXPECT_EQ(returnedTextures[0].target, static_cast<uint64_t>(c.rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D));
    EXPECT_EQ(returnedTextures[0].width, 6u);
    EXPECT_EQ(returnedTextures[0].height, 4u);
    EXPECT_EQ(returnedTextures[0].context, &context);
  }
}

TEST(ImageOwnership, RefusedClientTextures) {
  // A missing callback is an error worth a message, while a zero name or size is refused silently;
  // the log is cleared between the two groups.
  LogCapture log;
  EXPECT_EQ(ZelImage_makeClientOwned(5, GL_RGBA, 1, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZelImage_makeClientOwnedGlTextureRectangle(5, GL_RGBA, 1, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Error: freeCallback may not be NULL.", "Error: freeCallback may not be NULL."}));
  log.clear();
  EXPECT_EQ(ZelImage_makeClientOwned(0, GL_RGBA, 1, 1, recordAndDelete, nullptr), nullptr);
  EXPECT_EQ(ZelImage_makeClientOwned(5, GL_RGBA, 0, 1, recordAndDelete, nullptr), nullptr);
  EXPECT_EQ(ZelImage_makeClientOwned(5, GL_RGBA, 1, 0, recordAndDelete, nullptr), nullptr);
  EXPECT_EQ(ZelImage_make(0, GL_RGBA, 1, 1), nullptr);
  EXPECT_EQ(ZelImage_make(5, GL_RGBA, 0, 1), nullptr);
  // The refusals must not leave a reference on the texture name behind, or a later image on it
  // would never return it.
  EXPECT_EQ(ZelGlTexture_getReferenceCount(5), 0);
  EXPECT_EQ(log.count(), 0u);
}

TEST(ImageOwnership, PoolTextureGoesBackAtTheLastImage) {
  GLuint texture = poolTexture(GL_RGBA, 3, 3, GL_BGRA, nullptr);
  ZelImage a = ZelImage_make(texture, GL_RGBA, 3, 3);
  ZelImage b = ZelImage_make(texture, GL_RGBA, 3, 3);
  ZelImage_retain(a);
  ZelImage_retain(b);
  // The images count their own holders, and the texture counts the images on it, which gives 2
  // below.
  EXPECT_EQ(referenceCount(a), 1);
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 2);
  ZelImage_release(a);
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 1);
  ZelImage_release(b);
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 0);
  // Recycled: the next request of that key gets it again.
  GLuint again = poolTexture(GL_RGBA, 3, 3, GL_BGRA, nullptr);
  // Getting the same name back shows that the last release returned the texture to the pool and
  // did not delete it.
  EXPECT_EQ(again, texture);
  // No image owns the texture now, so the test hands it back itself, under the key it was
  // requested with.
  ZelGlContext_perform(
      [&](CGLContextObj) { ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 3, again); });
}

// Freeing an image that cached pixels leaves the texture's pixels to the other images on it.
TEST(ImageOwnership, FreeingOneImageKeepsTheSharedTexturesPixels) {
  const Bytes bgra = pattern(6 * 5 * 4, 3);
  FreeCounter freed;
  ZelImage first = ZelImage_makeFromBuffer(mallocCopy(bgra), GL_BGRA, 6, 5, ZelImageColorDepth_8, freed.callback());
  ZelImage_retain(first);
  // Leaves `first` with two cached buffers, the caller's and a downloaded one, to be freed along
  // with it.
  ASSERT_NE(ZelImage_getBuffer(first, GL_RGBA), nullptr);
  // Must be made while `first` is still alive, because without a reference the texture would go
  // back to the pool.
  Held second(ZelImage_make(first->glTextureName, first->glInternalFormat, 6, 5));
  ZelImage_release(first);
  EXPECT_EQ(freed.calls, 1);
  // The new image has no cache of its own and the caller's buffer is gone, so these pixels have to
  // come from the texture.
  const unsigned char *pixels = ZelImage_getBuffer(second.image, GL_BGRA);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(Bytes(pixels, pixels + bgra.size()), bgra);
}
