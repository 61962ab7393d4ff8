// Shared surfaces and GL: binding a surface to a texture, the surface pool's hand-over, and a surface
// crossing into another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelGlTestSanitizers.h"
#include "ZelTestSupport.h"

namespace {

// The copy counters run on for the whole process, so tests take a reading before a step and
// compare the difference, not the absolute number.
ZelGlPoolStatistics statistics() {
  ZelGlPoolStatistics s{};
  ZelGlPool_getStatistics(&s);
  return s;
}

// Tells from outside the library whether a surface's memory still exists, by looking for its file
// under /dev/shm. The name already begins with a slash, and stat neither opens nor maps the
// object, so its references stay as they are.
bool sharedObjectExists(IOSurfaceID id) {
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  struct stat st;
  return stat((std::string("/dev/shm") + name).c_str(), &st) == 0;
}

// A distinct BGRA value for each pixel.
uint32_t pattern(uint32_t x, uint32_t y) { return 0xff000000u | (y << 12) | (x * 7 + 1); }

void fillSurface(IOSurfaceRef surface) {
  auto *base = static_cast<uint8_t *>(IOSurfaceGetBaseAddress(surface));
  for (uint32_t y = 0; y < IOSurfaceGetHeight(surface); ++y) {
    // Rows are stepped by the surface's bytes per row and not by width times 4, since rows may be
    // padded.
    auto *row = reinterpret_cast<uint32_t *>(base + y * IOSurfaceGetBytesPerRow(surface));
    // Pixel (1, 2) becomes 0xff002008: opaque alpha, 2 << 12 = 0x2000 and 1 * 7 + 1 = 8.
    for (uint32_t x = 0; x < IOSurfaceGetWidth(surface); ++x) row[x] = pattern(x, y);
  }
}

std::vector<uint32_t> readTexture(GLenum target, GLuint texture, uint32_t width, uint32_t height) {
  // The filler isn't black or zero, so pixels that GL failed to write stand out.
  std::vector<uint32_t> pixels(width * height, 0xdeadbeef);
  glBindTexture(target, texture);
  // This format and type give one 32-bit word for each pixel with alpha in the top byte, the same
  // layout that pattern and the surface memory use, so words can be compared directly.
  glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  glBindTexture(target, 0);
  return pixels;
}

// Clears the rectangle texture to `color`, then its row 0 to `firstRow` (GL's row 0, the first row
// glGetTexImage gives).
void render(GLuint texture, int width, int height, const float color[4], const float firstRow[4]) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, texture, 0);
  // On failure this returns from the helper only, and the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, width, height);
  glClearColor(color[0], color[1], color[2], color[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  // glClear ignores the viewport but obeys the scissor box, so the second clear touches row 0
  // alone. Two colours make a vertical flip visible. The test is switched off again because it
  // would also limit later clears in this context.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, width, 1);
  glClearColor(firstRow[0], firstRow[1], firstRow[2], firstRow[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  // The texture is detached and the default framebuffer bound again, so the next user of the
  // context doesn't draw into the pool's texture.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
}

const float kRed[4] = {1, 0, 0, 1};
const float kBlue[4] = {0, 0, 1, 1};
const uint32_t kRedBgra = 0xffff0000u;   // as a little-endian word: A R G B from the top byte
const uint32_t kBlueBgra = 0xff0000ffu;

uint32_t surfacePixel(IOSurfaceRef surface, uint32_t x, uint32_t y) {
  auto *base = static_cast<uint8_t *>(IOSurfaceGetBaseAddress(surface));
  uint32_t value;
  // With rows of 32 bytes, pixel (2, 1) lies at 1 * 32 + 2 * 4 = 40. The copy through memcpy reads
  // the word without relying on a pointer cast.
  memcpy(&value, base + y * IOSurfaceGetBytesPerRow(surface) + x * 4, 4);
  return value;
}

}  // namespace

TEST(SurfaceBinding, BindingASurfaceUploadsItsPixels) {
  // Padded rows: 5 pixels in 32 bytes.
  IOSurfaceRef surface = IOSurfaceCreate(5, 3, 32, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(surface, nullptr);
  fillSurface(surface);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // the caller's pixel-store state must survive
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, GL_TEXTURE_RECTANGLE, GL_RGBA, 5, 3, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                                     surface, 0),
              kCGLNoError);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    std::vector<uint32_t> pixels = readTexture(GL_TEXTURE_RECTANGLE, texture, 5, 3);
    // The texture is read back without padding, so its index is y * 5 + x. An upload that ignored
    // the surface's row length would be wrong from row 1 on.
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixels[y * 5 + x], pattern(x, y)) << x << "," << y;

    // Binding again refreshes the texture from the surface's new pixels.
    auto *first = static_cast<uint32_t *>(IOSurfaceGetBaseAddress(surface));
    // This changes the shared memory only; the texture keeps its old pixel until the surface is
    // bound again.
    first[0] = 0x80402010u;
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // GL_UNSIGNED_BYTE is accepted as well, and on a little-endian machine it describes the same
    // bytes as the packed type used above.
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, GL_TEXTURE_RECTANGLE, GL_RGBA, 5, 3, GL_BGRA, GL_UNSIGNED_BYTE, surface, 0),
              kCGLNoError);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(readTexture(GL_TEXTURE_RECTANGLE, texture, 5, 3)[0], 0x80402010u);

    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Still the caller's 1 after two uploads. The next line restores 4, GL's default, for later
    // blocks that use the context.
    EXPECT_EQ(alignment, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &texture);
  });
  IOSurfaceRelease(surface);
}

