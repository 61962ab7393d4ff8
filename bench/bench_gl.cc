// The cost of crossing a process with a full-HD frame through a shared surface, against plain GL
// upload and read-back of the same frame; and the cost of lending the context to a block.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZelGl.h"

namespace {

constexpr unsigned short kWidth = 1920, kHeight = 1080;

// Clears the texture into which a surface is rendered, as a renderer's cheapest pass would.
void clearInto(GLuint texture, GLuint framebuffer, float shade) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
  glViewport(0, 0, kWidth, kHeight);
  glClearColor(shade, 0.25f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GLuint makeFramebuffer() {
  GLuint framebuffer = 0;
  ZelGlContext_perform([&](CGLContextObj) { glGenFramebuffers(1, &framebuffer); });
  return framebuffer;
}

// Sender: render into a pooled surface and hand it on. Returns the surface's ID.
IOSurfaceID send(GLuint framebuffer, float shade) {
  IOSurfaceID id = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = 0;
    IOSurfaceRef surface = ZelIoSurfacePool_use(ctx, kWidth, kHeight, &texture);
    clearInto(texture, framebuffer, shade);
    id = ZelIoSurfacePool_getId(surface);
    ZelIoSurfacePool_disuse(surface, true);
  });
  return id;
}

// Full round trip as an image travels: render, hand on, look up, upload into a texture (what the
// receiving image reader does), signal.
void BM_SurfaceRoundTripIntoTexture(benchmark::State &state) {
  GLuint framebuffer = makeFramebuffer();
  int frame = 0;
  for (auto _ : state) {
    IOSurfaceID id = send(framebuffer, static_cast<float>(frame++ % 2));
    IOSurfaceRef received = IOSurfaceLookup(id);
    ZelGlContext_perform([&](CGLContextObj ctx) {
      GLuint texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                            kWidth, kHeight, GL_BGRA, received);
      glFinish();
      ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, kWidth, kHeight,
                              texture);
    });
    ZelIoSurfacePool_signal(received);
    IOSurfaceRelease(received);
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_SurfaceRoundTripIntoTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a receiver that copies the pixels out on the CPU.
void BM_SurfaceRoundTripReadOnCpu(benchmark::State &state) {
  GLuint framebuffer = makeFramebuffer();
  int frame = 0;
  uint64_t sum = 0;
  std::vector<uint8_t> copy(kWidth * kHeight * 4);
  for (auto _ : state) {
    IOSurfaceID id = send(framebuffer, static_cast<float>(frame++ % 2));
    IOSurfaceRef received = IOSurfaceLookup(id);
    memcpy(copy.data(), IOSurfaceGetBaseAddress(received), IOSurfaceGetAllocSize(received));
    sum += copy[2];
    ZelIoSurfacePool_signal(received);
    IOSurfaceRelease(received);
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_SurfaceRoundTripReadOnCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the receiver in another process, as the host is: it maps the surface (kept mapped
// between frames of the same recycled surfaces), copies the pixels out, signals and answers.
void BM_SurfaceRoundTripToAnotherProcess(benchmark::State &state) {
  GLuint framebuffer = makeFramebuffer();
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    // The receiver never touches GL.
    close(toChild[1]);
    close(fromChild[0]);
    std::vector<uint8_t> copy(kWidth * kHeight * 4);
    IOSurfaceID id = 0;
    while (read(toChild[0], &id, sizeof id) == sizeof id && id != 0) {
      uint64_t sum = 0;
      IOSurfaceRef received = IOSurfaceLookup(id);
      if (received) {
        memcpy(copy.data(), IOSurfaceGetBaseAddress(received), IOSurfaceGetAllocSize(received));
        sum = copy[2];
        ZelIoSurfacePool_signal(received);
        IOSurfaceRelease(received);
      }
      if (write(fromChild[1], &sum, sizeof sum) != sizeof sum) break;
    }
    _exit(0);
  }
  close(toChild[0]);
  close(fromChild[1]);
  int frame = 0;
  for (auto _ : state) {
    IOSurfaceID id = send(framebuffer, static_cast<float>(frame++ % 2));
    uint64_t sum = 0;
    if (write(toChild[1], &id, sizeof id) != sizeof id || read(fromChild[0], &sum, sizeof sum) != sizeof sum) {
      state.SkipWithError("the receiver stopped");
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
  IOSurfaceID stop = 0;
  if (write(toChild[1], &stop, sizeof stop) != sizeof stop) state.SkipWithError("the receiver stopped");
  close(toChild[1]);
  close(fromChild[0]);
  waitpid(child, nullptr, 0);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_SurfaceRoundTripToAnotherProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the sender's side: render and copy back into the surface.
void BM_SurfaceSend(benchmark::State &state) {
  GLuint framebuffer = makeFramebuffer();
  int frame = 0;
  for (auto _ : state) {
    IOSurfaceID id = send(framebuffer, static_cast<float>(frame++ % 2));
    IOSurfaceRef received = IOSurfaceLookup(id);
    ZelIoSurfacePool_signal(received);
    IOSurfaceRelease(received);
  }
}
BENCHMARK(BM_SurfaceSend)->Unit(benchmark::kMillisecond)->UseRealTime();

// Looking a full-HD surface up and releasing it again, as a receiver does every frame (the mapping is
// reused; this is the cost of finding and checking the surface).
void BM_SurfaceLookupAndRelease(benchmark::State &state) {
  IOSurfaceRef surface = IOSurfaceCreate(kWidth, kHeight, 0, kZelIOSurfacePixelFormatBGRA);
  const IOSurfaceID id = IOSurfaceGetID(surface);
  for (auto _ : state) {
    IOSurfaceRef found = IOSurfaceLookup(id);
    if (!found) {
      state.SkipWithError("lookup failed");
      break;
    }
    IOSurfaceRelease(found);
  }
  IOSurfaceRelease(surface);
}
BENCHMARK(BM_SurfaceLookupAndRelease)->Unit(benchmark::kMicrosecond);

// Baseline with plain GL: upload a CPU frame into a BGRA texture and read it back.
void BM_RawUploadAndReadBack(benchmark::State &state) {
  std::vector<uint8_t> source(kWidth * kHeight * 4, 0x5a), destination(kWidth * kHeight * 4);
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  for (auto _ : state) {
    ZelGlContext_perform([&](CGLContextObj) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, source.data());
      glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, destination.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    });
    source[0]++;
  }
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
  benchmark::DoNotOptimize(destination.data());
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4 * 2);
}
BENCHMARK(BM_RawUploadAndReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawUpload(benchmark::State &state) {
  std::vector<uint8_t> source(kWidth * kHeight * 4, 0x5a);
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  for (auto _ : state) {
    ZelGlContext_perform([&](CGLContextObj) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, source.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      glFinish();
    });
    source[0]++;
  }
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &texture); });
}
BENCHMARK(BM_RawUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Lending the context to an empty block, from one thread and from two taking turns.
void BM_PerformEmptyBlock(benchmark::State &state) {
  for (auto _ : state) ZelGlContext_perform([](CGLContextObj cgl_ctx) { benchmark::DoNotOptimize(cgl_ctx); });
}
BENCHMARK(BM_PerformEmptyBlock)->Threads(1)->Threads(2)->UseRealTime();

// A pooled texture for a stream of same-sized images: use, retain, release.
void BM_TexturePoolCycle(benchmark::State &state) {
  ZelGlContext_perform([&](CGLContextObj ctx) {
    for (auto _ : state) {
      GLuint name = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, kWidth, kHeight,
                                         GL_BGRA, nullptr);
      ZelGlTexture_retain(name, nullptr, nullptr);
      ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, kWidth, kHeight, name);
    }
  });
}
BENCHMARK(BM_TexturePoolCycle);

}  // namespace

BENCHMARK_MAIN();
