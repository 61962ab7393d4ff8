// Blurs and color mapping on the software rasteriser, checked against a CPU model of the same passes:
// kernel weights computed here from their definitions, bilinear sampling with the image's wrap mode,
// 8-bit rounding between passes. Covers the four kernel shapes, masks, expanded bounds, reduced
// quality, directional, radial and zoom blurs, scale factors, and mapping colors along a gradient.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../runner/gl/ZelGlTestSanitizers.h"
#include "ZelGl.h"
#include "ZelImageBlur.h"
#include "ZelImageRenderer.h"
#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelColor.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

// GoogleTest takes ownership of the environment and runs its SetUp before the first test.
// Registering it in a namespace-scope initialiser puts it in place before the tests start; the
// pointer itself is never read, hence maybe_unused.
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

// ---- Kernel weights, from their definitions

std::vector<double> gaussianWeights(double r) {
  // The bell's standard deviation is 0.6 r, and k is 1 / (deviation × √2), the factor that turns a
  // pixel distance into an argument of erf. For r = 1, k is about 1.179.
  const double k = 1 / (r * 0.6 * sqrt(2.0));
  std::vector<double> w;
  // The loop goes on while the last weight could still show in 8 bits (above 0.1/255) or while
  // there are fewer than ceil(r + 1) weights. Starting previous at 1 lets the first weight in, and
  // the weight that ends the loop is kept as the last one.
  for (double previous = 1; previous > 0.1 / 255 || double(w.size()) < ceil(r + 1);) {
    const double i = double(w.size());
    // Half the difference of two erf values is the bell's area over the pixel from i − 0.5 to i +
    // 0.5. For r = 1 the centre pixel gets erf(0.589), about 0.595.
    previous = 0.5 * (erf(k * (i + 0.5)) - erf(k * (i - 0.5)));
    w.push_back(previous);
  }
  return w;
}

std::vector<double> linearWeights(double r) {
  const double s = r * 1.4 + 1;
  std::vector<double> w;
  for (int i = 0; i < ceil(s); ++i) w.push_back(1 - i / s);
  return w;
}

// Each whole pixel within the radius weighs 1 and a fractional radius leaves its remainder to the
// last weight. A radius of 2.5 gives four weights ending in 0.5; a whole radius of 2 gives three
// full ones.
std::vector<double> boxWeights(double r) {
  std::vector<double> w(size_t(ceil(r + 1)), 1.0);
  if (r != floor(r)) w.back() = r - floor(r);
  return w;
}

// Box is the fallback: the disc shape and values that name no shape, such as the 7 in the weights
// test, get the box weights too.
std::vector<double> weightsFor(ZelImageBlurShape shape, double r) {
  return shape == ZelImageBlurShape_Gaussian ? gaussianWeights(r)
         : shape == ZelImageBlurShape_Linear ? linearWeights(r)
                                             : boxWeights(r);
}

// The weights a weights image holds: its luminance, which a BGRA read gives as red.
std::vector<double> weightsOf(ZelImage weights) {
  // The buffer holds four floats a pixel in B, G, R, A order, which is why red is at 4 × i + 2. If
  // there is no buffer the result is empty, and the size checks in the callers then fail rather
  // than reading through null.
  const float *bgra = reinterpret_cast<const float *>(ZelImage_getBuffer(weights, GL_RGBA32F_ARB));
  std::vector<double> w;
  if (!bgra) return w;
  for (unsigned i = 0; i < weights->pixelsWide; ++i) w.push_back(bgra[4 * i + 2]);
  return w;
}

// ---- A CPU model of the images and of the shaders' passes

using Pixel = std::array<double, 4>;  // B, G, R, A; premultiplied, 0 to 1

// Pixels are stored row by row, width to a row, starting with row 0. The wrap mode belongs to the
// picture, so a test that changes it on an uploaded image has to change it here as well.
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<Pixel> pixels;
  ZelImageWrapMode wrap = ZelImageWrapMode_ClampEdge;

  Pixel texel(int x, int y) const {
    if (wrap == ZelImageWrapMode_Repeat) {
      // The remainder of a negative number is negative in C++, so the size is added and the
      // remainder taken again. With width 11, x = −1 becomes −1, then 10, the last column.
      x = ((x % int(width)) + int(width)) % int(width);
      y = ((y % int(height)) + int(height)) % int(height);
    } else {
      x = std::clamp(x, 0, int(width) - 1);
      y = std::clamp(y, 0, int(height) - 1);
    }
    return pixels[size_t(y) * width + size_t(x)];
  }

  // GL_LINEAR at a normalized coordinate.
  Pixel sample(double u, double v) const {
    // Texel centres lie at half-integer positions, so half a texel is subtracted. With width 11, u
    // = 0.5/11 gives x = 0, exactly texel 0, and u = 1/11 gives x = 0.5, an even mix of texels 0
    // and 1.
    const double x = u * width - 0.5, y = v * height - 0.5;
    // The position is floored, not truncated, because it can be negative near the edge: x = −0.25
    // needs x0 = −1 and a fraction of 0.75, where truncation would give texel 0 and a negative
    // fraction.
    const int x0 = int(floor(x)), y0 = int(floor(y));
    const double fx = x - x0, fy = y - y0;
    Pixel out{};
    for (int c = 0; c < 4; ++c)
      out[c] = (1 - fy) * ((1 - fx) * texel(x0, y0)[c] + fx * texel(x0 + 1, y0)[c]) +
               fy * ((1 - fx) * texel(x0, y0 + 1)[c] + fx * texel(x0 + 1, y0 + 1)[c]);
    return out;
  }
};

// The wrap mode is left at its default of clamping to the edge.
Picture pictureOf(const Bytes &bgra, unsigned width, unsigned height) {
  Picture p;
  p.width = width;
  p.height = height;
  for (size_t i = 0; i < bgra.size(); i += 4)
    p.pixels.push_back({bgra[i] / 255.0, bgra[i + 1] / 255.0, bgra[i + 2] / 255.0, bgra[i + 3] / 255.0});
  return p;
}

