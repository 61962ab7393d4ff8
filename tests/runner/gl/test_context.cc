// Lending the one GL context to blocks from many threads, the reset state, and the CGL calls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZelGlContext.h"
#include "ZelGlTestSanitizers.h"
#include "ZelTestSupport.h"

namespace {

// Hands back the context handle after its block has ended. The callers use it to compare with what
// other blocks receive, or to try calls outside a block, when the handle is known but not lent.
CGLContextObj theContext() {
  CGLContextObj result = nullptr;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) { result = cgl_ctx; });
  return result;
}

}  // namespace

// Four threads run 50 blocks each, 200 in all. The counters are atomic so that an overlap between
// blocks would be counted rather than become a data race in the test itself.
TEST(GlContextLending, BlocksRunOneAtATimeFromManyThreadsWithTheContextCurrent) {
  CGLContextObj expected = theContext();
  ASSERT_NE(expected, nullptr);

  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> wrongContext{0};
  std::atomic<int> blocks{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
          // fetch_add gives the value before the addition: 0 means no other block is inside, and 1
          // means another thread entered before its predecessor reached fetch_sub.
          if (inside.fetch_add(1) != 0) ++overlaps;
          // The context is current on this thread: GL answers, and CGL names the same context.
          if (cgl_ctx != expected || CGLGetCurrentContext() != cgl_ctx || glGetString(GL_RENDERER) == nullptr)
            ++wrongContext;
          // Real object work in the shared context, leaving binding 0 behind so that the next
          // block doesn't find this one's framebuffer bound.
          GLuint framebuffer = 0;
          glGenFramebuffers(1, &framebuffer);
          glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
          glBindFramebuffer(GL_FRAMEBUFFER, 0);
          glDeleteFramebuffers(1, &framebuffer);
          // Gives up the processor while inside is still raised, which makes an overlap far more
          // likely to show if the lending let two blocks in.
          std::this_thread::yield();
          ++blocks;
          inside.fetch_sub(1);
        });
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(blocks.load(), 200);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrongContext.load(), 0);
  // The current context is a per-thread setting, so this looks at the main thread, whose own block
  // was the one in theContext().
  EXPECT_EQ(CGLGetCurrentContext(), nullptr) << "the context is released after each block";
}

TEST(GlContextLending, ObjectsMadeInOneBlockServeLaterBlocksOnOtherThreads) {
  GLuint vertexArray = 0;
  // glGenVertexArrays reserves just a name; the object comes into being at its first bind. Without
  // the bind, glIsVertexArray in the later block would answer false. join() then orders the write
  // to vertexArray before the reads below.
  std::thread maker([&] { ZelGlContext_perform([&](CGLContextObj) { glGenVertexArrays(1, &vertexArray); glBindVertexArray(vertexArray); glBindVertexArray(0); }); });
  maker.join();
  ASSERT_NE(vertexArray, 0u);
  bool isVertexArray = false;
  std::thread user([&] {
    ZelGlContext_perform([&](CGLContextObj) {
      isVertexArray = glIsVertexArray(vertexArray);
      glDeleteVertexArrays(1, &vertexArray);
    });
  });
  user.join();
  EXPECT_TRUE(isVertexArray);
}

