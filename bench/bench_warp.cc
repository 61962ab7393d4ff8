// One warp event at 1920×1080 through a 64×36 and a 256×144 mesh, beside the copy pass that every
// event makes, in the same run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImageCopies.h"
#include "zel_image_project_dome.h"

namespace {

// A lattice mesh file of nx × ny nodes, with a slight bend so no two rows are alike.
std::string writeMesh(int nx, int ny) {
  // mkstemp writes the final name over the six X's, so the template must be a writable array.
  char path[] = "/tmp/zelbenchwarpXXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  fprintf(f, "2\n%d %d\n", nx, ny);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      double s = double(c) / (nx - 1), t = double(r) / (ny - 1);
      // x spans ±16/9 and y spans ±1 plus the bend: the node at s = 1, t = 1 gets x = 1.777778, y
      // = 1.02.
      fprintf(f, "%f %f %f %f %f\n", (2 * s - 1) * 16 / 9.0, 2 * t - 1 + 0.02 * s, s, t, 1.0);
    }
  fclose(f);
  return path;
}

ZelImage makeInput() {
  const unsigned w = 1920, h = 1080;
  // The image is given free as its release function, so the pixels must come from malloc.
  auto *pixels = static_cast<unsigned char *>(malloc(size_t(w) * h * 4));
  for (size_t i = 0; i < size_t(w) * h * 4; ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  ZelImage image = ZelImage_makeFromBuffer(pixels, GL_RGBA, w, h, ZelImageColorDepth_8, free);
  ZelRetain(image);
  return image;
}

void BM_WarpEvent(benchmark::State &state) {
  std::string path = writeMesh(int(state.range(0)), int(state.range(1)));
  ZelText url = ZelText_make(path.c_str());
  ZelRetain(url);
  ZelImage image = makeInput();
  zel_image_project_dome__instanceData *instance = zel_image_project_dome__nodeInstanceInit();
  ZelRetain(instance);
  ZelImage out = nullptr;
  for (auto _ : state) {
    ZelImage result = nullptr;
    zel_image_project_dome__nodeInstanceEvent(&instance, url, image, {0.1f, 0.05f}, 10, 0, 0, &result);
    // Retained before the previous result is released, so the earlier output is still held while
    // the event makes the next one.
    ZelRetain(result);
    ZelRelease(out);
    out = result;
    // Waits for the GPU, so that the time covers the drawing and not just the issuing of commands;
    // BM_CopyPass does the same and stays comparable.
    ZelGlContext_perform([](CGLContextObj) { glFinish(); });
  }
  ZelRelease(out);
  zel_image_project_dome__nodeInstanceFini(&instance);
  ZelRelease(instance);
  ZelRelease(image);
  ZelRelease(url);
  // Removed last, because every event in the loop is given this path.
  unlink(path.c_str());
}
BENCHMARK(BM_WarpEvent)->Args({64, 36})->Args({256, 144})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyPass(benchmark::State &state) {
  ZelImage image = makeInput();
  for (auto _ : state) {
    ZelImage copy = ZelImage_makeCopy(image, false, 0, 0, false);
    ZelRetain(copy);
    ZelGlContext_perform([](CGLContextObj) { glFinish(); });
    ZelRelease(copy);
  }
  ZelRelease(image);
}
BENCHMARK(BM_CopyPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