// This clamps before rounding to the nearest step, so sums slightly outside 0 to 1 cannot wrap
// around in the byte.
Bytes bytesOf(const Picture &p) {
  Bytes out;
  for (const Pixel &px : p.pixels)
    for (double c : px) out.push_back(uint8_t(lround(std::clamp(c, 0.0, 1.0) * 255)));
  return out;
}

// What an 8-bit texture keeps of a picture.
Picture rounded(Picture p) {
  // The value goes to the nearest of the 256 steps and back to a fraction: 0.301 is 76.755 steps,
  // so it becomes 77/255, about 0.302. The second pass has to start from these coarser values to
  // agree with one that reads an 8-bit image.
  for (Pixel &px : p.pixels)
    for (double &c : px) c = lround(std::clamp(c, 0.0, 1.0) * 255) / 255.0;
  return p;
}

// The mean of the largest and smallest color channel, with alpha ignored. A blue, green and red of
// 0.2, 0.4 and 0.8 give 0.5, and a grey pixel gives its own value, so a grey mask acts directly as
// a factor.
double lightness(const Pixel &p) {
  return (std::max({p[0], p[1], p[2]}) + std::min({p[0], p[1], p[2]})) / 2;
}

// The settings of one pass of the blur shaders.
struct Pass {
  // The width in pixels of the border added on each side of the image; the output size below
  // already includes it on both sides.
  double inset = 0;
  unsigned width = 0, height = 0;  // the output's
  std::vector<double> weights;
  // The share of the kernel's steps that are sampled. At 1 each offset is visited; below that the
  // loops take fewer samples, spaced 1 / quality pixels apart before any rounding to whole
  // offsets.
  double quality = 1;
  // The move in normalized coordinates for one step of the kernel. A radial pass uses dx
  // differently, as the angle in radians per step and per unit of distance from the center.
  double dx = 0, dy = 0;  // "direction"
  bool radial = false, zoom = false;
  // 0 samples only along the direction, 1 only against it, and 2 both ways.
  int symmetry = 2;
  double cx = 0, cy = 0;  // "center"
  // Borrowed, not owned: the mask picture has to outlive the pass. Null means that the blur has
  // full strength at each pixel.
  const Picture *mask = nullptr;
  // Read by discPass only; blurPass takes its reach from the number of weights.
  double radius = 0;  // the disc's, in pixels
};

// Each output pixel's coordinate in the input image, with the inset undone.
template <typename F>
Picture eachPixel(const Pass &pass, F shade) {
  Picture out;
  out.width = pass.width;
  out.height = pass.height;
  for (unsigned y = 0; y < pass.height; ++y)
    for (unsigned x = 0; x < pass.width; ++x) {
      // Coordinates are taken at pixel centres, hence the half.
      const double u = (x + 0.5) / pass.width, v = (y + 0.5) / pass.height;
      // With an inset of 3 and an output 17 wide, column 3 has u = 3.5/17, which becomes 0.5/11,
      // the centre of the first of the 11 input columns. Column 0 becomes −2.5/11, outside the
      // image. An inset of 0 leaves u unchanged.
      const double pu = (u - pass.inset / pass.width) * pass.width / (pass.width - 2 * pass.inset);
      const double pv = (v - pass.inset / pass.height) * pass.height / (pass.height - 2 * pass.inset);
      out.pixels.push_back(shade(pu, pv));
    }
  return out;
}

Pixel sampleOutside(const Picture &image, const Pass &pass, double u, double v) {
  // With expanded bounds a sample beyond the image is transparent black, yet the caller still
  // counts its weight, which is what fades the edge out. Without an inset the coordinate goes on
  // to the sampler, where the wrap mode decides.
  if (pass.inset > 0 && (u < 0 || u > 1 || v < 0 || v > 1)) return Pixel{};
  return image.sample(u, v);
}

// The blur shader without jitter (quality at least 0.75).
Picture blurPass(const Picture &image, const Pass &pass) {
  // The ratio is that of the output, border included. It serves the radial branch, which has to
  // turn points in a space where both axes have the same unit.
  const double aspect = double(pass.width) / pass.height;
  const int count = int(pass.weights.size());
  return eachPixel(pass, [&](double pu, double pv) {
    double dx = pass.dx, dy = pass.dy;
    // In a zoom the step grows with the distance from the center, separately on each axis, so the
    // samples lie on the line through the center and a pixel at the center stays put.
    if (pass.zoom) dx *= pu - pass.cx, dy *= pv - pass.cy;
    double scale = 1;
    if (pass.mask) {
      // The mask shortens the steps and leaves the weights alone. Where it is black the samples
      // all fall on the pixel itself, and the weighted mean gives that pixel back unblurred.
      scale = lightness(pass.mask->sample(pu, pv));
      dx *= scale, dy *= scale;
    }
    // A box of radius 4 has 5 weights; at quality 0.77 that makes ceil(3.85) = 4 iterations. The
    // offsets s are then int(1.30), int(2.60) and int(3.90), that is 1, 2 and 3, and the weight at
    // offset 4 is never used.
    const int iterations = int(ceil(count * pass.quality));
    Pixel sum{};
    double total = 0;
    // The weight is added to the total even when the sample is transparent, so the final division
    // treats the outside as clear color rather than ignoring it.
    auto add = [&](double u, double v, double w) {
      const Pixel s = sampleOutside(image, pass, u, v);
      for (int c = 0; c < 4; ++c) sum[c] += s[c] * w;
      total += w;
    };
    // The centre is added once, before the loop. Inside the loop a blur in both directions would
    // count it twice.
    add(pu, pv, pass.weights[0]);
    const bool forward = pass.symmetry == 0 || pass.symmetry == 2, backward = pass.symmetry == 1 || pass.symmetry == 2;
    // Dividing by the aspect ratio expresses the vertical distance in image widths, like the
    // horizontal one, so that the rotation below follows a circle and not an ellipse.
    const double nx = pu - pass.cx, ny = (pv - pass.cy) / aspect;
    // The angle of one step grows with the distance from the center. It is built from pass.dx and
    // not from the local dx, which the zoom line may already have scaled.
    const double d = hypot(pu - pass.cx, pv - pass.cy) * pass.dx * scale;
    for (int i = 1; i < iterations; ++i) {
      const int s = int(i / pass.quality);
      const double w = pass.weights[size_t(s)];
      if (!pass.radial) {
        if (forward) add(pu + dx * s, pv + dy * s, w);
        if (backward) add(pu - dx * s, pv - dy * s, w);
      } else {
        for (int sign : {1, -1}) {
          if ((sign == 1 && !forward) || (sign == -1 && !backward)) continue;
          const double a = sign * s * d;
          // The offset from the center is turned by a, its vertical part is multiplied back by the
          // aspect ratio into normalized height, and the center is added again.
          add(nx * cos(a) - ny * sin(a) + pass.cx, (nx * sin(a) + ny * cos(a)) * aspect + pass.cy, w);
        }
      }
    }
    // Dividing by the weights actually used makes them sum to 1. That is why the weight functions
    // need no normalizing, and why one-way and reduced-quality passes keep the image's brightness.
    for (double &c : sum) c /= total;
    return sum;
  });
}

