// PNG files in and out of zel-runner: every colour type and depth read into 8-bit RGBA (checked against
// the samples written), damaged, truncated and oversized files refused, writing round-trips, and the
// conversions between straight and premultiplied alpha over every value.
#include <gtest/gtest.h>
#include <math.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZelPng.h"

namespace {

namespace fs = std::filesystem;
using zelhost::PngReadStatus;
using zelhost::RgbaImage;

// A new temporary folder for one test, removed with its contents when the object goes out of
// scope, also when an ASSERT leaves the test early.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zel-png-test-XXXXXX").string();
    // mkdtemp replaces the X characters in the string it is given, so it needs a writable buffer
    // and not a constant.
    path_ = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  std::string file(const std::string &name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement.
// Existing content is dropped, which lets a test write to one path again and again.
void writeBytes(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A PNG as libpng writes it from raw samples (one 16-bit slot per sample, whatever the depth).
struct Source {
  // One of libpng's PNG_COLOR_TYPE values; it decides how many samples each pixel takes, through
  // channelsOf.
  int colorType;
  int bitDepth;
  int width;
  int height;
  bool interlaced;
  std::vector<uint16_t> samples;        // width × height × channels, rows top first
  std::vector<png_color> palette;       // palette images
  std::vector<png_byte> paletteAlpha;   // their tRNS
  // When set, pixels whose samples equal key are to be read as fully transparent. Palette images
  // use paletteAlpha instead.
  bool keyed = false;                   // grey or RGB with a tRNS key colour
  png_color_16 key{};
};

// The number of samples per pixel in Source::samples, not in the RGBA result: a palette pixel is
// one index there.
int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette index
  }
}

// Writes the fixture with libpng directly, so that the reader is not checked against zel-runner's
// own writer. It returns void because ASSERT and FAIL leave the function with a plain return.
void writeSource(const std::string &path, const Source &s) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero. It
  // has to be set before the calls below that can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    FAIL() << "libpng could not write the fixture";
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and transparency must be set before png_write_info, which writes their chunks
  // ahead of the image data.
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.paletteAlpha.empty()) png_set_tRNS(png, info, s.paletteAlpha.data(), int(s.paletteAlpha.size()), nullptr);
  if (s.keyed) {
    png_color_16 key = s.key;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  // The rows hold one byte per sample even at depths 1, 2 and 4; packing makes libpng squeeze them
  // into bits while writing.
  if (s.bitDepth < 8) png_set_packing(png);
  if (s.bitDepth == 16) png_set_swap(png);  // rows below hold 16-bit samples in this machine's order
  int channels = channelsOf(s.colorType);
  // Bytes of an unpacked row: 7 RGB pixels at 16 bits take 7 * 3 * 2 = 42, and 7 grey pixels at 1
  // bit still take 7.
  size_t rowBytes = size_t(s.width) * channels * (s.bitDepth == 16 ? 2 : 1);
  std::vector<std::vector<png_byte>> rows(size_t(s.height), std::vector<png_byte>(rowBytes));
  for (int y = 0; y < s.height; ++y)
    for (int i = 0; i < s.width * channels; ++i) {
      uint16_t v = s.samples[size_t(y) * s.width * channels + i];
      if (s.bitDepth == 16)
        memcpy(&rows[y][size_t(i) * 2], &v, 2);
      else
        rows[y][size_t(i)] = png_byte(v);
    }
  // png_write_image wants an array of row pointers and goes through the passes of an interlaced
  // image itself. The pointers refer into rows, which must not be resized after this.
  std::vector<png_bytep> pointers;
  for (auto &row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

// A sample of `depth` bits as 8 bits, as a reader that keeps the value's share of the range gives it.
int to8(int value, int depth) { return int(lround(value * 255.0 / ((1 << depth) - 1))); }

// One colour type and depth to read. The samples, palette and key are made up from these fields in
// the test body.
struct FormatCase {
  const char *name;
  int colorType;
  int bitDepth;
  bool interlaced;
  bool transparency;  // tRNS: palette alpha, or a key colour for grey and RGB
};

// GoogleTest finds this overload by argument type and prints the name in failures instead of the
// raw bytes of the struct.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class PngFormats : public ::testing::TestWithParam<FormatCase> {};

// Builds samples for the format, writes them with writeSource, reads them back with readPng and
// works out each expected pixel from the samples, never from the file.
TEST_P(PngFormats, ReadIntoStraightRgbaAsWritten) {
  const FormatCase &c = GetParam();
  // With 7 pixels a row, depths 1, 2 and 4 end in a partly filled byte (7, 14 and 28 bits). At 7
  // by 5 each of the seven interlace passes also has at least one pixel.
  Source s{c.colorType, c.bitDepth, 7, 5, c.interlaced, {}, {}, {}};
  int channels = channelsOf(c.colorType);
  int maxValue = (1 << c.bitDepth) - 1;
  // The sum reaches at most 796. At 16 bits that would come out as only 0 to 3 once reduced to 8
  // bits, so the factor 613 spreads the samples over the whole range. The remainder keeps each
  // sample within its depth.
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int k = 0; k < channels; ++k)
        s.samples.push_back(uint16_t((x * 37 + y * 101 + k * 53 + 11) * (c.bitDepth == 16 ? 613 : 1) % (maxValue + 1)));
  if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each possible index, so no sample points outside the palette: 4 entries at
    // depth 2, 256 at depth 8.
    for (int i = 0; i <= maxValue; ++i)
      s.palette.push_back({png_byte(i * 50 + 3), png_byte(255 - i * 30), png_byte(i * 17 % 256)});
    // The alpha list is one shorter than the palette. At depth 2 it is 0, 41, 82 for indices 0 to
    // 2, and index 3 has no alpha of its own.
    if (c.transparency)
      for (int i = 0; i < std::max(1, maxValue); ++i) s.paletteAlpha.push_back(png_byte(i * 41 % 256));  // the last entry opaque
  } else if (c.transparency) {
    s.keyed = true;
    // The key is the colour of pixel (2, 1), so that some pixels match it.
    const uint16_t *p = &s.samples[size_t(1 * s.width + 2) * channels];
    if (c.colorType == PNG_COLOR_TYPE_GRAY)
      s.key.gray = p[0];
    else
      s.key = {0, p[0], p[1], p[2], 0};
  }
  Folder folder;
  std::string path = folder.file("in.png");
  writeSource(path, s);

  RgbaImage image;
  zelhost::PngReadResult result = zelhost::readPng(path, image);
  ASSERT_EQ(result.status, PngReadStatus::ok) << result.message;
  ASSERT_EQ(image.width, 7u);
  ASSERT_EQ(image.height, 5u);
  ASSERT_EQ(image.pixels.size(), 7u * 5 * 4);
  int translucentSeen = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint16_t *p = &s.samples[size_t(y * s.width + x) * channels];
      int r, g, b, a = 255;
      if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        r = s.palette[p[0]].red, g = s.palette[p[0]].green, b = s.palette[p[0]].blue;
        // An index beyond the alpha list keeps the 255 set above, as PNG treats missing tRNS
        // entries as opaque.
        if (p[0] < s.paletteAlpha.size()) a = s.paletteAlpha[p[0]];
      } else {
        bool grey = channels <= 2;
        r = to8(p[0], c.bitDepth);
        g = to8(p[grey ? 0 : 1], c.bitDepth);
        b = to8(p[grey ? 0 : 2], c.bitDepth);
        if (channels == 2 || channels == 4) a = to8(p[channels - 1], c.bitDepth);
        // The key is compared at the file's full depth: at 16 bits, a sample that merely rounds to
        // the same 8-bit value does not match. A matching pixel loses only its alpha; its colour
        // is still expected as written.
        if (s.keyed) {
          bool match = grey ? p[0] == s.key.gray : p[0] == s.key.red && p[1] == s.key.green && p[2] == s.key.blue;
          if (match) a = 0;
        }
      }
      // Counted so that a transparency case cannot pass without a single pixel that tests it.
      translucentSeen += a < 255;
      const uint8_t *got = &image.pixels[size_t(y * s.width + x) * 4];
      ASSERT_EQ(got[0], r) << "x " << x << " y " << y;
      ASSERT_EQ(got[1], g) << "x " << x << " y " << y;
      ASSERT_EQ(got[2], b) << "x " << x << " y " << y;
      ASSERT_EQ(got[3], a) << "x " << x << " y " << y;
    }
  if (c.transparency) {
    EXPECT_GT(translucentSeen, 0);
  }
}

