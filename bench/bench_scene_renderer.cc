// The scene renderer on the warp's road: a 64 × 36-node textured mesh (individual triangles, no face
// culling, vertex colors) rendered through the default camera into a new 1920 × 1080 image, against the
// same draw made with raw GL calls (one program compiled once, one vertex array, one framebuffer and
// one target texture made once) in the same run. Both end with glFinish, so the rasteriser's work
// counts in both. The renderer pays for what the raw draw leaves out: the scene given anew each frame
// as the warp node does (so its vertex array is made again), the shader's activation and uniform
// uploads, the output texture from the pool, the clear and the image record.
//
// Run: build/bench/bench_scene_renderer. BM_RendererOverRaw alternates the two and reports the counter
// "ratio" (renderer time / raw time) over the whole run; the goal is below 1.15.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelShader.h"

namespace {

constexpr unsigned kWidth = 1920, kHeight = 1080, kColumns = 64, kRows = 36;

const char *const kFragment =
    "#version 120\nuniform sampler2D texture; varying vec2 fragmentTextureCoordinate; varying vec4 "
    "fragmentVertexColor;\nvoid main() { gl_FragColor = texture2D(texture, fragmentTextureCoordinate) * "
    "fragmentVertexColor; }";

ZelImage makeSource() {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : uint8_t(i * 7);
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  ZelImage image = ZelImage_makeFromBuffer(copy, GL_BGRA, kWidth, kHeight, ZelImageColorDepth_8, free);
  ZelRetain(image);
  return image;
}

// The mesh's data: nodes across the view of the default camera at z = 0 (x in ±1, y in ±height/width),
// texture coordinates 0 to 1, an intensity falling off towards the edges, two triangles per cell.
struct MeshData {
  std::vector<float> positions, textureCoordinates, colors;
  std::vector<unsigned> elements;
  MeshData() {
    const float aspect = float(kHeight) / kWidth;
    for (unsigned r = 0; r < kRows; ++r)
      for (unsigned c = 0; c < kColumns; ++c) {
        const float s = float(c) / (kColumns - 1), t = float(r) / (kRows - 1);
        positions.insert(positions.end(), {s * 2 - 1, (t * 2 - 1) * aspect, 0});
        textureCoordinates.insert(textureCoordinates.end(), {s, t});
        const float intensity = 1 - 0.5f * ((s - .5f) * (s - .5f) + (t - .5f) * (t - .5f));
        colors.insert(colors.end(), {intensity, intensity, intensity, 1});
      }
    for (unsigned r = 0; r + 1 < kRows; ++r)
      for (unsigned c = 0; c + 1 < kColumns; ++c) {
        const unsigned i = r * kColumns + c;
        elements.insert(elements.end(), {i, i + 1, i + kColumns, i + 1, i + kColumns + 1, i + kColumns});
      }
  }
};

template <typename T>
T *mallocCopy(const std::vector<T> &v) {
  T *p = static_cast<T *>(malloc(v.size() * sizeof(T)));
  memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

class Renderer {
 public:
  explicit Renderer(ZelImage source) {
    MeshData data;
    mesh_ = ZelMesh_makeFromCPUBuffers(kColumns * kRows, mallocCopy(data.positions), nullptr,
                                       mallocCopy(data.textureCoordinates), mallocCopy(data.colors),
                                       data.elements.size(), mallocCopy(data.elements), ZelMesh_IndividualTriangles);
    ZelMesh_setFaceCulling(mesh_, ZelMesh_CullNone);
    ZelRetain(mesh_);
    shader_ = ZelShader_make("warp-like");
    ZelShader_addSource(shader_, ZelMesh_IndividualTriangles, nullptr, nullptr, kFragment);
    ZelShader_setUniform_ZelImage(shader_, "texture", source);
    ZelRetain(shader_);
    renderer_ = ZelSceneRenderer_make(1);
    ZelRetain(renderer_);
    ZelSceneRenderer_regenerateProjectionMatrix(renderer_, kWidth, kHeight);
  }
  ~Renderer() {
    ZelRelease(renderer_);
    ZelRelease(shader_);
    ZelRelease(mesh_);
  }
  double once() {
    auto start = std::chrono::steady_clock::now();
    ZelSceneRenderer_setRootSceneObject(renderer_,
                                        ZelSceneObject_makeMesh(mesh_, shader_, ZelTransform_makeIdentity()));
    ZelImage image = nullptr;
    ZelSceneRenderer_renderToImage(renderer_, &image, ZelImageColorDepth_8, 0, nullptr, false);
    ZelRetain(image);
    ZelGlContext_perform([](CGLContextObj) { glFinish(); });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ZelRelease(image);
    return seconds;
  }

 private:
  ZelMesh mesh_;
  ZelShader shader_;
  ZelSceneRenderer renderer_;
};

// The same draw with raw GL: the default camera's matrices folded into one (x, y · width/height, depth
// mapped as the perspective camera maps z = 0 at distance 1).
class Raw {
 public:
  explicit Raw(ZelImage source) : source_(source) {
    MeshData data;
    elementCount_ = data.elements.size();
    ZelGlContext_perform([&](CGLContextObj) {
      const char *vertex =
          "#version 120\nuniform mat4 matrix; attribute vec3 position; attribute vec2 textureCoordinate; attribute "
          "vec4 vertexColor; varying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor;\nvoid main() "
          "{ fragmentTextureCoordinate = textureCoordinate; fragmentVertexColor = vertexColor; gl_Position = matrix "
          "* vec4(position, 1.); }";
      program_ = glCreateProgram();
      for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, kFragment}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &src, nullptr);
        glCompileShader(shader);
        glAttachShader(program_, shader);
        glDeleteShader(shader);
      }
      glBindAttribLocation(program_, 0, "position");
      glBindAttribLocation(program_, 1, "textureCoordinate");
      glBindAttribLocation(program_, 2, "vertexColor");
      glLinkProgram(program_);
      glGenVertexArrays(1, &vertexArray_);
      glBindVertexArray(vertexArray_);
      glGenBuffers(2, buffers_);
      const size_t p = data.positions.size() * 4, t = data.textureCoordinates.size() * 4,
                   c = data.colors.size() * 4;
      glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
      glBufferData(GL_ARRAY_BUFFER, p + t + c, nullptr, GL_STATIC_DRAW);
      glBufferSubData(GL_ARRAY_BUFFER, 0, p, data.positions.data());
      glBufferSubData(GL_ARRAY_BUFFER, p, t, data.textureCoordinates.data());
      glBufferSubData(GL_ARRAY_BUFFER, p + t, c, data.colors.data());
      glEnableVertexAttribArray(0);
      glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
      glEnableVertexAttribArray(1);
      glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8, (const void *)p);
      glEnableVertexAttribArray(2);
      glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 16, (const void *)(p + t));
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, data.elements.size() * 4, data.elements.data(), GL_STATIC_DRAW);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glGenFramebuffers(1, &framebuffer_);
      glGenTextures(1, &texture_);
      glBindTexture(GL_TEXTURE_2D, texture_);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
    });
  }
  ~Raw() {
    ZelGlContext_perform([&](CGLContextObj ctx) {
      glDeleteProgram(program_);
      glDeleteBuffers(2, buffers_);
      glDeleteVertexArrays(1, &vertexArray_);
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteTextures(1, &texture_);
      ZelShader_resetContext(ctx);
    });
  }
  double once() {
    auto start = std::chrono::steady_clock::now();
    ZelGlContext_perform([&](CGLContextObj ctx) {
      // The default camera: m0 = 1, m5 = width/height, z = 0 seen from distance 1.
      const float n = 0.1f, f = 10, a = float(kWidth) / kHeight;
      const float m[16] = {1, 0, 0, 0, 0, a, 0, 0, 0, 0, (n + f) / (n - f), -1, 0, 0, (n + f) / (n - f) * -1 + n * 2 * f / (n - f), 1};
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
      glViewport(0, 0, kWidth, kHeight);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_CULL_FACE);
      glUseProgram(program_);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, source_->glTextureName);
      glUniform1i(glGetUniformLocation(program_, "texture"), 0);
      glUniformMatrix4fv(glGetUniformLocation(program_, "matrix"), 1, GL_FALSE, m);
      glBindVertexArray(vertexArray_);
      glDrawElements(GL_TRIANGLES, elementCount_, GL_UNSIGNED_INT, nullptr);
      glBindVertexArray(0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glUseProgram(0);
      glEnable(GL_CULL_FACE);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glFinish();
      ZelShader_resetContext(ctx);
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  ZelImage source_;
  GLuint program_ = 0, vertexArray_ = 0, buffers_[2] = {}, framebuffer_ = 0, texture_ = 0;
  GLsizei elementCount_ = 0;
};

void BM_Renderer(benchmark::State &state) {
  ZelImage source = makeSource();
  {
    Renderer renderer(source);
    renderer.once();
    for (auto _ : state) state.SetIterationTime(renderer.once());
  }
  ZelRelease(source);
}
BENCHMARK(BM_Renderer)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_Raw(benchmark::State &state) {
  ZelImage source = makeSource();
  {
    Raw raw(source);
    raw.once();
    for (auto _ : state) state.SetIterationTime(raw.once());
  }
  ZelRelease(source);
}
BENCHMARK(BM_Raw)->Unit(benchmark::kMillisecond)->UseManualTime();

// Both in one loop, alternating, so that the machine's load falls on both alike.
void BM_RendererOverRaw(benchmark::State &state) {
  ZelImage source = makeSource();
  {
    Renderer renderer(source);
    Raw raw(source);
    renderer.once();
    raw.once();
    double rendererSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
      rendererSeconds += renderer.once();
      rawSeconds += raw.once();
    }
    state.counters["renderer_ms"] = 1000 * rendererSeconds / state.iterations();
    state.counters["raw_ms"] = 1000 * rawSeconds / state.iterations();
    state.counters["ratio"] = rendererSeconds / rawSeconds;
  }
  ZelRelease(source);
}
BENCHMARK(BM_RendererOverRaw)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
