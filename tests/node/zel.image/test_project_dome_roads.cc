// The warp node's fast road (the input sampled without a copy where that changes nothing, the scene
// without the triangles that show nothing, a dense mesh drawn through its per-pixel map) against its
// plain road (a copy of the input, the whole mesh), byte for byte, over a table of meshes, inputs,
// positions, rotations and output sizes.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelImageCopies.h"
#include "ZelSceneObject.h"
#include "ZelTestSupport.h"
#include "ZelWarpReference.h"
#include "zel_image_project_dome.h"

namespace {

using namespace zeltest;

// ---- Meshes

struct Lattice {
  int nx, ny;
  std::vector<Node> nodes;
};

// A fisheye-like lattice of nx × ny over the whole output: the image's centre in the middle, intensity
// falling off towards a circle and exactly 0 outside it (a good share of the nodes, as on a dome); its
// columns waved by `wave`.
Lattice fisheye(int nx, int ny, double wave) {
  Lattice l{nx, ny, {}};
  for (int r = 0; r < l.ny; ++r)
    for (int c = 0; c < l.nx; ++c) {
      double s = double(c) / (l.nx - 1), t = double(r) / (l.ny - 1);
      double x = (2 * s - 1) * 1.9 + wave * sin(9 * t), y = (2 * t - 1) * 1.05;
      double d = sqrt(x * x + y * y) / 1.02;
      double u = 0.5 + 0.45 * x * (1 - 0.2 * d), v = 0.5 + 0.45 * y * (1 - 0.2 * d);
      l.nodes.push_back({x, y, u, v, d < 1 ? sqrt(1 - d * d) : 0.0});
    }
  return l;
}

Lattice dome() { return fisheye(25, 15, 0); }

// The same fisheye as a dense lattice (about 12,000 visible triangles), slightly waved so that its
// cells are not rectangles.
Lattice denseDome() { return fisheye(161, 91, 0.01); }

// A spherical-mirror-like lattice: nodes off the mirror marked -1, a band that fades through negative
// values of its own (its triangles differ from node to node and are not left out), the rest visible.
Lattice mirror() {
  Lattice l{21, 13, {}};
  for (int r = 0; r < l.ny; ++r)
    for (int c = 0; c < l.nx; ++c) {
      double s = double(c) / (l.nx - 1), t = double(r) / (l.ny - 1);
      double x = (2 * s - 1) * 1.7 + 0.15 * sin(5 * t), y = (2 * t - 1) * 0.95 + 0.1 * s * s;
      double intensity = t < 0.3 ? -1.0 : s > 0.75 ? -0.2 - 1.5 * (s - 0.75) : 0.2 + 0.8 * sin(3.1 * t) * (1 - s * 0.5);
      l.nodes.push_back({x, y, 1.2 * s - 0.1, 0.2 + 0.9 * t * t, intensity});
    }
  return l;
}

// A lattice folded over itself, so that cells overlap and the order in which they are drawn shows:
// partly transparent, with an invisible strip (intensity 0) along the bottom.
Lattice overlapping() {
  Lattice l{19, 9, {}};
  for (int r = 0; r < l.ny; ++r)
    for (int c = 0; c < l.nx; ++c) {
      double s = double(c) / (l.nx - 1), t = double(r) / (l.ny - 1);
      double x = 1.5 * sin(4.2 * s) - 0.4, y = (2 * t - 1) * 0.9 + 0.3 * sin(7 * s);
      l.nodes.push_back({x, y, s, t, r < 2 ? 0.0 : 0.3 + 0.4 * t});
    }
  return l;
}

// ---- Inputs

// A premultiplied picture with transparent regions and partly transparent edges, in texture order
// (row 0 first), 8 bits per channel: no color channel is above its alpha.
std::vector<unsigned char> premultipliedPicture(int w, int h) {
  std::vector<unsigned char> rgba(size_t(w) * h * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      unsigned char *p = &rgba[4 * (size_t(y) * w + x)];
      double band = sin(2 * M_PI * x / w * 3) * cos(2 * M_PI * y / h * 2);
      int alpha = band < -0.3 ? 0 : band > 0.4 ? 255 : int(lround((band + 0.3) / 0.7 * 255));
      p[3] = static_cast<unsigned char>(alpha);
      for (int k = 0; k < 3; ++k) {
        double shade = 0.5 + 0.45 * sin(2 * M_PI * (x * (k + 1) + y * (3 - k)) / w) + double((seed >> (8 * k)) & 15) / 255;
        p[k] = static_cast<unsigned char>(std::min(alpha, int(lround(shade * alpha))));
      }
    }
  return rgba;
}

uint16_t toHalf(float value) {  // for 0 ≤ value ≤ 1
  if (value <= 0) return 0;
  int exponent = 0;
  float mantissa = frexpf(value, &exponent);  // value = mantissa × 2^exponent, 0.5 ≤ mantissa < 1
  int biased = exponent - 1 + 15;
  if (biased <= 0) return static_cast<uint16_t>(lroundf(value * 16777216.0f));  // subnormal: steps of 2^-24
  auto bits = static_cast<uint32_t>(lroundf((mantissa * 2 - 1) * 1024));
  return static_cast<uint16_t>((uint32_t(biased) << 10) + bits);  // a carry from the rounding moves the exponent up
}

enum class Kind { Rgba8, Rgb8, Half16, Rectangle };

ZelImage makeInput(Kind kind, int w, int h) {
  std::vector<unsigned char> rgba = premultipliedPicture(w, h);
  switch (kind) {
    case Kind::Rgba8:
    case Kind::Rectangle: {
      auto *pixels = static_cast<unsigned char *>(malloc(rgba.size()));
      memcpy(pixels, rgba.data(), rgba.size());
      ZelImage image = ZelImage_makeFromBuffer(pixels, GL_RGBA, w, h, ZelImageColorDepth_8, free);
      if (kind == Kind::Rgba8 || !image) return image;
      Held<ZelImage> source(image);
      return ZelImage_makeGlTextureRectangleCopy(image);
    }
    case Kind::Rgb8: {
      auto *pixels = static_cast<unsigned char *>(malloc(size_t(w) * h * 3));
      for (size_t p = 0; p < size_t(w) * h; ++p)
        for (int k = 0; k < 3; ++k) pixels[3 * p + k] = rgba[4 * p + k];
      return ZelImage_makeFromBuffer(pixels, GL_RGB, w, h, ZelImageColorDepth_8, free);
    }
    case Kind::Half16: {
      auto *pixels = static_cast<uint16_t *>(malloc(rgba.size() * sizeof(uint16_t)));
      for (size_t i = 0; i < rgba.size(); ++i) pixels[i] = toHalf(rgba[i] / 255.0f);
      return ZelImage_makeFromBuffer(pixels, GL_RGBA, w, h, ZelImageColorDepth_16, free);
    }
  }
  return nullptr;
}

// ---- The table

struct Frame {
  ZelPoint2d position;
  double rotation;
};

struct Case {
  const char *name;
  std::function<Lattice()> mesh;
  Kind input;
  int outW, outH;  // 0: the input's size
  std::vector<Frame> frames;  // one instance of each road draws them in turn
  bool direct;  // the fast road samples the input without a copy
  bool mapped;  // the mesh's map is usable (no pixel covered twice)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const int kInputW = 120, kInputH = 68;

const Case kCases[] = {
    {"DomeWithZeroIntensityRegions", dome, Kind::Rgba8, 0, 0, {{{0, 0}, 0}, {{0.37f, -0.21f}, 33}}, true, true},
    {"MirrorWithNegativeIntensities", mirror, Kind::Rgba8, 0, 0, {{{0.6f, 0.45f}, -75}, {{-1.3f, 0.2f}, 400}}, true, true},
    {"OverlappingCells", overlapping, Kind::Rgba8, 0, 0, {{{0.1f, 0.2f}, 190}, {{0, 0}, 0}}, true, false},
    {"ExplicitOutputSize", dome, Kind::Rgba8, 203, 77, {{{-0.3f, 0.8f}, 12}, {{0.5f, 0}, 90}}, true, true},
    {"DenseMeshFullHd", denseDome, Kind::Rgba8, 1920, 1080, {{{0.02f, -0.01f}, 3}, {{1.5f, 0.25f}, 190}}, true, true},
    {"RgbInput", mirror, Kind::Rgb8, 160, 90, {{{0.25f, -0.6f}, 45}}, true, true},
    {"SixteenBitInput", dome, Kind::Half16, 0, 0, {{{0.37f, -0.21f}, 33}, {{0.5f, 0.5f}, -20}}, false, true},
    {"RectangleTextureInput", mirror, Kind::Rectangle, 150, 100, {{{0.6f, 0.45f}, -75}}, false, true},
};

class ProjectDomeRoads : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path.empty()); }
  zeltest::TemporaryFolder folder_{"zeldomeroads"};
  const std::string &dir_ = folder_.path;
};

