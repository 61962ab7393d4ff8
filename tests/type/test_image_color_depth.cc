// Image color depths: JSON and text forms, summaries, allowed values, and the internal format of a
// pixel format at each depth.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ZelImageColorDepth.h"
#include "ZelList_ZelImageColorDepth.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

}  // namespace

// The last two rows step just outside the enum, to 3 and -1. Such a value gets the empty JSON
// string and a summary of 0 bits instead of falling back to 8 bits, as reading does.
TEST(ImageColorDepth, Forms) {
  struct Row {
    ZelImageColorDepth value;
    const char *json;
    const char *summary;
  } rows[] = {
      {ZelImageColorDepth_8, "\"8bpc\"", "8 bits per channel"},
      {ZelImageColorDepth_16, "\"16bpc\"", "16 bits per channel"},
      {ZelImageColorDepth_32, "\"32bpc\"", "32 bits per channel"},
      {static_cast<ZelImageColorDepth>(3), "\"\"", "0 bits per channel"},
      {static_cast<ZelImageColorDepth>(-1), "\"\"", "0 bits per channel"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(take(ZelImageColorDepth_getString(row.value)), row.json);
    EXPECT_EQ(take(ZelImageColorDepth_getSummary(row.value)), row.summary);
  }
}

// Reading has no error result: text that is not one of the three exact names gives the 8-bit
// depth. That covers different case, a bare number, JSON null, malformed text and a null pointer.
TEST(ImageColorDepth, Reading) {
  struct Row {
    const char *text;
    ZelImageColorDepth value;
  } rows[] = {
      {"\"8bpc\"", ZelImageColorDepth_8},  {"\"16bpc\"", ZelImageColorDepth_16}, {"\"32bpc\"", ZelImageColorDepth_32},
      {"\"16BPC\"", ZelImageColorDepth_8}, {"16", ZelImageColorDepth_8},         {"null", ZelImageColorDepth_8},
      {"not json", ZelImageColorDepth_8},  {nullptr, ZelImageColorDepth_8},
  };
  for (const Row &row : rows) EXPECT_EQ(ZelImageColorDepth_makeFromString(row.text), row.value) << row.text;
}

TEST(ImageColorDepth, AllowedValuesInOrder) {
  ZelList_ZelImageColorDepth list = ZelImageColorDepth_getAllowedValues();
  ZelList_ZelImageColorDepth_retain(list);
  ASSERT_EQ(ZelListGetCount_ZelImageColorDepth(list), 3u);
  // List positions count from 1 while the depths count from 0, so position 1 must hold value 0 (8
  // bits) and position 3 value 2 (32 bits).
  for (unsigned long i = 1; i <= 3; ++i)
    EXPECT_EQ(ZelListGetValue_ZelImageColorDepth(list, i), static_cast<ZelImageColorDepth>(i - 1));
  EXPECT_EQ(take(ZelList_ZelImageColorDepth_getString(list)), "[\"8bpc\",\"16bpc\",\"32bpc\"]");
  ZelList_ZelImageColorDepth_release(list);
}

TEST(ImageColorDepth, InternalFormatOfEveryBaseFormat) {
  struct Row {
    GLuint base;
    GLuint at8, at16, at32;
  } rows[] = {
      {GL_RGB, GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB},
      {GL_BGR, GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB},
      {GL_YCBCR_422_APPLE, GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB},
      {GL_RGBA, GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB},
      {GL_BGRA, GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB},
      {GL_LUMINANCE, GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB},
      {GL_LUMINANCE_ALPHA, GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB, GL_LUMINANCE_ALPHA32F_ARB},
  };
  LogCapture log;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.base);
    EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(row.base, ZelImageColorDepth_8), row.at8);
    EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(row.base, ZelImageColorDepth_16), row.at16);
    EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(row.base, ZelImageColorDepth_32), row.at32);
    // 7 is no listed depth. It must give the same format as 8 bits, and quietly, since the count
    // below covers this call too.
    EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(row.base, static_cast<ZelImageColorDepth>(7)), row.at8);
  }
  EXPECT_EQ(log.count(), 0u);

  struct Unknown {
    GLuint base;
    const char *message;
  } unknown[] = {
      {GL_RED, "Error: Unknown baseFormat 1903 (GL_RED)"},
      {GL_RGBA8, "Error: Unknown baseFormat 8058 (GL_RGBA8)"},
      {0xabcd, "Error: Unknown baseFormat abcd ((unknown 0xabcd))"},
  };
  for (const Unknown &u : unknown) {
    // Clearing here lets the comparison below demand exactly one message for each base.
    log.clear();
    // An unknown base ignores the depth: even at 32 bits the fallback is plain GL_RGB, not
    // GL_RGB32F_ARB. The message gives the base in hex without a prefix, then its name, so GL_RED
    // reads as 1903.
    EXPECT_EQ(ZelImageColorDepth_getGlInternalFormat(u.base, ZelImageColorDepth_32), static_cast<GLuint>(GL_RGB));
    EXPECT_EQ(log.messages(), std::vector<std::string>{u.message});
  }
}
