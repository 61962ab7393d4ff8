// The pools' memory budgets and the surface hand-over time, set small: which waiting objects trimming
// deletes (the oldest first, across keys; for surfaces, reusable ones before those still handed on), and
// when a surface whose receiver never signals is let go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZelGl.h"
#include "ZelGlPoolInternal.h"
#include "ZelGlTestSanitizers.h"

namespace {

ZelGlPoolStatistics statistics() {
  ZelGlPoolStatistics s{};
  ZelGlPool_getStatistics(&s);
  return s;
}

bool sharedObjectExists(IOSurfaceID id) {
  char name[64];
  IOSurfaceGetSharedMemoryName(id, name, sizeof name);
  struct stat st;
  return stat((std::string("/dev/shm") + name).c_str(), &st) == 0;
}

// Waiting objects are ordered by the time they were given back; keep those times apart.
void tick() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Starts each test from an empty pool and puts the usual limits back afterwards.
class PoolLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    zel_gl_pool::setLimits(zel_gl_pool::Limits{});
    ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 0); });
  }
  void TearDown() override {
    zel_gl_pool::setLimits(zel_gl_pool::Limits{});
    ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 0); });
  }
  template <typename Change>
  static void setLimits(Change change) {
    zel_gl_pool::Limits limits;
    change(limits);
    zel_gl_pool::setLimits(limits);
  }
};

}  // namespace

TEST_F(PoolLimits, OverTheTextureBudgetTheOldestGoFirstWhateverTheirKey) {
  // Two keys of the same size (1 KB each); room for three.
  setLimits([](zel_gl_pool::Limits &l) { l.textureBudgetBytes = 3 * 1024; });
  ZelGlContext_perform([](CGLContextObj ctx) {
    struct Made {
      GLenum target;
      GLuint name;
    };
    std::vector<Made> made;
    for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE, GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE, GL_TEXTURE_2D}) {
      GLuint name = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, target, GL_RGBA, 16, 16, GL_BGRA, nullptr);
      ASSERT_NE(name, 0u);
      made.push_back({target, name});
    }
    for (const Made &m : made) {
      tick();
      ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, m.target, GL_RGBA, 16, 16, m.name);
    }
    EXPECT_EQ(statistics().recycledTextureBytes, 5u * 1024);

    // Young, but over budget: the first two given back are deleted, the last three wait.
    ZelGlPool_trim(ctx, 60);
    EXPECT_EQ(statistics().recycledTextureBytes, 3u * 1024);
    for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(glIsTexture(made[i].name), i >= 2) << i;

    // What waits comes back newest first.
    EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 16, 16, GL_BGRA, nullptr),
              made[4].name);
    EXPECT_EQ(ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 16, 16, GL_BGRA, nullptr),
              made[2].name);
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 16, 16, made[4].name);
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 16, 16, made[2].name);
  });
}

TEST_F(PoolLimits, TheBufferBudgetKeepsTheNewest) {
  setLimits([](zel_gl_pool::Limits &l) { l.bufferBudgetBytes = 2 * 4096 + 100; });
  ZelGlContext_perform([](CGLContextObj ctx) {
    std::vector<GLuint> buffers;
    for (unsigned long bytes : {4096ul, 100ul, 4096ul, 4096ul}) {
      GLuint name = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, bytes);
      ASSERT_NE(name, 0u);
      ZelGlPool_retain(name);
      buffers.push_back(name);
    }
    const unsigned long sizes[] = {4096, 100, 4096, 4096};
    for (size_t i = 0; i < buffers.size(); ++i) {
      tick();
      ZelGlPool_release(ZelGlPool_ArrayBuffer, sizes[i], buffers[i]);
    }
    EXPECT_EQ(statistics().recycledBufferBytes, 3u * 4096 + 100);

    // One over: the oldest goes, and no more.
    const ZelGlPoolStatistics before = statistics();
    ZelGlPool_trim(ctx, 60);
    EXPECT_EQ(statistics().recycledBufferBytes, 2u * 4096 + 100);
    EXPECT_EQ(statistics().buffersDeleted, before.buffersDeleted + 1);
    EXPECT_FALSE(glIsBuffer(buffers[0]));
    for (size_t i = 1; i < buffers.size(); ++i) EXPECT_TRUE(glIsBuffer(buffers[i])) << i;

    // Within the budget again, the time limit still applies.
    ZelGlPool_trim(ctx, 0);
    EXPECT_EQ(statistics().recycledBufferBytes, 0u);
  });
}

