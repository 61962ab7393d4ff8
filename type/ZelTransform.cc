/*
 * Builds 3D transforms from Euler angles, a quaternion, a look-at target or a 4x4 matrix, and
 * turns them back into matrices, rotations, JSON and summaries. Each constructor leaves a rotation
 * source and a matching `rotationMatrix` in the value. ZelTransform_getMatrix reads the matrix and
 * not the source, so code that changes a rotation by hand must update both. Points are mapped
 * through the 4x4 matrix, and composition multiplies two such matrices and decomposes the product
 * into a quaternion transform. The JSON reader goes through the same constructors, which keeps
 * source and matrix in step.
 */
#include "ZelTransform.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "ZelJsonUtil.h"
#include "ZelText.h"

extern "C" const char ZelTransform_moduleDetails[] =
    "{\"title\":\"3D Transform\",\"description\":\"A 3D transformation (scale, rotation, translation).\","
    "\"keywords\":[],\"version\":\"1.0.0\"}";

namespace {

constexpr ZelPoint3d kZero3 = {0, 0, 0};
constexpr ZelPoint3d kOne3 = {1, 1, 1};

ZelPoint3d sub(ZelPoint3d a, ZelPoint3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

ZelPoint3d cross(ZelPoint3d a, ZelPoint3d b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(ZelPoint3d p) { return sqrtf(p.x * p.x + p.y * p.y + p.z * p.z); }

// The vector must have a length above zero: (0, 0, 0) divides zero by zero and gives NaN
// components.
ZelPoint3d normalise(ZelPoint3d p) {
  float l = length(p);
  return {p.x / l, p.y / l, p.z / l};
}

ZelPoint4d normalise(ZelPoint4d q) {
  float l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / l, q.y / l, q.z / l, q.w / l};
}

// Column c starts at element 4c; its fourth element, the bottom row, is left out. For a
// translate-rotate-scale matrix this length is the size of the scale on axis c.
float columnLength(const float *m, int c) {
  return sqrtf(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
}

// The quaternion of a 3x3 rotation (column-major), branching on the diagonal so that the
// divisor stays large.
ZelPoint4d quaternionFromRotation(const float *r) {
  // In each branch t is four times the square of the component that takes it, and the other three
  // slots hold four times that component times their own. The branch tests keep t at 1 or more: in
  // the first, r[0] - r[4] and -r[8] are both positive.
  double t;
  ZelPoint4d q;
  if (r[8] < 0) {
    if (r[0] > r[4]) {
      t = 1.0 + r[0] - r[4] - r[8];
      q = {(float)t, r[1] + r[3], r[6] + r[2], r[5] - r[7]};
    } else {
      t = 1.0 - r[0] + r[4] - r[8];
      q = {r[1] + r[3], (float)t, r[5] + r[7], r[6] - r[2]};
    }
  } else {
    if (r[0] < -r[4]) {
      t = 1.0 - r[0] - r[4] + r[8];
      q = {r[6] + r[2], r[5] + r[7], (float)t, r[1] - r[3]};
    } else {
      t = 1.0 + r[0] + r[4] + r[8];
      q = {r[5] - r[7], r[6] - r[2], r[1] - r[3], (float)t};
    }
  }
  // Dividing by twice the root of t leaves the plain components. A quarter turn about Z has r[0] =
  // r[4] = 0 and r[8] = 1, so t = 2, q = (0, 0, 2, 2), f is about 0.354 and the result is (0, 0,
  // 0.707, 0.707).
  double f = 0.5 / sqrt(t);
  return {(float)(q.x * f), (float)(q.y * f), (float)(q.z * f), (float)(q.w * f)};
}

ZelPoint3d eulerFromQuaternion(ZelPoint4d q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  // Rounding can push the sine slightly past 1 or -1, where asin would give NaN, so it is clamped
  // first.
  double sinY = fmin(1.0, fmax(-1.0, 2 * (w * y - z * x)));
  // Both arguments for X (and those for Z) are cos Y times something; at Y = ±90° they are
  // rounding noise and X and Z no longer describe the rotation, only their difference (or sum) does.
  // There, X is taken as 0 and Z read from where the local Y axis went, so the angles still give
  // back the same rotation.
  double xSin = 2 * (w * x + y * z), xCos = 1 - 2 * (x * x + y * y);
  // For a unit quaternion the hypotenuse is |cos Y|, so this branch covers Y within about 0.006°
  // of ±90°.
  if (hypot(xSin, xCos) < 1e-4)
    return {0, (float)asin(sinY), (float)atan2(2 * (w * z - x * y), 1 - 2 * (x * x + z * z))};
  return {(float)atan2(xSin, xCos), (float)asin(sinY), (float)atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))};
}

bool isNearZero(double v) { return fabs(v) < 1e-5; }
bool isNearOne(double v) { return fabs(v - 1.0) < 1e-5; }

// Tells ZelTransform_getJson and ZelTransform_getSummary when to use their short form. Euler
// angles are compared as they stand, so a full turn of 2π does not count as identity.
bool isIdentity(const ZelTransform &t) {
  if (!isNearZero(t.translation.x) || !isNearZero(t.translation.y) || !isNearZero(t.translation.z)) return false;
  if (!isNearOne(t.scale.x) || !isNearOne(t.scale.y) || !isNearOne(t.scale.z)) return false;
  switch (t.kind) {
    case ZelTransformKind_Euler:
      return isNearZero(t.eulerRotation.x) && isNearZero(t.eulerRotation.y) && isNearZero(t.eulerRotation.z);
    case ZelTransformKind_Quaternion: {
      const ZelPoint4d &q = t.quaternionRotation;
      // q and -q describe the same rotation, so w may be near 1 or near -1.
      return isNearZero(q.x) && isNearZero(q.y) && isNearZero(q.z) && (isNearOne(q.w) || isNearOne(-q.w));
    }
    case ZelTransformKind_Target:
      return isNearOne(t.target.x) && isNearZero(t.target.y) && isNearZero(t.target.z);
  }
  return false;
}

// JSON numbers of a transform: components below single-precision epsilon are written as 0.
struct json_object *jsonArray(const float *components, int count) {
  struct json_object *array = json_object_new_array_ext(count);
  for (int i = 0; i < count; ++i) {
    double v = fabsf(components[i]) < FLT_EPSILON ? 0.0 : (double)components[i];
    // The array takes over the reference to each new number, so there is nothing to release here;
    // the caller owns the finished array.
    json_object_array_add(array, json_object_new_double(v));
  }
  return array;
}

struct json_object *jsonArray(ZelPoint3d p) {
  float c[3] = {p.x, p.y, p.z};
  return jsonArray(c, 3);
}

// Reads `count` elements of member `key`; a missing element or a non-array value reads as 0.
bool readMember(struct json_object *js, const char *key, float *components, int count) {
  struct json_object *member = nullptr;
  // False means the key is absent, and `components` is then untouched. A key that is present but
  // holds null or another non-array value still returns true, with zeros.
  if (!json_object_object_get_ex(js, key, &member)) return false;
  bool isArray = json_object_is_type(member, json_type_array);
  size_t length = isArray ? json_object_array_length(member) : 0;
  for (int i = 0; i < count; ++i)
    components[i] = (size_t)i < length ? (float)json_object_get_double(json_object_array_get_idx(member, i)) : 0;
  return true;
}

bool readPoint(struct json_object *js, const char *key, ZelPoint3d *p) {
  // Reads into a local first, so `p` keeps the caller's default when the key is absent.
  float c[3];
  if (!readMember(js, key, c, 3)) return false;
  *p = {c[0], c[1], c[2]};
  return true;
}

}  // namespace

