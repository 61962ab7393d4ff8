// The projection-mesh loader, over a table of small mesh files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelKwMesh.h"
#include "ZelMesh.h"
#include "ZelTestSupport.h"

namespace {

struct Node {
  float x, y, u, v, intensity;
};

// The regular 2 × 2 and 3 × 2 lattices.
const std::vector<Node> kLattice2x2 = {{-1, -1, 0, 0, 1}, {1, -1, 1, 0, 1}, {-1, 1, 0, 1, 1}, {1, 1, 1, 1, 1}};
const std::vector<Node> kLattice3x2 = {{-1, -1, 0, 0, 1},  {0, -1, .5f, 0, 1}, {1, -1, 1, 0, 1},
                                       {-1, 1, 0, 1, 1},   {0, 1, .5f, 1, 1},  {1, 1, 1, 1, 1}};
const std::vector<Node> kFour = {{-1, -1, 0, 0, 1}, {1, -1, 1, 0, 1}, {-1, 1, 0, 1, 1}, {1, 1, 1, 1, .5f}};
const char kFourText[] = "-1 -1 0 0 1\n1 -1 1 0 1\n-1 1 0 1 1\n1 1 1 1 0.5\n";

struct Case {
  const char *name;
  std::string contents;
  std::string message;        // the one logged message of a rejected file; "" for a file that loads
  std::vector<Node> nodes;    // expected nodes (before the aspect), when the file loads and they are listed
  unsigned int vertexCount;   // checked when nodes is empty
  double aspect = 1;
};

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"four nodes", std::string("1\n2 2\n") + kFourText, "", kFour, 4},
      {"blank lines and tabs", std::string("1\n\n\t2\t2\n\n") + "-1\t-1 0\t0 1\n\n1 -1\t1 0 1 -1\n1\t0 1 1\n1 1 1 1 0.5",
       "", kFour, 4},
      {"hex floats", "1 2 2 -0x1p0 -1 0 0 0x1p0 0x1p0 -0x1p0 0x1p0 0 0x1 -1 1 0 1 1 1 1 1 1 0x1p-1", "", kFour, 4},
      {"no nodes", "1 2 2\n", "", kLattice2x2, 4},
      {"no nodes, aspect 0.5", "3 2 2", "", kLattice2x2, 4, 0.5},
      {"file ends early", "1 3 2\n-1 -1 0 0 .25\n9 9 9 9 9\n", "",
       {{-1, -1, 0, 0, .25f}, {9, 9, 9, 9, 9}, {1, -1, 1, 0, 1}, {-1, 1, 0, 1, 1}, {0, 1, .5f, 1, 1}, {1, 1, 1, 1, 1}},
       6},
      {"file ends inside a node", "1 3 2\n-1 -1 0 0 .25 9 9", "",
       {{-1, -1, 0, 0, .25f}, kLattice3x2[1], kLattice3x2[2], kLattice3x2[3], kLattice3x2[4], kLattice3x2[5]}, 6},
      // A four-number line takes the next line's first number; the last node then runs out and is a lattice node.
      {"four-number node shifts", "1 2 2\n.1 .2 .3 .4\n.5 .6 .7 .8 .9\n1 2 3 4 5\n6 7 8 9 10\n", "",
       {{.1f, .2f, .3f, .4f, .5f}, {.6f, .7f, .8f, .9f, 1}, {2, 3, 4, 5, 6}, kLattice2x2[3]}, 4},
      {"stops at a letter", "1 2 2\n0 0 0 0 1\nx 1 1 1 1\n0 0 0 0 0\n", "",
       {{0, 0, 0, 0, 1}, kLattice2x2[1], kLattice2x2[2], kLattice2x2[3]}, 4},
      {"aspect 0.75", "1 2 2 1.3333333333333333 -1.3333333333333333 0 0 1", "",
       {{4 / 3.f, -4 / 3.f, 0, 0, 1}, kLattice2x2[1], kLattice2x2[2], kLattice2x2[3]}, 4, 0.75},
      {"seven digits split into two fields", "1 1000003", "", {}, 300000},
      {"map type 6", "6 2 2", "KWMesh: Failed to get a recognised map type (6)\n", {}, 0},
      {"map type 9", "9 2 2", "KWMesh: Failed to get a recognised map type (9)\n", {}, 0},
      {"map type missing", "x 2 2", "Failed getting mesh type", {}, 0},
      {"map type negative", "-1 2 2", "Failed getting mesh type", {}, 0},
      {"empty file", "", "Failed getting mesh type", {}, 0},
      {"no size", "1\n", "KWMesh: Failed to read the mesh dimensions\n", {}, 0},
      {"one size", "1 2 x", "KWMesh: Failed to read the mesh dimensions\n", {}, 0},
      {"1 × n", "1 1 5", "KWMesh: Didn't read acceptable mesh resolution (1,5)\n", {}, 0},
      {"n × 1", "1 5 1", "KWMesh: Didn't read acceptable mesh resolution (5,1)\n", {}, 0},
      {"0 × 0", "1 0 0", "KWMesh: Didn't read acceptable mesh resolution (0,0)\n", {}, 0},
  };
  const char *tooLarge = "KWMesh: Mesh resolution (%d,%d) is too large; at most 4194304 nodes are supported\n";
  struct Huge {
    const char *name, *size;
    int nx, ny;
  } huge[] = {
      {"huge", "999999 999999", 999999, 999999},
      {"minus sign", "-1 2", -1, 2},
      {"minus signs", "-99999 -99999", -99999, -99999},
      {"elements beyond 32 bits", "65536 65537", 65536, 65537},
      {"just over the node limit", "2048 2049", 2048, 2049},
  };
  for (const Huge &h : huge) {
    char message[200];
    snprintf(message, sizeof message, tooLarge, h.nx, h.ny);
    c.push_back({h.name, std::string("0 ") + h.size + "\n0 0 0 0 1\n", message, {}, 0});
  }
  return c;
}