struct Instance {
  explicit Instance(bool plain) {
    data = zel_image_project_dome__nodeInstanceInit();
    ZelRetain(data);
    data->plainRoad = plain;
  }
  ~Instance() {
    ZelRelease(out);
    zel_image_project_dome__nodeInstanceFini(&data);
    ZelRelease(data);
  }
  ZelImage event(const std::string &path, ZelImage image, const Frame &f, int w, int h) {
    ZelText url = ZelText_make(path.c_str());
    ZelRetain(url);
    ZelImage result = nullptr;
    zel_image_project_dome__nodeInstanceEvent(&data, url, image, f.position, f.rotation, w, h, &result);
    ZelRelease(url);
    ZelRetain(result);
    ZelRelease(out);
    out = result;
    return result;
  }
  unsigned int drawnElements() {
    bool valid = false;
    ZelSceneObject scene = ZelSceneRenderer_getRootSceneObject(data->sceneRenderer, &valid);
    return valid && scene && scene->mesh ? scene->mesh->elementCount : 0;
  }
  zel_image_project_dome__instanceData *data = nullptr;
  ZelImage out = nullptr;
};

// Both roads draw every frame of the case; the fast one through the mesh's map where it is usable
// when `throughMap`, else through its visible triangles.
void expectTheRoadsAlike(const Case &c, const std::string &dir, bool throughMap) {
  const Lattice lattice = c.mesh();
  const std::string path = dir + "/mesh.data";
  std::ofstream(path) << meshText(lattice.nodes, lattice.nx, lattice.ny);
  ZelImage image = makeInput(c.input, kInputW, kInputH);
  ASSERT_NE(image, nullptr);
  Held<ZelImage> held(image);
  if (c.input == Kind::Rectangle) {
    ASSERT_EQ(image->glTextureTarget, unsigned(GL_TEXTURE_RECTANGLE));
  }

  Instance fast(false), plain(true);
  fast.data->mapMinimumTriangles = throughMap ? 0 : ~0u;
  const unsigned int completeElements = unsigned(6 * (lattice.nx - 1) * (lattice.ny - 1));
  for (size_t i = 0; i < c.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ZelImage a = fast.event(path, image, c.frames[i], c.outW, c.outH);
    ZelImage b = plain.event(path, image, c.frames[i], c.outW, c.outH);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fast.data->sampledDirectly, c.direct);
    EXPECT_FALSE(plain.data->sampledDirectly);
    EXPECT_EQ(fast.data->drawnThroughMap, throughMap && c.mapped);
    EXPECT_FALSE(plain.data->drawnThroughMap);
    // The fast scene has left triangles out (its renderer draws nothing when the map does); the plain
    // one draws the loaded mesh whole.
    if (!fast.data->drawnThroughMap) {
      EXPECT_LT(fast.drawnElements(), completeElements);
      EXPECT_GT(fast.drawnElements(), 0u);
    }
    EXPECT_EQ(plain.drawnElements(), completeElements);

    const unsigned long w = c.outW ? unsigned(c.outW) : unsigned(kInputW), h = c.outH ? unsigned(c.outH) : unsigned(kInputH);
    ASSERT_EQ(a->pixelsWide, w);
    ASSERT_EQ(a->pixelsHigh, h);
    ASSERT_EQ(b->pixelsWide, w);
    ASSERT_EQ(b->pixelsHigh, h);
    EXPECT_EQ(a->glInternalFormat, b->glInternalFormat);
    const unsigned char *pa = ZelImage_getBuffer(a, GL_RGBA), *pb = ZelImage_getBuffer(b, GL_RGBA);
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    size_t differing = 0, first = 0, covered = 0, partial = 0;
    for (size_t p = 0; p < w * h * 4; ++p) {
      if (pa[p] != pb[p] && !differing++) first = p;
      if (p % 4 == 3) {
        covered += pb[p] != 0;
        partial += pb[p] != 0 && pb[p] != 255;
      }
    }
    EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 << " channel " << first % 4 << ": "
                             << int(pa[first]) << " against " << int(pb[first]);
    // Something was drawn, with transparency in it: an empty frame would match an empty frame.
    EXPECT_GT(covered, w * h / 5);
    EXPECT_LT(covered, w * h);
    EXPECT_GT(partial, w * h / 50);
  }
}

}  // namespace

TEST_P(ProjectDomeRoads, FastRoadGivesThePlainRoadsBytes) { expectTheRoadsAlike(GetParam(), dir_, false); }

TEST_P(ProjectDomeRoads, MapRoadGivesThePlainRoadsBytes) { expectTheRoadsAlike(GetParam(), dir_, true); }

INSTANTIATE_TEST_SUITE_P(Cases, ProjectDomeRoads, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