extern "C" {

ZelTransform ZelTransform_makeIdentity(void) { return ZelTransform_makeEuler(kZero3, kZero3, kOne3); }

ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d rotation, ZelPoint3d scale) {
  // Zeroes the fields of the other kinds, so an Euler transform carries no stray quaternion,
  // target or up vector.
  ZelTransform t = {};
  t.translation = translation;
  t.scale = scale;
  t.kind = ZelTransformKind_Euler;
  t.eulerRotation = rotation;
  ZelTransform_rotationMatrixFromEuler(rotation, t.rotationMatrix);
  return t;
}

ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d rotation, ZelPoint3d scale) {
  ZelTransform t = {};
  t.translation = translation;
  t.scale = scale;
  t.kind = ZelTransformKind_Quaternion;
  // Normalised before the matrix is built, because ZelTransform_rotationMatrixFromQuaternion
  // assumes unit length. The rotation passed in must not be all zeros.
  t.quaternionRotation = normalise(rotation);
  ZelTransform_rotationMatrixFromQuaternion(t.quaternionRotation, t.rotationMatrix);
  return t;
}

ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection) {
  ZelTransform t = {};
  t.translation = position;
  t.scale = kOne3;
  t.kind = ZelTransformKind_Target;
  t.target = target;
  t.upDirection = upDirection;

  // Points from the target back to the position and becomes the local +Z axis, which leaves -Z
  // facing the target. The two points must differ, or there is no direction to normalise.
  ZelPoint3d n = normalise(sub(position, target));
  ZelPoint3d side = cross(upDirection, n);
  // An up vector parallel to the view direction (or of zero length) leaves no side axis; look
  // along the world axis least aligned with the view direction instead, so that looking straight
  // up or down still gives a rotation.
  if (!(length(side) > 1e-6f * length(upDirection))) {
    // Example: from (0, 5, 0) down to the origin with up (0, 1, 0), n is (0, 1, 0) and the first
    // cross product is zero. X and Z tie as least aligned, X is kept, and the side becomes (0, 0,
    // 1). A zero up vector also gets here, since 0 > 0 is false.
    ZelPoint3d axis = {1, 0, 0};
    float ax = fabsf(n.x), ay = fabsf(n.y), az = fabsf(n.z);
    if (ay < ax && ay <= az)
      axis = {0, 1, 0};
    else if (az < ax && az < ay)
      axis = {0, 0, 1};
    side = cross(axis, n);
  }
  ZelPoint3d right = normalise(side);
  // n and right are perpendicular unit vectors, so their cross product already has length 1. The
  // three axes become the matrix columns, in the order X, Y, Z.
  ZelPoint3d v = cross(n, right);
  float r[9] = {right.x, right.y, right.z, v.x, v.y, v.z, n.x, n.y, n.z};
  memcpy(t.rotationMatrix, r, sizeof r);
  return t;
}

