// The warp node, against a CPU reference of the same drawing: the mesh's triangles rasterised at pixel
// centres, texture coordinate and intensity interpolated linearly, the input sampled bilinearly with
// repeat, multiplied by the intensity, premultiplied.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelTestSupport.h"
#include "ZelWarpReference.h"
#include "zel_image_project_dome.h"

namespace {

using namespace zeltest;

class ProjectDome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeldomeXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    instance_ = zel_image_project_dome__nodeInstanceInit();
    ZelRetain(instance_);
  }
  void TearDown() override {
    if (output_) ZelRelease(output_);
    zel_image_project_dome__nodeInstanceFini(&instance_);
    ZelRelease(instance_);
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Runs one event and keeps the output as the composition's port cell would.
  ZelImage event(const std::string &url, ZelImage image, ZelPoint2d position, double rotation, ZelInteger w,
                 ZelInteger h) {
    ZelImage result = nullptr;
    ZelText text = ZelText_make(url.c_str());  // the port's registered text
    ZelRetain(text);
    zel_image_project_dome__nodeInstanceEvent(&instance_, text, image, position, rotation, w, h, &result);
    ZelRelease(text);
    ZelRetain(result);
    if (output_) ZelRelease(output_);
    output_ = result;
    return result;
  }
  std::string dir_;
  zel_image_project_dome__instanceData *instance_ = nullptr;
  ZelImage output_ = nullptr;
};

}  // namespace

TEST_F(ProjectDome, MatchesTheCpuReference) {
  const int nx = 6, ny = 5, outW = 160, outH = 120;
  std::vector<Node> nodes = waveMesh(nx, ny);
  std::string path = write("wave.data", meshText(nodes, nx, ny));
  Input in = smoothInput(64, 48);
  ZelImage image = upload(in);
  ZelRetain(image);
  ZelPoint2d position = {0.13f, -0.07f};
  ZelImage out = event(path, image, position, 23, outW, outH);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->pixelsWide, unsigned(outW));
  ASSERT_EQ(out->pixelsHigh, unsigned(outH));
  const unsigned char *pixels = ZelImage_getBuffer(out, GL_RGBA);
  ASSERT_NE(pixels, nullptr);
  auto expected = reference(nodes, nx, ny, in, outW, outH, double(position.x), double(position.y), 23);
  size_t close = 0, covered = 0;
  for (size_t p = 0; p < expected.size(); ++p) {
    bool ok = true;
    for (int k = 0; k < 4; ++k) ok = ok && fabs(pixels[4 * p + k] - expected[p][k] * 255) <= 2.0;
    close += ok;
    covered += expected[p][3] > 0;
  }
  EXPECT_GT(covered, expected.size() / 3);  // the mesh covers a good part of the output, not all of it
  EXPECT_LT(covered, expected.size());
  EXPECT_GE(double(close) / expected.size(), 0.999) << close << " of " << expected.size();
  ZelRelease(image);
}

TEST_F(ProjectDome, ReloadsOnlyWhenTheFileOrSizeChangesAndKeepsTheMeshOnFailure) {
  std::string path = write("flat.data", "1 2 2\n");
  Input in = smoothInput(32, 16);
  ZelImage image = upload(in);
  ZelRetain(image);
  LogCapture log;

  EXPECT_EQ(event(path, nullptr, {0, 0}, 0, 0, 0), nullptr);  // no image: nothing loads
  ASSERT_NE(event(path, image, {0, 0}, 0, 0, 0), nullptr);
  EXPECT_EQ(output_->pixelsWide, 32u);
  EXPECT_EQ(output_->pixelsHigh, 16u);
  std::filesystem::remove(path);  // from here on, a reload fails: each load is seen in the log
  EXPECT_NE(event(path, image, {0.25f, 0.5f}, 0, 0, 0), nullptr);
  EXPECT_NE(event(path, image, {0.25f, 0.5f}, 90, 0, 0), nullptr);
  EXPECT_EQ(log.count(), 0u);

  const std::string failed = "KWMesh: failed to open file: " + path;
  EXPECT_EQ(event(path, image, {0, 0}, 0, 40, 0), nullptr);  // a new size reloads, and fails
  EXPECT_EQ(event(path, image, {0, 0}, 0, 40, 0), nullptr);  // and is tried again
  EXPECT_EQ(log.messages(), (std::vector<std::string>{failed, failed}));
  log.clear();
  EXPECT_NE(event(path, image, {0, 0}, 0, 0, 0), nullptr);  // the previous mesh and size are kept
  EXPECT_EQ(log.count(), 0u);

  ZelImage bigger = upload(smoothInput(48, 16));
  ZelRetain(bigger);
  EXPECT_EQ(event(path, bigger, {0, 0}, 0, 0, 0), nullptr);  // the input's size changed: reload
  EXPECT_EQ(log.messages(), std::vector<std::string>{failed});
  ZelRelease(bigger);

  log.clear();
  EXPECT_EQ(event("http://example.org/fisheye.data", image, {0, 0}, 0, 0, 0), nullptr);
  EXPECT_EQ(log.count(), 1u);
  ZelRelease(image);
}

