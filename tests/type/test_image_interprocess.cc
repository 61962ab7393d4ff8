// Images crossing processes: a second program (image_peer, started with fork and exec) reads what
// this process wrote and gets the same pixels, and the sender reuses a surface only once the reader
// has signalled it. Then the three ways a client resolves an interprocess image into its own texture
// or framebuffer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelIoSurfacePool.h"
#include "ZelDrawCounter.h"
#include "ZelTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zeltest::take;

struct Held {
  ZelImage image;
  explicit Held(ZelImage i) : image(i) { ZelImage_retain(image); }
  ~Held() { ZelImage_release(image); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
};

// Premultiplied BGRA pixels that survive any copy unchanged: alpha 0 only with black.
Bytes randomPixels(unsigned int width, unsigned int height, unsigned int seed) {
  std::mt19937 random(seed);
  Bytes bytes(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint8_t alpha = (i / 4) % 7 == 0 ? 0 : static_cast<uint8_t>(1 + random() % 255);
    for (int c = 0; c < 3; ++c) bytes[i + c] = alpha ? static_cast<uint8_t>(random() % (alpha + 1)) : 0;
    bytes[i + 3] = alpha;
  }
  return bytes;
}

ZelImage imageFromBytes(const Bytes &bytes, unsigned int width, unsigned int height) {
  void *copy = malloc(bytes.size());
  memcpy(copy, bytes.data(), bytes.size());
  return ZelImage_makeFromBuffer(copy, GL_BGRA, width, height, ZelImageColorDepth_8, free);
}

IOSurfaceID surfaceIdOf(const std::string &json) {
  json_object *js = json_tokener_parse(json.c_str());
  json_object *id = nullptr;
  const IOSurfaceID out =
      json_object_object_get_ex(js, "ioSurface", &id) ? static_cast<IOSurfaceID>(json_object_get_int64(id)) : 0;
  json_object_put(js);
  return out;
}

struct PeerResult {
  int exitCode = -1;
  std::string output;
};

// Runs the peer program in a new process (fork, then exec) and collects its standard output.
PeerResult runPeer(const std::vector<std::string> &arguments) {
  int out[2];
  if (pipe(out) != 0) return {};
  std::vector<char *> argv;
  std::string program = ZEL_IMAGE_PEER;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  PeerResult result;
  char chunk[65536];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) break;
    result.output.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The texture bound at level 0 of `target`, read with plain GL as 8-bit BGRA.
Bytes textureBytes(GLenum target, GLuint texture, unsigned int width, unsigned int height) {
  Bytes bytes(static_cast<size_t>(width) * height * 4);
  ZelGlContext_perform([&](CGLContextObj) {
    glBindTexture(target, texture);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(target, 0);
  });
  return bytes;
}

class ContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ZelGlContext_perform([](CGLContextObj) {});
  }
};
const auto *const environment = ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

}  // namespace

TEST(ImageInterprocess, AnotherProcessReadsTheSamePixelsAndSignalsTheSurfaceForReuse) {
  constexpr unsigned int width = 61, height = 37;
  const Bytes bytes = randomPixels(width, height, 11);
  Held source(imageFromBytes(bytes, width, height));
  source.image->scaleFactor = 2;

  const std::string first = take(ZelImage_getInterprocessString(source.image));
  ASSERT_NE(first, "null");
  // Not read yet: the next frame gets another surface.
  const std::string second = take(ZelImage_getInterprocessString(source.image));
  ASSERT_NE(surfaceIdOf(second), surfaceIdOf(first));

  const PeerResult peer = runPeer({"read", first});
  ASSERT_EQ(peer.exitCode, 0) << peer.output.substr(0, 200);
  const size_t header = peer.output.find('\n');
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(peer.output.substr(0, header), "61 37 2 " + std::to_string(GL_TEXTURE_2D));
  const Bytes read(peer.output.begin() + static_cast<std::ptrdiff_t>(header) + 1, peer.output.end());
  EXPECT_TRUE(read == bytes) << "the reader's pixels differ";

  // The reader signalled the first surface: the sender reuses it, and not the second, still unread.
  const std::string third = take(ZelImage_getInterprocessString(source.image));
  EXPECT_EQ(surfaceIdOf(third), surfaceIdOf(first));

  // A peer given a surface that does not exist has no image.
  const PeerResult unknown = runPeer({"read", "{\"ioSurface\":1,\"pixelsWide\":2,\"pixelsHigh\":2}"});
  EXPECT_EQ(unknown.exitCode, 3);

  // Read the others here, which signals them too.
  for (const std::string &json : {second, third}) {
    Held back(ZelImage_makeFromString(json.c_str()));
    ASSERT_NE(back.image, nullptr);
    EXPECT_TRUE(ZelImage_areEqual(back.image, source.image));
  }
}