// The disc shader without jitter.
Picture discPass(const Picture &image, const Pass &pass) {
  return eachPixel(pass, [&](double pu, double pv) {
    const double delta = 0.5;  // fwidth(u) × width / 2 on a full-frame quad
    double r = pass.radius;
    // The mask scales the radius itself. At 0 the loops below run for the centre sample alone,
    // which has a factor of 0.5, and the division by the total returns the pixel unchanged.
    if (pass.mask) r *= lightness(pass.mask->sample(pu, pv));
    const int n = int(ceil(r * pass.quality));
    Pixel sum{};
    double total = 0;
    auto add = [&](double u, double v, double f) {
      const Pixel s = sampleOutside(image, pass, u, v);
      for (int c = 0; c < 4; ++c) sum[c] += s[c] * f;
      total += f;
    };
    // The loops cover one quadrant, axes included, and mirror each offset into the other three.
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x) {
        // The edge of the disc is softened over one pixel, and f below is the smoothstep of t.
        // With r = 2 and full quality, a sample at distance 1.5 or less counts fully, one at
        // distance 2 counts half, and one at 2.5 or more counts nothing.
        const double t = std::clamp((r + delta - hypot(x, y) / pass.quality) / (2 * delta), 0.0, 1.0);
        const double f = t * t * (3 - 2 * t);
        // Dividing by the quality spreads the fewer samples over the same radius, and dividing by
        // the output size turns pixels into normalized coordinates.
        const double sx = x / pass.quality / pass.width, sy = y / pass.quality / pass.height;
        add(pu + sx, pv + sy, f);
        // The mirrored samples are skipped when x or y is 0, since they would land on a point that
        // has already been added and give the axes extra weight.
        if (x > 0) add(pu - sx, pv + sy, f);
        if (y > 0) add(pu + sx, pv - sy, f);
        if (x > 0 && y > 0) add(pu - sx, pv - sy, f);
      }
    for (double &c : sum) c /= total;
    return sum;
  });
}

// ---- Test images

constexpr unsigned kWidth = 11, kHeight = 7;

// Irregular premultiplied BGRA: every pixel differs from its neighbours; with `translucent` a third
// of the pixels have alpha 96.
Bytes testBgra(unsigned width = kWidth, unsigned height = kHeight, bool translucent = true) {
  Bytes out;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps by definition, so the pattern is the same on each run and
      // platform with 32-bit unsigned ints.
      const unsigned h = (x * 2654435761u) ^ (y * 40503u + 977u) ^ ((x + 3 * y) * 97u);
      const unsigned a = translucent && h % 3 == 0 ? 96 : 255;
      // Scaling each channel by a / 255 keeps the colors premultiplied, so none exceeds its alpha:
      // a channel of 200 in a pixel of alpha 96 is stored as 75.
      out.insert(out.end(), {uint8_t((h >> 4) % 256 * a / 255), uint8_t((h >> 12) % 256 * a / 255),
                             uint8_t((h >> 20) % 256 * a / 255), uint8_t(a)});
    }
  return out;
}

// A grey mask: lightness 1 on the left, falling to 0 across the image, darker toward the top.
Bytes maskBgra() {
  Bytes out;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      // Integer arithmetic, evaluated from left to right. The first column is 255 in each row; the
      // last one runs from 163 in row 0 (255 − 92) to 24 in row 6 (255 − 231).
      const uint8_t g = uint8_t(255 - (255 * x) / (kWidth - 1) * (4 + y) / (4 + kHeight));
      out.insert(out.end(), {g, g, g, 255});
    }
  return out;
}

// The uploaded image and its CPU picture.
struct Source {
  // Both members are built from the same bytes, so the uploaded image and the model start out
  // equal. Later changes to one, such as its wrap mode, do not reach the other.
  explicit Source(const Bytes &bgra, unsigned width = kWidth, unsigned height = kHeight)
      : image(imageFromBytes(bgra, GL_BGRA, width, height)), picture(pictureOf(bgra, width, height)) {}
  Held<ZelImage> image;
  Picture picture;
};

