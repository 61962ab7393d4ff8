// The CPU reference of the warp: the mesh's triangles rasterised at pixel centres (first triangle to
// cover a pixel wins), texture coordinate and intensity interpolated linearly, the input sampled
// bilinearly with repeat after the position and rotation are applied, multiplied by the intensity and
// premultiplied; invisible results are transparent. With the small fixtures the tests build it from: a
// bent lattice, its mesh-file text, a smooth input picture and its upload.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ZelImage.h"

namespace zeltest {

struct Node {
  double x, y, u, v, intensity;
};

// An nx × ny lattice bent into a wave, covering part of the output, with varying intensity.
std::vector<Node> waveMesh(int nx, int ny);
// The mesh-file text (type 2) of a lattice.
std::string meshText(const std::vector<Node> &nodes, int nx, int ny);

struct Input {
  int w, h;
  std::vector<unsigned char> rgba;  // row 0 first (texture t = 0)
};
// A smooth opaque picture of w × h; `phase` shifts its pattern, so that inputs can be told apart.
Input smoothInput(int w, int h, double phase = 0);
ZelImage upload(const Input &in, ZelImageColorDepth depth = ZelImageColorDepth_8);
std::array<double, 4> sampleRepeat(const Input &in, double u, double v);

// The expected output, bottom row first (as glGetTexImage gives it), premultiplied RGBA in 0…1.
std::vector<std::array<double, 4>> reference(const std::vector<Node> &nodes, int nx, int ny, const Input &in,
                                             int outW, int outH, double px, double py, double degrees);

// The share of pixels of `pixels` (8-bit RGBA, bottom row first) within `tolerance` (in 8-bit steps) of
// `expected` in every channel.
double shareWithin(const unsigned char *pixels, const std::vector<std::array<double, 4>> &expected,
                   double tolerance = 2.0);

// The rows of 8-bit RGBA pixels in the other order: a host's images run top to bottom, the
// composition's textures (and the reference) bottom to top.
std::vector<unsigned char> rowsTurnedAround(const std::vector<unsigned char> &pixels, size_t width, size_t height);

}  // namespace zeltest