// A texture provider gets the form's size and its texture is given back holding the surface's pixels;
// the surface reference is the caller's.
TEST(ImageInterprocess, ResolveWithTextureProvider) {
  const Bytes bytes = randomPixels(7, 5, 12);
  Held source(imageFromBytes(bytes, 7, 5));
  json_object *js = ZelImage_getInterprocessJson(source.image);
  ASSERT_NE(js, nullptr);

  unsigned int askedWide = 0, askedHigh = 0, wide = 0, high = 0;
  GLuint made = 0;
  IOSurfaceRef surface = nullptr;
  const GLuint texture = ZelImage_resolveInterprocessJsonUsingTextureProvider(
      js,
      [&](unsigned int w, unsigned int h) {
        askedWide = w;
        askedHigh = h;
        ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &made); });
        return made;
      },
      &wide, &high, &surface);
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(texture, made);
  EXPECT_EQ(askedWide, 7u);
  EXPECT_EQ(askedHigh, 5u);
  EXPECT_EQ(wide, 7u);
  EXPECT_EQ(high, 5u);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(IOSurfaceGetID(surface), surfaceIdOf(json_object_to_json_string(js)));
  EXPECT_TRUE(textureBytes(GL_TEXTURE_RECTANGLE, texture, 7, 5) == bytes);
  ZelIoSurfacePool_signal(surface);
  IOSurfaceRelease(surface);

  // A provider that gives no texture: 0, and no surface is looked up.
  surface = nullptr;
  EXPECT_EQ(ZelImage_resolveInterprocessJsonUsingTextureProvider(
                js, [](unsigned int, unsigned int) -> GLuint { return 0; }, &wide, &high, &surface),
            0u);
  EXPECT_EQ(surface, nullptr);
  json_object *missing = json_tokener_parse("{\"pixelsWide\":7,\"pixelsHigh\":5}");
  EXPECT_EQ(ZelImage_resolveInterprocessJsonUsingTextureProvider(
                missing, [&](unsigned int, unsigned int) { return made; }, &wide, &high, &surface),
            0u);
  json_object_put(missing);
  json_object_put(js);
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &made); });
}

