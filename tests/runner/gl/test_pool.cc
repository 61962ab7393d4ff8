// The buffer and texture pools: keys, reuse, reference counts, client textures and trimming.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "ZelGl.h"
#include "ZelGlTestSanitizers.h"
#include "ZelTestSupport.h"

namespace {

// Returns a copy, so a test can keep one as a baseline. Most counters are compared as differences,
// because earlier tests in the same process may already have moved them.
ZelGlPoolStatistics statistics() {
  ZelGlPoolStatistics s{};
  ZelGlPool_getStatistics(&s);
  return s;
}

// Goes through GL_COPY_READ_BUFFER and restores its binding, so the array and element array
// bindings stay as they are. The size starts at -1, so a query that writes nothing can't be
// mistaken for the 0 of an empty buffer.
GLint bufferSize(GLuint name) {
  GLint size = -1, previous = 0;
  glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
  glBindBuffer(GL_COPY_READ_BUFFER, name);
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
  glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previous));
  return size;
}

struct Level {
  GLint width, height, internalFormat;
};
// Reads mip level 0 and restores the texture that was bound. The binding query tells rectangle
// textures from 2D ones only, so another target would need its own branch.
Level levelOf(GLenum target, GLuint name) {
  Level level{};
  GLint previous = 0;
  glGetIntegerv(target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(target, name);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &level.width);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &level.height);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_INTERNAL_FORMAT, &level.internalFormat);
  glBindTexture(target, static_cast<GLuint>(previous));
  return level;
}

// Unlike levelOf, this leaves the target with nothing bound, so a caller has to bind its texture
// again before setting parameters on it.
GLint textureParameter(GLenum target, GLuint name, GLenum pname) {
  GLint value = 0;
  glBindTexture(target, name);
  glGetTexParameteriv(target, pname, &value);
  glBindTexture(target, 0);
  return value;
}

// One pool texture, retained and released as an image does.
GLuint useRetained(CGLContextObj ctx, GLenum target, GLenum internalFormat, unsigned short w, unsigned short h) {
  GLuint name = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, target, internalFormat, w, h, GL_BGRA, nullptr);
  // The pool hands a texture out with no reference counted. This retain brings the count to 1, so
  // a single release() makes the texture available again.
  ZelGlTexture_retain(name, nullptr, nullptr);
  return name;
}
void release(GLenum target, GLenum internalFormat, unsigned short w, unsigned short h, GLuint name) {
  ZelGlTexture_release(ZelGlTexturePool_Allocate, target, internalFormat, w, h, name);
}

}  // namespace

TEST(GlBufferPool, BuffersComeBackForTheSameKindAndSize) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint vertices = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 1024);
    ASSERT_NE(vertices, 0u);
    EXPECT_EQ(bufferSize(vertices), 1024);
    ZelGlPool_retain(vertices);
    // With two references, the first release below leaves one and the buffer must not be handed
    // out yet; the second brings the count to 0.
    ZelGlPool_retain(vertices);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 1024, vertices);
    // Still referenced once: a new request makes another buffer.
    GLuint other = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 1024);
    EXPECT_NE(other, vertices);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 1024, vertices);

    const ZelGlPoolStatistics before = statistics();
    EXPECT_EQ(ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 1024), vertices);
    EXPECT_EQ(statistics().buffersGenerated, before.buffersGenerated);
    EXPECT_EQ(statistics().buffersRecycled, before.buffersRecycled + 1);
    // Gives the buffer back once more, so that it is waiting while another kind and another size
    // are requested. Otherwise the EXPECT_NE checks below would hold even for a pool that ignored
    // both.
    ZelGlPool_retain(vertices);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 1024, vertices);

    // Another kind or another size is another buffer.
    GLuint indices = ZelGlPool_use(ctx, ZelGlPool_ElementArrayBuffer, 1024);
    GLuint larger = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 2048);
    EXPECT_NE(indices, vertices);
    EXPECT_NE(larger, vertices);
    EXPECT_EQ(bufferSize(indices), 1024);
    EXPECT_EQ(bufferSize(larger), 2048);

    // Zero bytes is a real (empty) buffer: meshes without elements ask for one.
    GLuint empty = ZelGlPool_use(ctx, ZelGlPool_ElementArrayBuffer, 0);
    EXPECT_NE(empty, 0u);
    EXPECT_EQ(bufferSize(empty), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // These four were never given back, so deleting them leaves no dead name waiting in the pool.
    // The buffer in vertices is waiting there and must not be deleted here.
    GLuint done[] = {other, indices, larger, empty};
    glDeleteBuffers(4, done);
  });
}