// Each call in the block differs from a valid one in a single argument, so the error code can be
// put down to that argument.
TEST(SurfaceBinding, BadArgumentsAreRefused) {
  IOSurfaceRef surface = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
  const GLenum rect = GL_TEXTURE_RECTANGLE, bgra = GL_BGRA, rev = GL_UNSIGNED_INT_8_8_8_8_REV;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // The last argument is the plane, and this surface has only plane 0.
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, rect, GL_RGBA, 4, 4, bgra, rev, surface, 1), kCGLBadValue);
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, rect, GL_RGBA, 4, 4, GL_RGBA, rev, surface, 0), kCGLBadValue);
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, rect, GL_RGBA, 4, 4, bgra, GL_FLOAT, surface, 0), kCGLBadValue);
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, GL_TEXTURE_3D, GL_RGBA, 4, 4, bgra, rev, surface, 0), kCGLBadValue);
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, rect, GL_RGBA, 4, 4, bgra, rev, nullptr, 0), kCGLBadValue);
    // The arguments are valid in themselves but the width of 5 doesn't fit a surface of 4, which
    // is reported as a mismatch and not as a bad value.
    EXPECT_EQ(CGLTexImageIOSurface2D(ctx, rect, GL_RGBA, 5, 4, bgra, rev, surface, 0), kCGLBadMatch);
    EXPECT_EQ(CGLTexImageIOSurface2D(nullptr, rect, GL_RGBA, 4, 4, bgra, rev, surface, 0), kCGLBadContext);
  });
  CGLContextObj ctx = nullptr;
  // The context is carried out of its block, so the call below passes a real context that is no
  // longer held for use.
  ZelGlContext_perform([&](CGLContextObj c) { ctx = c; });
  EXPECT_EQ(CGLTexImageIOSurface2D(ctx, rect, GL_RGBA, 4, 4, bgra, rev, surface, 0), kCGLBadContext)
      << "outside a block";
  IOSurfaceRelease(surface);
}

TEST(SurfaceBinding, PoolTexturesOnASurfaceHoldItsPixelsOneCopyPerUse) {
  IOSurfaceRef surface = IOSurfaceCreate(6, 4, 0, kZelIOSurfacePixelFormatBGRA);
  fillSurface(surface);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // Taken before the first use, so the checks further down count from here: one copy after the
    // first use, two after the second.
    const ZelGlPoolStatistics before = statistics();
    GLuint texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 6, 4,
                                          GL_BGRA, surface);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(statistics().surfaceCopiesToTexture, before.surfaceCopiesToTexture + 1);
    std::vector<uint32_t> pixels = readTexture(GL_TEXTURE_RECTANGLE, texture, 6, 4);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(pixels[y * 6 + x], pattern(x, y));
    // Giving back names the same kind, target, format and size as the use, since those are what
    // the next use asks for.
    ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 6, 4, texture);

    // The next frame in the same surface: the same texture, refilled.
    static_cast<uint32_t *>(IOSurfaceGetBaseAddress(surface))[0] = 0xff123456u;
    GLuint again = ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 6, 4,
                                        GL_BGRA, surface);
    // The pool hands out the recycled texture, but its content is that of the surface now: each
    // use copies the pixels again.
    EXPECT_EQ(again, texture);
    EXPECT_EQ(readTexture(GL_TEXTURE_RECTANGLE, again, 6, 4)[0], 0xff123456u);
    EXPECT_EQ(statistics().surfaceCopiesToTexture, before.surfaceCopiesToTexture + 2);
    // Two uses, one texture generated. This holds only while no earlier test has given back a
    // surface texture of 6 by 4, so the size should stay unique to this test.
    EXPECT_EQ(statistics().texturesGenerated, before.texturesGenerated + 1);
    ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 6, 4, again);
  });
  IOSurfaceRelease(surface);
}

