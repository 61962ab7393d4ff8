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
#include "zel_image_project_dome.h"

namespace {

struct Node {
  double x, y, u, v, intensity;
};

// A 6 × 5 lattice bent into a wave, covering part of the output, with varying intensity.
std::vector<Node> waveMesh(int nx, int ny) {
  std::vector<Node> nodes;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      double s = double(c) / (nx - 1), t = double(r) / (ny - 1);
      nodes.push_back({(2 * s - 1) * 1.1 + 0.08 * sin(3 * t), (2 * t - 1) * 0.85 + 0.1 * sin(4 * s), s * 1.3 - 0.1,
                       t * 0.9 + 0.05 * s, 0.35 + 0.65 * sin(3.14159 * s) * (0.6 + 0.4 * t)});
    }
  return nodes;
}

std::string meshText(const std::vector<Node> &nodes, int nx, int ny) {
  std::string text = "2\n" + std::to_string(nx) + " " + std::to_string(ny) + "\n";
  char line[200];
  for (const Node &n : nodes) {
    snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g\n", n.x, n.y, n.u, n.v, n.intensity);
    text += line;
  }
  return text;
}

struct Input {
  int w, h;
  std::vector<unsigned char> rgba;  // row 0 first (texture t = 0)
};

Input smoothInput(int w, int h) {
  Input in{w, h, std::vector<unsigned char>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char *p = &in.rgba[4 * (size_t(y) * w + x)];
      double a = 2 * M_PI * x / w, b = 2 * M_PI * y / h;
      p[0] = static_cast<unsigned char>(lround(128 + 100 * sin(a)));
      p[1] = static_cast<unsigned char>(lround(128 + 100 * cos(b)));
      p[2] = static_cast<unsigned char>(lround(128 + 90 * sin(a + b)));
      p[3] = 255;
    }
  return in;
}

ZelImage upload(const Input &in, ZelImageColorDepth depth = ZelImageColorDepth_8) {
  auto *pixels = static_cast<unsigned char *>(malloc(in.rgba.size()));
  memcpy(pixels, in.rgba.data(), in.rgba.size());
  return ZelImage_makeFromBuffer(pixels, GL_RGBA, in.w, in.h, depth, free);
}

std::array<double, 4> sampleRepeat(const Input &in, double u, double v) {
  double sx = u * in.w - 0.5, sy = v * in.h - 0.5;
  double fx = floor(sx), fy = floor(sy);
  double ax = sx - fx, ay = sy - fy;
  auto wrap = [](long i, int n) { return int(((i % n) + n) % n); };
  std::array<double, 4> out{};
  for (int k = 0; k < 4; ++k) {
    auto texel = [&](long x, long y) { return in.rgba[4 * (size_t(wrap(y, in.h)) * in.w + wrap(x, in.w)) + k] / 255.0; };
    long x0 = long(fx), y0 = long(fy);
    out[k] = (texel(x0, y0) * (1 - ax) + texel(x0 + 1, y0) * ax) * (1 - ay) +
             (texel(x0, y0 + 1) * (1 - ax) + texel(x0 + 1, y0 + 1) * ax) * ay;
  }
  return out;
}

// The expected output, bottom row first (as glGetTexImage gives it), premultiplied RGBA in 0…1.
std::vector<std::array<double, 4>> reference(const std::vector<Node> &nodes, int nx, int ny, const Input &in,
                                             int outW, int outH, double px, double py, double degrees) {
  double aspect = double(float(outH) / float(outW));
  double r = degrees * 3.141592653589793 / 180;
  float m[4] = {float(cos(r)), float(sin(r)), float(-sin(r)), float(cos(r))};
  std::vector<std::array<double, 4>> out(size_t(outW) * outH, {0, 0, 0, 0});
  std::vector<bool> covered(out.size(), false);
  auto scene = [&](const Node &n) { return std::array<double, 2>{double(float(n.x) * aspect), double(float(n.y) * aspect)}; };
  auto shade = [&](size_t pixel, double u, double v, double intensity) {
    double sx = u + px - 0.5, sy = v + py - 0.5;
    double qx = sx * m[0] + sy * m[1], qy = sx * m[2] + sy * m[3];
    std::array<double, 4> c = sampleRepeat(in, qx + 0.5, qy + 0.5);
    double a = c[3] * intensity;
    out[pixel] = a < 0.5 / 255 ? std::array<double, 4>{0, 0, 0, 0}
                               : std::array<double, 4>{c[0] * a, c[1] * a, c[2] * a, a};
  };
  for (int row = 0; row + 1 < ny; ++row)
    for (int col = 0; col + 1 < nx; ++col) {
      int b = row * nx + col;
      int tris[2][3] = {{b, b + 1, b + nx}, {b + 1, b + nx + 1, b + nx}};
      for (auto &t : tris) {
        auto p0 = scene(nodes[t[0]]), p1 = scene(nodes[t[1]]), p2 = scene(nodes[t[2]]);
        double area = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (p1[1] - p0[1]);
        if (area == 0) continue;
        for (int j = 0; j < outH; ++j)
          for (int i = 0; i < outW; ++i) {
            double x = (i + 0.5) / outW * 2 - 1, y = ((j + 0.5) / outH * 2 - 1) * outH / outW;
            double w0 = ((p1[0] - x) * (p2[1] - y) - (p2[0] - x) * (p1[1] - y)) / area;
            double w1 = ((p2[0] - x) * (p0[1] - y) - (p0[0] - x) * (p2[1] - y)) / area;
            double w2 = 1 - w0 - w1;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            size_t pixel = size_t(j) * outW + i;
            if (covered[pixel]) continue;
            covered[pixel] = true;
            const Node &a = nodes[t[0]], &bb = nodes[t[1]], &c = nodes[t[2]];
            shade(pixel, w0 * float(a.u) + w1 * float(bb.u) + w2 * float(c.u),
                  w0 * float(a.v) + w1 * float(bb.v) + w2 * float(c.v),
                  w0 * float(a.intensity) + w1 * float(bb.intensity) + w2 * float(c.intensity));
          }
      }
    }
  return out;
}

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