// The last argument turns each case's name into the end of the test's name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ColourTypesAndDepths, PngFormats,
    ::testing::Values(FormatCase{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
                      FormatCase{"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
                      FormatCase{"grey4", PNG_COLOR_TYPE_GRAY, 4, true, false},
                      FormatCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
                      FormatCase{"grey8key", PNG_COLOR_TYPE_GRAY, 8, false, true},
                      FormatCase{"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
                      FormatCase{"grey16key", PNG_COLOR_TYPE_GRAY, 16, true, true},
                      FormatCase{"greyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                      FormatCase{"greyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
                      FormatCase{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
                      FormatCase{"rgb8key", PNG_COLOR_TYPE_RGB, 8, false, true},
                      FormatCase{"rgb16", PNG_COLOR_TYPE_RGB, 16, true, false},
                      FormatCase{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                      FormatCase{"rgba8interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
                      FormatCase{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
                      FormatCase{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
                      FormatCase{"palette2trns", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                      FormatCase{"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, false},
                      FormatCase{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
                      FormatCase{"palette8trns", PNG_COLOR_TYPE_PALETTE, 8, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The bytes of a small valid RGBA PNG.
std::string validPng(const Folder &folder) {
  // 16 * 9 pixels of 4 bytes make 576. The i / 13 term shifts the pattern, which i * 7 alone would
  // repeat every 256 bytes.
  RgbaImage image{16, 9, 1, std::vector<uint8_t>(16 * 9 * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7 + i / 13);
  std::string path = folder.file("valid.png");
  FILE *file = fopen(path.c_str(), "wb");
  std::string error;
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(zelhost::writePng(file, image, error)) << error;
  // writePng leaves the stream open for its caller. Closing it flushes what stdio still holds, so
  // it must come before the file is read back.
  fclose(file);
  return readBytes(path);
}

// The CRC-32 of PNG chunks (ISO 3309), bit by bit.
uint32_t crc32Of(const std::string &bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // Subtracting the low bit from zero gives a mask of all ones when the bit is 1 and zero
    // otherwise, so the polynomial is applied only for a 1 bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A chunk with its length and CRC.
std::string chunk(const std::string &type, const std::string &data) {
  // PNG stores its integers with the highest byte first: 13 becomes 00 00 00 0D.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The checksum covers the type and the data, the length only the data. A chunk therefore takes
  // 12 bytes more than its data.
  std::string body = type + data;
  return be32(uint32_t(data.size())) + body + be32(crc32Of(body));
}

// A signature and an IHDR chunk with a correct checksum, 33 bytes in all, for 8-bit RGBA of the
// given size. With a sound checksum, the size itself has to be what gets refused.
std::string headerOnly(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The explicit length 5 is needed because the string holds zero bytes, at which it would
  // otherwise end.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5));
}

// make gets the bytes of a valid file and returns the bad one; cases that build their own content
// ignore the argument.
struct BadCase {
  const char *name;
  std::function<std::string(const std::string &valid)> make;
  const char *message;  // a fragment of the reason given
};

// Files that can be opened but hold no complete image must give notAnImage with a fitting reason,
// and leave the caller's image empty.
TEST(PngRead, RefusesWhatIsNotAWholeUsableImage) {
  Folder folder;
  std::string valid = validPng(folder);
  ASSERT_GT(valid.size(), 60u);
  // This is the offset of the chunk's type, with its data 4 bytes on. Cutting at idat + 20 thus
  // keeps 16 data bytes, and idat + 10 changes the seventh.
  size_t idat = valid.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The fixed offsets follow the PNG layout: 8 bytes of signature, then 25 of IHDR whose checksum
  // starts at byte 29, so 33 is the first byte after the header. The last 12 bytes are the empty
  // end chunk. 65536 is one over the limit on a side; 40000 by 40000 is within it but would need
  // 6.4 billion bytes as RGBA, so it tests the limit on the pixel count.
  const std::vector<BadCase> cases = {
      {"empty", [](const std::string &) { return std::string(); }, "empty"},
      {"text", [](const std::string &) { return std::string("P6\n2 2\n255\nnot a png at all"); }, "not a PNG file"},
      {"short signature", [](const std::string &v) { return v.substr(0, 5); }, "not a PNG file"},
      {"signature only", [](const std::string &v) { return v.substr(0, 8); }, "truncated"},
      {"cut in the header", [](const std::string &v) { return v.substr(0, 20); }, "truncated"},
      {"cut after the header", [](const std::string &v) { return v.substr(0, 33); }, "truncated"},
      {"cut in the image data", [&](const std::string &v) { return v.substr(0, idat + 20); }, "truncated"},
      {"no end chunk", [](const std::string &v) { return v.substr(0, v.size() - 12); }, "truncated"},
      {"header checksum", [](const std::string &v) { std::string b = v; b[29] ^= 0x55; return b; }, "damaged"},
      {"image data damaged", [&](const std::string &v) { std::string b = v; b[idat + 10] ^= 0x5a; return b; }, "damaged"},
      {"wider than 65535", [](const std::string &) { return headerOnly(65536, 4); }, "too large"},
      {"more pixels than memory allows", [](const std::string &) { return headerOnly(40000, 40000); }, "too large"},
      {"zero height", [](const std::string &) { return headerOnly(4, 0); }, "damaged"},
  };
  for (const BadCase &c : cases) {
    std::string path = folder.file("bad.png");
    writeBytes(path, c.make(valid));
    RgbaImage image;
    zelhost::PngReadResult result = zelhost::readPng(path, image);
    EXPECT_EQ(result.status, PngReadStatus::notAnImage) << c.name;
    EXPECT_NE(result.message.find(c.message), std::string::npos) << c.name << ": " << result.message;
    // Damage in the image data shows only after the header has given a size, so this also checks
    // that no size or half-read pixels are left behind.
    EXPECT_TRUE(image.pixels.empty()) << c.name;
    EXPECT_EQ(image.width, 0u) << c.name;
  }
}

// The other kind of failure: the path gives no bytes to judge. A folder needs its own message,
// since on Linux fopen can open one for reading and only the read fails.
TEST(PngRead, MissingFilesAndFoldersAreUnreadable) {
  Folder folder;
  RgbaImage image;
  zelhost::PngReadResult missing = zelhost::readPng(folder.file("nothing.png"), image);
  EXPECT_EQ(missing.status, PngReadStatus::unreadable);
  EXPECT_EQ(missing.message, "No such file or directory");
  fs::create_directory(folder.file("dir.png"));
  zelhost::PngReadResult directory = zelhost::readPng(folder.file("dir.png"), image);
  EXPECT_EQ(directory.status, PngReadStatus::unreadable);
  EXPECT_EQ(directory.message, "it is a folder");
}

TEST(PngWrite, RoundTripsEveryByte) {
  Folder folder;
  RgbaImage image{256, 3, 1, std::vector<uint8_t>(256 * 3 * 4)};
  // Red runs through all 256 values in each row. At x 64, y 0 the alpha is 0 over the colours 64,
  // 128, 192, so a writer that cleared or premultiplied transparent pixels would fail.
  for (uint32_t x = 0; x < 256; ++x)
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t k = 0; k < 4; ++k) image.pixels[(y * 256 + x) * 4 + k] = uint8_t(x * (k + 1) + y * 85);
  std::string path = folder.file("out.png");
  FILE *file = fopen(path.c_str(), "wb");
  std::string error;
  ASSERT_TRUE(zelhost::writePng(file, image, error)) << error;
  fclose(file);
  RgbaImage back;
  ASSERT_EQ(zelhost::readPng(path, back).status, PngReadStatus::ok);
  EXPECT_EQ(back.width, 256u);
  EXPECT_EQ(back.height, 3u);
  EXPECT_EQ(back.pixels, image.pixels);
}

// Each write to /dev/full fails for lack of space. The single-valued image compresses to so little
// that it fits in stdio's buffer, so the error shows only if writePng flushes before it returns.
TEST(PngWrite, ReportsAFullDevice) {
  FILE *full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  RgbaImage image{64, 64, 1, std::vector<uint8_t>(64 * 64 * 4, 200)};
  std::string error;
  EXPECT_FALSE(zelhost::writePng(full, image, error));
  EXPECT_EQ(error, "No space left on device");
  fclose(full);
}

// 4 by 4 pixels need 64 bytes and get 60. The second image has as many bytes as its size asks for,
// none, but a width of zero is refused too. As /dev/null takes any write, the failure must come
// from the check on the image.
TEST(PngWrite, RefusesAnImageWhosePixelsDoNotMatchItsSize) {
  FILE *sink = fopen("/dev/null", "wb");
  std::string error;
  EXPECT_FALSE(zelhost::writePng(sink, RgbaImage{4, 4, 1, std::vector<uint8_t>(60)}, error));
  EXPECT_FALSE(zelhost::writePng(sink, RgbaImage{0, 4, 1, {}}, error));
  fclose(sink);
}

// Rows are alphas and columns are colours, so red meets each of the 65536 pairs; green runs the
// other way and blue at half the range.
TEST(Alpha, PremultiplyRoundsEveryColourAndAlpha) {
  RgbaImage image{256, 256, 1, std::vector<uint8_t>(256 * 256 * 4)};
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      uint8_t *p = &image.pixels[size_t(a * 256 + c) * 4];
      p[0] = uint8_t(c), p[1] = uint8_t(255 - c), p[2] = uint8_t(c / 2), p[3] = uint8_t(a);
    }
  // premultiply works in place, so the input is kept for working out the expected values.
  RgbaImage straight = image;
  zelhost::premultiply(image);
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const uint8_t *p = &image.pixels[size_t(a * 256 + c) * 4];
      const uint8_t *s = &straight.pixels[size_t(a * 256 + c) * 4];
      // Rounds to the nearest: colour 3 at alpha 128 is 1.506 and becomes 2. An exact half cannot
      // occur because 255 is odd, so the rule for ties does not matter.
      for (int k = 0; k < 3; ++k) ASSERT_EQ(p[k], int(floor(s[k] * a / 255.0 + 0.5))) << "c " << c << " a " << a;
      ASSERT_EQ(p[3], a);
    }
}

// The first part feeds each pair of value and alpha, including colours above their alpha, which
// premultiplying never yields. The second checks both conversions in turn.
TEST(Alpha, UnpremultiplyInvertsWithinRoundingAndBlacksOutTheTransparent) {
  RgbaImage image{256, 256, 1, std::vector<uint8_t>(256 * 256 * 4)};
  for (int a = 0; a < 256; ++a)
    for (int p = 0; p < 256; ++p) {
      uint8_t *px = &image.pixels[size_t(a * 256 + p) * 4];
      px[0] = px[1] = px[2] = uint8_t(p), px[3] = uint8_t(a);
    }
  zelhost::unpremultiply(image);
  for (int a = 0; a < 256; ++a)
    for (int p = 0; p < 256; ++p) {
      const uint8_t *px = &image.pixels[size_t(a * 256 + p) * 4];
      // Alpha 0 gives black and avoids the division. A colour above its alpha is held at 255: 200
      // at alpha 100 would be 510. Within range, 50 at alpha 100 is 127.5 and rounds up to 128.
      int expected = a == 0 ? 0 : std::min(255, int(floor(p * 255.0 / a + 0.5)));
      ASSERT_EQ(px[0], expected) << "p " << p << " a " << a;
      ASSERT_EQ(px[3], a);
    }
  // Straight, premultiplied and back: exact where opaque, within half a premultiplied step elsewhere.
  for (int a = 1; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      RgbaImage one{1, 1, 1, {uint8_t(c), uint8_t(c), uint8_t(c), uint8_t(a)}};
      zelhost::premultiply(one);
      zelhost::unpremultiply(one);
      // Premultiplying is off by up to 0.5, which dividing by the alpha stretches to 255 / (2 *
      // a); rounding back adds up to 0.5 more. At alpha 51 the bound is 3: colour 102 becomes 20
      // and returns as 100.
      ASSERT_LE(fabs(one.pixels[0] - c), 255.0 / (2 * a) + 0.5) << "c " << c << " a " << a;
      // At full alpha the bound above would still let a value be off by 1, so equality is asked
      // for separately.
      if (a == 255) {
        ASSERT_EQ(one.pixels[0], c);
      }
    }
}

}  // namespace