// A block started within a block has to run inline. If the inner call waited for the context that
// its own thread holds, this test would hang; if it were queued for later, "inner" would come
// after "outer ends" in the recorded order.
TEST(GlContextLending, NestedBlocksRunAtOnceOnTheSameThreadAndContext) {
  std::vector<std::string> order;
  CGLContextObj outerContext = nullptr, innerContext = nullptr;
  std::thread::id innerThread;
  ZelGlContext_perform([&](CGLContextObj outer) {
    outerContext = outer;
    order.push_back("outer begins");
    ZelGlContext_perform([&](CGLContextObj inner) {
      innerContext = inner;
      innerThread = std::this_thread::get_id();
      order.push_back("inner");
      ZelGlContext_perform([&](CGLContextObj) { order.push_back("innermost"); });
    });
    order.push_back("outer ends");
    // Still current after the inner blocks returned.
    EXPECT_EQ(CGLGetCurrentContext(), outer);
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner", "innermost", "outer ends"}));
  EXPECT_EQ(innerContext, outerContext);
  EXPECT_EQ(innerThread, std::this_thread::get_id());
}

// Each of the eight threads ends right after its block. Ownership left tied to a thread that has
// gone would make a later join() here wait forever.
TEST(GlContextLending, ThreadsThatEndDoNotLockOthersOut) {
  for (int i = 0; i < 8; ++i) {
    std::thread shortLived([] { ZelGlContext_perform([](CGLContextObj) { glFlush(); }); });
    shortLived.join();
  }
  // Another thread, and this one, still get the context, promptly.
  std::atomic<bool> ran{false};
  std::thread other([&] { ZelGlContext_perform([&](CGLContextObj cgl_ctx) { ran = cgl_ctx != nullptr; }); });
  other.join();
  EXPECT_TRUE(ran.load());
  EXPECT_NE(theContext(), nullptr);
}

// The exception has to pass through ZelGlContext_perform to the caller, with the context detached
// on the way. Detaching alone is not enough, so a second thread then takes the context too; a lock
// still held would stall its join().
TEST(GlContextLending, AnExceptionLeavingABlockGivesTheContextBack) {
  EXPECT_THROW(ZelGlContext_perform([](CGLContextObj) { throw std::runtime_error("block failed"); }),
               std::runtime_error);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  std::atomic<bool> ran{false};
  std::thread other([&] { ZelGlContext_perform([&](CGLContextObj) { ran = true; }); });
  other.join();
  EXPECT_TRUE(ran.load());
}

TEST(GlContextLending, CCallersPassAFunctionAndContext) {
  struct Result {
    CGLContextObj ctx;
    const GLubyte *version;
  } result{};
  // A lambda without captures converts to a plain function pointer, so its results travel through
  // the void pointer. result lives on this stack and is read straight afterwards, which relies on
  // the call returning after the function has run.
  ZelGlContext_performF(
      [](CGLContextObj cgl_ctx, void *context) {
        auto *r = static_cast<Result *>(context);
        r->ctx = cgl_ctx;
        r->version = glGetString(GL_VERSION);
      },
      &result);
  EXPECT_NE(result.ctx, nullptr);
  EXPECT_NE(result.version, nullptr);
  ZelGlContext_performF(nullptr, nullptr);  // ignored
}

namespace {

// A snapshot of the state that blocks are promised. depthMask is a GLint because glGetIntegerv
// turns GL booleans into 0 or 1, which compares directly with GL_TRUE.
struct GlState {
  bool blend, depthTest, cullFace, alphaToCoverage, alphaToOne;
  GLint srcRgb, dstRgb, srcAlpha, dstAlpha, equationRgb, equationAlpha, depthMask, cullFaceMode;
};

// Queries the context that is current on the calling thread, so it has to be called inside a
// block.
GlState readState() {
  GlState s{};
  s.blend = glIsEnabled(GL_BLEND);
  s.depthTest = glIsEnabled(GL_DEPTH_TEST);
  s.cullFace = glIsEnabled(GL_CULL_FACE);
  s.alphaToCoverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
  s.alphaToOne = glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE);
  glGetIntegerv(GL_BLEND_SRC_RGB, &s.srcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &s.dstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.srcAlpha);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &s.dstAlpha);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.equationRgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.equationAlpha);
  glGetIntegerv(GL_DEPTH_WRITEMASK, &s.depthMask);
  glGetIntegerv(GL_CULL_FACE_MODE, &s.cullFaceMode);
  return s;
}

