// One warp event at 1920×1080 through a 64×36 and a 256×144 mesh, against the least that plain GL
// needs for the same frame, in the same run: the same copy pass (ZelImage_makeCopy with repeat
// wrapping), then one draw of the same mesh with the same fragment stage into a framebuffer whose
// program, buffers and texture were made once. Before timing, every benchmark warms up (the node
// loads its mesh and compiles its shader at its first event), and the plain-GL frame is checked
// against a warp node's frame, so that both sides do the same work.
//
// BM_WarpAgainstPlainGl gives the ratio (goal: under 1.15): it runs both events in every iteration,
// in alternating order, and reports each one's mean wall time and process CPU time (the rasteriser
// draws on threads of its own) and their ratios; on a machine shared with other work the CPU-time
// ratio is the steadier one. BM_WarpEvent, BM_PlainGlEvent and BM_CopyPass time each part alone
// (their CPU column is the process's CPU time too). BM_WarpEvent also runs dome lattices (intensity 0
// outside a circle) up to 512×288, each through the visible triangles and through the per-pixel map,
// whose times set the node's choice between the two (through_map says which the node took); with
// ZEL_WARP_PLAIN=1 in the environment the node takes its plain road (copy pass, whole mesh), which
// gives the figures before those speed-ups in the same build.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImageCopies.h"
#include "ZelShader.h"
#include "zel_image_project_dome.h"

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080;
constexpr int kWarmUpEvents = 3;
constexpr float kPosition[2] = {0.1f, 0.05f};
constexpr double kRotationDegrees = 10;

// The nodes of a lattice of nx × ny, with a slight bend so no two rows are alike.
struct Lattice {
  int nx, ny;
  std::vector<double> x, y, u, v, intensity;
};

// With `dome`, the intensity is instead exactly 0 outside a circle of radius 1.1 (the output's height
// spans -1 … 1), as on a dome mesh: about 45 % of the nodes.
Lattice makeLattice(int nx, int ny, bool dome = false) {
  Lattice l{nx, ny, {}, {}, {}, {}, {}};
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      double s = double(c) / (nx - 1), t = double(r) / (ny - 1);
      l.x.push_back((2 * s - 1) * 16 / 9.0);
      l.y.push_back(2 * t - 1 + 0.02 * s);
      l.u.push_back(s);
      l.v.push_back(t);
      const double d = hypot(l.x.back(), l.y.back()) / 1.1;
      l.intensity.push_back(!dome ? 1.0 - 0.5 * s * t : d < 1 ? sqrt(1 - d * d) : 0.0);
    }
  return l;
}

std::string writeMesh(const Lattice &l) {
  char path[] = "/tmp/zelbenchwarpXXXXXX";
  int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  fprintf(f, "2\n%d %d\n", l.nx, l.ny);
  for (size_t i = 0; i < l.x.size(); ++i)
    fprintf(f, "%.17g %.17g %.17g %.17g %.17g\n", l.x[i], l.y[i], l.u[i], l.v[i], l.intensity[i]);
  fclose(f);
  return path;
}

ZelImage makeInput() {
  auto *pixels = static_cast<unsigned char *>(malloc(size_t(kWidth) * kHeight * 4));
  for (size_t i = 0; i < size_t(kWidth) * kHeight * 4; ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  ZelImage image = ZelImage_makeFromBuffer(pixels, GL_RGBA, kWidth, kHeight, ZelImageColorDepth_8, free);
  ZelRetain(image);
  return image;
}

// The copy pass of a warp event: a texture of its own, wrapping with repeat.
ZelImage copyWithRepeat(ZelImage image) {
  ZelImage copy = ZelImage_makeCopy(image, false, 0, 0, false);
  ZelRetain(copy);
  ZelGlContext_perform([&](CGLContextObj) {
    glBindTexture(GL_TEXTURE_2D, copy->glTextureName);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_REPEAT));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_REPEAT));
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
  });
  return copy;
}

void finish() {
  ZelGlContext_perform([](CGLContextObj) { glFinish(); });
}

