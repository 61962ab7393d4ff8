// Blurs and color mapping drawn with the image renderer; the blur shaders' texts are the files of
// library/glsl.
#include "ZelImageBlur.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <span>
#include <string_view>

#include "ZelGl.h"
#include "ZelGlslLibrary.h"
#include "ZelHeap.h"
#include "ZelImageRenderer.h"

// The .glsl files of library/glsl, embedded at build time (a generated source).
std::span<const ZelGlslLibraryFile> ZelImageBlur_glslFiles();

extern "C" {
const char ZelImageBlur_moduleDetails[] =
    "{ \"title\" : \"ZelImageBlur\", \"dependencies\" : [ \"ZelImageRenderer\", \"ZelInteger\", \"ZelReal\", ] }";
const char ZelImageMapColors_moduleDetails[] =
    "{ \"title\" : \"ZelImageMapColors\", \"dependencies\" : [ \"ZelImageRenderer\" ] }";
}

namespace {

constexpr double kSmallestRadius = 1e-4;
constexpr ZelInteger kMostWeights = 16384;
// One tenth of an 8-bit step: a Gaussian weight at or below it no longer shows on its own.
constexpr double kGaussianThreshold = 0.0003921568627450981;

const char *glslFile(std::string_view name) {
  for (const ZelGlslLibraryFile &file : ZelImageBlur_glslFiles())
    if (name == file.name) return file.text;
  return nullptr;
}

// Holds one reference on a heap value for a scope.
template <typename T>
struct Held {
  explicit Held(T v) : value(v) { ZelRetain(value); }
  ~Held() { ZelRelease(value); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  T value;
};

void freeBlur(void *pointer) {
  auto *blur = static_cast<ZelImageBlur>(pointer);
  ZelRelease(blur->blurShader);
  ZelRelease(blur->discShader);
  free(blur);
}

// A weight count for a kernel that reaches `extent` offsets (rounded up), held within [0, 16384]
// before it is turned into an integer, so that huge or undefined extents stay defined.
ZelInteger weightCount(double extent) {
  double count = ceil(extent);
  if (!(count > 0)) return 0;
  if (count >= double(kMostWeights)) return kMostWeights;
  return ZelInteger_clamp(ZelInteger(count), 0, kMostWeights);
}

// The size of the output and the shift of the input within it.
struct Frame {
  ZelInteger weights;  // the weight image's width (the number of weights)
  double inset;        // pixels added on every side
  unsigned int width, height;
};

Frame frameFor(ZelImage image, ZelImage weights, bool expandBounds) {
  Frame frame;
  frame.weights = weights ? ZelInteger(weights->pixelsWide) : 0;
  ZelInteger inset = expandBounds && frame.weights > 0 ? frame.weights - 1 : 0;
  frame.inset = double(inset);
  frame.width = (unsigned int)(image->pixelsWide + 2 * uint64_t(inset));
  frame.height = (unsigned int)(image->pixelsHigh + 2 * uint64_t(inset));
  return frame;
}

double clampQuality(double quality, double lowest) { return fmax(lowest, fmin(1.0, quality)); }

// The blur shader's settings shared by every variant (step 4 of the separable blur).
void setBlurUniforms(ZelShader shader, ZelImage image, ZelImage mask, ZelImage weights, const Frame &frame,
                     double quality, bool expandBounds) {
  ZelShader_setUniform_ZelReal(shader, "inset", frame.inset);
  ZelShader_setUniform_ZelReal(shader, "width", frame.width);
  ZelShader_setUniform_ZelReal(shader, "height", frame.height);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelImage(shader, "mask", mask);
  ZelShader_setUniform_ZelBoolean(shader, "hasMask", mask != nullptr);
  ZelShader_setUniform_ZelImage(shader, "gaussianWeights", weights);
  ZelShader_setUniform_ZelInteger(shader, "gaussianWeightCount", frame.weights);
  ZelShader_setUniform_ZelReal(shader, "quality", clampQuality(quality, 0));
  ZelShader_setUniform_ZelBoolean(shader, "radial", false);
  ZelShader_setUniform_ZelInteger(shader, "symmetry", 2);
  ZelShader_setUniform_ZelBoolean(shader, "zoom", false);
  ZelShader_setTransparent(shader, expandBounds);
}

// Lets go of the images a shader holds once its blur is drawn, so that the record keeps no image
// alive between blurs.
void dropImages(ZelShader shader) {
  ZelShader_setUniform_ZelImage(shader, "texture", nullptr);
  ZelShader_setUniform_ZelImage(shader, "mask", nullptr);
  ZelShader_setUniform_ZelImage(shader, "gaussianWeights", nullptr);
}

ZelImage withWrapMode(ZelImage result, ZelImageWrapMode wrapMode) {
  if (result) ZelImage_setWrapMode(result, wrapMode);
  return result;
}

ZelPoint2d point(double x, double y) { return ZelPoint2d{float(x), float(y)}; }

// Whether a radius blurs at all: below 1e-4 (or not a number) the image is given back as it is.
bool blurs(ZelImage image, double radius) { return image && radius >= kSmallestRadius; }

}  // namespace

ZelImageBlur ZelImageBlur_make(void) {
  auto *blur = static_cast<ZelImageBlur>(calloc(1, sizeof(struct _ZelImageBlur)));
  ZelRegisterF(blur, freeBlur, __FILE__, __LINE__, __func__, "bi");

  blur->blurShader = ZelShader_make("Blur Shader");
  ZelShader_addSource(blur->blurShader, 0, nullptr, nullptr, glslFile("imageBlur.glsl"));
  ZelRetain(blur->blurShader);

  blur->discShader = ZelShader_make("Disc Blur Shader");
  ZelShader_addSource(blur->discShader, 0, nullptr, nullptr, glslFile("imageDiscBlur.glsl"));
  ZelRetain(blur->discShader);
  return blur;
}

ZelImage ZelImageBlur_calculateWeights(ZelImageBlurShape shape, double radius) {
  ZelInteger count = 0;
  float *weights = nullptr;
  if (shape == ZelImageBlurShape_Gaussian) {
    const double k = 1.0 / (radius * 0.6 * 1.4142135623730951);
    // Appended while the previous weight shows, and at least as far as the radius: a very wide
    // Gaussian has every weight below the threshold, and would otherwise end after the first.
    const ZelInteger reach = weightCount(radius + 1);
    weights = static_cast<float *>(malloc(sizeof(float) * size_t(kMostWeights)));
    double previous = 1;
    while (count < kMostWeights && (previous > kGaussianThreshold || count < reach)) {
      const double i = double(count);
      previous = 0.5 * (erf(k * (i + 0.5)) - erf(k * (i - 0.5)));
      weights[count++] = float(previous);
    }
  } else if (shape == ZelImageBlurShape_Linear) {
    const double s = radius * 1.4 + 1;
    count = weightCount(s);
    weights = static_cast<float *>(malloc(sizeof(float) * size_t(count > 0 ? count : 1)));
    for (ZelInteger i = 0; i < count; ++i) weights[i] = float(1 - double(i) / s);
  } else {
    // Box, and the disc's profile along a line, which is flat too.
    count = weightCount(radius + 1);
    weights = static_cast<float *>(malloc(sizeof(float) * size_t(count > 0 ? count : 1)));
    for (ZelInteger i = 0; i < count; ++i) weights[i] = 1;
    if (count > 0) {
      const double fraction = radius - floor(radius);
      weights[count - 1] = fraction > 0 ? float(fraction) : 1.0f;
    }
  }
  if (count == 0) {
    free(weights);
    return nullptr;
  }
  return ZelImage_makeFromBuffer(weights, GL_LUMINANCE, (unsigned int)count, 1, ZelImageColorDepth_32, free);
}

ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlurShape shape,
                           bool expandBounds, double radius, double quality) {
  if (!image) return nullptr;
  if (!blurs(image, radius)) return image;
  if (!blur) return nullptr;

  const double pixels = radius * image->scaleFactor;
  Held<ZelImage> weights(ZelImageBlur_calculateWeights(shape, pixels));
  if (!weights.value) return nullptr;
  const Frame frame = frameFor(image, weights.value, expandBounds);
  const ZelImageColorDepth depth = ZelImage_getColorDepth(image);
  const ZelImageWrapMode wrapMode = ZelImage_getWrapMode(image);

  if (shape == ZelImageBlurShape_Disc) {
    ZelShader shader = blur->discShader;
    ZelShader_setUniform_ZelReal(shader, "inset", frame.inset);
    ZelShader_setUniform_ZelReal(shader, "width", frame.width);
    ZelShader_setUniform_ZelReal(shader, "height", frame.height);
    ZelShader_setUniform_ZelImage(shader, "texture", image);
    ZelShader_setUniform_ZelImage(shader, "mask", mask);
    ZelShader_setUniform_ZelBoolean(shader, "hasMask", mask != nullptr);
    ZelShader_setUniform_ZelReal(shader, "radius", pixels);
    ZelShader_setUniform_ZelReal(shader, "quality", clampQuality(quality, 0.01));
    ZelShader_setTransparent(shader, expandBounds);
    ZelImage result = ZelImageRenderer_render(shader, frame.width, frame.height, depth);
    ZelShader_setUniform_ZelImage(shader, "texture", nullptr);
    ZelShader_setUniform_ZelImage(shader, "mask", nullptr);
    return withWrapMode(result, wrapMode);
  }

  ZelShader shader = blur->blurShader;
  setBlurUniforms(shader, image, mask, weights.value, frame, quality, expandBounds);
  ZelShader_setUniform_ZelPoint2d(shader, "direction", point(1.0 / double(image->pixelsWide), 0));
  Held<ZelImage> across(withWrapMode(ZelImageRenderer_render(shader, frame.width, frame.height, depth), wrapMode));
  if (!across.value) {
    dropImages(shader);
    return nullptr;
  }

  ZelShader_setUniform_ZelReal(shader, "inset", 0);
  ZelShader_setUniform_ZelImage(shader, "texture", across.value);
  ZelShader_setUniform_ZelPoint2d(shader, "direction", point(0, 1.0 / double(frame.height)));
  ZelImage result = ZelImageRenderer_render(shader, frame.width, frame.height, depth);
  dropImages(shader);
  return withWrapMode(result, wrapMode);
}

ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlurShape shape,
                                        bool symmetric, bool expandBounds, double radius, double quality,
                                        double angle) {
  if (!image) return nullptr;
  if (!blurs(image, radius)) return image;
  if (!blur) return nullptr;

  Held<ZelImage> weights(ZelImageBlur_calculateWeights(shape, radius * image->scaleFactor));
  if (!weights.value) return nullptr;
  const Frame frame = frameFor(image, weights.value, expandBounds);

  ZelShader shader = blur->blurShader;
  setBlurUniforms(shader, image, mask, weights.value, frame, quality, expandBounds);
  ZelShader_setUniform_ZelInteger(shader, "symmetry", symmetric ? 2 : 1);
  const double a = angle * M_PI / 180;
  ZelShader_setUniform_ZelPoint2d(
      shader, "direction", point(cos(a) / double(image->pixelsWide), sin(a) / double(image->pixelsHigh)));
  ZelImage result = ZelImageRenderer_render(shader, frame.width, frame.height, ZelImage_getColorDepth(image));
  dropImages(shader);
  return withWrapMode(result, ZelImage_getWrapMode(image));
}

ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlurShape shape,
                                   int32_t dispersion, int32_t symmetry, ZelPoint2d center, double radius,
                                   double quality, bool expandBounds) {
  if (!image) return nullptr;
  if (!blurs(image, radius)) return image;
  if (!blur) return nullptr;

  const double pixels = radius * image->scaleFactor * (dispersion == 1 ? 2 : 1);
  Held<ZelImage> weights(ZelImageBlur_calculateWeights(shape, pixels));
  if (!weights.value) return nullptr;
  const Frame frame = frameFor(image, weights.value, expandBounds);

  ZelShader shader = blur->blurShader;
  setBlurUniforms(shader, image, mask, weights.value, frame, quality, expandBounds);
  ZelShader_setUniform_ZelBoolean(shader, "radial", dispersion == 1);
  ZelShader_setUniform_ZelInteger(shader, "symmetry", symmetry);
  ZelShader_setUniform_ZelBoolean(shader, "zoom", true);
  ZelShader_setUniform_ZelPoint2d(shader, "center", ZelShader_samplerCoordinatesFromZelCoordinates(center, image));
  const double step = 1.0 / double(image->pixelsWide);
  ZelShader_setUniform_ZelPoint2d(shader, "direction", point(step, step));
  ZelImage result = ZelImageRenderer_render(shader, frame.width, frame.height, ZelImage_getColorDepth(image));
  dropImages(shader);
  return withWrapMode(result, ZelImage_getWrapMode(image));
}

