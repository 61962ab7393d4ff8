// The cost of a radius-20 Gaussian blur of a full-HD image with ZelImageBlur_blur against the bare GL
// work of the same blur: two full-frame passes of a tiny program of our own (horizontal into an
// intermediate texture, then vertical) that take the same taps with the same weights, held in a uniform
// array with the loop unrolled by the compiler. Both end with glFinish.
//
// What the blur pays on top: the weights computed and uploaded as a texture and sampled per tap, the
// loop bounds, the inset and mask arithmetic and the quality and symmetry branches of its general
// shader, the uniform uploads and the pool textures of its two images, and the wrap mode set on each.
//
// Run: build/bench/bench_image_blur. BM_BlurRatio alternates the two in one loop, so that the
// machine's load falls on both alike, and reports blur_ms, raw_ms and ratio (blur time / raw time).
#include <benchmark/benchmark.h>
#include <math.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelImageBlur.h"
#include "ZelImageRenderer.h"

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr double kRadius = 20;

ZelImage makeSource(bool withAlpha) {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * (withAlpha ? 4 : 3));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 4099);
  if (withAlpha)
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  ZelImage image =
      ZelImage_makeFromBuffer(copy, withAlpha ? GL_BGRA : GL_BGR, kWidth, kHeight, ZelImageColorDepth_8, free);
  ZelRetain(image);
  return image;
}

// The Gaussian weights the blur uses for kRadius, read back from its weights image.
std::vector<float> blurWeights() {
  ZelImage weights = ZelImageBlur_calculateWeights(ZelImageBlurShape_Gaussian, kRadius);
  ZelRetain(weights);
  const float *bgra = reinterpret_cast<const float *>(ZelImage_getBuffer(weights, GL_RGBA32F_ARB));
  std::vector<float> w;
  for (unsigned i = 0; i < weights->pixelsWide; ++i) w.push_back(bgra[4 * i + 2]);
  ZelRelease(weights);
  return w;
}

double blurOnce(ZelImageBlur blur, ZelImage source) {
  auto start = std::chrono::steady_clock::now();
  ZelImage result = ZelImageBlur_blur(blur, source, nullptr, ZelImageBlurShape_Gaussian, false, kRadius, 1);
  ZelRetain(result);
  ZelGlContext_perform([](CGLContextObj) { glFinish(); });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ZelRelease(result);
  return seconds;
}

// The raw two-pass blur: compiled once; two textures of the output's format made once.
class RawBlur {
 public:
  RawBlur(ZelImage source, const std::vector<float> &weights, GLenum internalFormat) : source_(source) {
    const std::string count = std::to_string(weights.size());
    const char *vertex =
        "#version 120\nattribute vec4 position; varying vec2 uv;\n"
        "void main() { uv = position.xy * .5 + .5; gl_Position = position; }";
    const std::string fragment =
        "#version 120\nuniform sampler2D image; uniform vec2 step; uniform float weights[" + count +
        "]; varying vec2 uv;\n"
        "void main() { vec4 sum = texture2D(image, uv) * weights[0]; float total = weights[0];\n"
        "  for (int i = 1; i < " + count + "; ++i) {\n"
        "    sum += (texture2D(image, uv + step * float(i)) + texture2D(image, uv - step * float(i))) * weights[i];\n"
        "    total += 2. * weights[i]; }\n"
        "  gl_FragColor = sum / total; }";
    ZelGlContext_perform([&](CGLContextObj) {
      program_ = glCreateProgram();
      for (auto [type, source] :
           {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), fragment.c_str()}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program_, shader);
        glDeleteShader(shader);
      }
      glBindAttribLocation(program_, 0, "position");
      glLinkProgram(program_);
      glUseProgram(program_);
      glUniform1fv(glGetUniformLocation(program_, "weights"), GLsizei(weights.size()), weights.data());
      glUseProgram(0);
      const GLfloat quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
      glGenVertexArrays(1, &vertexArray_);
      glBindVertexArray(vertexArray_);
      glGenBuffers(1, &buffer_);
      glBindBuffer(GL_ARRAY_BUFFER, buffer_);
      glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glGenFramebuffers(1, &framebuffer_);
      glGenTextures(2, textures_);
      for (GLuint texture : textures_) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      }
      glBindTexture(GL_TEXTURE_2D, 0);
    });
  }
  ~RawBlur() {
    ZelGlContext_perform([&](CGLContextObj ctx) {
      glDeleteProgram(program_);
      glDeleteBuffers(1, &buffer_);
      glDeleteVertexArrays(1, &vertexArray_);
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteTextures(2, textures_);
      // Our program replaced the one the shaders think is in use.
      ZelShader_resetContext(ctx);
    });
  }

  double once() {
    auto start = std::chrono::steady_clock::now();
    ZelGlContext_perform([&](CGLContextObj ctx) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      glViewport(0, 0, kWidth, kHeight);
      glUseProgram(program_);
      glActiveTexture(GL_TEXTURE0);
      glUniform1i(glGetUniformLocation(program_, "image"), 0);
      glBindVertexArray(vertexArray_);
      const GLint step = glGetUniformLocation(program_, "step");
      // Across into the first texture, then down into the second.
      const GLuint inputs[2] = {source_->glTextureName, textures_[0]};
      for (int pass = 0; pass < 2; ++pass) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures_[pass], 0);
        glBindTexture(GL_TEXTURE_2D, inputs[pass]);
        glUniform2f(step, pass == 0 ? 1.f / kWidth : 0.f, pass == 0 ? 0.f : 1.f / kHeight);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      glBindVertexArray(0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glUseProgram(0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      ZelShader_resetContext(ctx);
      glFinish();
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  ZelImage source_;
  GLuint program_ = 0, vertexArray_ = 0, buffer_ = 0, framebuffer_ = 0, textures_[2] = {};
};

// Argument "alpha": an input with alpha (the blur then draws RGBA) or without (RGB), and the raw
// blur draws into the same format.
void BM_BlurRatio(benchmark::State &state) {
  const bool withAlpha = state.range(0);
  ZelImage source = makeSource(withAlpha);
  ZelImageBlur blur = ZelImageBlur_make();
  ZelRetain(blur);
  RawBlur raw(source, blurWeights(), withAlpha ? GL_RGBA : GL_RGB);
  blurOnce(blur, source);  // compile and set up outside the measurement
  raw.once();
  double blurSeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    blurSeconds += blurOnce(blur, source);
    rawSeconds += raw.once();
  }
  state.counters["taps"] = double(blurWeights().size());
  state.counters["blur_ms"] = 1000 * blurSeconds / double(state.iterations());
  state.counters["raw_ms"] = 1000 * rawSeconds / double(state.iterations());
  state.counters["ratio"] = blurSeconds / rawSeconds;
  ZelRelease(blur);
  ZelRelease(source);
}
BENCHMARK(BM_BlurRatio)->Arg(1)->Arg(0)->ArgName("alpha")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