// Arguments: the lattice's columns and rows, 1 for the dome's intensities, and the road for a fast
// instance: 0 the node's own choice, 1 the visible triangles, 2 the per-pixel map.
void BM_WarpEvent(benchmark::State &state) {
  const Lattice lattice = makeLattice(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
  std::string path = writeMesh(lattice);
  ZelText url = ZelText_make(path.c_str());
  ZelRetain(url);
  ZelImage image = makeInput();
  zel_image_project_dome__instanceData *instance = zel_image_project_dome__nodeInstanceInit();
  ZelRetain(instance);
  if (state.range(3) == 1) instance->mapMinimumTriangles = ~0u;
  if (state.range(3) == 2) instance->mapMinimumTriangles = 0;
  ZelImage out = nullptr;
  auto event = [&] {
    ZelImage result = nullptr;
    zel_image_project_dome__nodeInstanceEvent(&instance, url, image, {kPosition[0], kPosition[1]}, kRotationDegrees, 0,
                                              0, &result);
    ZelRetain(result);
    ZelRelease(out);
    out = result;
    finish();
  };
  for (int i = 0; i < kWarmUpEvents; ++i) event();
  if (!out) state.SkipWithError("the warp gave no image");
  for (auto _ : state) event();
  state.counters["through_map"] = instance->drawnThroughMap;
  ZelRelease(out);
  zel_image_project_dome__nodeInstanceFini(&instance);
  ZelRelease(instance);
  ZelRelease(image);
  ZelRelease(url);
  unlink(path.c_str());
}
BENCHMARK(BM_WarpEvent)
    ->Args({64, 36, 0, 0})
    ->Args({256, 144, 0, 0})
    ->Args({256, 144, 0, 1})
    ->Args({64, 36, 1, 1})
    ->Args({64, 36, 1, 2})
    ->Args({256, 144, 1, 1})
    ->Args({256, 144, 1, 2})
    ->Args({512, 288, 1, 1})
    ->Args({512, 288, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The warp's fragment stage with the include library's two functions written out, and a vertex stage
// that only places the scene's units on the frame (width −1 … 1, height scaled by yScale).
const char kRawVertex[] =
    "#version 120\n"
    "uniform float yScale;\n"
    "attribute vec2 position;\n"
    "attribute vec2 textureCoordinate;\n"
    "attribute vec4 vertexColor;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "void main() {\n"
    "  fragmentTextureCoordinate = textureCoordinate;\n"
    "  fragmentVertexColor = vertexColor;\n"
    "  gl_Position = vec4(position.x, position.y * yScale, 0., 1.);\n"
    "}\n";
const char kRawFragment[] =
    "#version 120\n"
    "uniform sampler2D texture;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "uniform vec2 position;\n"
    "uniform mat2 rotationMatrix;\n"
    "void main() {\n"
    "  vec2 p = fragmentTextureCoordinate; p += position; p -= vec2(.5,.5); p *= rotationMatrix; p += vec2(.5,.5);\n"
    "  vec4 color = texture2D(texture, p); color *= fragmentVertexColor; color.rgb *= color.a;\n"
    "  if (color.a < 1.0 / 510.0) discard;\n"
    "  gl_FragColor = color;\n"
    "}\n";

GLuint compile(GLenum stage, const char *source) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    fprintf(stderr, "bench_warp: the plain-GL shader does not compile\n");
    abort();
  }
  return shader;
}

// A program of the two stages, with the attribute places every program here uses.
GLuint link(const char *vertexSource, const char *fragmentSource) {
  GLuint program = glCreateProgram();
  GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource), fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glBindAttribLocation(program, 0, "position");
  glBindAttribLocation(program, 1, "textureCoordinate");
  glBindAttribLocation(program, 2, "vertexColor");
  glLinkProgram(program);
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  return program;
}

// What plain GL makes once: program, vertex array with the mesh, output texture and framebuffer.
struct RawGl {
  GLuint program = 0, vertexArray = 0, vertexBuffer = 0, elementBuffer = 0, texture = 0, framebuffer = 0;
  GLsizei elementCount = 0;
  GLint texturePlace = -1, positionPlace = -1, rotationPlace = -1;

  explicit RawGl(const Lattice &l) {
    const double aspect = double(float(kHeight) / float(kWidth));
    std::vector<float> vertices;  // x, y, u, v, r, g, b, a
    for (size_t i = 0; i < l.x.size(); ++i) {
      const float node[] = {
          float(float(l.x[i]) * aspect), float(float(l.y[i]) * aspect), float(l.u[i]), float(l.v[i]), 1, 1, 1,
          float(l.intensity[i])};
      vertices.insert(vertices.end(), node, node + 8);
    }
    std::vector<GLuint> elements;
    for (int r = 0; r < l.ny - 1; ++r)
      for (int c = 0; c < l.nx - 1; ++c) {
        const GLuint b = GLuint(r * l.nx + c), nx = GLuint(l.nx);
        const GLuint cell[] = {b, b + 1, b + nx, b + 1, b + nx + 1, b + nx};
        elements.insert(elements.end(), cell, cell + 6);
      }
    elementCount = GLsizei(elements.size());
    ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
      program = link(kRawVertex, kRawFragment);
      texturePlace = glGetUniformLocation(program, "texture");
      positionPlace = glGetUniformLocation(program, "position");
      rotationPlace = glGetUniformLocation(program, "rotationMatrix");
      glUseProgram(program);
      glUniform1f(glGetUniformLocation(program, "yScale"), float(kWidth) / float(kHeight));
      ZelShader_resetContext(cgl_ctx);  // the shaders remember the program in use

      glGenVertexArrays(1, &vertexArray);
      glBindVertexArray(vertexArray);
      glGenBuffers(1, &vertexBuffer);
      glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
      const GLsizei stride = 8 * sizeof(float);
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void *>(2 * sizeof(float)));
      glEnableVertexAttribArray(2);
      glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void *>(4 * sizeof(float)));
      glGenBuffers(1, &elementBuffer);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(elements.size() * sizeof(GLuint)), elements.data(),
                   GL_STATIC_DRAW);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
  }
  ~RawGl() {
    ZelGlContext_perform([&](CGLContextObj) {
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
      glDeleteBuffers(1, &vertexBuffer);
      glDeleteBuffers(1, &elementBuffer);
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteProgram(program);
    });
  }

  void draw(GLuint source, const float rotation[4]) {
    ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glViewport(0, 0, kWidth, kHeight);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_CULL_FACE);
      glUseProgram(program);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, source);
      glUniform1i(texturePlace, 0);
      glUniform2f(positionPlace, kPosition[0], kPosition[1]);
      glUniformMatrix2fv(rotationPlace, 1, GL_FALSE, rotation);
      glBindVertexArray(vertexArray);
      glDrawElements(GL_TRIANGLES, elementCount, GL_UNSIGNED_INT, nullptr);
      glBindVertexArray(0);
      glBindTexture(GL_TEXTURE_2D, 0);
      ZelShader_resetContext(cgl_ctx);  // the shaders remember the program in use
      glEnable(GL_CULL_FACE);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
  }
};

