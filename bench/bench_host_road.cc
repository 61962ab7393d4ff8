// The whole road of a frame as the host program runs it: 1920×1080 RGBA frames held in memory, warped
// through the composition in this process and as a child process, both through zelhost::Backend, with
// the dome fisheye mesh of scripts/make-example-mesh as a 64×36 and a 256×144 lattice ("fisheye.data"
// in a temporary working folder). One iteration is one frame: setImage, fire "image" and wait, read
// outputImage; items_per_second is frames per second, and set_ms, fire_ms and read_ms the milliseconds
// per frame spent in each of the three calls. Starting the composition, loading the mesh and
// compiling the shader are left out: every benchmark warms up first and checks once that the output is
// a 1920×1080 image with something visible in it.
//
// The frames are those of bench/warp-vs-remap (its test_frame: integer arithmetic only, so both draw
// the same bytes), which runs this binary with --benchmark_format=json beside OpenCV and ffmpeg.
// --zel_dump_dir=DIR writes the outputs of the first frames there as raw RGBA
// (ROAD-COLSxROWS-K.rgba, rows top to bottom) for that script to compare.
//
// --zel_soak=N runs no benchmark: it warps N frames through the in-process road (64×36 mesh) and
// prints, every 1,000 frames, the process's resident size, the bytes malloc has handed out and not
// had back (mallinfo2) and the count of registered heap values, so that memory can be seen flat.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <malloc.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelWarpBackend.h"

extern char **environ;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kDistinctFrames = 8;  // the frames cycle through this many pictures
constexpr int kWarmUpFrames = 3;
constexpr int kCheckedFrames = 3;  // after warming up; these are the ones written by --zel_dump_dir
constexpr double kTimeoutSeconds = 60;

std::string gDumpDir;

// Test frame k: opaque, rows top to bottom; the same bytes as warp-vs-remap's test_frame(k).
zelhost::RgbaImage testFrame(int k) {
  zelhost::RgbaImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.resize(size_t(kWidth) * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t *p = &image.pixels[(size_t(y) * kWidth + x) * 4];
      const uint32_t ramp = x * 255 / (kWidth - 1);
      p[0] = uint8_t(((x / 40 + y / 40 + uint32_t(k)) & 1) ? ramp : 255 - ramp);
      p[1] = uint8_t((y * 255 / (kHeight - 1) + 16 * uint32_t(k)) & 255);
      p[2] = uint8_t(((x ^ y) + 8 * uint32_t(k)) & 255);
      p[3] = 255;
    }
  return image;
}

// A temporary working folder for the composition, holding the mesh file; removed on destruction.
class WorkingFolder {
 public:
  WorkingFolder() {
    std::error_code failed;
    std::string pattern = (std::filesystem::temp_directory_path(failed) / "zel-bench-host-road-XXXXXX").string();
    if (!failed && mkdtemp(pattern.data())) path_ = pattern;
  }
  ~WorkingFolder() {
    if (path_.empty()) return;
    unlink(meshPath().c_str());
    rmdir(path_.c_str());
  }
  WorkingFolder(const WorkingFolder &) = delete;
  WorkingFolder &operator=(const WorkingFolder &) = delete;
  const std::string &path() const { return path_; }
  std::string meshPath() const { return path_ + "/fisheye.data"; }

 private:
  std::string path_;
};

// Runs scripts/make-example-mesh for a cols × rows lattice into `output` (no shell in between).
bool makeMesh(int cols, int rows, const std::string &output, std::string &error) {
  std::string script = ZEL_MAKE_EXAMPLE_MESH, c = std::to_string(cols), r = std::to_string(rows);
  std::string colsFlag = "--cols", rowsFlag = "--rows", outputFlag = "--output", out = output;
  char *argv[] = {script.data(), colsFlag.data(), c.data(), rowsFlag.data(), r.data(), outputFlag.data(),
                  out.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, script.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    error = "cannot run make-example-mesh: " + std::string(strerror(rc));
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      error = "waitpid: " + std::string(strerror(errno));
      return false;
    }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "make-example-mesh failed";
    return false;
  }
  return true;
}

bool writeDump(const std::string &path, const zelhost::RgbaImage &image) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(image.pixels.data(), 1, image.pixels.size(), f) == image.pixels.size();
  return fclose(f) == 0 && ok;
}

// Whether the output is a whole frame with something visible in it: the dome covers less than half of
// the frame, so a blank or truncated image means the warp did not run.
bool looksWarped(const zelhost::RgbaImage &image) {
  if (image.width != kWidth || image.height != kHeight || image.pixels.size() != size_t(kWidth) * kHeight * 4)
    return false;
  size_t visible = 0;
  for (size_t p = 3; p < image.pixels.size(); p += 4) visible += image.pixels[p] != 0;
  return visible * 5 > size_t(kWidth) * kHeight;
}

struct Road {
  const char *name;
  std::unique_ptr<zelhost::Backend> (*make)();
  const char *composition;
};

