/*
 * Builds the fixtures for warp tests and works out on the CPU the picture a correct warp of them
 * gives. The nodes of waveMesh and the picture of smoothInput go into reference, which walks the
 * triangles cell by cell, gives each output pixel to the first triangle that covers it and shades
 * it through sampleRepeat. shareWithin then sets 8-bit pixels against that result. Nodes are
 * stored row by row, so the nx and ny passed along with them must be the ones they were built
 * with.
 */
#include "ZelWarpReference.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zeltest {

std::vector<Node> waveMesh(int nx, int ny) {
  std::vector<Node> nodes;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      // Both counts must be at least 2: a single column or row would give 0 / 0 here and NaN
      // nodes.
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
    // Nine significant digits are enough to tell any two floats apart, and reference narrows the
    // nodes to float too.
    snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g\n", n.x, n.y, n.u, n.v, n.intensity);
    text += line;
  }
  return text;
}

Input smoothInput(int w, int h, double phase) {
  Input in{w, h, std::vector<unsigned char>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char *p = &in.rgba[4 * (size_t(y) * w + x)];
      // Whole periods fit the width and the height, so the pattern runs on smoothly where sampling
      // repeats.
      double a = 2 * M_PI * x / w + phase, b = 2 * M_PI * y / h + 2 * phase;
      // The swings stay within 28 to 228, so the casts cannot wrap.
      p[0] = static_cast<unsigned char>(lround(128 + 100 * sin(a)));
      p[1] = static_cast<unsigned char>(lround(128 + 100 * cos(b)));
      p[2] = static_cast<unsigned char>(lround(128 + 90 * sin(a + b)));
      p[3] = 255;
    }
  return in;
}

std::array<double, 4> sampleRepeat(const Input &in, double u, double v) {
  // Texel centres lie at half steps: u = 0.5 / w gives sx = 0, which is texel 0 unblended.
  double sx = u * in.w - 0.5, sy = v * in.h - 0.5;
  double fx = floor(sx), fy = floor(sy);
  double ax = sx - fx, ay = sy - fy;
  // The remainder of a negative number is negative in C++, hence the second step: -1 in a width of
  // 4 gives -1, then 3.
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

std::vector<std::array<double, 4>> reference(const std::vector<Node> &nodes, int nx, int ny, const Input &in,
                                             int outW, int outH, double px, double py, double degrees) {
  double aspect = double(float(outH) / float(outW));
  double r = degrees * 3.141592653589793 / 180;
  float m[4] = {float(cos(r)), float(sin(r)), float(-sin(r)), float(cos(r))};
  std::vector<std::array<double, 4>> out(size_t(outW) * outH, {0, 0, 0, 0});
  std::vector<bool> covered(out.size(), false);
  auto scene = [&](const Node &n) { return std::array<double, 2>{double(float(n.x) * aspect), double(float(n.y) * aspect)}; };
  auto shade = [&](size_t pixel, double u, double v, double intensity) {
    // The shift comes first, then the turn about the centre (0.5, 0.5): at 90 degrees the offset
    // (0.5, 0) becomes (0, -0.5).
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
        // The sign of the doubled area cancels in the weights, so both windings are filled.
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
            // Pixels on a shared edge pass the test for both triangles; this keeps the earlier
            // one.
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

double shareWithin(const unsigned char *pixels, const std::vector<std::array<double, 4>> &expected, double tolerance) {
  size_t close = 0;
  for (size_t p = 0; p < expected.size(); ++p) {
    bool ok = true;
    for (int k = 0; k < 4; ++k) ok = ok && fabs(pixels[4 * p + k] - expected[p][k] * 255) <= tolerance;
    close += ok;
  }
  // An empty expectation counts as fully met and avoids 0 / 0.
  return expected.empty() ? 1.0 : double(close) / double(expected.size());
}

}  // namespace zeltest