TEST(SurfacePool, RenderingIntoASurfaceTextureAndHandingItOnCopiesThePixelsBack) {
  IOSurfaceRef surface = nullptr;
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // The pool lends a surface together with a texture of the same size; drawing goes into the
    // texture and reaches the surface's memory only when it is handed on.
    surface = ZelIoSurfacePool_use(ctx, 7, 5, &texture);
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(IOSurfaceGetWidth(surface), 7u);
    EXPECT_EQ(IOSurfaceGetHeight(surface), 5u);
    EXPECT_NE(ZelIoSurfacePool_getId(surface), 0u);
    render(texture, 7, 5, kRed, kBlue);
    const ZelGlPoolStatistics before = statistics();
    ZelIoSurfacePool_disuse(surface, true);  // inside a block: the copy runs inline
    EXPECT_EQ(statistics().surfaceCopiesFromTexture, before.surfaceCopiesFromTexture + 1);
  });
  // Row 0 of the texture is the surface's first row.
  for (uint32_t x = 0; x < 7; ++x) {
    EXPECT_EQ(surfacePixel(surface, x, 0), kBlueBgra);
    for (uint32_t y = 1; y < 5; ++y) EXPECT_EQ(surfacePixel(surface, x, y), kRedBgra) << x << "," << y;
  }
  // Handing on with true keeps the surface marked as in use, so the pool can't lend it while
  // someone still reads it.
  EXPECT_TRUE(IOSurfaceIsInUse(surface)) << "waiting for the receiver";
  // The test stands in for the receiver; without this signal the surface would stay reserved.
  ZelIoSurfacePool_signal(surface);
}

// Covers the sender whose picture is already in another texture: the pixels go from there into the
// surface's memory without a detour through the surface's own texture.
TEST(SurfacePool, HandingOnAnotherTexturesPixelsCopiesThemOnceAndLeavesTheSurfaceTextureAlone) {
  ZelGlContext_perform([&](CGLContextObj ctx) {
    for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE}) {
      SCOPED_TRACE(target == GL_TEXTURE_2D ? "2D" : "rectangle");
      // The sender's pixels, in a texture of its own.
      std::vector<uint32_t> pixels(7 * 5);
      for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x) pixels[y * 7 + x] = pattern(x, y);
      GLuint source = 0;
      glGenTextures(1, &source);
      glBindTexture(target, source);
      glTexImage2D(target, 0, GL_RGBA, 7, 5, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
      glBindTexture(target, 0);

      GLuint own = 0;
      IOSurfaceRef surface = ZelIoSurfacePool_use(ctx, 7, 5, &own);
      ASSERT_NE(surface, nullptr);
      // The surface's own texture gets red and blue, so the pattern found in memory below can only
      // have come from the source texture.
      render(own, 7, 5, kRed, kBlue);
      const ZelGlPoolStatistics before = statistics();
      ZelIoSurfacePool_handOnTexture(surface, source, target);
      // A detour through the surface's own texture would have changed that texture, which is
      // checked below; a single copy is counted.
      EXPECT_EQ(statistics().surfaceCopiesFromTexture, before.surfaceCopiesFromTexture + 1);
      for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(surfacePixel(surface, x, y), pattern(x, y)) << x << "," << y;
      EXPECT_EQ(readTexture(GL_TEXTURE_RECTANGLE, own, 7, 5)[0], kBlueBgra) << "the surface's texture is untouched";
      EXPECT_TRUE(IOSurfaceIsInUse(surface)) << "waiting for the receiver";
      ZelIoSurfacePool_signal(surface);
      // The pool doesn't take the source over, so the test deletes it once the pixels have been
      // copied.
      glDeleteTextures(1, &source);
    }

    // No texture, or a target the pool can't read: logged, and the surface comes back unused.
    LogCapture log;
    GLuint own = 0;
    IOSurfaceRef surface = ZelIoSurfacePool_use(ctx, 3, 3, &own);
    const ZelGlPoolStatistics before = statistics();
    ZelIoSurfacePool_handOnTexture(surface, 0, GL_TEXTURE_2D);
    // Texture 0 is GL's name for no texture. The call still ends the loan, so the surface isn't
    // lost to the pool, and the copy counter stays where it was.
    EXPECT_TRUE(log.contains("can't be handed on with texture 0"));
    EXPECT_FALSE(IOSurfaceIsInUse(surface));
    EXPECT_EQ(statistics().surfaceCopiesFromTexture, before.surfaceCopiesFromTexture);
    GLuint again = 0;
    // Getting the same surface back proves that the refused call returned it without waiting for
    // any receiver.
    EXPECT_EQ(ZelIoSurfacePool_use(ctx, 3, 3, &again), surface) << "free again";
    // The texture is a real one this time and only the target is wrong. The loan ends here as
    // well, so no disuse follows.
    ZelIoSurfacePool_handOnTexture(surface, own, GL_TEXTURE_3D);
    EXPECT_FALSE(IOSurfaceIsInUse(surface));
  });
}