std::vector<unsigned char> readTexture(GLuint texture) {
  std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * 4);
  ZelGlContext_perform([&](CGLContextObj) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  return pixels;
}

// Whether the plain-GL frame in `texture` is the warp node's frame of the same lattice: at least 99.9 %
// of the pixels within 2/255 in every channel, so that both sides of the comparison do the same work.
bool drawsAsTheWarp(const Lattice &lattice, ZelImage image, GLuint texture) {
  std::string path = writeMesh(lattice);
  ZelText url = ZelText_make(path.c_str());
  ZelRetain(url);
  zel_image_project_dome__instanceData *instance = zel_image_project_dome__nodeInstanceInit();
  ZelRetain(instance);
  ZelImage warped = nullptr;
  zel_image_project_dome__nodeInstanceEvent(&instance, url, image, {kPosition[0], kPosition[1]}, kRotationDegrees, 0, 0,
                                            &warped);
  ZelRetain(warped);
  bool same = false;
  if (warped) {
    const std::vector<unsigned char> a = readTexture(warped->glTextureName), b = readTexture(texture);
    size_t differing = 0, covered = 0;
    bool shades[256] = {};
    for (size_t p = 0; p < a.size(); p += 4) {
      bool differs = false;
      for (int k = 0; k < 4; ++k) differs |= abs(int(a[p + k]) - int(b[p + k])) > 2;
      differing += differs;
      covered += a[p + 3] != 0;
      shades[b[p]] = true;
    }
    // The input's pattern shows through: a frame of one flat colour would match a broken warp too.
    size_t shadeCount = 0;
    for (bool seen : shades) shadeCount += seen;
    same = differing * 1000 <= a.size() / 4 && covered * 2 > a.size() / 4 && shadeCount >= 64;
  }
  ZelRelease(warped);
  zel_image_project_dome__nodeInstanceFini(&instance);
  ZelRelease(instance);
  ZelRelease(url);
  unlink(path.c_str());
  return same;
}