class KwMesh : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelkwmeshXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string &name, const std::string &contents) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  std::string dir_;
};

long maxResidentKilobytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

TEST_F(KwMesh, FileTable) {
  int index = 0;
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    std::string path = write("mesh" + std::to_string(index++) + ".data", c.contents);
    LogCapture log;
    long residentBefore = maxResidentKilobytes();
    auto start = std::chrono::steady_clock::now();
    ZelMesh mesh = ZelKwMesh_makeMesh(path.c_str(), c.aspect);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Guards against spinning or huge allocations, far above what any of these files needs.
    EXPECT_LT(seconds, 20.0);
    EXPECT_LT(maxResidentKilobytes() - residentBefore, 256 * 1024);
    if (!c.message.empty()) {
      EXPECT_EQ(mesh, nullptr);
      EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
      continue;
    }
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(log.count(), 0u);
    ZelRetain(mesh);
    unsigned int vertexCount = 0, elementCount = 0;
    float *positions, *normals, *textureCoordinates, *colors;
    unsigned int *elements;
    ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                          &elements);
    EXPECT_EQ(normals, nullptr);
    EXPECT_EQ(ZelMesh_getElementAssemblyMethod(mesh), ZelMesh_IndividualTriangles);
    EXPECT_EQ(ZelMesh_getFaceCulling(mesh), ZelMesh_CullNone);
    if (c.nodes.empty()) {
      EXPECT_EQ(vertexCount, c.vertexCount);
    } else {
      ASSERT_EQ(vertexCount, c.nodes.size());
      for (unsigned int p = 0; p < vertexCount; ++p) {
        const Node &n = c.nodes[p];
        EXPECT_FLOAT_EQ(positions[3 * p], static_cast<float>(static_cast<double>(n.x) * c.aspect)) << p;
        EXPECT_FLOAT_EQ(positions[3 * p + 1], static_cast<float>(static_cast<double>(n.y) * c.aspect)) << p;
        EXPECT_EQ(positions[3 * p + 2], 0) << p;
        EXPECT_FLOAT_EQ(textureCoordinates[2 * p], n.u) << p;
        EXPECT_FLOAT_EQ(textureCoordinates[2 * p + 1], n.v) << p;
        EXPECT_EQ(colors[4 * p], 1);
        EXPECT_EQ(colors[4 * p + 1], 1);
        EXPECT_EQ(colors[4 * p + 2], 1);
        EXPECT_FLOAT_EQ(colors[4 * p + 3], n.intensity) << p;
      }
    }
    ZelRelease(mesh);
  }
}