TEST(SurfacePool, GivingBackUnusedMakesNoCopy) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint texture = 0;
    IOSurfaceRef surface = ZelIoSurfacePool_use(ctx, 9, 9, &texture);
    const ZelGlPoolStatistics before = statistics();
    // False says that nobody will receive the surface, so its pixels aren't worth a copy and no
    // signal is awaited.
    ZelIoSurfacePool_disuse(surface, false);
    EXPECT_EQ(statistics().surfaceCopiesFromTexture, before.surfaceCopiesFromTexture);
    GLuint again = 0;
    EXPECT_EQ(ZelIoSurfacePool_use(ctx, 9, 9, &again), surface);
    // Surface and texture are recycled as a pair, which spares the pool from joining them anew.
    EXPECT_EQ(again, texture);
    ZelIoSurfacePool_disuse(surface, false);
  });
}

// Uses one size throughout, so the pool would have every reason to lend the first surface again if
// it were free.
TEST(SurfacePool, AHandedOnSurfaceIsNotReusedUntilSignalled) {
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint texture = 0;
    IOSurfaceRef sent = ZelIoSurfacePool_use(ctx, 11, 3, &texture);
    ZelIoSurfacePool_disuse(sent, true);

    GLuint otherTexture = 0;
    // The first surface is still waiting for its receiver, so the pool has to supply another one,
    // with another texture.
    IOSurfaceRef other = ZelIoSurfacePool_use(ctx, 11, 3, &otherTexture);
    EXPECT_NE(other, sent);
    EXPECT_NE(otherTexture, texture);

    // The receiver looks it up, reads, signals and lets go.
    IOSurfaceRef received = IOSurfaceLookup(ZelIoSurfacePool_getId(sent));
    ASSERT_NE(received, nullptr);
    ZelIoSurfacePool_signal(received);
    IOSurfaceRelease(received);

    GLuint reusedTexture = 0;
    // The other surface is still on loan, and the signalled one is free again.
    EXPECT_EQ(ZelIoSurfacePool_use(ctx, 11, 3, &reusedTexture), sent);
    EXPECT_EQ(reusedTexture, texture);
    ZelIoSurfacePool_disuse(sent, false);
    ZelIoSurfacePool_disuse(other, false);
  });
}