ZelTransform ZelTransform_makeFromMatrix4x4(const float *m) {
  ZelTransform t = {};
  t.kind = ZelTransformKind_Quaternion;
  // Lengths carry no sign, so a negative scale is not recovered as such. Scale (-1, -1, 1) comes
  // back as scale (1, 1, 1) with a half turn about Z. Each column must be longer than zero,
  // because the loop below divides by these values.
  t.scale = {columnLength(m, 0), columnLength(m, 1), columnLength(m, 2)};
  t.translation = {m[12], m[13], m[14]};
  const float s[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t.rotationMatrix[3 * c + r] = m[4 * c + r] / s[c];
  t.quaternionRotation = quaternionFromRotation(t.rotationMatrix);
  return t;
}

// Z translation 0 and Z scale 1 with a turn about Z alone mean that a 3D point keeps its z.
ZelTransform ZelTransform_makeFrom2d(ZelTransform2d t) {
  return ZelTransform_makeEuler({t.translation.x, t.translation.y, 0}, {0, 0, (float)t.rotation},
                                {t.scale.x, t.scale.y, 1});
}

ZelTransform ZelTransform_composite(ZelTransform a, ZelTransform b) {
  float ma[16], mb[16];
  ZelTransform_getMatrix(a, ma);
  ZelTransform_getMatrix(b, mb);
  // Writing over `ma` works because the product is built in a separate buffer.
  ZelTransform_multiplyMatrices4x4(ma, mb, ma);
  return ZelTransform_makeFromMatrix4x4(ma);
}

void ZelTransform_getMatrix(ZelTransform t, float *m) {
  const float s[3] = {t.scale.x, t.scale.y, t.scale.z};
  for (int c = 0; c < 3; ++c) {
    // Column c is where local axis c goes, so multiplying whole columns applies the scale before
    // the rotation.
    for (int r = 0; r < 3; ++r) m[4 * c + r] = t.rotationMatrix[3 * c + r] * s[c];
    m[4 * c + 3] = 0;
  }
  m[12] = t.translation.x;
  m[13] = t.translation.y;
  m[14] = t.translation.z;
  m[15] = 1;
}

// A target transform carries no angles or quaternion; its rotation matrix answers for it.
ZelPoint3d ZelTransform_getEuler(ZelTransform t) {
  // Returned as stored, so angles beyond a full turn survive. For the other kinds Y comes back
  // within ±90°, and X and Z within ±180°.
  if (t.kind == ZelTransformKind_Euler) return t.eulerRotation;
  return eulerFromQuaternion(ZelTransform_getQuaternion(t));
}

ZelPoint4d ZelTransform_getQuaternion(ZelTransform t) {
  if (t.kind == ZelTransformKind_Quaternion) return t.quaternionRotation;
  if (t.kind == ZelTransformKind_Target) return quaternionFromRotation(t.rotationMatrix);
  // Multiplies the half-angle quaternions of the three turns, X first and Z last, to match
  // ZelTransform_rotationMatrixFromEuler. Angles (0, 0, π/2) give (0, 0, 0.707, 0.707).
  double sx = sin(t.eulerRotation.x / 2.0), cx = cos(t.eulerRotation.x / 2.0);
  double sy = sin(t.eulerRotation.y / 2.0), cy = cos(t.eulerRotation.y / 2.0);
  double sz = sin(t.eulerRotation.z / 2.0), cz = cos(t.eulerRotation.z / 2.0);
  ZelPoint4d q = {(float)(sx * cy * cz - cx * sy * sz), (float)(cx * sy * cz + sx * cy * sz),
                  (float)(cx * cy * sz - sx * sy * cz), (float)(cx * cy * cz + sx * sy * sz)};
  return normalise(q);
}

// Gives the first rotation column, which is where the local +X axis points; scale plays no part.
// Euler angles (0, 0, π/2) give (0, 1, 0). For the Euler and quaternion kinds the matrix is
// rebuilt from the source instead of read from `rotationMatrix`.
ZelPoint3d ZelTransform_getDirection(ZelTransform t) {
  float r[9];
  if (t.kind == ZelTransformKind_Euler)
    ZelTransform_rotationMatrixFromEuler(t.eulerRotation, r);
  else if (t.kind == ZelTransformKind_Quaternion)
    ZelTransform_rotationMatrixFromQuaternion(normalise(t.quaternionRotation), r);
  else
    memcpy(r, t.rotationMatrix, sizeof r);
  return {r[0], r[1], r[2]};
}

// Drops the z parts and keeps just the Z angle, so a turn out of the XY plane is not fully
// represented in the result.
ZelTransform2d ZelTransform_get2d(ZelTransform t) {
  return {{t.translation.x, t.translation.y}, ZelTransform_getEuler(t).z, {t.scale.x, t.scale.y}};
}

ZelPoint3d ZelTransform_transform_ZelPoint3d(ZelTransform t, ZelPoint3d p) {
  float m[16];
  ZelTransform_getMatrix(t, m);
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// The point enters at z = 0 and the resulting z is dropped, so tilting foreshortens: with a 60°
// turn about Y, (2, 0) lands on (1, 0).
ZelPoint2d ZelTransform_transform_ZelPoint2d(ZelTransform t, ZelPoint2d p) {
  ZelPoint3d q = ZelTransform_transform_ZelPoint3d(t, {p.x, p.y, 0});
  return {q.x, q.y};
}

void ZelTransform_rotationMatrixFromEuler(ZelPoint3d e, float *r) {
  // Each group of three entries is one column of Rz·Ry·Rx. The work is done in double and rounded
  // to float once at the end.
  double sx = sin(e.x), cx = cos(e.x), sy = sin(e.y), cy = cos(e.y), sz = sin(e.z), cz = cos(e.z);
  const double m[9] = {cy * cz,
                       cy * sz,
                       -sy,
                       sy * sx * cz - sz * cx,
                       sy * sx * sz + cz * cx,
                       cy * sx,
                       sy * cx * cz + sz * sx,
                       sy * cx * sz - cz * sx,
                       cy * cx};
  for (int i = 0; i < 9; ++i) r[i] = (float)m[i];
}

void ZelTransform_rotationMatrixFromQuaternion(ZelPoint4d q, float *r) {
  // The quaternion must have unit length; nothing is normalised here. (0, 0, 2, 0) would put 1 - 8
  // = -7 on the diagonal where (0, 0, 1, 0) puts -1.
  float x = q.x, y = q.y, z = q.z, w = q.w;
  const float m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
                      2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
                      2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
  memcpy(r, m, sizeof m);
}

void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *out) {
  // The result is collected here and copied at the end, so `out` may be `a` or `b` without
  // overwriting values still to be read.
  float product[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      // In column-vector terms this is the matrix b·a. If `a` scales by 2 and `b` moves x by 5, x
      // = 1 ends at 7; with the operands swapped it would end at 12.
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[4 * c + k] * b[4 * k + r];
      product[4 * c + r] = sum;
    }
  memcpy(out, product, sizeof product);
}

// The inverse of T·R·S is S⁻¹·Rᵀ·T⁻¹. The transposed upper-left block of the input is S·Rᵀ,
// so S⁻¹ is applied twice: once to take the scale out, once to invert it.
void ZelTransform_invertMatrix4x4(const float *m, float *out) {
  float translation[16], rotation[16], scale[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler({-m[12], -m[13], -m[14]}, kZero3, kOne3), translation);

  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The loop below fills just the upper-left 3x3 block, so the last row and column must already be
  // those of an identity.
  memcpy(rotation, identity, sizeof rotation);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) rotation[4 * c + r] = m[4 * r + c];

  float reciprocal[3];
  for (int c = 0; c < 3; ++c) {
    reciprocal[c] = 1.0f / columnLength(m, c);
    // The reciprocal of a zero length is infinite, and infinity times zero would spread NaN
    // through the products; 0 flattens the axis instead.
    if (!isfinite(reciprocal[c])) reciprocal[c] = 0;
  }
  ZelTransform_getMatrix(ZelTransform_makeEuler(kZero3, kZero3, {reciprocal[0], reciprocal[1], reciprocal[2]}),
                         scale);

  // Example: for a matrix that doubles x and adds 6, x = 10 becomes 4 after the translation, 8
  // after the transposed block, then 4 and 2 after the two scale steps, and 2·2 + 6 = 10. All
  // reads of `m` are done by now, so `out` may be the same array.
  ZelTransform_multiplyMatrices4x4(translation, rotation, out);
  ZelTransform_multiplyMatrices4x4(out, scale, out);
  ZelTransform_multiplyMatrices4x4(out, scale, out);
}

