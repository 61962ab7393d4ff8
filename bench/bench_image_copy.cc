// The cost of copying a full-HD image with ZelImage_makeCopy against the bare GL work it stands on:
// one textured full-frame quad drawn by a tiny program of our own into a texture of the same size
// through a framebuffer. Both end with glFinish, so the rasteriser's work counts in both. The copy
// pays for what the raw draw leaves out: a new shader per copy (its program comes from the compiler's
// cache), the uniform uploads, the output texture from the pool, the clear of an output with alpha,
// and the image record.
//
// The copy's shader drops invisible fragments (alpha below half an 8-bit step), so that they stay
// transparent; on the software rasteriser that alone costs about as much as the rest of the pass for
// an output with alpha. The raw draw is measured with and without that discard (argument "discard").
//
// Run: build/bench/bench_image_copy. The overhead of the copy over the raw draw is reported as the
// counter "overhead" of BM_CopyOverheadRatio (copy time / raw time − 1), both measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelImageCopies.h"
#include "ZelImageRenderer.h"

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;

// A full-HD BGRA source, opaque or with alpha (a copy of the latter is cleared first).
ZelImage makeSource(bool withAlpha) {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * (withAlpha ? 4 : 3));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  ZelImage image = ZelImage_makeFromBuffer(copy, withAlpha ? GL_BGRA : GL_BGR, kWidth, kHeight,
                                           ZelImageColorDepth_8, free);
  ZelRetain(image);
  return image;
}

double copyOnce(ZelImage source) {
  auto start = std::chrono::steady_clock::now();
  ZelImage copy = ZelImage_makeCopy(source, false, 0, 0, false);
  ZelRetain(copy);
  ZelGlContext_perform([](CGLContextObj) { glFinish(); });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ZelRelease(copy);
  return seconds;
}

// The raw draw: compiled once, then one quad per iteration into a fresh texture of the same size.
class RawCopy {
 public:
  // With `discardInvisible`, the fragment stage drops invisible fragments as the copy's shader does.
  RawCopy(ZelImage source, bool discardInvisible) : source_(source) {
    ZelGlContext_perform([&](CGLContextObj) {
      const char *vertex =
          "#version 120\nattribute vec4 position; varying vec2 uv;\n"
          "void main() { uv = position.xy * .5 + .5; gl_Position = position; }";
      const char *fragment = discardInvisible
                                 ? "#version 120\nuniform sampler2D image; varying vec2 uv;\n"
                                   "void main() { vec4 c = texture2D(image, uv); if (c.a < 1. / 510.) discard;"
                                   " gl_FragColor = c; }"
                                 : "#version 120\nuniform sampler2D image; varying vec2 uv;\n"
                                   "void main() { gl_FragColor = texture2D(image, uv); }";
      program_ = glCreateProgram();
      for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program_, shader);
        glDeleteShader(shader);
      }
      glBindAttribLocation(program_, 0, "position");
      glLinkProgram(program_);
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
    });
  }
  ~RawCopy() {
    ZelGlContext_perform([&](CGLContextObj) {
      glDeleteProgram(program_);
      glDeleteBuffers(1, &buffer_);
      glDeleteVertexArrays(1, &vertexArray_);
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteTextures(1, &texture_);
    });
  }

  // The target texture is made once (the copy gets its own from the pool, recycled after the first).
  double once(GLenum internalFormat) {
    ZelGlContext_perform([&](CGLContextObj) {
      if (texture_ && internalFormat == textureFormat_) return;
      if (texture_) glDeleteTextures(1, &texture_);
      glGenTextures(1, &texture_);
      glBindTexture(GL_TEXTURE_2D, texture_);
      glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      textureFormat_ = internalFormat;
    });
    auto start = std::chrono::steady_clock::now();
    ZelGlContext_perform([&](CGLContextObj) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
      glViewport(0, 0, kWidth, kHeight);
      glUseProgram(program_);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, source_->glTextureName);
      glUniform1i(glGetUniformLocation(program_, "image"), 0);
      glBindVertexArray(vertexArray_);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glBindVertexArray(0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glUseProgram(0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glFinish();
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  ZelImage source_;
  GLuint program_ = 0, vertexArray_ = 0, buffer_ = 0, framebuffer_ = 0, texture_ = 0;
  GLenum textureFormat_ = 0;
};

// The shader program the copies use leaves the context's "program in use" record behind our back
// when the raw draw changes it; keep the two apart by resetting it after each raw draw.
void resetShaderContext() {
  ZelGlContext_perform([](CGLContextObj ctx) { ZelShader_resetContext(ctx); });
}

void BM_MakeCopy(benchmark::State &state) {
  ZelImage source = makeSource(state.range(0));
  copyOnce(source);  // compile and set up outside the measurement
  for (auto _ : state) state.SetIterationTime(copyOnce(source));
  ZelRelease(source);
}
BENCHMARK(BM_MakeCopy)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RawQuad(benchmark::State &state) {
  ZelImage source = makeSource(state.range(0));
  RawCopy raw(source, state.range(1));
  const GLenum internalFormat = state.range(0) ? GL_RGBA : GL_RGB;
  raw.once(internalFormat);
  for (auto _ : state) state.SetIterationTime(raw.once(internalFormat));
  resetShaderContext();
  ZelRelease(source);
}
BENCHMARK(BM_RawQuad)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"alpha", "discard"})->Unit(benchmark::kMillisecond)->UseManualTime();

// Both in one loop, alternating, so that the machine's load falls on both alike; the counter
// "overhead" is copy time / raw time − 1 over the whole run. Against the raw draw that discards
// invisible fragments too (discard:1), it is the cost of the copy's own plumbing.
void BM_CopyOverheadRatio(benchmark::State &state) {
  ZelImage source = makeSource(state.range(0));
  RawCopy raw(source, state.range(1));
  const GLenum internalFormat = state.range(0) ? GL_RGBA : GL_RGB;
  copyOnce(source);
  raw.once(internalFormat);
  resetShaderContext();
  double copySeconds = 0, rawSeconds = 0;
  for (auto _ : state) {
    copySeconds += copyOnce(source);
    rawSeconds += raw.once(internalFormat);
    resetShaderContext();
  }
  state.counters["copy_ms"] = 1000 * copySeconds / state.iterations();
  state.counters["raw_ms"] = 1000 * rawSeconds / state.iterations();
  state.counters["overhead"] = copySeconds / rawSeconds - 1;
  ZelRelease(source);
}
BENCHMARK(BM_CopyOverheadRatio)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"alpha", "discard"})
    ->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