// The parent draws and hands on, a forked child reads, signals and lets go, and the parent then
// checks what reached it through shared memory.
TEST(SurfacePool, ASurfaceCrossesIntoAnotherProcess) {
  IOSurfaceRef surface = nullptr;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = 0;
    surface = ZelIoSurfacePool_use(ctx, 64, 48, &texture);
    render(texture, 64, 48, kRed, kBlue);
  });
  ASSERT_NE(surface, nullptr);
  const IOSurfaceID id = ZelIoSurfacePool_getId(surface);
  ZelIoSurfacePool_disuse(surface, true);  // outside a block: it takes the context for the copy
  // Checked before the fork, so that the cleared mark afterwards can be put down to the child's
  // signal.
  ASSERT_TRUE(IOSurfaceIsInUse(surface));

  // The child reports through its exit status, because a gtest failure recorded there would never
  // reach the parent. It leaves by _exit, which skips the exit handlers inherited from the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The receiver: it maps the surface and never touches GL.
    IOSurfaceRef received = IOSurfaceLookup(id);
    if (!received) _exit(10);
    if (IOSurfaceGetWidth(received) != 64 || IOSurfaceGetHeight(received) != 48) _exit(11);
    for (uint32_t x = 0; x < 64; ++x) {
      if (surfacePixel(received, x, 0) != kBlueBgra) _exit(12);
      for (uint32_t y = 1; y < 48; ++y)
        if (surfacePixel(received, x, y) != kRedBgra) _exit(13);
    }
    ZelIoSurfacePool_signal(received);
    IOSurfaceRelease(received);
    _exit(0);
  }
  int status = 0;
  // Waiting also orders the steps: the child's signal and release have happened before the surface
  // is looked at again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: lookup failed, 11: wrong size, 12-13: wrong pixels";
  EXPECT_FALSE(IOSurfaceIsInUse(surface)) << "the child's signal reached the sender";
  // The one reference left is the sender's own.
  EXPECT_EQ(IOSurfaceGetSharedReferenceCount(surface), 1) << "the child gave its reference back";

  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = 0;
    // A signal from another process frees the surface for lending just as a local one does.
    EXPECT_EQ(ZelIoSurfacePool_use(ctx, 64, 48, &texture), surface);
    ZelIoSurfacePool_disuse(surface, false);
  });
}

TEST(SurfacePool, TrimmingLetsGoOfSurfacesButWaitsForReceivers) {
  IOSurfaceRef waiting = nullptr, idle = nullptr;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlPool_trim(ctx, 0);  // start from an empty pool
    GLuint texture = 0;
    waiting = ZelIoSurfacePool_use(ctx, 13, 13, &texture);
    // Both are borrowed before either is given back, which makes them two different surfaces.
    // Their textures aren't needed, so one variable serves for both.
    idle = ZelIoSurfacePool_use(ctx, 13, 13, &texture);
  });
  // The ids are read now because trimming may destroy the surfaces, after which the pointers must
  // not be used.
  const IOSurfaceID waitingId = IOSurfaceGetID(waiting), idleId = IOSurfaceGetID(idle);
  ZelIoSurfacePool_disuse(waiting, true);
  ZelIoSurfacePool_disuse(idle, false);
  // One surface holds 13 * 13 * 4 = 676 bytes of pixels; the bound counts each of the two surfaces
  // twice, 2704 bytes in all. The one still waiting for its receiver is included.
  EXPECT_GE(statistics().recycledSurfaceBytes, 2u * 2 * 13 * 13 * 4);
  EXPECT_TRUE(sharedObjectExists(idleId));

  // A limit of 0 asks the pool to let go of everything it can; the surface not yet signalled is
  // exempt.
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 0); });
  EXPECT_FALSE(sharedObjectExists(idleId)) << "the pool held the last reference";
  EXPECT_TRUE(sharedObjectExists(waitingId)) << "its receiver has not signalled yet";

  IOSurfaceRef received = IOSurfaceLookup(waitingId);
  ASSERT_NE(received, nullptr);
  ZelIoSurfacePool_signal(received);
  // Now signalled, the surface can be let go by the pool, but its memory lives on through the
  // receiver's reference until the release below.
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 0); });
  EXPECT_TRUE(sharedObjectExists(waitingId)) << "the receiver still holds it";
  IOSurfaceRelease(received);
  EXPECT_FALSE(sharedObjectExists(waitingId));
  // Nothing is left to recycle, so the byte count has followed both surfaces out of the pool.
  EXPECT_EQ(statistics().recycledSurfaceBytes, 0u);
}