// memmove allows the two arrays to overlap.
void ZelTransform_copyMatrix4x4(const float *from, float *to) { memmove(to, from, 16 * sizeof(float)); }

ZelPoint4d ZelTransform_quaternionFromBasis(ZelPoint3d basis[3]) {
  // The diagonal sum of a rotation is 4w² - 1, which gives w, and each off-diagonal difference is
  // 4w times one component. The identity basis gives w = sqrt(4) / 2 = 1 and zeros. A half turn
  // has w = 0, so callers must keep away from it.
  float w = (float)(sqrt(1.0 + basis[0].x + basis[1].y + basis[2].z) / 2.0);
  float w4 = 4 * w;
  return {(basis[2].y - basis[1].z) / w4, (basis[0].z - basis[2].x) / w4, (basis[1].x - basis[0].y) / w4, w};
}

// Returns the upright box around the four mapped corners, so a rotated rectangle grows: a 2 by 2
// square turned 45° about its centre gives about 2.83 by 2.83. Corners are taken at z = 0 and
// their mapped z is ignored.
ZelRectangle ZelTransform_transformRectangle(const float *m, ZelRectangle rectangle) {
  double halfWidth = rectangle.size.x / 2.0, halfHeight = rectangle.size.y / 2.0;
  double xs[2] = {rectangle.center.x - halfWidth, rectangle.center.x + halfWidth};
  double ys[2] = {rectangle.center.y - halfHeight, rectangle.center.y + halfHeight};
  // The infinities make the first corner replace all four bounds.
  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (double x : xs)
    for (double y : ys) {
      float px = (float)(m[0] * x + m[4] * y + m[12]);
      float py = (float)(m[1] * x + m[5] * y + m[13]);
      minX = fminf(minX, px);
      maxX = fmaxf(maxX, px);
      minY = fminf(minY, py);
      maxY = fmaxf(maxY, py);
    }
  return {{(float)(((double)minX + maxX) / 2.0), (float)(((double)minY + maxY) / 2.0)},
          {maxX - minX, maxY - minY}};
}