::testing::AssertionResult matches(ZelImage result, const Picture &expected, int tolerance = 2) {
  if (!result) return ::testing::AssertionFailure() << "no image";
  // The size is checked before the pixels because the comparison below indexes the expected bytes
  // by positions in the result.
  if (result->pixelsWide != expected.width || result->pixelsHigh != expected.height)
    return ::testing::AssertionFailure() << "size " << result->pixelsWide << "×" << result->pixelsHigh << ", expected "
                                         << expected.width << "×" << expected.height;
  const Bytes got = pixelsOf(result), want = bytesOf(expected);
  for (size_t i = 0; i < got.size(); ++i)
    if (abs(int(got[i]) - int(want[i])) > tolerance) {
      // Four bytes make a pixel, so i / 4 is its position in row order and i % 4 the channel: 0 is
      // blue, 1 green, 2 red and 3 alpha.
      const size_t pixel = i / 4;
      return ::testing::AssertionFailure() << "pixel (" << pixel % expected.width << ", " << pixel / expected.width
                                           << ") channel " << i % 4 << ": " << int(got[i]) << ", expected "
                                           << int(want[i]);
    }
  return ::testing::AssertionSuccess();
}

// ---- Weights

TEST(ImageBlurWeights, ShapesGiveTheirDefinedWeights) {
  struct Case {
    ZelImageBlurShape shape;
    double radius;
    std::vector<double> expected;  // empty: compare with the definition
  } cases[] = {
      {ZelImageBlurShape_Box, 2.5, {1, 1, 1, 0.5}},
      {ZelImageBlurShape_Box, 2, {1, 1, 1}},
      {ZelImageBlurShape_Disc, 2.5, {1, 1, 1, 0.5}},
      {ZelImageBlurShape_Linear, 1, {1, 1 - 1 / 2.4, 1 - 2 / 2.4}},
      {7, 0.25, {1, 0.25}},
      {ZelImageBlurShape_Gaussian, 20, {}},
      {ZelImageBlurShape_Linear, 13.7, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("shape " + std::to_string(c.shape) + " radius " + std::to_string(c.radius));
    Held<ZelImage> weights(ZelImageBlur_calculateWeights(c.shape, c.radius));
    ASSERT_NE(weights.value, nullptr);
    EXPECT_EQ(weights.value->pixelsHigh, 1u);
    EXPECT_EQ(weights.value->glInternalFormat, GLuint(GL_LUMINANCE32F_ARB));
    // The short kernels are compared with numbers written out by hand, which also checks the
    // weight functions above; the long ones rely on those functions.
    const std::vector<double> expected = c.expected.empty() ? weightsFor(c.shape, c.radius) : c.expected;
    const std::vector<double> got = weightsOf(weights.value);
    // This has to stop the test on a mismatch, because the loop below reads both vectors by the
    // same index.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
  }
}

TEST(ImageBlurWeights, GaussianOfOnePixelEndsAtTheFirstInvisibleWeight) {
  Held<ZelImage> weights(ZelImageBlur_calculateWeights(ZelImageBlurShape_Gaussian, 1));
  const std::vector<double> w = weightsOf(weights.value);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NEAR(w[0], 0.595, 5e-4);
  EXPECT_NEAR(w[1], 0.196, 5e-4);
  EXPECT_NEAR(w[2], 0.0062, 5e-5);
  // 1/2550 is the 0.1/255 of the definition. The third weight is still above it and the fourth is
  // not, so the kernel has to end with the fourth.
  EXPECT_LE(w[3], 1 / 2550.0);
  EXPECT_GT(w[2], 1 / 2550.0);
}

TEST(ImageBlurWeights, WideGaussianStillReachesItsRadius) {
  // At 2000 pixels every weight is below 1/2550: the kernel still spans the radius, with the bell's
  // shape (falling, and each weight the integral over its pixel).
  Held<ZelImage> weights(ZelImageBlur_calculateWeights(ZelImageBlurShape_Gaussian, 2000));
  const std::vector<double> w = weightsOf(weights.value);
  ASSERT_EQ(w.size(), 2001u);
  // The deviation is 1200 pixels here, so even the highest weight is only about 0.00033 against a
  // limit of 0.00039. A kernel cut off by that limit alone would end after one weight.
  EXPECT_LT(w[0], 1 / 2550.0);
  EXPECT_GT(w[0], w[1000]);
  EXPECT_GT(w[1000], w[2000]);
  // The weight is about 0.00023, so a tolerance of 1e-9 checks it to a few millionths of its
  // value.
  EXPECT_NEAR(w[1000], gaussianWeights(2000)[1000], 1e-9);
}

TEST(ImageBlurWeights, CountsStopAt16384) {
  // By its definition a box of radius 1e9 would need 1,000,000,001 weights, so the cap decides the
  // width here, not the formula.
  for (ZelImageBlurShape shape : {ZelImageBlurShape_Linear, ZelImageBlurShape_Box, ZelImageBlurShape_Gaussian}) {
    Held<ZelImage> weights(ZelImageBlur_calculateWeights(shape, 1e9));
    ASSERT_NE(weights.value, nullptr) << shape;
    EXPECT_EQ(weights.value->pixelsWide, 16384u) << shape;
  }
}

// ---- Blurs against the CPU model

TEST(ImageBlur, SmallRadiusOrNoImageRendersNothing) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Source source(testBgra());
  // NaN is in the list because it compares false with each number: a check written as radius <
  // limit would let it through to the kernel computation.
  for (double radius : {0.0, 0.00009, -3.0, double(NAN)}) {
    // The result is the source pointer itself, not a copy, so it is compared directly and not put
    // into a Held of its own.
    EXPECT_EQ(ZelImageBlur_blur(blur.value, source.image.value, nullptr, 0, true, radius, 1), source.image.value);
    EXPECT_EQ(ZelImageBlur_blurDirectionally(blur.value, source.image.value, nullptr, 0, true, true, radius, 1, 30),
              source.image.value);
    EXPECT_EQ(ZelImageBlur_blurRadially(blur.value, source.image.value, nullptr, 0, 1, 2, {0, 0}, radius, 1, true),
              source.image.value);
    EXPECT_EQ(ZelImage_blur(source.image.value, radius), source.image.value);
  }
  EXPECT_EQ(ZelImageBlur_blur(blur.value, nullptr, nullptr, 0, false, 5, 1), nullptr);
  EXPECT_EQ(ZelImage_blur(nullptr, 5), nullptr);
}

