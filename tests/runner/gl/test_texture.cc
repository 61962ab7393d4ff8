// Pixel-format facts of the texture helpers.
#include <gtest/gtest.h>

#include "ZelGl.h"
#include "ZelGlTestSanitizers.h"
#include "ZelTestSupport.h"

namespace {

struct FormatRow {
  GLuint format;
  unsigned channels;
  bool alpha;
  GLuint type;  // 0: not a transfer format
};

// Only the depth and YCbCr rows expect a type other than unsigned byte, so they show that the type
// depends on the format and isn't a constant.
const FormatRow kTransferFormats[] = {
    {GL_RGB, 3, false, GL_UNSIGNED_BYTE},
    {GL_BGR, 3, false, GL_UNSIGNED_BYTE},
    {GL_RGBA, 4, true, GL_UNSIGNED_BYTE},
    {GL_BGRA, 4, true, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE, 1, false, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, 2, true, GL_UNSIGNED_BYTE},
    {GL_RED, 1, false, GL_UNSIGNED_BYTE},
    {GL_DEPTH_COMPONENT, 1, false, GL_UNSIGNED_SHORT},
    {GL_YCBCR_422_APPLE, 2, false, GL_UNSIGNED_SHORT_8_8_APPLE},
};

struct InternalRow {
  GLuint internalFormat;
  unsigned channels;
  bool alpha;
  // Expected storage size, which isn't simply channels times channel size: the three-channel
  // formats are counted as if padded to four, so GL_RGB32F_ARB expects 4 * 4 = 16, not 12. Both
  // compressed rows expect 1, although DXT1 packs two pixels into a byte.
  unsigned bytesPerPixel;
};

const InternalRow kInternalFormats[] = {
    {GL_RGB, 3, false, 4},
    {GL_RGBA, 4, true, 4},
    {GL_RGBA8, 4, true, 4},
    {GL_LUMINANCE8, 1, false, 1},
    {GL_LUMINANCE8_ALPHA8, 2, true, 2},
    {GL_DEPTH_COMPONENT, 1, false, 2},
    {GL_R16, 1, false, 2},
    {GL_LUMINANCE16F_ARB, 1, false, 2},
    {GL_LUMINANCE_ALPHA16F_ARB, 2, true, 4},
    {GL_RGB16F_ARB, 3, false, 8},
    {GL_RGBA16F_ARB, 4, true, 8},
    {GL_RGBA16I_EXT, 4, true, 8},
    {GL_RGB16, 3, false, 8},
    {GL_RGBA16, 4, true, 8},
    {GL_LUMINANCE32F_ARB, 1, false, 4},
    {GL_LUMINANCE_ALPHA32F_ARB, 2, true, 8},
    {GL_RGB32F_ARB, 3, false, 16},
    {GL_RGBA32F_ARB, 4, true, 16},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, false, 1},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, true, 1},
};

}  // namespace

TEST(GlTextureHelpers, TransferFormats) {
  LogCapture log;
  for (const FormatRow &row : kTransferFormats) {
    // Adds the format number to a failure message, since all rows share the same expectations.
    SCOPED_TRACE(row.format);
    EXPECT_EQ(ZelGlTexture_getChannelCount(row.format), row.channels);
    EXPECT_EQ(ZelGlTexture_formatHasAlphaChannel(row.format), row.alpha);
    EXPECT_EQ(ZelGlTexture_getType(row.format), row.type);
  }
  // Checked after the loop, so one logged message from any row fails the test.
  EXPECT_EQ(log.count(), 0u);
}

TEST(GlTextureHelpers, InternalFormats) {
  LogCapture log;
  for (const InternalRow &row : kInternalFormats) {
    SCOPED_TRACE(row.internalFormat);
    EXPECT_EQ(ZelGlTexture_getChannelCount(row.internalFormat), row.channels);
    EXPECT_EQ(ZelGlTexture_formatHasAlphaChannel(row.internalFormat), row.alpha);
    // GL_BGRA must not influence the answer for a known internal format: GL_LUMINANCE8 expects 1,
    // where four BGRA channels would give 4.
    EXPECT_EQ(ZelGlTexture_getBytesPerPixel(row.internalFormat, GL_BGRA), row.bytesPerPixel);
  }
  EXPECT_EQ(log.count(), 0u);
}

TEST(GlTextureHelpers, UnknownFormatsAreLoggedAndAnsweredSafely) {
  LogCapture log;
  EXPECT_EQ(ZelGlTexture_getChannelCount(0x1234), 0u);
  EXPECT_TRUE(log.contains("Error: Unknown format (unknown 0x1234)"));
  // The fallback type is an ordinary usable one, whereas the channel count above falls back to 0.
  EXPECT_EQ(ZelGlTexture_getType(0x1234), static_cast<GLuint>(GL_UNSIGNED_BYTE));
  EXPECT_FALSE(ZelGlTexture_formatHasAlphaChannel(0x1234));
  // An unknown internal format takes its size from the transfer format: one byte per channel.
  EXPECT_EQ(ZelGlTexture_getBytesPerPixel(0x1234, GL_LUMINANCE_ALPHA), 2u);
}

TEST(GlTextureHelpers, MaximumTextureBytesCoverAFullHdFrame) {
  unsigned long bytes = 0;
  // The lambda writes to a local by reference, and the value is read right after, so the call has
  // to run it before returning.
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) { bytes = ZelGlTexture_getMaximumTextureBytes(cgl_ctx); });
  // Mesa's software rasteriser keeps textures in main memory.
  EXPECT_GT(bytes, 1920ul * 1080 * 16);
  // Without a context there is nothing to query, and the answer is 0.
  EXPECT_EQ(ZelGlTexture_getMaximumTextureBytes(nullptr), 0ul);
}