void ZelTransform_getBillboardMatrix(ZelInteger imageWidth, ZelInteger imageHeight, ZelReal imageScaleFactor,
                                     ZelBoolean preservePhysicalSize, ZelReal translationX, ZelReal translationY,
                                     ZelInteger viewportWidth, ZelInteger viewportHeight,
                                     ZelReal backingScaleFactor, ZelPoint2d meshFirstVertex, float *out) {
  // When physical size is preserved, an image with scale factor 2 on a backing scale of 1 is drawn
  // at half its pixel size.
  double factor = preservePhysicalSize ? backingScaleFactor / imageScaleFactor : 1.0;
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(out, identity, sizeof identity);
  // Without a width there is nothing to divide by; the image collapses to a point that keeps the
  // requested translation.
  if (viewportWidth <= 0) {
    out[0] = 0;
    out[5] = 0;
    out[12] = (float)translationX;
    out[13] = (float)translationY;
    return;
  }

  // The casts drop fractions, so the size is a whole number of pixels: 101 at factor 0.5 becomes
  // 50. The parity tests below depend on this.
  ZelInteger w = (ZelInteger)(imageWidth * factor);
  ZelInteger h = (ZelInteger)(imageHeight * factor);
  double vw = (double)viewportWidth;
  // Both axes are measured in half viewport widths, which keeps the aspect ratio. A 100 by 50
  // image in a 400-wide viewport gets 0.5 and 0.25.
  out[0] = (float)(2.0 * w / vw);
  // A zero-width image has no aspect ratio to keep; it collapses on both axes.
  out[5] = w != 0 ? (float)h * out[0] / (float)w : 0;

  // Converts -1..1 to pixels, rounds down to a whole pixel and converts back. With a width of 400,
  // 0.001 becomes pixel 200.2, then 200, and comes back as 0.
  double px = floor((translationX + 1) / 2 * vw);
  double py = floor((translationY + 1) / 2 * vw);
  out[12] = (float)(px / vw * 2 - 1);
  out[13] = (float)(py / vw * 2 - 1);

  float halfPixel = (float)(1.0 / vw);
  // A mesh starting at -0.5 has its edge half the image size from the translation, so an odd size
  // puts it between pixels. With w = 101 and px = 200 the edge is at 149.5, and half a pixel moves
  // it to 150.
  if (ZelReal_areEqual(meshFirstVertex.x, -0.5) && w % 2 != 0) out[12] += halfPixel;
  if (ZelReal_areEqual(meshFirstVertex.y, -0.5) && h % 2 != 0) out[13] -= halfPixel;
  // `py` is floored against the width, so with width 401 a translation of 0 becomes pixel 200 and
  // then -1/401; this addition brings it back to 0. An odd height has its centre in the middle of
  // a pixel, hence the opposite shift below.
  if (viewportWidth % 2 != 0) out[13] += halfPixel;
  if (viewportHeight % 2 != 0) out[13] -= halfPixel;
}