TEST(SurfacePool, MisuseIsLogged) {
  LogCapture log;
  IOSurfaceRef stranger = IOSurfaceCreate(2, 2, 0, kZelIOSurfacePixelFormatBGRA);
  // This surface was created directly and not lent by the pool. The call is refused with a message
  // and doesn't mark it as in use, so nobody waits for a signal.
  ZelIoSurfacePool_disuse(stranger, true);
  EXPECT_TRUE(log.contains("but the pool didn't lend it"));
  EXPECT_FALSE(IOSurfaceIsInUse(stranger));
  IOSurfaceRelease(stranger);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // Preset to a value other than 0, so the check shows that a failed use writes 0 to the
    // caller's texture.
    GLuint texture = 123;
    EXPECT_EQ(ZelIoSurfacePool_use(ctx, 0, 4, &texture), nullptr);
    EXPECT_EQ(texture, 0u);
  });
  // Null is tolerated by these calls, and getId answers 0, the value that stands for no surface.
  ZelIoSurfacePool_disuse(nullptr, false);
  ZelIoSurfacePool_signal(nullptr);
  EXPECT_EQ(ZelIoSurfacePool_getId(nullptr), 0u);
}

namespace {
// Counts the runs of the callback below, so the test can tell one run from none or two.
int surfaceTexturesGivenBack = 0;
// What an image on a received surface does when freed: give the texture back to the pool as kind 2.
void giveSurfaceTextureBack(struct _ZelImage *image) {
  // The image pointer the callback receives is really the texture's record, which holds the
  // target, format and size under which the texture has to go back.
  auto *record = reinterpret_cast<ZelGlTextureRecord *>(image);
  ++surfaceTexturesGivenBack;
  ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, static_cast<GLenum>(record->glTextureTarget),
                          record->glInternalFormat, static_cast<unsigned short>(record->pixelsWide),
                          static_cast<unsigned short>(record->pixelsHigh), record->glTextureName);
}
}  // namespace

TEST(SurfaceBinding, ASurfaceTextureWrappedForAClientComesBackThroughItsCallback) {
  IOSurfaceRef surface = IOSurfaceCreate(8, 8, 0, kZelIOSurfacePixelFormatBGRA);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 8, 8,
                                          GL_BGRA, surface);
    ASSERT_NE(texture, 0u);
    // Retaining with a callback decides what happens at the last release: the callback runs and
    // returns the texture itself.
    ZelGlTexture_retain(texture, giveSurfaceTextureBack, nullptr);
    // Images release with kind 1 whatever their texture is; the callback knows better.
    ZelGlTexture_release(ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, GL_RGBA, 8, 8, texture);
    EXPECT_EQ(surfaceTexturesGivenBack, 1);
    // Being handed the same texture for the surface kind shows that the callback filed it there
    // and not under the kind named in the release.
    EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 8, 8, GL_BGRA,
                                   surface),
              texture);
    ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 8, 8, texture);
  });
  IOSurfaceRelease(surface);
}

// A surface's size and row length also stand in memory that other processes can write. The test
// changes them there and expects both copies to keep to the values known since the lookup.
TEST(SurfacePool, APeerRewritingTheHeaderChangesNeitherTheDownloadNorTheUpload) {
  IOSurfaceRef surface = nullptr;
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    surface = ZelIoSurfacePool_use(ctx, 8, 4, &texture);
    ASSERT_NE(surface, nullptr);
    render(texture, 8, 4, kRed, kBlue);
  });
  const IOSurfaceID id = ZelIoSurfacePool_getId(surface);
  // Looked up before the header is changed, so this reference knows the true 8 by 4 geometry.
  IOSurfaceRef received = IOSurfaceLookup(id);
  ASSERT_NE(received, nullptr);

  // After both lookups, a peer claims rows of 4 GB, 65535 of them, somewhere else.
  fflush(nullptr);
  pid_t peer = fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    IOSurfaceRef mapped = IOSurfaceLookup(id);
    if (!mapped) _exit(10);
    // The header fills the 4096 bytes in front of the pixels; height, bytes per row and pixel
    // offset are overwritten at bytes 20, 24 and 32.
    uint8_t *header = static_cast<uint8_t *>(IOSurfaceGetBaseAddress(mapped)) - 4096;
    const uint32_t height = 65535, bytesPerRow = 0xfffffffcu;
    const uint64_t pixelOffset = 1ull << 30;
    memcpy(header + 20, &height, 4);
    memcpy(header + 24, &bytesPerRow, 4);
    memcpy(header + 32, &pixelOffset, 8);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(peer, &status, 0), peer);
  // Status 0 means that the header has been rewritten before the parent goes on; 10 would mean
  // that the peer found no surface.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ZelIoSurfacePool_disuse(surface, true);  // the download into the surface
  for (uint32_t x = 0; x < 8; ++x) {
    // Read through the reference taken earlier, whose row length and base address must be
    // unaffected by the rewritten header.
    EXPECT_EQ(surfacePixel(received, x, 0), kBlueBgra);
    for (uint32_t y = 1; y < 4; ++y) EXPECT_EQ(surfacePixel(received, x, y), kRedBgra) << x << "," << y;
  }
  ZelGlContext_perform([&](CGLContextObj ctx) {  // the upload from it
    // The upload starts from the looked-up reference, as it would in a receiving process, and must
    // again take 4 rows of 8 pixels.
    GLuint uploaded = ZelGlTexturePool_use(ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 8,
                                           4, GL_BGRA, received);
    ASSERT_NE(uploaded, 0u);
    std::vector<uint32_t> pixels = readTexture(GL_TEXTURE_RECTANGLE, uploaded, 8, 4);
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(pixels[x], kBlueBgra);
      for (uint32_t y = 1; y < 4; ++y) EXPECT_EQ(pixels[y * 8 + x], kRedBgra) << x << "," << y;
    }
    ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, 8, 4, uploaded);
  });
  // Handing on left the surface waiting, so the test signals as its receiver and then gives back
  // the lookup's reference.
  ZelIoSurfacePool_signal(received);
  IOSurfaceRelease(received);
}