// The separable kernels: a horizontal pass into an image of the input's depth, then a vertical one.
Picture separableModel(const Picture &input, const std::vector<double> &weights, bool expand, double quality,
                       const Picture *mask) {
  // Both passes share the weights, the quality and the mask; only the direction, the inset and the
  // input differ.
  Pass across;
  across.weights = weights;
  // The kernel reaches weights.size() − 1 pixels from its centre, so that much is added on each
  // side: four weights add 3 pixels left, right, above and below.
  across.inset = expand ? double(weights.size() - 1) : 0;
  across.width = input.width + 2 * unsigned(across.inset);
  across.height = input.height + 2 * unsigned(across.inset);
  across.quality = quality;
  // One step is one pixel of the input, because samples are placed in the input's coordinates and
  // not in those of the larger output. The cast to float gives the step single precision.
  across.dx = float(1.0 / input.width);
  across.mask = mask;
  Picture first = rounded(blurPass(input, across));
  // blurPass returns a picture with the default wrap mode. Without this line the vertical pass
  // would clamp at the top and bottom even for a repeating image.
  first.wrap = input.wrap;
  Pass down = across;
  // The first pass has already added the border in both directions, so the second keeps the size.
  // Its step is one pixel of the expanded height, which is the height of the picture it reads.
  down.inset = 0;
  down.dx = 0;
  down.dy = float(1.0 / across.height);
  return blurPass(first, down);
}

TEST(ImageBlur, SeparableShapesMatchTheModel) {
  struct Case {
    const char *what;
    ZelImageBlurShape shape;
    double radius;
    bool mask, expand;
    double quality;
    ZelImageWrapMode wrap;
  } cases[] = {
      {"gaussian", ZelImageBlurShape_Gaussian, 2, false, false, 1, ZelImageWrapMode_ClampEdge},
      {"linear", ZelImageBlurShape_Linear, 1.5, false, false, 1, ZelImageWrapMode_ClampEdge},
      {"box", ZelImageBlurShape_Box, 2.5, false, false, 1, ZelImageWrapMode_ClampEdge},
      {"gaussian, mask", ZelImageBlurShape_Gaussian, 2, true, false, 1, ZelImageWrapMode_ClampEdge},
      {"box, mask", ZelImageBlurShape_Box, 3, true, false, 1, ZelImageWrapMode_ClampEdge},
      {"gaussian, expanded", ZelImageBlurShape_Gaussian, 1.5, false, true, 1, ZelImageWrapMode_ClampEdge},
      {"linear, expanded, mask", ZelImageBlurShape_Linear, 2, true, true, 1, ZelImageWrapMode_ClampEdge},
      {"box, quality 0.77", ZelImageBlurShape_Box, 4, false, false, 0.77, ZelImageWrapMode_ClampEdge},
      {"gaussian, quality 0.77", ZelImageBlurShape_Gaussian, 3, false, false, 0.77, ZelImageWrapMode_ClampEdge},
      {"gaussian, repeat", ZelImageBlurShape_Gaussian, 2, false, false, 1, ZelImageWrapMode_Repeat},
  };
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Source mask(maskBgra());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uploads its own image because the wrap mode is set on it and would otherwise carry
    // over to the next case.
    Source source(testBgra());
    ZelImage_setWrapMode(source.image.value, c.wrap);
    // The model has to repeat or clamp like the image, or the two would differ within a kernel's
    // reach of the edges.
    source.picture.wrap = c.wrap;
    Held<ZelImage> result(ZelImageBlur_blur(blur.value, source.image.value, c.mask ? mask.image.value : nullptr,
                                            c.shape, c.expand, c.radius, c.quality));
    ASSERT_NE(result.value, nullptr);
    EXPECT_NE(result.value, source.image.value);
    EXPECT_EQ(ZelImage_getWrapMode(result.value), c.wrap);
    // Two passes rounded to 8 bits on each side are compared, with the default tolerance of 2
    // steps a channel.
    EXPECT_TRUE(matches(result.value, separableModel(source.picture, weightsFor(c.shape, c.radius), c.expand,
                                                     c.quality, c.mask ? &mask.picture : nullptr)));
  }
}

TEST(ImageBlur, ExpandedBoundsGrowByTheKernelAndStayTransparentBeyondIt) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  const Bytes opaque = testBgra(kWidth, kHeight, false);
  Source source(opaque);
  Held<ZelImage> result(ZelImageBlur_blur(blur.value, source.image.value, nullptr, 0, true, 1, 1));
  ASSERT_NE(result.value, nullptr);
  EXPECT_EQ(result.value->pixelsWide, kWidth + 6);  // four weights: three more pixels each side
  EXPECT_EQ(result.value->pixelsHigh, kHeight + 6);
  EXPECT_EQ(result.value->glInternalFormat, GLuint(GL_RGBA));
  const Bytes pixels = pixelsOf(result.value);
  // These are the four corners and a point in the leftmost column beside the image. That point is
  // three pixels out, where only the last weight, about 0.000015, still reaches the image, too
  // little to make one 8-bit step.
  for (auto [x, y] : {std::pair{0u, 0u}, {kWidth + 5, 0u}, {0u, kHeight + 5}, {kWidth + 5, kHeight + 5}, {0u, 6u}})
    EXPECT_EQ(pixelAt(pixels, kWidth + 6, x, y), (Bytes{0, 0, 0, 0})) << x << ", " << y;
  // Just outside the image the spread color shows, partly transparent.
  const Bytes edge = pixelAt(pixels, kWidth + 6, 2, 6);
  // Column 2 is one pixel outside, so the weights at offsets 1 to 3 reach the image: about 0.196 +
  // 0.006 of a total near 1, an alpha of about 52. The wide limits only ask for something clearly
  // between clear and opaque.
  EXPECT_GT(edge[3], 10);
  EXPECT_LT(edge[3], 245);
}