TEST(GlBufferPool, AllocationLeavesBindingsAlone) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint vertexArray = 0, elements = 0, vertices = 0;
    // The element array binding is part of the bound vertex array's state. A pool that bound its
    // new buffer to GL_ELEMENT_ARRAY_BUFFER and left it there would change the caller's mesh.
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(1, &elements);
    glGenBuffers(1, &vertices);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    glBindBuffer(GL_ARRAY_BUFFER, vertices);

    GLuint a = ZelGlPool_use(ctx, ZelGlPool_ElementArrayBuffer, 96);
    GLuint b = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 96);
    GLint boundElements = 0, boundVertices = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &boundElements);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &boundVertices);
    EXPECT_EQ(static_cast<GLuint>(boundElements), elements) << "the vertex array's element buffer survives";
    EXPECT_EQ(static_cast<GLuint>(boundVertices), vertices);

    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GLuint done[] = {a, b, elements, vertices};
    glDeleteBuffers(4, done);
    glDeleteVertexArrays(1, &vertexArray);
  });
}

TEST(GlBufferPool, ABufferGoesBackUnderTheSizeItWasMadeWith) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint name = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 300);
    ZelGlPool_retain(name);
    // The size given here doesn't match the 300 the buffer was made with. Filed under 999, it
    // would later reach a caller expecting 999 bytes, so the request for 300 must be the one that
    // finds it.
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 999, name);
    EXPECT_EQ(ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 300), name);
    glDeleteBuffers(1, &name);
  });
}

TEST(GlBufferPool, MisuseIsLogged) {
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    EXPECT_EQ(ZelGlPool_use(ctx, static_cast<ZelGlPool_BufferType>(7), 16), 0u);
    EXPECT_TRUE(log.contains("Error: Unknown buffer type 7."));
    GLuint name = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 16);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 16, name);
    EXPECT_TRUE(log.contains("holds no reference"));
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 16, 0);  // no buffer: nothing to say
    glDeleteBuffers(1, &name);
  });
  // One message for the unknown type and one for the release without a reference. A third would
  // mean that releasing name 0 was logged too.
  EXPECT_EQ(log.count(), 2u);
}

TEST(GlTexturePool, TheSameNameComesBackForTheSameKey) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint name = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 64, 32);
    ASSERT_NE(name, 0u);
    const Level level = levelOf(GL_TEXTURE_2D, name);
    EXPECT_EQ(level.width, 64);
    EXPECT_EQ(level.height, 32);
    EXPECT_EQ(level.internalFormat, GL_RGBA);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    // A user changes the wrap mode; the next user of the recycled texture gets the default back.
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    release(GL_TEXTURE_2D, GL_RGBA, 64, 32, name);

    const ZelGlPoolStatistics before = statistics();
    GLuint again = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 64, 32);
    EXPECT_EQ(again, name);
    EXPECT_EQ(statistics().texturesGenerated, before.texturesGenerated);
    EXPECT_EQ(textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    release(GL_TEXTURE_2D, GL_RGBA, 64, 32, name);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  });
}