// A client texture of exactly the surface's size takes the pixels without a draw; another size is
// drawn stretched.
TEST(ImageInterprocess, ResolveIntoClientTexture) {
  // Two columns: blue-ish on the left, red-ish on the right, opaque.
  const Bytes bytes = {200, 10, 20, 255, 30, 40, 220, 255,  //
                       200, 10, 20, 255, 30, 40, 220, 255};
  Held source(imageFromBytes(bytes, 2, 2));
  GLuint client = 0;
  ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &client); });

  for (int round = 0; round < 2; ++round) {
    const bool sameSize = round == 0;
    const unsigned int w = sameSize ? 2 : 8, h = sameSize ? 2 : 3;
    SCOPED_TRACE(sameSize ? "same size" : "stretched");
    json_object *js = ZelImage_getInterprocessJson(source.image);
    IOSurfaceRef surface = nullptr;
    const int drawsBefore = zeltest::drawCount();
    EXPECT_TRUE(ZelImage_resolveInterprocessJsonUsingClientTexture(js, client, w, h, &surface));
    EXPECT_EQ(zeltest::drawCount() - drawsBefore, sameSize ? 0 : 1);
    ASSERT_NE(surface, nullptr);
    ZelIoSurfacePool_signal(surface);
    IOSurfaceRelease(surface);
    json_object_put(js);

    const Bytes got = textureBytes(GL_TEXTURE_RECTANGLE, client, w, h);
    if (sameSize) {
      EXPECT_TRUE(got == bytes);
      continue;
    }
    for (unsigned int y = 0; y < h; ++y) {
      const uint8_t *row = got.data() + y * w * 4;
      EXPECT_EQ(Bytes(row, row + 4), Bytes(bytes.begin(), bytes.begin() + 4)) << "left edge, row " << y;
      EXPECT_EQ(Bytes(row + (w - 1) * 4, row + w * 4), Bytes(bytes.begin() + 4, bytes.begin() + 8))
          << "right edge, row " << y;
    }
  }
  EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(nullptr, client, 2, 2, nullptr));
  json_object *js = ZelImage_getInterprocessJson(source.image);
  EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(js, 0, 2, 2, nullptr));
  // Without an out parameter the resolve signals the surface itself: the sender reuses it.
  EXPECT_TRUE(ZelImage_resolveInterprocessJsonUsingClientTexture(js, client, 2, 2, nullptr));
  const std::string next = take(ZelImage_getInterprocessString(source.image));
  EXPECT_EQ(surfaceIdOf(next), surfaceIdOf(json_object_to_json_string(js)));
  json_object_put(js);
  Held drain(ZelImage_makeFromString(next.c_str()));
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &client); });
}

// Drawing onto the caller's framebuffer: stretched over the viewport, or one texel per pixel centred
// horizontally from the first row; flipped on request. The surface is signalled.
TEST(ImageInterprocess, ResolveOntoFramebuffer) {
  constexpr unsigned int width = 4, height = 2;
  const Bytes bytes = randomPixels(width, height, 13);
  Bytes opaque = bytes;
  for (size_t i = 0; i < opaque.size(); i += 4) opaque[i + 3] = 255;  // drawn over, blending leaves them as they are
  Held source(imageFromBytes(opaque, width, height));

  struct Case {
    const char *name;
    unsigned int viewportWide, viewportHigh;
    bool flip, stretch;
  } cases[] = {
      {"stretched", 4, 2, false, true},
      {"stretched and flipped", 4, 2, true, true},
      {"unstretched in a narrower viewport", 2, 2, false, false},
      {"unstretched and flipped", 2, 2, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    json_object *js = ZelImage_getInterprocessJson(source.image);
    const IOSurfaceID id = surfaceIdOf(json_object_to_json_string(js));
    GLuint target = 0, framebuffer = 0;
    bool drawn = false;
    ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
      glGenTextures(1, &target);
      glBindTexture(GL_TEXTURE_2D, target);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, c.viewportWide, c.viewportHigh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
      glViewport(0, 0, c.viewportWide, c.viewportHigh);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      drawn = ZelImage_resolveInterprocessJsonOntoFramebuffer(js, cgl_ctx, c.flip, c.stretch);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer);
    });
    json_object_put(js);
    EXPECT_TRUE(drawn);
    const Bytes got = textureBytes(GL_TEXTURE_2D, target, c.viewportWide, c.viewportHigh);
    ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &target); });

    // Which source pixel each output pixel shows.
    const unsigned int offset = c.stretch ? 0 : (width - c.viewportWide) / 2;
    for (unsigned int y = 0; y < c.viewportHigh; ++y)
      for (unsigned int x = 0; x < c.viewportWide; ++x) {
        const unsigned int sourceY = c.flip ? height - 1 - y : y;
        const uint8_t *want = opaque.data() + (sourceY * width + x + offset) * 4;
        const uint8_t *have = got.data() + (y * c.viewportWide + x) * 4;
        EXPECT_EQ(Bytes(have, have + 4), Bytes(want, want + 4)) << x << "," << y;
      }
    // Signalled: the next frame reuses the surface.
    const std::string next = take(ZelImage_getInterprocessString(source.image));
    EXPECT_EQ(surfaceIdOf(next), id);
    Held drain(ZelImage_makeFromString(next.c_str()));
  }
}