// The blend factors are those for premultiplied alpha: result = source + destination * (1 - source
// alpha). A half-transparent white, stored as 0.5 with alpha 0.5, over white gives 0.5 + 1 * 0.5 =
// 1.
void expectReset(const GlState &s) {
  EXPECT_TRUE(s.blend);
  EXPECT_EQ(s.srcRgb, GL_ONE);
  EXPECT_EQ(s.dstRgb, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(s.srcAlpha, GL_ONE);
  EXPECT_EQ(s.dstAlpha, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(s.equationRgb, GL_FUNC_ADD);
  EXPECT_EQ(s.equationAlpha, GL_FUNC_ADD);
  EXPECT_EQ(s.depthMask, GL_TRUE);
  EXPECT_FALSE(s.depthTest);
  EXPECT_TRUE(s.cullFace);
  EXPECT_EQ(s.cullFaceMode, GL_BACK);
  EXPECT_FALSE(s.alphaToCoverage);
  EXPECT_FALSE(s.alphaToOne);
}

}  // namespace

TEST(GlContextState, BlocksFindTheResetStateAndABlockThatChangesItIsCorrected) {
  ZelGlContext_perform([](CGLContextObj) { expectReset(readState()); });

  LogCapture log;
  std::thread careless([] {
    ZelGlContext_perform([](CGLContextObj) {
      // Moves the snapshot's values away from the reset state, except the source alpha factor,
      // which is GL_ONE in both. A value left out of the restoring would therefore show up in the
      // last expectReset.
      glDisable(GL_BLEND);
      glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ONE, GL_ONE);
      glBlendEquationSeparate(GL_MAX, GL_MIN);
      glDepthMask(GL_FALSE);
      glEnable(GL_DEPTH_TEST);
      glDisable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
      glEnable(GL_SAMPLE_ALPHA_TO_ONE);
    });
  });
  careless.join();
  // The block ran on another thread, so the warnings have to reach the log from there. Three of
  // the changed settings are looked for by their wording; the block below checks the values
  // themselves.
  EXPECT_TRUE(log.contains("Warning: a GL block left blending (GL_BLEND enabled) changed; restoring it."));
  EXPECT_TRUE(log.contains("the depth test (off)"));
  EXPECT_TRUE(log.contains("GL_SAMPLE_ALPHA_TO_ONE (off)"));

  ZelGlContext_perform([](CGLContextObj) { expectReset(readState()); });
}

TEST(GlContextState, ThereIsNoDefaultFramebufferButFramebufferObjectsRender) {
  ZelGlContext_perform([](CGLContextObj) {
    // With framebuffer 0 bound, GL gives this status when no default framebuffer exists. Drawing
    // therefore needs a framebuffer object, as made below.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_UNDEFINED));

    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A null pointer allocates the 4 by 4 level without filling it; the clear below supplies the
    // pixels that are read back.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 4, 4);
    glClearColor(1, 0.5f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);    // B
    // 0.5 * 255 is 127.5, which may round either way, so a difference of 1 is accepted.
    EXPECT_NEAR(pixel[1], 128, 1);  // G
    EXPECT_EQ(pixel[2], 255);  // R
    EXPECT_EQ(pixel[3], 255);  // A
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  });
}

TEST(GlContextState, IsACompatibilityContextThatCompilesGlsl120) {
  ZelGlContext_perform([](CGLContextObj cgl_ctx) {
    EXPECT_FALSE(ZelGlContext_isOpenGL32Core(cgl_ctx));
    // GLSL 1.20 with varying and gl_FragColor belongs to the old shading language, which a core
    // profile need not accept. The shader is compiled but not linked, so t needs no vertex shader
    // to write it.
    const char *source = "#version 120\nvarying vec2 t; void main() { gl_FragColor = vec4(t, 0., 1.); }";
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    glDeleteShader(shader);
  });
  EXPECT_FALSE(ZelGlContext_isOpenGL32Core(nullptr));
}