TEST(GlTexturePool, DifferentKeysGiveDifferentNames) {
  using Key = std::tuple<ZelGlTexturePoolAllocation, GLenum, GLenum, unsigned short, unsigned short, GLenum>;
  const Key base{ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 40, 30, GL_BGRA};
  // Each entry departs from base in allocation mode, target, internal format, width or height. For
  // RGB, luminance and depth the pixel format changes along with the internal format.
  const Key others[] = {
      {ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 40, 30, GL_BGRA},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, 40, 30, GL_BGRA},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGB, 40, 30, GL_BGR},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA16F_ARB, 40, 30, GL_BGRA},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_LUMINANCE8, 40, 30, GL_LUMINANCE},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, 40, 30, GL_DEPTH_COMPONENT},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 41, 30, GL_BGRA},
      {ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 40, 31, GL_BGRA},
  };
  ZelGlContext_perform([&](CGLContextObj ctx) {
    auto use = [&](const Key &k) {
      return ZelGlTexturePool_use(ctx, std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k),
                                  std::get<5>(k), nullptr);
    };
    // The base texture is made and given back first, so it waits in the pool during the loop. A
    // lookup that overlooked part of the key would hand it out again, and the set would catch the
    // repeated name.
    GLuint baseName = use(base);
    ZelGlTexturePool_disuse(std::get<0>(base), std::get<1>(base), std::get<2>(base), std::get<3>(base),
                            std::get<4>(base), baseName);
    std::set<GLuint> names{baseName};
    for (const Key &k : others) {
      GLuint name = use(k);
      EXPECT_NE(name, 0u);
      EXPECT_TRUE(names.insert(name).second) << "key " << &k - others << " got a name already given";
      if (std::get<0>(k) == ZelGlTexturePool_Allocate) {
        const Level level = levelOf(std::get<1>(k), name);
        EXPECT_EQ(level.width, std::get<3>(k));
        EXPECT_EQ(level.height, std::get<4>(k));
        EXPECT_EQ(static_cast<GLenum>(level.internalFormat), std::get<2>(k));
      }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The other requests must have left the waiting texture alone. Taking it out here also means
    // the next loop can delete every name without leaving a dead one in the pool.
    EXPECT_EQ(use(base), baseName);
    for (GLuint name : names) glDeleteTextures(1, &name);
  });
}

TEST(GlTexturePool, AWarmPoolServesAStreamWithoutMakingTextures) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    // Three images in flight at a time, as a pipeline holds them.
    std::vector<GLuint> inFlight;
    uint64_t generatedWhenWarm = 0;
    for (int frame = 0; frame < 60; ++frame) {
      // Frames 0 to 2 request three textures before any has come back, and frame 2 ends by
      // releasing the first. From frame 3 on, two are held and one waits at each request, so this
      // count must not rise.
      if (frame == 3) generatedWhenWarm = statistics().texturesGenerated;
      inFlight.push_back(useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 1920, 1080));
      if (inFlight.size() == 3) {
        release(GL_TEXTURE_2D, GL_RGBA, 1920, 1080, inFlight.front());
        inFlight.erase(inFlight.begin());
      }
    }
    EXPECT_EQ(statistics().texturesGenerated, generatedWhenWarm);
    for (GLuint name : inFlight) release(GL_TEXTURE_2D, GL_RGBA, 1920, 1080, name);
  });
}

TEST(GlTexturePool, ASharedTextureGoesBackUnderTheKeyItWasMadeWith) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint name = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 8, 8);
    ZelGlTexture_retain(name, nullptr, nullptr);  // a second image on the same texture, at another size
    EXPECT_EQ(ZelGlTexture_getReferenceCount(name), 2);
    // Neither release names the 8x8 GL_RGBA key the texture was made with. The first takes the
    // count from 2 to 1 and the second to 0, and the texture must then be found under its own key,
    // not under 8x4 GL_LUMINANCE8.
    release(GL_TEXTURE_2D, GL_RGBA, 4, 4, name);
    release(GL_TEXTURE_2D, GL_LUMINANCE8, 8, 4, name);
    EXPECT_EQ(ZelGlTexture_getReferenceCount(name), 0);
    GLuint other = useRetained(ctx, GL_TEXTURE_2D, GL_LUMINANCE8, 8, 4);
    EXPECT_NE(other, name);
    EXPECT_EQ(useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 8, 8), name);
    release(GL_TEXTURE_2D, GL_LUMINANCE8, 8, 4, other);
    release(GL_TEXTURE_2D, GL_RGBA, 8, 8, name);
  });
}

namespace {

struct CallbackLog {
  int calls = 0;
  ZelGlTextureRecord seen{};
};

// The callback receives an image pointer, which is read here as the texture's record. Its
// freeCallbackContext leads back to the CallbackLog, which must therefore outlive the last
// release.
void recordFree(struct _ZelImage *image) {
  auto *record = reinterpret_cast<ZelGlTextureRecord *>(image);
  auto *log = static_cast<CallbackLog *>(record->freeCallbackContext);
  ++log->calls;
  log->seen = *record;
}

}  // namespace