void BM_PlainGlEvent(benchmark::State &state) {
  const Lattice lattice = makeLattice(int(state.range(0)), int(state.range(1)));
  ZelImage image = makeInput();
  RawGl gl(lattice);
  const double r = kRotationDegrees * 3.141592653589793 / 180;
  const float rotation[4] = {float(cos(r)), float(sin(r)), float(-sin(r)), float(cos(r))};
  auto event = [&] {
    ZelImage copy = copyWithRepeat(image);
    gl.draw(copy->glTextureName, rotation);
    finish();
    ZelRelease(copy);
  };
  for (int i = 0; i < kWarmUpEvents; ++i) event();
  if (!drawsAsTheWarp(lattice, image, gl.texture)) state.SkipWithError("plain GL draws another image than the warp");
  for (auto _ : state) event();
  ZelRelease(image);
}
BENCHMARK(BM_PlainGlEvent)
    ->Args({64, 36})
    ->Args({256, 144})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

double seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Both events in turn in every iteration, each timed on its own (wall clock and the process's CPU
// time, which counts the rasteriser's threads), so that a load that comes and goes on the machine
// weighs on both alike.
void BM_WarpAgainstPlainGl(benchmark::State &state) {
  const Lattice lattice = makeLattice(int(state.range(0)), int(state.range(1)));
  std::string path = writeMesh(lattice);
  ZelText url = ZelText_make(path.c_str());
  ZelRetain(url);
  ZelImage image = makeInput();
  zel_image_project_dome__instanceData *instance = zel_image_project_dome__nodeInstanceInit();
  ZelRetain(instance);
  ZelImage out = nullptr;
  auto warpEvent = [&] {
    ZelImage result = nullptr;
    zel_image_project_dome__nodeInstanceEvent(&instance, url, image, {kPosition[0], kPosition[1]}, kRotationDegrees, 0,
                                              0, &result);
    ZelRetain(result);
    ZelRelease(out);
    out = result;
    finish();
  };
  RawGl gl(lattice);
  const double r = kRotationDegrees * 3.141592653589793 / 180;
  const float rotation[4] = {float(cos(r)), float(sin(r)), float(-sin(r)), float(cos(r))};
  auto plainEvent = [&] {
    ZelImage copy = copyWithRepeat(image);
    gl.draw(copy->glTextureName, rotation);
    finish();
    ZelRelease(copy);
  };
  for (int i = 0; i < kWarmUpEvents; ++i) {
    warpEvent();
    plainEvent();
  }
  if (!drawsAsTheWarp(lattice, image, gl.texture)) state.SkipWithError("plain GL draws another image than the warp");
  double warpWall = 0, warpCpu = 0, plainWall = 0, plainCpu = 0;
  auto timed = [](auto &&event, double &wall, double &cpu) {
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    event();
    wall += seconds(CLOCK_MONOTONIC) - wall0;
    cpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  };
  bool warpFirst = true;  // the order alternates, so neither side always follows the other
  for (auto _ : state) {
    if (warpFirst) timed(warpEvent, warpWall, warpCpu);
    timed(plainEvent, plainWall, plainCpu);
    if (!warpFirst) timed(warpEvent, warpWall, warpCpu);
    warpFirst = !warpFirst;
  }
  const double n = double(state.iterations());
  state.counters["warp_ms"] = 1e3 * warpWall / n;
  state.counters["plain_ms"] = 1e3 * plainWall / n;
  state.counters["ratio"] = warpWall / plainWall;
  state.counters["warp_cpu_ms"] = 1e3 * warpCpu / n;
  state.counters["plain_cpu_ms"] = 1e3 * plainCpu / n;
  state.counters["cpu_ratio"] = warpCpu / plainCpu;
  ZelRelease(out);
  zel_image_project_dome__nodeInstanceFini(&instance);
  ZelRelease(instance);
  ZelRelease(image);
  ZelRelease(url);
  unlink(path.c_str());
}
BENCHMARK(BM_WarpAgainstPlainGl)->Args({64, 36})->Args({256, 144})->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy pass alone, the part of both events that is not the draw.
void BM_CopyPass(benchmark::State &state) {
  ZelImage image = makeInput();
  for (int i = 0; i < kWarmUpEvents; ++i) {
    ZelRelease(copyWithRepeat(image));
    finish();
  }
  for (auto _ : state) {
    ZelImage copy = copyWithRepeat(image);
    finish();
    ZelRelease(copy);
  }
  ZelRelease(image);
}
BENCHMARK(BM_CopyPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