TEST(ImageBlur, OpaqueImageStaysOpaqueWithoutExpandedBounds) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  const Bytes opaque = testBgra(kWidth, kHeight, false);
  Bytes bgr;
  // Alpha is dropped so that the upload has three channels; the model below is still built from
  // the four-channel bytes.
  for (size_t i = 0; i < opaque.size(); i += 4) bgr.insert(bgr.end(), {opaque[i], opaque[i + 1], opaque[i + 2]});
  Held<ZelImage> image(imageFromBytes(bgr, GL_BGR, kWidth, kHeight));
  Held<ZelImage> result(ZelImageBlur_blur(blur.value, image.value, nullptr, 0, false, 2, 1));
  ASSERT_NE(result.value, nullptr);
  EXPECT_EQ(result.value->glInternalFormat, GLuint(GL_RGB));
  // The expected picture has alpha 255 throughout, so the match also requires the result to read
  // back as opaque.
  EXPECT_TRUE(
      matches(result.value, separableModel(pictureOf(opaque, kWidth, kHeight), gaussianWeights(2), false, 1, nullptr)));
}

TEST(ImageBlur, DiscMatchesTheModel) {
  struct Case {
    const char *what;
    double radius;
    bool mask, expand;
    double quality;
  } cases[] = {
      {"plain", 2, false, false, 1},
      {"fractional radius", 1.6, false, false, 1},
      {"mask", 2.5, true, false, 1},
      {"expanded", 1.5, false, true, 1},
      {"quality 0.8", 3, false, false, 0.8},
  };
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Source mask(maskBgra());
  Source source(testBgra());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Held<ZelImage> result(ZelImageBlur_blur(blur.value, source.image.value, c.mask ? mask.image.value : nullptr,
                                            ZelImageBlurShape_Disc, c.expand, c.radius, c.quality));
    Pass pass;
    // The border follows the box weights of the same radius: 1.5 gives three weights and so 2
    // pixels on each side.
    pass.inset = c.expand ? double(boxWeights(c.radius).size() - 1) : 0;
    pass.width = kWidth + 2 * unsigned(pass.inset);
    pass.height = kHeight + 2 * unsigned(pass.inset);
    // The disc runs in a single pass and works from the radius, so the pass is given no weights.
    pass.radius = c.radius;
    pass.quality = c.quality;
    pass.mask = c.mask ? &mask.picture : nullptr;
    EXPECT_TRUE(matches(result.value, discPass(source.picture, pass)));
  }
}

TEST(ImageBlur, ScaleFactorMultipliesTheRadius) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Source source(testBgra());
  // From here on a radius of 1.25 means 2.5 pixels.
  source.image.value->scaleFactor = 2;
  for (ZelImageBlurShape shape : {ZelImageBlurShape_Box, ZelImageBlurShape_Disc}) {
    SCOPED_TRACE(shape);
    Held<ZelImage> result(ZelImageBlur_blur(blur.value, source.image.value, nullptr, shape, true, 1.25, 1));
    ASSERT_NE(result.value, nullptr);
    EXPECT_FLOAT_EQ(result.value->scaleFactor, 2);
    EXPECT_EQ(result.value->pixelsWide, kWidth + 2 * 3);  // box of 2.5 pixels: four weights
  }
  // A radius of 1 at scale 2 has to give the same pixels as a kernel of 2 pixels on the unscaled
  // model.
  Held<ZelImage> result(ZelImageBlur_blur(blur.value, source.image.value, nullptr, 0, false, 1, 1));
  EXPECT_TRUE(matches(result.value, separableModel(source.picture, gaussianWeights(2), false, 1, nullptr)));
}

TEST(ImageBlur, OneOffBlurIsAGaussianAtFullQuality) {
  Source source(testBgra());
  Held<ZelImage> result(ZelImage_blur(source.image.value, 2.5));
  EXPECT_TRUE(matches(result.value, separableModel(source.picture, gaussianWeights(2.5), false, 1, nullptr)));
}

TEST(ImageBlur, LowQualityJittersButKeepsUniformAreasUniform) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  // A uniform image stays uniform whatever the jitter.
  Bytes flat;
  // With one color everywhere and weights that are divided by their sum, it does not matter where
  // the samples fall, so only rounding can change a pixel.
  for (unsigned i = 0; i < kWidth * kHeight; ++i) flat.insert(flat.end(), {40, 90, 160, 255});
  Source uniform(flat);
  for (ZelImageBlurShape shape : {ZelImageBlurShape_Gaussian, ZelImageBlurShape_Disc}) {
    Held<ZelImage> result(ZelImageBlur_blur(blur.value, uniform.image.value, nullptr, shape, false, 3, 0.5));
    EXPECT_TRUE(matches(result.value, uniform.picture, 1)) << shape;
  }
  // On an irregular image the jitter moves the samples off the pixel grid, so the result differs from
  // the same samples taken without it.
  Source source(testBgra());
  Held<ZelImage> result(ZelImageBlur_blur(blur.value, source.image.value, nullptr, 0, false, 3, 0.5));
  // The model is given the same quality and weights but takes its samples at whole offsets. A
  // match within 2 steps would mean that the samples had not moved.
  EXPECT_FALSE(matches(result.value, separableModel(source.picture, gaussianWeights(3), false, 0.5, nullptr), 2));
}