ZelTransform ZelTransform_makeFromJson(struct json_object *js) {
  // Covers the string "identity" that ZelTransform_getJson writes, as well as any other
  // non-object.
  if (!json_object_is_type(js, json_type_object)) return ZelTransform_makeIdentity();

  ZelPoint3d target;
  // A target wins over the other rotation members, and a quaternion over Euler angles. The two
  // reads inside may find nothing, in which case position and up keep their defaults.
  if (readPoint(js, "target", &target)) {
    ZelPoint3d position = kZero3, up = {0, 1, 0};
    readPoint(js, "translation", &position);
    readPoint(js, "upDirection", &up);
    return ZelTransform_makeFromTarget(position, target, up);
  }

  ZelTransform t;
  float q[4];
  ZelPoint3d euler;
  if (readMember(js, "quaternionRotation", q, 4))
    t = ZelTransform_makeQuaternion(kZero3, {q[0], q[1], q[2], q[3]}, kZero3);
  else if (readPoint(js, "eulerRotation", &euler))
    t = ZelTransform_makeEuler(kZero3, euler, kZero3);
  else
    t = ZelTransform_makeIdentity();
  // Setting these after construction is fine because `rotationMatrix` depends on the rotation
  // alone.
  readPoint(js, "translation", &t.translation);
  readPoint(js, "scale", &t.scale);
  return t;
}