TEST_F(PoolLimits, OverTheSurfaceBudgetReusableSurfacesGoBeforeHandedOnOnesThenTheOldest) {
  IOSurfaceRef handedOn = nullptr, older = nullptr, newer = nullptr;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = 0;
    handedOn = ZelIoSurfacePool_use(ctx, 16, 16, &texture);
    older = ZelIoSurfacePool_use(ctx, 16, 16, &texture);
    newer = ZelIoSurfacePool_use(ctx, 16, 16, &texture);
  });
  ASSERT_TRUE(handedOn && older && newer);
  const IOSurfaceID handedOnId = IOSurfaceGetID(handedOn), olderId = IOSurfaceGetID(older),
                    newerId = IOSurfaceGetID(newer);
  ZelIoSurfacePool_disuse(handedOn, true);
  tick();
  ZelIoSurfacePool_disuse(older, false);
  tick();
  ZelIoSurfacePool_disuse(newer, false);
  const uint64_t each = statistics().recycledSurfaceBytes / 3;
  ASSERT_GT(each, 0u);

  // Room for two: the older of the reusable ones goes, although the handed-on one is older still.
  setLimits([&](zel_gl_pool::Limits &l) { l.surfaceBudgetBytes = 2 * each; });
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 60); });
  EXPECT_TRUE(sharedObjectExists(handedOnId));
  EXPECT_FALSE(sharedObjectExists(olderId));
  EXPECT_TRUE(sharedObjectExists(newerId));

  // Room for one: the other reusable one goes; the handed-on one waits for its receiver.
  setLimits([&](zel_gl_pool::Limits &l) { l.surfaceBudgetBytes = each; });
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 60); });
  EXPECT_TRUE(sharedObjectExists(handedOnId));
  EXPECT_FALSE(sharedObjectExists(newerId));
  EXPECT_EQ(statistics().recycledSurfaceBytes, each);

  // No room at all: then it goes too.
  setLimits([](zel_gl_pool::Limits &l) { l.surfaceBudgetBytes = 0; });
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 60); });
  EXPECT_FALSE(sharedObjectExists(handedOnId));
  EXPECT_EQ(statistics().recycledSurfaceBytes, 0u);
}

TEST_F(PoolLimits, ASurfaceWhoseReceiverNeverSignalsIsLetGoAfterTheHandOverTime) {
  IOSurfaceRef surface = nullptr;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = 0;
    surface = ZelIoSurfacePool_use(ctx, 8, 8, &texture);
  });
  ASSERT_NE(surface, nullptr);
  const IOSurfaceID id = IOSurfaceGetID(surface);
  ZelIoSurfacePool_disuse(surface, true);

  // Within the hand-over time even a trim of everything unused keeps it.
  setLimits([](zel_gl_pool::Limits &l) { l.handOverSeconds = 3600; });
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 0); });
  EXPECT_TRUE(sharedObjectExists(id));

  // Past it, and past the unused time, it goes.
  setLimits([](zel_gl_pool::Limits &l) { l.handOverSeconds = 0.02; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 3600); });
  EXPECT_TRUE(sharedObjectExists(id)) << "the longer of the two times counts";
  const ZelGlPoolStatistics before = statistics();
  ZelGlContext_perform([](CGLContextObj ctx) { ZelGlPool_trim(ctx, 0.01); });
  EXPECT_FALSE(sharedObjectExists(id));
  EXPECT_EQ(statistics().surfacesReleased, before.surfacesReleased + 1);
}
