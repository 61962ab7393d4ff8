// A full-HD frame into an image and back out: ZelImage_makeFromBuffer + ZelImage_getBuffer against the
// same GL work done directly. The read-back asks for GL_RGBA from a GL_BGRA upload, so the image's
// cache (which holds the caller's BGRA buffer) cannot answer it and the pixels really come back from
// the texture, swizzled, in both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelGl.h"
#include "ZelImage.h"

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

std::vector<uint8_t> frame() {
  std::vector<uint8_t> pixels(kBytes);
  for (size_t i = 0; i < kBytes; ++i) pixels[i] = static_cast<uint8_t>(i * 31 % 253);
  return pixels;
}

// Through the image type: a fresh image each time, whose texture comes from (and goes back to) the
// pool. The source buffer stays the benchmark's: its free callback leaves it alone.
void BM_ImageUploadAndReadBack(benchmark::State &state) {
  std::vector<uint8_t> source = frame();
  uint64_t sum = 0;
  for (auto _ : state) {
    ZelImage image =
        ZelImage_makeFromBuffer(source.data(), GL_BGRA, kWidth, kHeight, ZelImageColorDepth_8, [](void *) {});
    ZelImage_retain(image);
    const unsigned char *rgba = ZelImage_getBuffer(image, GL_RGBA);
    if (!rgba) {
      state.SkipWithError("no pixels");
      ZelImage_release(image);
      break;
    }
    sum += rgba[kBytes - 2];
    ZelImage_release(image);
    source[0]++;
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes * 2));
}
BENCHMARK(BM_ImageUploadAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same GL work by hand in one block: specify the texture from the buffer, read it back as RGBA
// into a newly allocated buffer (as a first fetch allocates the one it caches), free that buffer.
void BM_RawGlUploadAndReadBack(benchmark::State &state) {
  std::vector<uint8_t> source = frame();
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  uint64_t sum = 0;
  for (auto _ : state) {
    auto *rgba = static_cast<uint8_t *>(malloc(kBytes));
    ZelGlContext_perform([&](CGLContextObj) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, source.data());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
      glBindTexture(GL_TEXTURE_2D, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    });
    sum += rgba[kBytes - 2];
    free(rgba);
    source[0]++;
  }
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes * 2));
}
BENCHMARK(BM_RawGlUploadAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