TEST_F(ProjectDome, OutputIsEightBitWithTheInputsScaleFactor) {
  std::string path = write("flat.data", "1 2 2\n");
  for (ZelImageColorDepth depth : {ZelImageColorDepth_8, ZelImageColorDepth_16, ZelImageColorDepth_32}) {
    Input in = smoothInput(16, 8);
    ZelImage image = nullptr;
    std::vector<float> values(in.rgba.begin(), in.rgba.end());
    for (float &v : values) v /= 255;
    if (depth == ZelImageColorDepth_8) {
      image = upload(in);
    } else if (depth == ZelImageColorDepth_32) {
      auto *pixels = static_cast<float *>(malloc(values.size() * sizeof(float)));
      memcpy(pixels, values.data(), values.size() * sizeof(float));
      image = ZelImage_makeFromBuffer(pixels, GL_RGBA, in.w, in.h, depth, free);
    } else {
      auto *pixels = static_cast<uint16_t *>(calloc(values.size(), sizeof(uint16_t)));
      for (size_t i = 0; i < values.size(); ++i) pixels[i] = 0x3c00;  // half-float 1
      image = ZelImage_makeFromBuffer(pixels, GL_RGBA, in.w, in.h, depth, free);
    }
    ASSERT_NE(image, nullptr);
    image->scaleFactor = 2;
    ZelRetain(image);
    ZelImage out = event(path, image, {0, 0}, 0, 0, 0);
    ASSERT_NE(out, nullptr) << depth;
    EXPECT_EQ(out->glInternalFormat, unsigned(GL_RGBA)) << depth;  // 8 bits per channel
    EXPECT_EQ(out->scaleFactor, 2.0f) << depth;
    ZelRelease(image);
  }
}

TEST(ProjectDomeDetails, ModuleDetailsKeepTheTrailingComma) {
  std::string details = zel_image_project_dome__moduleDetails;
  EXPECT_NE(details.find("\"ZelUrl\", ]"), std::string::npos);
  EXPECT_EQ(details.find("{ \"title\" : \"Warp Image with Projection Mesh\", \"version\" : \"2.1.1\""), 0u);
}

// Two instances of the node in one process (two compositions, or two warp nodes) each draw their own
// image through their own mesh, whichever ran last.
TEST_F(ProjectDome, TwoInstancesDrawIndependently) {
  const int nx = 6, ny = 5, outW = 160, outH = 120;
  std::vector<Node> nodes = waveMesh(nx, ny);
  std::string path = write("wave.data", meshText(nodes, nx, ny));
  Input in = smoothInput(64, 48);
  ZelImage image = upload(in);
  ZelRetain(image);
  const ZelPoint2d position = {0.13f, -0.07f};
  auto expected = reference(nodes, nx, ny, in, outW, outH, double(position.x), double(position.y), 23);
  auto closeShare = [&](ZelImage out) {
    const unsigned char *pixels = ZelImage_getBuffer(out, GL_RGBA);
    if (!pixels) return 0.0;
    size_t close = 0;
    for (size_t p = 0; p < expected.size(); ++p) {
      bool ok = true;
      for (int k = 0; k < 4; ++k) ok = ok && fabs(pixels[4 * p + k] - expected[p][k] * 255) <= 2.0;
      close += ok;
    }
    return double(close) / expected.size();
  };

  zel_image_project_dome__instanceData *other = zel_image_project_dome__nodeInstanceInit();
  ZelRetain(other);
  for (int round = 0; round < 2; ++round) {
    ZelImage mine = event(path, image, position, 23, outW, outH);
    ASSERT_NE(mine, nullptr);
    EXPECT_GE(closeShare(mine), 0.999) << "first instance, round " << round;
    ZelImage theirs = nullptr;
    ZelText url = ZelText_make(path.c_str());
    ZelRetain(url);
    zel_image_project_dome__nodeInstanceEvent(&other, url, image, position, 23, outW, outH, &theirs);
    ZelRelease(url);
    ASSERT_NE(theirs, nullptr);
    ZelRetain(theirs);
    EXPECT_GE(closeShare(theirs), 0.999) << "second instance, round " << round;
    ZelRelease(theirs);
  }
  zel_image_project_dome__nodeInstanceFini(&other);
  ZelRelease(other);
  ZelRelease(image);
}

// An input that cannot be copied (a texture target the copy does not know) gives no warped image, on
// both roads, rather than one drawn from no texture.
TEST_F(ProjectDome, AnInputThatCannotBeCopiedGivesNoImage) {
  std::string path = write("flat.data", "1 2 2\n");
  Held<ZelImage> image(upload(smoothInput(16, 8)));
  ASSERT_NE(event(path, image.value, {0, 0}, 0, 0, 0), nullptr);
  const unsigned long target = image.value->glTextureTarget;
  image.value->glTextureTarget = GL_TEXTURE_3D;
  for (bool plain : {false, true}) {
    instance_->plainRoad = plain;
    EXPECT_EQ(event(path, image.value, {0, 0}, 0, 0, 0), nullptr) << (plain ? "plain road" : "fast road");
  }
  image.value->glTextureTarget = target;
}