TEST_F(KwMesh, ElementsCoverEveryCell) {
  std::string path = write("grid.data", "2 3 3\n");
  ZelMesh mesh = ZelKwMesh_makeMesh(path.c_str(), 1);
  ASSERT_NE(mesh, nullptr);
  ZelRetain(mesh);
  unsigned int vertexCount, elementCount;
  float *positions, *normals, *textureCoordinates, *colors;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                        &elements);
  std::vector<unsigned int> expected = {0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4, 3, 4, 6, 4, 7, 6, 4, 5, 7, 5, 8, 7};
  ASSERT_EQ(elementCount, expected.size());
  EXPECT_EQ(std::vector<unsigned int>(elements, elements + elementCount), expected);
  ZelRelease(mesh);

  std::string four = write("four.data", std::string("1 2 2\n") + kFourText);
  mesh = ZelKwMesh_makeMesh(four.c_str(), 1);
  ASSERT_NE(mesh, nullptr);
  ZelRetain(mesh);
  ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                        &elements);
  EXPECT_EQ(std::vector<unsigned int>(elements, elements + elementCount),
            (std::vector<unsigned int>{0, 1, 2, 1, 3, 2}));
  ZelRelease(mesh);
}

TEST_F(KwMesh, MapTypesZeroToFiveLoadAlike) {
  for (int type = 0; type <= 5; ++type) {
    std::string path = write("type.data", std::to_string(type) + " 2 2\n" + kFourText);
    ZelMesh mesh = ZelKwMesh_makeMesh(path.c_str(), 1);
    ASSERT_NE(mesh, nullptr) << type;
    EXPECT_EQ(mesh->vertexCount, 4u);
    EXPECT_FLOAT_EQ(mesh->colors[15], .5f);
    ZelRetain(mesh);
    ZelRelease(mesh);
  }
}

TEST_F(KwMesh, UrlsThatNameNoReadableFile) {
  LogCapture log;
  EXPECT_EQ(ZelKwMesh_makeMesh("http://example.org/fisheye.data", 1), nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"KWMesh currently only loads files from the local system; "
                                                     "'http://example.org/fisheye.data' isn't a local file."});
  log.clear();
  std::string missing = dir_ + "/no such.data";
  EXPECT_EQ(ZelKwMesh_makeMesh(missing.c_str(), 1), nullptr);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"KWMesh: failed to open file: " + missing});
  log.clear();
  // A file URL with an escaped blank, and nothing cached: a file that appears later loads.
  std::string url = "file://" + dir_ + "/no%20such.data";
  write("no such.data", "1 2 2");
  EXPECT_NE(ZelKwMesh_makeMesh(url.c_str(), 1), nullptr);
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(KwMesh, RelativePathsAreFoundInTheWorkingDirectory) {
  write("fisheye.data", "1 2 2");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  ZelMesh mesh = ZelKwMesh_makeMesh("fisheye.data", 1);
  std::filesystem::current_path(cwd);
  EXPECT_NE(mesh, nullptr);
  ZelRetain(mesh);
  ZelRelease(mesh);
}

TEST(KwMeshDetails, ModuleDetails) {
  EXPECT_STREQ(ZelKwMesh_moduleDetails, "{ \"title\" : \"ZelKWMesh\", \"dependencies\" : [ ] }");
}
