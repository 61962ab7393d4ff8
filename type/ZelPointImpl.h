// The operations that 2D, 3D and 4D points share, written once over the number of components.
#pragma once

#include <json-c/json.h>
#include <float.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include "ZelListAggregates.h"

#include "ZelReal.h"
#include "ZelText.h"

namespace zel::point {

template <typename P, int N>
std::array<float, N> components(const P &p) {
  static_assert(sizeof(P) == N * sizeof(float));
  std::array<float, N> c;
  memcpy(c.data(), &p, sizeof p);
  return c;
}

template <typename P, int N>
P fromComponents(const std::array<float, N> &c) {
  P p;
  memcpy(&p, c.data(), sizeof p);
  return p;
}

inline const char *const lowerKeys[] = {"x", "y", "z", "w"};
inline const char *const upperKeys[] = {"X", "Y", "Z", "W"};
inline const char *const scanFormats[] = {"", "%20g", "%20g, %20g", "%20g, %20g, %20g", "%20g, %20g, %20g, %20g"};
inline const char *const summaryFormats[] = {"", "%g", "%g, %g", "%g, %g, %g", "%g, %g, %g, %g"};

// Accepts an array, a "x, y, …" string, or an object with x/X, y/Y, … members (converted by `member`).
template <typename P, int N>
P makeFromJson(struct json_object *js, double (*member)(const struct json_object *)) {
  std::array<float, N> c{};
  switch (json_object_get_type(js)) {
    case json_type_array: {
      size_t count = json_object_array_length(js);
      for (size_t i = 0; i < N && i < count; ++i)
        c[i] = static_cast<float>(json_object_get_double(json_object_array_get_idx(js, i)));
      break;
    }
    case json_type_string:
      sscanf(json_object_get_string(js), scanFormats[N], &c[0], &c[N > 1 ? 1 : 0], &c[N > 2 ? 2 : 0],
             &c[N > 3 ? 3 : 0]);
      break;
    case json_type_object:
      for (int i = 0; i < N; ++i) {
        struct json_object *m = nullptr;
        if (json_object_object_get_ex(js, lowerKeys[i], &m) || json_object_object_get_ex(js, upperKeys[i], &m))
          c[i] = static_cast<float>(member(m));
      }
      break;
    default:
      break;
  }
  return fromComponents<P, N>(c);
}

template <typename P, int N>
struct json_object *getJson(const P &p, struct json_object *(*write)(double)) {
  auto c = components<P, N>(p);
  struct json_object *js = json_object_new_object();
  for (int i = 0; i < N; ++i) json_object_object_add(js, lowerKeys[i], write(c[i]));
  return js;
}

template <typename P, int N>
char *getSummary(const P &p) {
  auto c = components<P, N>(p);
  return ZelText_format(summaryFormats[N], c[0], c[N > 1 ? 1 : 0], c[N > 2 ? 2 : 0], c[N > 3 ? 3 : 0]);
}

template <typename P, int N>
bool areEqual(const P &a, const P &b) {
  auto ca = components<P, N>(a), cb = components<P, N>(b);
  for (int i = 0; i < N; ++i)
    if (!ZelReal_areEqual(ca[i], cb[i])) return false;
  return true;
}

template <typename P, int N>
bool isLessThan(const P &a, const P &b) {
  auto ca = components<P, N>(a), cb = components<P, N>(b);
  for (int i = 0; i < N; ++i) {
    if (ZelReal_isLessThan(ca[i], cb[i])) return true;
    if (ZelReal_isLessThan(cb[i], ca[i])) return false;
  }
  return false;
}

template <typename P, int N>
bool isWithinRange(const P &value, const P &minimum, const P &maximum) {
  auto v = components<P, N>(value), lo = components<P, N>(minimum), hi = components<P, N>(maximum);
  for (int i = 0; i < N; ++i)
    if (!(lo[i] <= v[i] && v[i] <= hi[i])) return false;
  return true;
}

// Draws each component in order x, y, z, w with `draw`(minimum, maximum).
template <typename P, int N, typename Draw>
P random(const P &minimum, const P &maximum, Draw draw) {
  auto lo = components<P, N>(minimum), hi = components<P, N>(maximum);
  std::array<float, N> c;
  for (int i = 0; i < N; ++i) c[i] = static_cast<float>(draw(lo[i], hi[i]));
  return fromComponents<P, N>(c);
}

// Over lists of points: for every component, (largest - smallest) <= that component of the tolerance.
template <typename P, int N>
bool areEqualListWithinTolerance(const P *items, size_t count, const P &tolerance) {
  if (count < 2) return true;
  auto limit = components<P, N>(tolerance);
  for (int c = 0; c < N; ++c) {
    float smallest, largest;
    zel::list::range(items, count, [c](const P &p) { return components<P, N>(p)[c]; }, smallest, largest);
    if (!(largest - smallest <= limit[c])) return false;
  }
  return true;
}

// The smallest (`maximum` false) or largest point by `isLessThan`, from every component at the
// largest finite float (negated for the maximum); see zel::list::pickExtreme.
template <typename P, int N>
P extremeOfList(const P *items, size_t count, bool (*isLessThan)(P, P), bool maximum, unsigned long *index) {
  std::array<float, N> start;
  start.fill(maximum ? -FLT_MAX : FLT_MAX);
  auto better = [isLessThan, maximum](const P &a, const P &b) { return maximum ? isLessThan(b, a) : isLessThan(a, b); };
  return zel::list::pickExtreme(items, count, fromComponents<P, N>(start), P{}, better, index);
}

// Component-wise sum in single precision divided by the count; the zero point for no items.
template <typename P, int N>
P average(const P *items, size_t count) {
  std::array<float, N> sum{};
  if (count == 0) return fromComponents<P, N>(sum);
  for (size_t i = 0; i < count; ++i) {
    auto c = components<P, N>(items[i]);
    for (int k = 0; k < N; ++k) sum[k] += c[k];
  }
  for (int k = 0; k < N; ++k) sum[k] /= static_cast<float>(count);
  return fromComponents<P, N>(sum);
}

}  // namespace zel::point