TEST(GlContextQueries, MultisamplingRendererAndParameters) {
  ZelGlContext_perform([](CGLContextObj cgl_ctx) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    EXPECT_GE(ZelGlContext_getMaximumSupportedMultisampling(cgl_ctx), 1);
    EXPECT_EQ(ZelGlContext_getMaximumSupportedMultisampling(cgl_ctx), maxSamples);

    GLint rendererID = 0;
    EXPECT_EQ(CGLGetParameter(cgl_ctx, kCGLCPCurrentRendererID, &rendererID), kCGLNoError);
    EXPECT_NE(rendererID, 0);
    EXPECT_STREQ(ZelCglRenderer_getText(rendererID), reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    // An unknown parameter and a null context give different errors, so a caller can tell the two
    // mistakes apart.
    EXPECT_EQ(CGLGetParameter(cgl_ctx, static_cast<CGLContextParameter>(9999), &rendererID), kCGLBadEnumeration);
    EXPECT_EQ(CGLGetParameter(nullptr, kCGLCPCurrentRendererID, &rendererID), kCGLBadContext);

    // Making the lent context current again is accepted inside a block since it changes nothing,
    // whereas detaching it is refused.
    EXPECT_EQ(CGLSetCurrentContext(cgl_ctx), kCGLNoError);
    EXPECT_EQ(CGLSetCurrentContext(nullptr), kCGLBadState);  // a block can't detach its context
  });
  EXPECT_EQ(ZelGlContext_getMaximumSupportedMultisampling(nullptr), 0);
  EXPECT_STREQ(ZelCglRenderer_getText(0x1234), "Unknown renderer (0x1234)");
  CGLContextObj ctx = theContext();
  // theContext() has already returned, so this is a real handle whose loan is over; the refusal
  // must also leave nothing current.
  EXPECT_EQ(CGLSetCurrentContext(ctx), kCGLBadState) << "outside a block the context is not lent";
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
}

TEST(GlContextQueries, CglErrorStringsAreDistinct) {
  const CGLError errors[] = {kCGLNoError, kCGLBadEnumeration, kCGLBadContext, kCGLBadValue, kCGLBadMatch, kCGLBadState};
  // Starting j at i + 1 compares each pair once: 15 pairs for the six errors.
  for (size_t i = 0; i < std::size(errors); ++i)
    for (size_t j = i + 1; j < std::size(errors); ++j)
      EXPECT_STRNE(CGLErrorString(errors[i]), CGLErrorString(errors[j]));
  EXPECT_STREQ(CGLErrorString(static_cast<CGLError>(77)), "unknown error");
}

TEST(GlErrors, PendingErrorsAreLoggedByNameAndCleared) {
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    // Leaves GL_INVALID_ENUM, 1280 in decimal, pending for _ZGL to find. Reading the error also
    // clears it in GL, hence the glGetError check that follows.
    glEnable(0xFFFF);  // not a capability
    _ZGL(cgl_ctx, "somefile.cc", 42, "someFunction");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    _ZGL(cgl_ctx, "somefile.cc", 43, "someFunction");  // nothing pending: nothing logged
  });
  // One message for two calls shows that the second was silent. The file, line and function passed
  // in are not part of the message text.
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.messages()[0], "OpenGL error 1280: GL_INVALID_ENUM");

  log.clear();
  // The block inside theContext() is over before _ZGL runs, so there is no current context to ask
  // for errors.
  _ZGL(theContext(), __FILE__, __LINE__, __func__);
  EXPECT_TRUE(log.contains("Error: _ZGL() was called outside a GL block."));
}

TEST(GlContextLending, AForkedChildDoesNoGlWork) {
  ASSERT_NE(theContext(), nullptr);
  // Empties the stdio buffers before the fork; otherwise both processes would hold the same
  // unwritten text.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ran = false;
    ZelGlContext_perform([&](CGLContextObj) { ran = true; });
    // _exit skips the exit handlers and destructors inherited from the parent, and carries the
    // answer back as the exit status: 1 if the block ran, 0 if it was dropped.
    _exit(ran ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child ran a block on its parent's context";
  EXPECT_NE(theContext(), nullptr) << "the parent keeps its context";
}