TEST(ImageBlur, DirectionalMatchesTheModel) {
  struct Case {
    const char *what;
    ZelImageBlurShape shape;
    bool symmetric, expand, mask;
    double radius, angle;
  } cases[] = {
      {"90 degrees, one way", ZelImageBlurShape_Box, false, false, false, 2, 90},
      {"30 degrees, both ways", ZelImageBlurShape_Gaussian, true, false, false, 2, 30},
      {"200 degrees, expanded, mask", ZelImageBlurShape_Linear, false, true, true, 2, 200},
  };
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Source mask(maskBgra());
  Source source(testBgra());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Held<ZelImage> result(ZelImageBlur_blurDirectionally(blur.value, source.image.value,
                                                         c.mask ? mask.image.value : nullptr, c.shape, c.symmetric,
                                                         c.expand, c.radius, 1, c.angle));
    Pass pass;
    pass.weights = weightsFor(c.shape, c.radius);
    // The border has the full reach of the kernel on all four sides, whatever the angle and even
    // for a blur that goes one way.
    pass.inset = c.expand ? double(pass.weights.size() - 1) : 0;
    pass.width = kWidth + 2 * unsigned(pass.inset);
    pass.height = kHeight + 2 * unsigned(pass.inset);
    // A one-way blur samples against the direction, so colors are smeared towards the angle.
    pass.symmetry = c.symmetric ? 2 : 1;
    // The unit vector of the angle is divided by the size of each axis, so a step is one pixel
    // long in any direction. At 30 degrees it is 0.866/11 across and 0.5/7 up. The size is the
    // input's, also with expanded bounds.
    pass.dx = float(cos(c.angle * M_PI / 180) / kWidth);
    pass.dy = float(sin(c.angle * M_PI / 180) / kHeight);
    pass.mask = c.mask ? &mask.picture : nullptr;
    EXPECT_TRUE(matches(result.value, blurPass(source.picture, pass)));
  }
}

TEST(ImageBlur, DirectionalAt90DegreesBlursColumnsOnlyAndOneWayWithoutSymmetry) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  // Columns of one color each: a vertical blur leaves them as they are.
  Bytes columns;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) columns.insert(columns.end(), {uint8_t(23 * x), 80, uint8_t(250 - 20 * x), 255});
  Source striped(columns);
  Held<ZelImage> vertical(ZelImageBlur_blurDirectionally(blur.value, striped.image.value, nullptr, 0, true, false, 3, 1, 90));
  EXPECT_TRUE(matches(vertical.value, striped.picture, 1));
  // The counter-check: the same call at 0 degrees mixes neighbouring columns, so it must change
  // the image.
  Held<ZelImage> horizontal(ZelImageBlur_blurDirectionally(blur.value, striped.image.value, nullptr, 0, true, false, 3, 1, 0));
  EXPECT_FALSE(matches(horizontal.value, striped.picture, 1));

  // One white row in black: without symmetry only the rows above it (gathering from below) light up.
  Bytes line;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x) {
      // Only row 3 is white, so any light in another row must have come from it.
      const uint8_t v = y == 3 ? 255 : 0;
      line.insert(line.end(), {v, v, v, 255});
    }
  Source row(line);
  Held<ZelImage> smear(ZelImageBlur_blurDirectionally(blur.value, row.image.value, nullptr, ZelImageBlurShape_Box, false, false, 2, 1, 90));
  const Bytes pixels = pixelsOf(smear.value);
  // Each row gathers from itself and the two rows with smaller y. Row 2 therefore never sees row
  // 3, while rows 4 and 5 each get it as one of three equal weights, 255 / 3 = 85, well above the
  // limit of 50.
  EXPECT_EQ(pixelAt(pixels, kWidth, 5, 2)[1], 0);
  EXPECT_GT(pixelAt(pixels, kWidth, 5, 4)[1], 50);
  EXPECT_GT(pixelAt(pixels, kWidth, 5, 5)[1], 50);
}

TEST(ImageBlur, RadialAndZoomMatchTheModel) {
  struct Case {
    const char *what;
    int dispersion, symmetry;
    ZelPoint2d center;
    bool expand, mask;
    double radius;
  } cases[] = {
      {"zoom outward", 0, 0, {0.2f, -0.1f}, false, false, 3},
      {"zoom both ways, mask", 0, 2, {-0.3f, 0.2f}, false, true, 2},
      {"radial, both ways", 1, 2, {0.1f, 0.05f}, false, false, 2},
      {"radial, one way, expanded", 1, 1, {0, 0}, true, false, 1},
  };
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  Source mask(maskBgra());
  // Larger than the others so that the turns reach whole pixels.
  const unsigned width = 24, height = 18;
  Source source(testBgra(width, height), width, height);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Held<ZelImage> result(ZelImageBlur_blurRadially(blur.value, source.image.value, c.mask ? mask.image.value : nullptr,
                                                    ZelImageBlurShape_Gaussian, c.dispersion, c.symmetry, c.center,
                                                    c.radius, 1, c.expand));
    Pass pass;
    // The radial cases compare with a kernel of twice the radius: a radius of 2 uses the weights
    // for 4 pixels.
    pass.weights = gaussianWeights(c.radius * (c.dispersion == 1 ? 2 : 1));
    pass.inset = c.expand ? double(pass.weights.size() - 1) : 0;
    pass.width = width + 2 * unsigned(pass.inset);
    pass.height = height + 2 * unsigned(pass.inset);
    pass.radial = c.dispersion == 1;
    // Set for both kinds. It does not affect the radial cases, whose branch takes its angle from
    // the unscaled pass.dx.
    pass.zoom = true;
    pass.symmetry = c.symmetry;
    // The center is given from −1 to 1 across the image with 0 in the middle, so 0.2 becomes 0.6.
    pass.cx = c.center.x * 0.5 + 0.5;
    // The vertical position is in the same unit as the horizontal one, half the width, so it is
    // divided by height / width. For an image of 24 × 18, −0.1 becomes −0.05 / 0.75 + 0.5, about
    // 0.433.
    pass.cy = c.center.y * 0.5 / (double(height) / width) + 0.5;
    // Both axes use the width. In a zoom one step thus moves a sample by 1/24 of its distance from
    // the center on each axis, so it stays on the line through the center.
    pass.dx = pass.dy = float(1.0 / width);
    pass.mask = c.mask ? &mask.picture : nullptr;
    EXPECT_TRUE(matches(result.value, blurPass(source.picture, pass)));
  }
}