TEST(GlTexturePool, ClientTexturesReachTheirCallbackExactlyOnce) {
  CallbackLog callbacks;
  GLuint client = 0;
  ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &client); });
  ZelGlTexture_retain(client, recordFree, &callbacks);
  ZelGlTexture_retain(client, nullptr, nullptr);
  // Two references were taken, so this release must not run the callback; the next one reaches 0
  // and must. The callback stays registered although the second retain passed none, and its record
  // carries the values given to release.
  ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, 320, 240, client);
  EXPECT_EQ(callbacks.calls, 0);
  ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, 320, 240, client);
  ASSERT_EQ(callbacks.calls, 1);
  EXPECT_EQ(callbacks.seen.glTextureName, client);
  EXPECT_EQ(callbacks.seen.glInternalFormat, static_cast<uint32_t>(GL_RGBA));
  EXPECT_EQ(callbacks.seen.glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(callbacks.seen.pixelsWide, 320u);
  EXPECT_EQ(callbacks.seen.pixelsHigh, 240u);
  EXPECT_EQ(callbacks.seen.scaleFactor, 1.f);
  for (uint8_t byte : callbacks.seen.reserved) EXPECT_EQ(byte, 0);

  // The pool did not take it: a request for that key makes another texture.
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint pooled = ZelGlTexturePool_use(ctx, ZelGlTexturePool_NoAllocation, GL_TEXTURE_RECTANGLE, GL_RGBA, 320, 240,
                                         GL_BGRA, nullptr);
    EXPECT_NE(pooled, client);
    glDeleteTextures(1, &pooled);
    glDeleteTextures(1, &client);
  });
  // The count has already reached 0, so another release is only logged. A second callback could
  // make the client free its texture twice.
  ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, 320, 240, client);
  EXPECT_EQ(callbacks.calls, 1);
  EXPECT_TRUE(log.contains("holds no reference"));
}

TEST(GlTexturePool, DisuseReturnsOnlyUnreferencedTextures) {
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint bare = ZelGlTexturePool_use(ctx, ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 16, 16, GL_BGRA, nullptr);
    ZelGlTexturePool_disuse(ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 16, 16, bare);
    EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 16, 16, GL_BGRA, nullptr), bare);

    GLuint held = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 16, 16);
    // One reference is still held, and taking the texture back now would let the next request
    // share it. The call is logged instead, and the texture later goes back through an ordinary
    // release.
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 16, 16, held);
    EXPECT_TRUE(log.contains("was given back to the pool while it holds 1 reference(s)"));
    GLuint next = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 16, 16);
    EXPECT_NE(next, held);
    release(GL_TEXTURE_2D, GL_RGBA, 16, 16, next);
    release(GL_TEXTURE_2D, GL_RGBA, 16, 16, held);
    glDeleteTextures(1, &bare);
  });
}

TEST(GlTexturePool, RequestsItCannotServeGiveZero) {
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 0, 10, GL_BGRA, nullptr), 0u);
    EXPECT_TRUE(log.contains("Error: can't make a 0x10 GL_RGBA GL_TEXTURE_2D texture: zero size."));
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The width is an unsigned short, so 65535 is the largest that can be requested. Where the
    // context allows that much, no request can exceed the limit.
    if (maxSize < 65535) {
      EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 65535, 4, GL_BGRA, nullptr), 0u);
      EXPECT_TRUE(log.contains("larger than the context allows"));
    }
    EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 4, 4, GL_BGRA,
                                   nullptr),
              0u);
    EXPECT_TRUE(log.contains("no surface"));
    EXPECT_EQ(ZelGlTexturePool_use(nullptr, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 4, 4, GL_BGRA, nullptr), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  });
}

TEST(GlTexturePool, AllocationLeavesTheTextureBindingAlone) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint mine = 0;
    glGenTextures(1, &mine);
    glBindTexture(GL_TEXTURE_2D, mine);
    GLuint pooled = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 12, 12);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), mine);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &mine);
    release(GL_TEXTURE_2D, GL_RGBA, 12, 12, pooled);
  });
}