// Run by the next test in a process of its own: the pool starts here.
TEST(SurfacePool, DISABLED_StartInAFreshProcess) {
  // The DISABLED_ prefix keeps this out of an ordinary run; the next test asks for it by name. One
  // small loan is enough to make the pool start.
  ZelGlContext_perform([](CGLContextObj ctx) {
    GLuint texture = 0;
    IOSurfaceRef surface = ZelIoSurfacePool_use(ctx, 2, 2, &texture);
    ASSERT_NE(surface, nullptr);
    ZelIoSurfacePool_disuse(surface, false);
  });
}

// One process creates a surface and is killed, a second starts a pool, and the leftover must then
// be gone.
TEST(SurfacePool, StartingRemovesTheSurfacesOfKilledProcesses) {
  int results[2];
  // The child's memory isn't shared with the parent, so the surface's id comes back through a
  // pipe.
  ASSERT_EQ(pipe(results), 0);
  fflush(nullptr);
  pid_t creator = fork();
  ASSERT_GE(creator, 0);
  if (creator == 0) {
    IOSurfaceRef s = IOSurfaceCreate(4, 4, 0, kZelIOSurfacePixelFormatBGRA);
    IOSurfaceID id = s ? IOSurfaceGetID(s) : 0;
    if (write(results[1], &id, sizeof id) != sizeof id) _exit(1);
    // The child never ends by itself, so it can't release its surface on the way out.
    for (;;) pause();
  }
  IOSurfaceID id = 0;
  // Blocks until the child has created its surface, so the kill below can't come too early.
  ASSERT_EQ(read(results[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  close(results[0]);
  close(results[1]);
  // SIGKILL can't be caught, so no exit handler gets to remove the shared object.
  kill(creator, SIGKILL);
  // Until it is waited for, a killed process remains as a zombie and its process id still exists.
  // This makes sure it is gone before the next pool starts.
  ASSERT_EQ(waitpid(creator, nullptr, 0), creator);
  ASSERT_NE(id, 0u);
  // Without this check, the final one would also pass if the object had vanished together with its
  // creator.
  ASSERT_TRUE(sharedObjectExists(id)) << "left behind";

  // The link leads to this very test executable, so the new process can run the helper test above.
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=SurfacePool.DISABLED_StartInAFreshProcess";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char *argv[] = {self, filter, disabled, nullptr};
  pid_t next = 0;
  // Spawning runs the program from its beginning, whereas a plain fork would inherit a pool that
  // may already have started in this process.
  ASSERT_EQ(posix_spawn(&next, self, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(next, &status, 0), next);
  // The helper must have passed, otherwise a missing object would say nothing about the start of a
  // pool.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(sharedObjectExists(id)) << "the next start of a pool removed it";
}