struct json_object *ZelTransform_getJson(ZelTransform t) {
  // The test has a tolerance of 1e-5, so a smaller offset is lost on writing: a lone translation
  // of 0.000005 becomes "identity".
  if (isIdentity(t)) return json_object_new_string("identity");
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "translation", jsonArray(t.translation));
  switch (t.kind) {
    case ZelTransformKind_Quaternion: {
      float q[4] = {t.quaternionRotation.x, t.quaternionRotation.y, t.quaternionRotation.z, t.quaternionRotation.w};
      json_object_object_add(js, "quaternionRotation", jsonArray(q, 4));
      json_object_object_add(js, "scale", jsonArray(t.scale));
      break;
    }
    case ZelTransformKind_Euler:
      json_object_object_add(js, "eulerRotation", jsonArray(t.eulerRotation));
      json_object_object_add(js, "scale", jsonArray(t.scale));
      break;
    case ZelTransformKind_Target:
      // No scale is written for this kind, since ZelTransform_makeFromTarget sets it to 1 on
      // reading.
      json_object_object_add(js, "target", jsonArray(t.target));
      json_object_object_add(js, "upDirection", jsonArray(t.upDirection));
      break;
  }
  return js;
}

char *ZelTransform_getSummary(ZelTransform t) {
  if (isIdentity(t)) return ZelText_format("Identity transform (no change)");
  const ZelPoint3d &p = t.translation;
  if (t.kind == ZelTransformKind_Target)
    return ZelText_format("<div>Position (%g, %g, %g)</div><div>Target (%g, %g, %g)</div><div>Up (%g, %g, %g)</div>",
                          p.x, p.y, p.z, t.target.x, t.target.y, t.target.z, t.upDirection.x, t.upDirection.y,
                          t.upDirection.z);
  // Formatted apart because the two kinds have different numbers of components, then inserted as
  // text.
  char *rotation;
  if (t.kind == ZelTransformKind_Quaternion) {
    const ZelPoint4d &q = t.quaternionRotation;
    rotation = ZelText_format("(%g, %g, %g, %g) Quaternion", q.x, q.y, q.z, q.w);
  } else {
    // 180/π, for display; the stored angles stay in radians.
    const float degrees = 57.29578f;
    const ZelPoint3d &e = t.eulerRotation;
    rotation = ZelText_format("(%g°, %g°, %g°) Euler", e.x * degrees, e.y * degrees, e.z * degrees);
  }
  char *summary =
      ZelText_format("<div>Translation (%g, %g, %g)</div><div>Rotation %s</div><div>Scale (%g, %g, %g)</div>", p.x,
                     p.y, p.z, rotation, t.scale.x, t.scale.y, t.scale.z);
  // The text has been copied into the summary by now. The summary comes from the same allocator
  // and is the caller's to free.
  free(rotation);
  return summary;
}

ZelTransform ZelTransform_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelTransform_makeFromJson);
}

char *ZelTransform_getString(ZelTransform value) { return ZelJson_takeCompactString(ZelTransform_getJson(value)); }

void ZelTransform_retain(ZelTransform) {}

void ZelTransform_release(ZelTransform) {}

}  // extern "C"