TEST(GlPoolTrimming, RecycledObjectsAreDeletedWhenTrimmed) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint texture = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 24, 24);
    GLuint buffer = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 4096);
    ZelGlPool_retain(buffer);
    release(GL_TEXTURE_2D, GL_RGBA, 24, 24, texture);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 4096, buffer);
    // 24 x 24 pixels at 4 bytes each make 2304 bytes. Textures from earlier tests may be waiting
    // too, hence "at least".
    EXPECT_GE(statistics().recycledTextureBytes, 24u * 24 * 4);
    EXPECT_GE(statistics().recycledBufferBytes, 4096u);

    // Young entries survive a trim with a long limit.
    ZelGlPool_trim(ctx, 60);
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsBuffer(buffer));

    const ZelGlPoolStatistics before = statistics();
    // A limit of 0 seconds deletes everything waiting, leftovers of other tests included. The
    // deletion counters may rise by more than one, but the waiting bytes must reach 0.
    ZelGlPool_trim(ctx, 0);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_GE(statistics().texturesDeleted, before.texturesDeleted + 1);
    EXPECT_GE(statistics().buffersDeleted, before.buffersDeleted + 1);
    EXPECT_EQ(statistics().recycledTextureBytes, 0u);
    EXPECT_EQ(statistics().recycledBufferBytes, 0u);

    // GL may give out a deleted name again, so the new name isn't compared with the old one; the
    // counter shows that a texture was made.
    GLuint fresh = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 24, 24);
    EXPECT_EQ(statistics().texturesGenerated, before.texturesGenerated + 1);
    release(GL_TEXTURE_2D, GL_RGBA, 24, 24, fresh);
  });
}

TEST(GlPoolTrimming, TheMemoryBudgetBoundsWhatWaits) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    // 40 full-HD textures waiting at once: 40 x 8 MB, above the budget.
    std::vector<GLuint> names;
    // All 40 are held before any goes back. Releasing inside the loop would recycle the same
    // texture each time and never come near the budget.
    for (int i = 0; i < 40; ++i) names.push_back(useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 1920, 1080));
    for (GLuint name : names) release(GL_TEXTURE_2D, GL_RGBA, 1920, 1080, name);
    // With a limit of 60 seconds, the budget rather than age decides. One texture takes 1920 x
    // 1080 x 4 = 8294400 bytes, and 32 of them fit into the 268435456 bytes of 256 << 20, so at
    // least 8 must go.
    ZelGlPool_trim(ctx, 60);
    EXPECT_LE(statistics().recycledTextureBytes, 256ull << 20);
    EXPECT_GT(statistics().recycledTextureBytes, 0u);
    ZelGlPool_trim(ctx, 0);
  });
}

TEST(GlVram, OtherAllocationsAreBooked) {
  const uint64_t before = statistics().allocatedBytes;
  // Only the books change: no GL object is made, and the call runs outside any context block.
  ZelGlPool_logVRAMAllocated(96);
  EXPECT_EQ(statistics().allocatedBytes, before + 96);
}

TEST(GlPoolTrimming, WaitingObjectsGoAwayByThemselvesAtTheEndOfLaterBlocks) {
  ZelGlPool_setMaximumUnusedSeconds(0.1);
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    texture = useRetained(ctx, GL_TEXTURE_2D, GL_RGBA, 20, 20);
    release(GL_TEXTURE_2D, GL_RGBA, 20, 20, texture);
  });
  bool stillThere = true;
  // Polls because the moment of the trim isn't fixed. 100 rounds of 20 ms allow at least 2
  // seconds, and the loop ends once the texture is gone.
  for (int i = 0; i < 100 && stillThere; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ZelGlContext_perform([](CGLContextObj) {});  // any block's end may trim
    // glIsTexture needs a current context, so it gets a block of its own, after the end of the
    // previous block has had its chance to trim.
    ZelGlContext_perform([&](CGLContextObj) { stillThere = glIsTexture(texture); });
  }
  EXPECT_FALSE(stillThere);
  ZelGlPool_setMaximumUnusedSeconds(0);
}