ZelImage ZelImage_blur(ZelImage image, double radius) {
  Held<ZelImageBlur> blur(ZelImageBlur_make());
  return ZelImageBlur_blur(blur.value, image, nullptr, ZelImageBlurShape_Gaussian, false, radius, 1);
}

// The gradient is looked up by the brightness of the pixel's straight color. The pixel is mixed with
// the gradient's color as a straight color and premultiplied by its own alpha once, so that amount 0
// gives the pixel back and its alpha is kept; a transparent pixel stays transparent.
static const char kMapColorsFragment[] =
    "#version 120\n"
    "uniform float gradientCount; uniform sampler2D image; uniform sampler2D gradientStrip; uniform float amount; "
    "varying vec2 fragmentTextureCoordinate; "
    "float brightness(vec3 col) { return 0.299*col.r + 0.587*col.g + 0.114*col.b; } "
    "void main(void) { vec4 orig = texture2D(image, fragmentTextureCoordinate); "
    "vec4 straight = orig.a > 0. ? orig/orig.a : vec4(0.); "
    "float lum = brightness(straight.rgb); float gradientWidth = (1./gradientCount)/2.; "
    "lum = lum * (1-gradientWidth*2) + gradientWidth; "
    "vec4 color = texture2D(gradientStrip, vec2(clamp(lum, gradientWidth, 1-gradientWidth), .5)); "
    "vec4 mixed = mix(straight, color, amount); mixed *= orig.a; gl_FragColor = mixed; }";

ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, double amount) {
  if (!image || !colors) return image;
  const unsigned long count = ZelListGetCount_ZelColor(colors);
  // An empty gradient has no strip to look colors up in.
  if (count == 0) return image;

  // Premultiplied BGRA bytes, one pixel per color.
  auto byte = [](double value) {
    double scaled = fmax(0.0, fmin(255.0, value * 255));
    return (unsigned char)(int)scaled;
  };
  auto *strip = static_cast<unsigned char *>(malloc(4 * count));
  for (unsigned long i = 0; i < count; ++i) {
    const ZelColor c = ZelListGetValue_ZelColor(colors, i + 1);
    strip[4 * i + 0] = byte(double(c.b) * c.a);
    strip[4 * i + 1] = byte(double(c.g) * c.a);
    strip[4 * i + 2] = byte(double(c.r) * c.a);
    strip[4 * i + 3] = byte(c.a);
  }
  ZelImage gradient = ZelImage_makeFromBuffer(strip, GL_BGRA, (unsigned int)count, 1, ZelImageColorDepth_8, free);

  Held<ZelShader> shader(ZelShader_make("Map Image Colors Shader"));
  ZelShader_addSource(shader.value, 0, nullptr, nullptr, kMapColorsFragment);
  ZelShader_setUniform_ZelImage(shader.value, "image", image);
  ZelShader_setUniform_ZelImage(shader.value, "gradientStrip", gradient);
  ZelShader_setUniform_ZelReal(shader.value, "gradientCount", double(count));
  ZelShader_setUniform_ZelReal(shader.value, "amount", amount);
  return ZelImageRenderer_render(shader.value, (unsigned int)image->pixelsWide, (unsigned int)image->pixelsHigh,
                                 ZelImage_getColorDepth(image));
}