void BM_HostRoad(benchmark::State &state, Road road, int cols, int rows) {
  const std::string mesh = std::to_string(cols) + "x" + std::to_string(rows);
  std::string error;
  WorkingFolder folder;
  if (folder.path().empty()) {
    state.SkipWithError("cannot make a temporary working folder");
    return;
  }
  if (!makeMesh(cols, rows, folder.meshPath(), error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<zelhost::Backend> backend = road.make();
  zelhost::StartOptions options;
  options.workingDirectory = folder.path();
  options.compositionPath = road.composition;
  if (!backend->start(options, error)) {
    state.SkipWithError(("the composition does not start: " + error).c_str());
    return;
  }
  std::vector<zelhost::RgbaImage> frames;
  for (int k = 0; k < kDistinctFrames; ++k) frames.push_back(testFrame(k));
  zelhost::RgbaImage out;
  const std::vector<std::string> fired = {"image"};
  // Time spent in each of the three calls, summed over the timed frames.
  using Clock = std::chrono::steady_clock;
  Clock::duration inSet{}, inFire{}, inRead{};
  auto frame = [&](int k) {
    const Clock::time_point t0 = Clock::now();
    if (!backend->setImage(frames[size_t(k % kDistinctFrames)], error)) return false;
    const Clock::time_point t1 = Clock::now();
    if (!backend->fireAndWait(fired, kTimeoutSeconds, error)) return false;
    const Clock::time_point t2 = Clock::now();
    if (!backend->outputImage(out, error)) return false;
    const Clock::time_point t3 = Clock::now();
    inSet += t1 - t0;
    inFire += t2 - t1;
    inRead += t3 - t2;
    return true;
  };

  bool ok = true;
  for (int k = 0; ok && k < kWarmUpFrames; ++k) ok = frame(k);
  for (int k = 0; ok && k < kCheckedFrames; ++k) {
    if (!(ok = frame(k))) break;
    if (!looksWarped(out)) {
      error = "the output is not a warped 1920×1080 frame (" + std::to_string(out.width) + "×" +
              std::to_string(out.height) + ")";
      ok = false;
    } else if (!gDumpDir.empty() &&
               !writeDump(gDumpDir + "/" + road.name + "-" + mesh + "-" + std::to_string(k) + ".rgba", out)) {
      error = "cannot write to " + gDumpDir;
      ok = false;
    }
  }
  if (ok) {
    int k = 0;
    inSet = inFire = inRead = Clock::duration{};
    for (auto _ : state)
      if (!frame(k++)) {
        state.SkipWithError(error.c_str());
        break;
      }
    state.SetItemsProcessed(state.iterations());
    // Milliseconds per frame in setImage, fireAndWait and outputImage.
    const double frames = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    auto perFrame = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / frames; };
    state.counters["set_ms"] = perFrame(inSet);
    state.counters["fire_ms"] = perFrame(inFire);
    state.counters["read_ms"] = perFrame(inRead);
  } else {
    state.SkipWithError(error.c_str());
  }
  std::string stopError;
  if (!backend->stop(stopError) && ok) state.SkipWithError(("the composition did not stop cleanly: " + stopError).c_str());
}

// Resident size of this process in KiB (/proc/self/statm), or 0.
long residentKiB() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  int read = fscanf(f, "%ld %ld", &size, &resident);
  fclose(f);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

int soak(long frames) {
  WorkingFolder folder;
  std::string error;
  if (folder.path().empty() || !makeMesh(64, 36, folder.meshPath(), error)) {
    fprintf(stderr, "soak: cannot make the mesh: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<zelhost::Backend> backend = zelhost::makeInProcessBackend();
  zelhost::StartOptions options;
  options.workingDirectory = folder.path();
  options.compositionPath = ZEL_COMPOSITION_LIBRARY;
  if (!backend->start(options, error)) {
    fprintf(stderr, "soak: the composition does not start: %s\n", error.c_str());
    return 1;
  }
  std::vector<zelhost::RgbaImage> inputs;
  for (int k = 0; k < kDistinctFrames; ++k) inputs.push_back(testFrame(k));
  zelhost::RgbaImage out;
  printf("%8s %14s %16s %16s %8s\n", "frame", "resident KiB", "malloc in use", "heap values", "ms/frame");
  auto t0 = std::chrono::steady_clock::now();
  for (long k = 1; k <= frames; ++k) {
    if (!backend->setImage(inputs[size_t(k % kDistinctFrames)], error) ||
        !backend->fireAndWait({"image"}, kTimeoutSeconds, error) || !backend->outputImage(out, error)) {
      fprintf(stderr, "soak: frame %ld: %s\n", k, error.c_str());
      return 1;
    }
    if (k % 1000 == 0 || k == frames) {
      auto t1 = std::chrono::steady_clock::now();
      double ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / double(k % 1000 ? k % 1000 : 1000);
      t0 = t1;
      printf("%8ld %14ld %16zu %16zu %8.1f\n", k, residentKiB(), mallinfo2().uordblks, ZelHeap_getRegisteredCount(),
             ms);
      fflush(stdout);
    }
  }
  if (!looksWarped(out)) {
    fprintf(stderr, "soak: the last output is not a warped frame\n");
    return 1;
  }
  if (!backend->stop(error)) {
    fprintf(stderr, "soak: the composition did not stop cleanly: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Our one flag, taken out before Google Benchmark reads the rest.
  const char kDumpFlag[] = "--zel_dump_dir=", kSoakFlag[] = "--zel_soak=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], kDumpFlag, sizeof kDumpFlag - 1) == 0)
      gDumpDir = argv[i] + sizeof kDumpFlag - 1;
    else if (strncmp(argv[i], kSoakFlag, sizeof kSoakFlag - 1) == 0)
      return soak(atol(argv[i] + sizeof kSoakFlag - 1));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;

  const Road roads[] = {{"in-process", zelhost::makeInProcessBackend, ZEL_COMPOSITION_LIBRARY},
                        {"child", zelhost::makeChildProcessBackend, ZEL_COMPOSITION_EXECUTABLE}};
  const int meshes[][2] = {{64, 36}, {256, 144}};
  for (const auto &mesh : meshes)
    for (const Road &road : roads) {
      const std::string name =
          std::string("HostRoad/") + road.name + "/" + std::to_string(mesh[0]) + "x" + std::to_string(mesh[1]);
      benchmark::RegisterBenchmark(name.c_str(), BM_HostRoad, road, mesh[0], mesh[1])
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
