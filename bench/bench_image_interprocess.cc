// One full-HD frame's trip between processes, as the host and the composition exchange every frame:
// this process writes the image's interprocess form (a draw into a shared surface and the copy into
// it), a second process (image_peer, started once with fork and exec) reads it back into an image of
// its own (upload, draw) and signals the surface, and answers. Against it, in the same run, the raw GL
// work of one upload of the frame and one read-back.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelImage.h"

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

std::vector<uint8_t> frame() {
  std::vector<uint8_t> pixels(kBytes);
  for (size_t i = 0; i < kBytes; i += 4) {
    pixels[i] = static_cast<uint8_t>(i * 31 % 253);
    pixels[i + 1] = static_cast<uint8_t>(i * 7 % 251);
    pixels[i + 2] = static_cast<uint8_t>(i * 13 % 241);
    pixels[i + 3] = 255;
  }
  return pixels;
}

// The reading process: JSON lines in, one answer line out for each.
struct Peer {
  pid_t pid = -1;
  FILE *in = nullptr;   // its standard input
  FILE *out = nullptr;  // its standard output

  bool start() {
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(toPeer[0], STDIN_FILENO);
      dup2(fromPeer[1], STDOUT_FILENO);
      close(toPeer[0]);
      close(toPeer[1]);
      close(fromPeer[0]);
      close(fromPeer[1]);
      execl(ZEL_IMAGE_PEER, ZEL_IMAGE_PEER, "serve", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(toPeer[0]);
    close(fromPeer[1]);
    in = fdopen(toPeer[1], "w");
    out = fdopen(fromPeer[0], "r");
    return pid > 0 && in && out;
  }

  // Sends one JSON text and waits for the answer; true if the peer made the image.
  bool roundTrip(const char *json) {
    if (fprintf(in, "%s\n", json) < 0 || fflush(in) != 0) return false;
    char answer[128];
    return fgets(answer, sizeof answer, out) && strncmp(answer, "ok ", 3) == 0;
  }

  ~Peer() {
    if (in) fclose(in);
    if (out) fclose(out);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

void BM_InterprocessRoundTrip(benchmark::State &state) {
  std::vector<uint8_t> source = frame();
  ZelImage image =
      ZelImage_makeFromBuffer(source.data(), GL_BGRA, kWidth, kHeight, ZelImageColorDepth_8, [](void *) {});
  ZelImage_retain(image);
  Peer peer;
  if (!peer.start()) {
    state.SkipWithError("no peer process");
    ZelImage_release(image);
    return;
  }
  // The first frame makes the surfaces and the peer's GL context.
  char *warmUp = ZelImage_getInterprocessString(image);
  const bool warmed = peer.roundTrip(warmUp);
  free(warmUp);
  if (!warmed) state.SkipWithError("the peer made no image");
  for (auto _ : state) {
    if (!warmed) break;
    char *json = ZelImage_getInterprocessString(image);
    const bool ok = peer.roundTrip(json);
    free(json);
    if (!ok) {
      state.SkipWithError("the peer made no image");
      break;
    }
  }
  ZelImage_release(image);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_InterprocessRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: upload the frame into a texture and read it back, by hand, in one process.
void BM_RawGlUploadAndReadBack(benchmark::State &state) {
  std::vector<uint8_t> source = frame();
  std::vector<uint8_t> back(kBytes);
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  for (auto _ : state) {
    ZelGlContext_perform([&](CGLContextObj) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, source.data());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, back.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    });
    benchmark::DoNotOptimize(back[kBytes - 1]);
    source[0]++;
  }
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_RawGlUploadAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