// ---- Color mapping

// The gradient lookup of the CPU model: the pixel's brightness placed between the centres of the
// strip's first and last pixels, read with linear filtering, mixed in as a straight color.
Picture mapModel(const Picture &input, const std::vector<ZelColor> &colors, double amount) {
  Picture strip;
  strip.width = unsigned(colors.size());
  strip.height = 1;
  // The strip holds one premultiplied pixel for each color, cut down to whole 8-bit steps and not
  // rounded: an alpha of 0.5 is 127.5 steps and is stored as 127.
  for (const ZelColor &c : colors)
    strip.pixels.push_back({int(c.b * c.a * 255) / 255.0, int(c.g * c.a * 255) / 255.0, int(c.r * c.a * 255) / 255.0,
                            int(c.a * 255) / 255.0});
  Picture out = input;
  const double half = 0.5 / double(colors.size());
  for (Pixel &p : out.pixels) {
    const double a = p[3];
    // A fully transparent pixel has no color to recover, and dividing by its alpha would be a
    // division by zero, so it stays clear.
    if (a == 0) {
      p = Pixel{};
      continue;
    }
    // The channels are divided by alpha first, so a translucent pixel is placed by its own color
    // and not by how dark premultiplying made it.
    const double brightness = (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]) / a;
    // With two colors, half is 0.25: brightness 0 reads at 0.25 and 1 at 0.75, the centres of the
    // two pixels, and 0.5 mixes them evenly. With one color the position is 0.5 for each pixel.
    const double at = std::clamp(brightness * (1 - 2 * half) + half, half, 1 - half);
    const Pixel color = strip.sample(at, 0.5);
    Pixel mixed;
    // The mix is done on the straight color, with 1 standing in for alpha, and multiplied by the
    // pixel's alpha at the end. An opaque gradient color thus keeps that alpha, while one with
    // alpha 0.5 halves it at an amount of 1.
    for (int c = 0; c < 4; ++c) mixed[c] = ((c < 3 ? p[c] / a : 1) * (1 - amount) + color[c] * amount) * a;
    p = mixed;
  }
  return out;
}

// The order is kept, since it decides which brightness each color stands for, and an empty vector
// gives an empty list.
ZelList_ZelColor listOf(const std::vector<ZelColor> &colors) {
  ZelList_ZelColor list = ZelListCreate_ZelColor();
  for (const ZelColor &c : colors) ZelListAppendValue_ZelColor(list, c);
  return list;
}

TEST(ImageMapColors, MatchesTheGradientLookup) {
  struct Case {
    const char *what;
    std::vector<ZelColor> colors;
    double amount;
  } cases[] = {
      {"black to white", {{0, 0, 0, 1}, {1, 1, 1, 1}}, 1},
      {"three colors, half", {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}, 0.5},
      {"one color", {{0.2f, 0.4f, 0.8f, 1}}, 0.75},
      {"translucent color", {{1, 1, 0, 0.5f}, {0, 0.5f, 1, 1}}, 1},
  };
  Source source(testBgra());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Held<ZelList_ZelColor> colors(listOf(c.colors));
    Held<ZelImage> result(ZelImage_mapColors(source.image.value, colors.value, c.amount));
    EXPECT_TRUE(matches(result.value, mapModel(source.picture, c.colors, c.amount)));
  }
}

TEST(ImageMapColors, BlackToWhiteTurnsGreyAndAmountZeroKeepsEveryPixelAndItsAlpha) {
  Source source(testBgra());
  Held<ZelList_ZelColor> colors(listOf({{0, 0, 0, 1}, {1, 1, 1, 1}}));

  Held<ZelImage> grey(ZelImage_mapColors(source.image.value, colors.value, 1));
  const Bytes greyPixels = pixelsOf(grey.value), original = pixelsOf(source.image.value);
  // Both ends of the gradient have equal channels, so each mix of them does too. Both are opaque,
  // so the pixel's own alpha has to survive.
  for (size_t i = 0; i < greyPixels.size(); i += 4) {
    EXPECT_NEAR(greyPixels[i], greyPixels[i + 1], 1) << i / 4;
    EXPECT_NEAR(greyPixels[i], greyPixels[i + 2], 1) << i / 4;
    EXPECT_NEAR(greyPixels[i + 3], original[i + 3], 1) << i / 4;
  }

  // At amount 0 the gradient drops out, and dividing by alpha and multiplying it back may cost at
  // most one step.
  Held<ZelImage> same(ZelImage_mapColors(source.image.value, colors.value, 0));
  EXPECT_TRUE(matches(same.value, source.picture, 1));
}

TEST(ImageMapColors, NothingToMapGivesTheImageBack) {
  Source source(testBgra());
  Held<ZelList_ZelColor> empty(ZelListCreate_ZelColor());
  Held<ZelList_ZelColor> colors(listOf({{0, 0, 0, 1}}));
  // A missing list, an empty list and a missing image each return the image argument itself, which
  // for the last one is null.
  EXPECT_EQ(ZelImage_mapColors(source.image.value, nullptr, 1), source.image.value);
  EXPECT_EQ(ZelImage_mapColors(source.image.value, empty.value, 1), source.image.value);
  EXPECT_EQ(ZelImage_mapColors(nullptr, colors.value, 1), nullptr);
}

}  // namespace
