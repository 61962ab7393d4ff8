// 3D and 2D transforms: matrices checked against independent double-precision arithmetic,
// quaternions against vector rotation, Euler round trips, inversion, decomposition, look-at,
// billboards, and the JSON forms and summaries.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <math.h>
#include <stdlib.h>

#include <array>
#include <string>

#include "ZelTransform.h"
#include "ZelTransform2d.h"

namespace {

using Mat = std::array<double, 16>;  // column-major, as the transforms

// Takes ownership of the C string: copies it into a std::string, then releases it with free, so
// the argument must be a heap string that nothing else frees. A null becomes "(null)", which shows
// up as a readable mismatch, and free(nullptr) does nothing.
std::string take(char *s) {
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

Mat identityMat() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Ordinary matrix product A·B.
Mat mul(const Mat &a, const Mat &b) {
  // The braces zero every element, which the += below depends on.
  Mat out{};
  // Row r of column c sits at 4 * c + r, so each element sums A(r, k) · B(k, c) over k. With
  // column vectors, the product applies B first and then A.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) out[4 * c + r] += a[4 * k + r] * b[4 * c + k];
  return out;
}

// Each group of four in these literals is one column, the image of an axis. In rotX the second
// group (0, cos a, sin a) is where Y goes, so a positive angle turns Y toward Z. A literal laid
// out by rows would be the inverse rotation.
Mat rotX(double a) { return {1, 0, 0, 0, 0, cos(a), sin(a), 0, 0, -sin(a), cos(a), 0, 0, 0, 0, 1}; }
Mat rotY(double a) { return {cos(a), 0, -sin(a), 0, 0, 1, 0, 0, sin(a), 0, cos(a), 0, 0, 0, 0, 1}; }
Mat rotZ(double a) { return {cos(a), sin(a), 0, 0, -sin(a), cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
Mat translate(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
Mat scaling(double x, double y, double z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }

// T·Rz·Ry·Rx·S, built from elementary matrices.
Mat eulerTRS(ZelPoint3d t, ZelPoint3d e, ZelPoint3d s) {
  // Read right to left: the innermost product, Rx·S, acts on a point first and the translation
  // last. The matrix tests compare the library against this order.
  return mul(translate(t.x, t.y, t.z),
             mul(rotZ(e.z), mul(rotY(e.y), mul(rotX(e.x), scaling(s.x, s.y, s.z)))));
}

// Fetches the transform's sixteen floats and widens them to double, so comparisons with the
// double-precision helpers add no rounding of their own.
Mat matrixOf(ZelTransform t) {
  float m[16];
  ZelTransform_getMatrix(t, m);
  Mat out;
  for (int i = 0; i < 16; ++i) out[i] = m[i];
  return out;
}

Mat toMat(const float *m) {
  Mat out;
  for (int i = 0; i < 16; ++i) out[i] = m[i];
  return out;
}

::testing::AssertionResult near(const Mat &actual, const Mat &expected, double tolerance = 1e-5) {
  // The condition is written as "not within tolerance" so that a NaN, for which every comparison
  // is false, counts as a failure. With tolerance 0 the elements must compare equal, although -0
  // still equals 0.
  for (int i = 0; i < 16; ++i)
    if (!(fabs(actual[i] - expected[i]) <= tolerance)) {
      auto failure = ::testing::AssertionFailure() << "element " << i << ": got " << actual[i] << ", expected "
                                                   << expected[i] << "\n got:";
      for (double v : actual) failure << " " << v;
      return failure;
    }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult near(ZelPoint3d a, ZelPoint3d b, double tolerance = 1e-5) {
  // A NaN coordinate makes its comparison false and falls through to the failure below.
  if (fabs(a.x - b.x) <= tolerance && fabs(a.y - b.y) <= tolerance && fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << a.x << ", " << a.y << ", " << a.z << "), expected (" << b.x
                                       << ", " << b.y << ", " << b.z << ")";
}

// Equal as rotations: q and -q are the same rotation.
::testing::AssertionResult sameRotation(ZelPoint4d a, ZelPoint4d b, double tolerance = 1e-5) {
  // For unit quaternions the dot product is the cosine of half the angle between the two
  // rotations, and its absolute value removes the sign ambiguity. Both arguments must be unit
  // length for the comparison with 1 to mean anything. A tolerance of 1e-5 admits rotations about
  // 0.009 radians apart.
  double dot = (double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z + (double)a.w * b.w;
  if (fabs(fabs(dot) - 1) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                       << "), expected (" << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// Treats p as (x, y, z, 1), so the translation in elements 12 to 14 is added. The bottom row is
// not read, which suits the affine matrices used here.
ZelPoint3d applyMat(const Mat &m, ZelPoint3d p) {
  return {(float)(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]), (float)(m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]),
          (float)(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14])};
}

// v' = q·v·q* by Hamilton products, independently of any matrix.
ZelPoint3d rotateByQuaternion(ZelPoint4d q, ZelPoint3d v) {
  // Needs a unit quaternion, because only then is the conjugate q* also the inverse; otherwise the
  // result is scaled by the squared length of q.
  double w = q.w, x = q.x, y = q.y, z = q.z;
  // t = q·(v, 0)
  double tw = -x * v.x - y * v.y - z * v.z;
  double tx = w * v.x + y * v.z - z * v.y;
  double ty = w * v.y + z * v.x - x * v.z;
  double tz = w * v.z + x * v.y - y * v.x;
  // t·q*
  return {(float)(-tw * x + tx * w - ty * z + tz * y), (float)(-tw * y + ty * w - tz * x + tx * z),
          (float)(-tw * z + tz * w - tx * y + ty * x)};
}

// The axis may have any nonzero length, since dividing by l normalises it. The quaternion holds
// half the angle: a half turn about Z gives (0, 0, 1, 0), apart from rounding in w.
ZelPoint4d axisAngle(double ax, double ay, double az, double angle) {
  double l = sqrt(ax * ax + ay * ay + az * az), s = sin(angle / 2) / l;
  return {(float)(ax * s), (float)(ay * s), (float)(az * s), (float)cos(angle / 2)};
}

// Widens nine column-major floats to a 4×4 matrix with no translation. The final 1 also matters in
// ReadForms, where a zero there marks a case without a valid rotation.
Mat rotationMat(const float *r) {
  return {r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, 0, 0, 0, 1};
}

const ZelPoint3d kZero = {0, 0, 0}, kOne = {1, 1, 1};

}  // namespace

// Literal matrices come first, so the sign and axis conventions are pinned without the helpers;
// the cases after them rely on eulerTRS for angles that are awkward to work out by hand.
TEST(Transform, MatricesAgainstHandWorkedValues) {
  // Translate (1, 2, 3), a quarter turn about Z, scale (2, 3, 4): X goes to 2Y, Y to -3X, Z to 4Z.
  EXPECT_TRUE(near(matrixOf(ZelTransform_makeEuler({1, 2, 3}, {0, 0, (float)M_PI_2}, {2, 3, 4})),
                   {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}));
  // A quarter turn about X: Y goes to Z, Z to -Y.
  EXPECT_TRUE(near(matrixOf(ZelTransform_makeEuler(kZero, {(float)M_PI_2, 0, 0}, kOne)),
                   {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}));
  // A quarter turn about Y: Z goes to X, X to -Z.
  EXPECT_TRUE(near(matrixOf(ZelTransform_makeEuler(kZero, {0, (float)M_PI_2, 0}, kOne)),
                   {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(near(matrixOf(ZelTransform_makeIdentity()), identityMat(), 0));

  // X acts first, then Y, then Z, about fixed axes; scale before rotation, translation last.
  struct {
    ZelPoint3d t, e, s;
  } cases[] = {
      {{0, 0, 0}, {0.3f, 0, 0}, {1, 1, 1}},        {{0, 0, 0}, {0.3f, -1.1f, 2.5f}, {1, 1, 1}},
      {{5, -6, 7}, {-2.9f, 0.4f, 1.2f}, {2, 0.5f, 3}}, {{0.25f, 0, -1}, {1, 2, 3}, {-1, 1, 1}},
  };
  // The cases go from one axis to three, then add translation with non-uniform scale, and end with
  // a mirror (X scale -1), where a lost sign would show.
  for (const auto &c : cases) {
    EXPECT_TRUE(near(matrixOf(ZelTransform_makeEuler(c.t, c.e, c.s)), eulerTRS(c.t, c.e, c.s)));
    ZelPoint3d p = {0.5f, -2, 3};
    // The tolerance is looser than for the matrices because scaled and translated coordinates
    // reach about ten, where float rounding is larger.
    EXPECT_TRUE(near(ZelTransform_transform_ZelPoint3d(ZelTransform_makeEuler(c.t, c.e, c.s), p),
                     applyMat(eulerTRS(c.t, c.e, c.s), p), 1e-4));
  }

  // The point (1, 0) turns to (0, 1) and then moves by (1, 1) to (1, 2). The Z translation of 5
  // must not affect either coordinate.
  ZelPoint2d p2 = ZelTransform_transform_ZelPoint2d(ZelTransform_makeEuler({1, 1, 5}, {0, 0, (float)M_PI_2}, kOne),
                                                    {1, 0});
  EXPECT_NEAR(p2.x, 1, 1e-6);
  EXPECT_NEAR(p2.y, 2, 1e-6);
}

TEST(Transform, MultiplyAppliesTheFirstOperandFirstEvenInPlace) {
  float t[16], s[16], out[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler({1, 0, 0}, kZero, kOne), t);
  ZelTransform_getMatrix(ZelTransform_makeEuler(kZero, kZero, {2, 2, 2}), s);
  // Translate, then scale: the translation is scaled too.
  ZelTransform_multiplyMatrices4x4(t, s, out);
  EXPECT_TRUE(near(toMat(out), mul(toMat(s), toMat(t))));
  // The X translation 1 is doubled by the later scale. In the opposite order it would have stayed
  // 1.
  EXPECT_FLOAT_EQ(out[12], 2);

  float a[16], b[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler({1, 2, 3}, {0.1f, 0.2f, 0.3f}, {1, 2, 3}), a);
  ZelTransform_getMatrix(ZelTransform_makeEuler({-4, 0, 1}, {-1, 0.5f, 2}, {0.5f, 1, 1}), b);
  // Computed from a and b before the in-place calls, so it cannot be affected by them. The first
  // operand is on the right because it acts first.
  Mat expected = mul(toMat(b), toMat(a));
  float inPlace[16];
  ZelTransform_copyMatrix4x4(a, inPlace);
  // The output is also the first operand. Writing elements before all of them had been read would
  // corrupt the remaining sums.
  ZelTransform_multiplyMatrices4x4(inPlace, b, inPlace);
  EXPECT_TRUE(near(toMat(inPlace), expected, 1e-5));
  // Reloads the buffer, which now holds the previous product, so that the next call can use it as
  // both second operand and output.
  ZelTransform_copyMatrix4x4(b, inPlace);
  ZelTransform_multiplyMatrices4x4(a, inPlace, inPlace);
  EXPECT_TRUE(near(toMat(inPlace), expected, 1e-5));
}

TEST(Transform, QuaternionRotatesVectorsAsItsMatrixDoes) {
  // Covers single axes, a negative angle, a half turn where w is nearly 0, axes that axisAngle
  // must normalise, and the identity.
  ZelPoint4d quaternions[] = {axisAngle(1, 0, 0, 0.7),  axisAngle(0, 1, 0, -2.2), axisAngle(0, 0, 1, M_PI),
                              axisAngle(1, 2, 3, 1.3),  axisAngle(-1, 0.5, 4, 3), {0, 0, 0, 1}};
  ZelPoint3d vectors[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3f, -2, 5}};
  for (ZelPoint4d q : quaternions) {
    float r[9];
    ZelTransform_rotationMatrixFromQuaternion(q, r);
    // The matrix is checked by what it does to vectors. The three unit vectors pick out its
    // columns one at a time, and the fourth exercises all of them together.
    for (ZelPoint3d v : vectors) EXPECT_TRUE(near(applyMat(rotationMat(r), v), rotateByQuaternion(q, v), 1e-5));
    // makeQuaternion normalises; a scaled quaternion is the same rotation.
    ZelTransform t = ZelTransform_makeQuaternion({1, 2, 3}, {q.x * 3, q.y * 3, q.z * 3, q.w * 3}, kOne);
    EXPECT_TRUE(sameRotation(t.quaternionRotation, q));
    // The vector is rotated first and translated afterwards, so (1, 2, 3) must arrive unrotated.
    EXPECT_TRUE(near(ZelTransform_transform_ZelPoint3d(t, {0.3f, -2, 5}),
                     applyMat(translate(1, 2, 3), rotateByQuaternion(q, {0.3f, -2, 5})), 1e-5));
  }
}

TEST(Transform, EulerQuaternionEulerRoundTrips) {
  // Y stays strictly inside ±π/2 and X and Z inside ±π. In that range each rotation has one set of
  // angles, so they can be compared directly; an angle outside it could come back as a different
  // but equal triple.
  ZelPoint3d angles[] = {{0, 0, 0}, {0.3f, 0.2f, 0.1f}, {-1, 1.2f, -3}, {3, -1.5f, 0.5f}, {-3.1f, 0.01f, 3.1f}};
  for (ZelPoint3d e : angles) {
    ZelTransform euler = ZelTransform_makeEuler(kZero, e, kOne);
    ZelPoint4d q = ZelTransform_getQuaternion(euler);
    ZelTransform quaternion = ZelTransform_makeQuaternion(kZero, q, kOne);
    // The quaternion is the rotation of the Euler angles...
    EXPECT_TRUE(near(matrixOf(quaternion), matrixOf(euler), 1e-5));
    // ...and the angles read back from it are the same.
    EXPECT_TRUE(near(ZelTransform_getEuler(quaternion), e, 1e-4));
    // A transform built from Euler angles must return them exactly, with no detour through a
    // quaternion that would round them.
    EXPECT_TRUE(near(ZelTransform_getEuler(euler), e, 0));
  }

  // At gimbal lock (Y = ±90°) X and Z are not unique, but Y and the rotation come back.
  ZelPoint3d locked[] = {{0.4f, (float)M_PI_2, -0.3f},         {1, (float)-M_PI_2, 2}, {0, (float)M_PI_2, 0},
                         {0.4f, (float)(M_PI_2 - 5e-5), -0.3f}, {0.4f, (float)(M_PI_2 - 1e-3), -0.3f}};
  // The last two cases sit 5e-5 and 1e-3 short of the lock, to cover the approach to it as well as
  // the exact angle. Only Y is compared as an angle; X and Z are judged through the matrix rebuilt
  // from them.
  for (ZelPoint3d e : locked) {
    ZelTransform euler = ZelTransform_makeEuler(kZero, e, kOne);
    ZelPoint3d back = ZelTransform_getEuler(ZelTransform_makeQuaternion(kZero, ZelTransform_getQuaternion(euler), kOne));
    // Near ±90° rounding can push a sine slightly past 1, and an arcsine of that is NaN.
    EXPECT_FALSE(isnan(back.x) || isnan(back.y) || isnan(back.z));
    EXPECT_NEAR(back.y, e.y, 1e-3);
    EXPECT_TRUE(near(matrixOf(ZelTransform_makeEuler(kZero, back, kOne)), matrixOf(euler), 1e-3));
  }
}

TEST(Transform, DecomposesMatricesInEveryBranch) {
  // Rotations whose diagonals take each of the four branches, then any rotation.
  ZelPoint3d angles[] = {{(float)M_PI, 0, 0}, {0, (float)M_PI, 0}, {0, 0, (float)M_PI},  {0.2f, 0.3f, 0.4f},
                         {2.5f, 0.3f, -2},    {0.1f, 1.4f, 2.9f}, {-2.8f, -0.2f, 0.3f}};
  // Which branch suits a rotation depends on its diagonal. A half turn about X has the diagonal
  // (1, -1, -1), so X is largest, and likewise for Y and Z, while (0.2, 0.3, 0.4) has a positive
  // diagonal sum.
  for (ZelPoint3d e : angles) {
    ZelTransform original = ZelTransform_makeEuler({3, -2, 1}, e, {2, 0.5f, 4});
    float m[16];
    ZelTransform_getMatrix(original, m);
    ZelTransform decomposed = ZelTransform_makeFromMatrix4x4(m);
    EXPECT_EQ(decomposed.kind, ZelTransformKind_Quaternion);
    // The scales are positive on purpose: the length of a matrix column gives the size of a scale
    // but not its sign.
    EXPECT_TRUE(near(decomposed.scale, {2, 0.5f, 4}));
    // Tolerance 0, because the translation is taken from the matrix without arithmetic.
    EXPECT_TRUE(near(decomposed.translation, {3, -2, 1}, 0));
    EXPECT_TRUE(near(matrixOf(decomposed), toMat(m), 1e-5));
    EXPECT_TRUE(sameRotation(decomposed.quaternionRotation, ZelTransform_getQuaternion(original)));
  }
}

TEST(Transform, CompositeAppliesFirstThenSecond) {
  ZelTransform transforms[] = {
      ZelTransform_makeEuler({1, 2, 3}, {0.1f, 0.2f, 0.3f}, {2, 2, 2}),
      ZelTransform_makeQuaternion({-1, 0, 4}, axisAngle(1, 1, 0, 1), {1, 3, 0.5f}),
      ZelTransform_makeFromTarget({0, 5, 5}, kZero, {0, 1, 0}),
      ZelTransform_makeIdentity(),
  };
  ZelPoint3d p = {0.5f, -1, 2};
  for (const ZelTransform &a : transforms)
    for (const ZelTransform &b : transforms) {
      // Non-uniform scale after a rotation shears, which a transform cannot hold; skip those pairs.
      if (b.scale.x != b.scale.y || b.scale.y != b.scale.z) continue;
      ZelTransform ab = ZelTransform_composite(a, b);
      // The result is in quaternion form whatever the kinds of a and b, even when both are the
      // identity.
      EXPECT_EQ(ab.kind, ZelTransformKind_Quaternion);
      EXPECT_TRUE(near(ZelTransform_transform_ZelPoint3d(ab, p),
                       ZelTransform_transform_ZelPoint3d(b, ZelTransform_transform_ZelPoint3d(a, p)), 1e-4));
    }
}

TEST(Transform, InverseTimesOriginalIsIdentity) {
  ZelTransform transforms[] = {
      ZelTransform_makeIdentity(),
      ZelTransform_makeEuler({1, 2, 3}, kZero, kOne),
      ZelTransform_makeEuler({-5, 0.5f, 9}, {0.3f, -1.2f, 2.2f}, {2, 0.25f, 7}),
      ZelTransform_makeQuaternion({0, 0, -3}, axisAngle(1, -2, 0.5, 2.5), {-1, 1, 1}),
      ZelTransform_makeFromTarget({4, 3, 2}, {0, 0, 0}, {0, 1, 0}),
  };
  // Both orders are multiplied out, so the inverse is checked from the left and from the right.
  // The set includes strongly uneven scale and a mirror.
  for (const ZelTransform &t : transforms) {
    float m[16], inverse[16], product[16];
    ZelTransform_getMatrix(t, m);
    ZelTransform_invertMatrix4x4(m, inverse);
    ZelTransform_multiplyMatrices4x4(m, inverse, product);
    EXPECT_TRUE(near(toMat(product), identityMat(), 1e-5));
    ZelTransform_multiplyMatrices4x4(inverse, m, product);
    EXPECT_TRUE(near(toMat(product), identityMat(), 1e-5));
  }

  // A zero scale has no inverse on its axis: the inverse flattens that axis instead of filling with NaN.
  struct {
    ZelPoint3d scale;
    Mat flattened;
  } singular[] = {
      {{2, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {{0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto &c : singular) {
    float m[16], inverse[16], product[16];
    ZelTransform_getMatrix(ZelTransform_makeEuler({1, 2, 3}, {0.5f, 1, -0.5f}, c.scale), m);
    ZelTransform_invertMatrix4x4(m, inverse);
    for (float v : inverse) EXPECT_TRUE(isfinite(v));
    // The order matters for these matrices. With m first, the inverse undoes translation and
    // rotation and leaves only the scale times its reciprocal, (1, 0, 1) for scale (2, 0, 1). The
    // other order would leave the rotation around that flattened axis, and the product would not
    // be diagonal.
    ZelTransform_multiplyMatrices4x4(m, inverse, product);
    EXPECT_TRUE(near(toMat(product), c.flattened, 1e-5));
  }
}

TEST(Transform, LookAtAlongEveryAxis) {
  ZelPoint3d directions[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {1, 1, 1}};
  ZelPoint3d ups[] = {{0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  ZelPoint3d position = {2, 3, 4};
  // All 21 pairs are tried, including up vectors parallel or opposite to the view, such as (0, -1,
  // 0) with (0, 1, 0), and a zero up vector, which gives no hint at all.
  for (ZelPoint3d d : directions)
    for (ZelPoint3d up : ups) {
      ZelPoint3d target = {position.x + 5 * d.x, position.y + 5 * d.y, position.z + 5 * d.z};
      ZelTransform t = ZelTransform_makeFromTarget(position, target, up);
      SCOPED_TRACE(testing::Message() << "direction (" << d.x << ", " << d.y << ", " << d.z << "), up (" << up.x
                                      << ", " << up.y << ", " << up.z << ")");
      EXPECT_EQ(t.kind, ZelTransformKind_Target);
      EXPECT_TRUE(near(t.target, target, 0));
      EXPECT_TRUE(near(t.upDirection, up, 0));
      // A proper rotation, even when up is parallel to the view direction or zero.
      Mat r = rotationMat(t.rotationMatrix);
      // Starts as a copy so that the last row and column stay those of the identity; the loops
      // then transpose the upper 3×3.
      Mat rt = r;
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) rt[4 * c + k] = r[4 * k + c];
      // The transpose times the matrix is the identity only when the columns are unit length and
      // mutually square. A mirror passes this too, so the determinant below must also be +1 rather
      // than -1.
      EXPECT_TRUE(near(mul(rt, r), identityMat(), 1e-5));
      double det = r[0] * (r[5] * r[10] - r[9] * r[6]) - r[4] * (r[1] * r[10] - r[9] * r[2]) +
                   r[8] * (r[1] * r[6] - r[5] * r[2]);
      EXPECT_NEAR(det, 1, 1e-5);
      // The local -Z axis points at the target.
      float l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
      // The target is 5 · l away, so that far along local -Z must land on it. For (1, 1, 1), l is
      // about 1.732 and the local point is about (0, 0, -8.66).
      EXPECT_TRUE(near(ZelTransform_transform_ZelPoint3d(t, {0, 0, -5 * l}), target, 1e-4));
      // Where up is usable, the local +Y axis leans toward it and +X is square to it.
      double side = fabs(up.y * d.z - up.z * d.y) + fabs(up.z * d.x - up.x * d.z) + fabs(up.x * d.y - up.y * d.x);
      if (side > 1e-6) {
        // Elements 4 to 6 are the local Y axis in world space. It need only have a positive
        // component along up, since it must stay square to the view direction; for (1, 1, 1) it
        // cannot equal up.
        EXPECT_GT(r[4] * up.x + r[5] * up.y + r[6] * up.z, 0);
        EXPECT_NEAR(r[0] * up.x + r[1] * up.y + r[2] * up.z, 0, 1e-6);
      }
    }

  // Looking down -Z with up +Y from the origin is no rotation at all.
  ZelTransform straight = ZelTransform_makeFromTarget(kZero, {0, 0, -1}, {0, 1, 0});
  EXPECT_TRUE(near(matrixOf(straight), identityMat(), 0));
}

TEST(Transform, TargetTransformsAnswerRotationQueriesFromTheirMatrix) {
  ZelTransform t = ZelTransform_makeFromTarget({1, 2, 3}, {4, -1, 0}, {0, 1, 0});
  float r[9];
  ZelTransform_rotationMatrixFromQuaternion(ZelTransform_getQuaternion(t), r);
  // The answers are compared as matrices because q and -q, or different Euler triples, can
  // describe the same rotation.
  EXPECT_TRUE(near(rotationMat(r), rotationMat(t.rotationMatrix), 1e-5));
  ZelTransform_rotationMatrixFromEuler(ZelTransform_getEuler(t), r);
  EXPECT_TRUE(near(rotationMat(r), rotationMat(t.rotationMatrix), 1e-5));
  // The direction is the first matrix column, local +X, even for a target transform, whose target
  // lies along local -Z.
  EXPECT_TRUE(near(ZelTransform_getDirection(t), {t.rotationMatrix[0], t.rotationMatrix[1], t.rotationMatrix[2]}, 0));

  // The direction is +X rotated, without translation or scale.
  EXPECT_TRUE(near(ZelTransform_getDirection(ZelTransform_makeEuler({9, 9, 9}, {0, 0, (float)M_PI_2}, {5, 5, 5})),
                   {0, 1, 0}, 1e-6));
  EXPECT_TRUE(near(ZelTransform_getDirection(ZelTransform_makeQuaternion({9, 9, 9}, axisAngle(0, 1, 0, M_PI_2), kOne)),
                   {0, 0, -1}, 1e-6));
}

TEST(Transform, QuaternionFromBasisReadsTheRowsOfARotation) {
  ZelPoint4d rotations[] = {axisAngle(1, 0, 0, 0.5), axisAngle(1, 2, 3, 1.3), axisAngle(0, -1, 1, 2.5)};
  for (ZelPoint4d q : rotations) {
    float r[9];
    ZelTransform_rotationMatrixFromQuaternion(q, r);
    // The nine floats are column-major, so a row takes every third one. Passing columns instead
    // would describe the transpose, which is the inverse rotation, and sameRotation would reject
    // it for these angles.
    ZelPoint3d rows[3] = {{r[0], r[3], r[6]}, {r[1], r[4], r[7]}, {r[2], r[5], r[8]}};
    EXPECT_TRUE(sameRotation(ZelTransform_quaternionFromBasis(rows), q));
  }
}

TEST(Transform, RectanglesAndTwoDimensionalParts) {
  float m[16];
  ZelTransform_getMatrix(ZelTransform_makeEuler({1, -1, 7}, {0, 0, (float)(M_PI / 4)}, {2, 2, 2}), m);
  // The unit square becomes 2 × 2 and is then turned by 45°, so its axis-aligned bounds are as
  // wide as its diagonal, 2√2 or about 2.83. The centre simply moves to the translation.
  ZelRectangle r = ZelTransform_transformRectangle(m, {{0, 0}, {1, 1}});
  EXPECT_NEAR(r.center.x, 1, 1e-6);
  EXPECT_NEAR(r.center.y, -1, 1e-6);
  EXPECT_NEAR(r.size.x, 2 * M_SQRT2, 1e-5);
  EXPECT_NEAR(r.size.y, 2 * M_SQRT2, 1e-5);
  ZelTransform_getMatrix(ZelTransform_makeEuler({0, 0, 0}, kZero, {-2, 3, 1}), m);
  // The mirror sends the centre (1, 1) to (-2, 3), but the size must remain positive: (2, 4)
  // becomes (4, 12).
  r = ZelTransform_transformRectangle(m, {{1, 1}, {2, 4}});
  EXPECT_FLOAT_EQ(r.center.x, -2);
  EXPECT_FLOAT_EQ(r.center.y, 3);
  EXPECT_FLOAT_EQ(r.size.x, 4);
  EXPECT_FLOAT_EQ(r.size.y, 12);

  ZelTransform2d flat = ZelTransform2d_make({1, 1}, M_PI_2, {2, 1});
  ZelPoint2d p = ZelTransform2d_transform_ZelPoint2d(flat, {1, 0});  // scaled (2, 0), turned (0, 2), moved
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_NEAR(p.y, 3, 1e-6);
  // The 2D transform moves x and y as before and passes z = 9 through unchanged.
  EXPECT_TRUE(near(ZelTransform2d_transform_ZelPoint3d(flat, {1, 0, 9}), {1, 3, 9}, 1e-6));
  ZelTransform2d back = ZelTransform_get2d(ZelTransform_makeFrom2d(flat));
  EXPECT_FLOAT_EQ(back.translation.x, 1);
  EXPECT_FLOAT_EQ(back.scale.x, 2);
  EXPECT_NEAR(back.rotation, M_PI_2, 1e-6);
  // The angle about Z is recovered from a quaternion too, with its sign.
  EXPECT_NEAR(ZelTransform_get2d(ZelTransform_makeQuaternion(kZero, axisAngle(0, 0, 1, -1), kOne)).rotation, -1,
              1e-6);
}

TEST(Transform, BillboardMatrices) {
  float m[16];
  // No viewport: nothing to size against, the translation passes through.
  ZelTransform_getBillboardMatrix(100, 50, 1, false, 0.25, -0.5, 0, 600, 1, {-0.5f, -0.5f}, m);
  EXPECT_TRUE(near(toMat(m), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0.25, -0.5, 0, 1}, 0));

  struct {
    ZelInteger width, height;
    ZelReal imageScale;
    bool preserve;
    ZelReal tx, ty;
    ZelInteger viewportWidth, viewportHeight;
    ZelReal backingScale;
    ZelPoint2d firstVertex;
    // Expected elements 0, 5, 12 and 13. Sizes and positions on both axes are measured against the
    // viewport width, in units where the full width is 2: 100 × 50 in 200 × 100 gives 2 · 100 /
    // 200 = 1 and 2 · 50 / 200 = 0.5. That is why y in the 201-wide case is also 200 / 201 - 1,
    // although the viewport is 100 high.
    float sx, sy, x, y;
  } cases[] = {
      // 100×50 in a 200-wide viewport covers half of it; centred, even sizes, no corrections.
      {100, 50, 1, false, 0, 0, 200, 100, 1, {-0.5f, -0.5f}, 1, 0.5f, 0, 0},
      // Odd width shifts half a pixel right, odd viewport height half a pixel down.
      {101, 50, 1, false, 0, 0, 200, 101, 1, {-0.5f, -0.5f}, 1.01f, 0.5f, 0.005f, -0.005f},
      // Odd height shifts down and odd viewport width up, cancelling; the centre snaps to pixel 100 of 201.
      // A mesh not starting at -0.5 takes no shift.
      {100, 51, 1, false, 0, 0, 201, 100, 1, {-0.5f, -0.5f}, 200.0f / 201, 0.51f * 200 / 201, 200.0f / 201 - 1,
       200.0f / 201 - 1},
      {101, 51, 1, false, 0, 0, 200, 100, 1, {-1, -1}, 1.01f, 0.51f, 0, 0},
      // Positions snap down to whole pixels: (0.3 + 1) / 2 × 200 = 130 exactly, -0.333 → 66.7 → 66.
      {100, 50, 1, false, 0.3, -0.333, 200, 100, 1, {0, 0}, 1, 0.5f, 0.3f, 66.0f / 100 - 1},
      // Physical size on a 2× display with a 1× image: twice the pixels.
      {100, 50, 1, true, 0, 0, 400, 200, 2, {0, 0}, 1, 0.5f, 0, 0},
      // A 2× image on a 1× display: half the pixels, truncated toward zero (50.5 → 50).
      {101, 50, 2, true, 0, 0, 100, 100, 1, {0, 0}, 1, 0.5f, 0, 0},
  };
  for (const auto &c : cases) {
    ZelTransform_getBillboardMatrix(c.width, c.height, c.imageScale, c.preserve, c.tx, c.ty, c.viewportWidth,
                                    c.viewportHeight, c.backingScale, c.firstVertex, m);
    EXPECT_TRUE(near(toMat(m), {c.sx, 0, 0, 0, 0, c.sy, 0, 0, 0, 0, 1, 0, c.x, c.y, 0, 1}, 1e-6))
        << c.width << "x" << c.height << " in " << c.viewportWidth << "x" << c.viewportHeight;
  }
  // A zero-width image collapses instead of producing NaN.
  ZelTransform_getBillboardMatrix(0, 50, 1, false, 0, 0, 200, 100, 1, {0, 0}, m);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[5], 0);
}

TEST(TransformJson, WrittenForms) {
  struct {
    ZelTransform transform;
    const char *json;
  } cases[] = {
      {ZelTransform_makeIdentity(), "\"identity\""},
      {ZelTransform_makeEuler({1, 2, 3}, {0.5f, 0, -0.25f}, {1, 2, 1}),
       "{\"translation\":[1.0,2.0,3.0],\"eulerRotation\":[0.5,0.0,-0.25],\"scale\":[1.0,2.0,1.0]}"},
      {ZelTransform_makeQuaternion({0, 0, 1e-8f}, {0, 0, 0, 2}, {0.5f, 1, 1}),
       "{\"translation\":[0.0,0.0,0.0],\"quaternionRotation\":[0.0,0.0,0.0,1.0],\"scale\":[0.5,1.0,1.0]}"},
      {ZelTransform_makeFromTarget({0, 0, 0}, {0, 0, -1}, {0, 1, 0}),
       "{\"translation\":[0.0,0.0,0.0],\"target\":[0.0,0.0,-1.0],\"upDirection\":[0.0,1.0,0.0]}"},
      // Counted as identity: the target (1, 0, 0) from the origin, whatever the up vector...
      {ZelTransform_makeFromTarget({0, 0, 0}, {1, 0, 0}, {0, 0, 7}), "\"identity\""},
      // ...a negated unit quaternion, and values within 1e-5.
      {ZelTransform_makeQuaternion(kZero, {0, 0, 0, -1}, kOne), "\"identity\""},
      {ZelTransform_makeEuler({1e-6f, 0, 0}, {0, -1e-6f, 0}, {1.000001f, 1, 1}), "\"identity\""},
  };
  // The forms show what writing changes: the quaternion (0, 0, 0, 2) appears normalised, and a
  // translation of 1e-8 is written as 0.0. The comparison is on exact text, so member order and
  // number format count as well.
  for (const auto &c : cases) EXPECT_EQ(take(ZelTransform_getString(c.transform)), c.json);

  EXPECT_EQ(take(ZelTransform_getSummary(ZelTransform_makeIdentity())), "Identity transform (no change)");
  EXPECT_EQ(take(ZelTransform_getSummary(ZelTransform_makeFromTarget(kZero, {1, 0, 0}, {0, 0, 1}))),
            "Identity transform (no change)");
  EXPECT_EQ(take(ZelTransform_getSummary(ZelTransform_makeFromTarget({1, 2, 3}, {0, 0, 0}, {0, 1, 0}))),
            "<div>Position (1, 2, 3)</div><div>Target (0, 0, 0)</div><div>Up (0, 1, 0)</div>");
  // Angles are held in radians but summarised in degrees, so π/2 reads as 90°.
  EXPECT_EQ(take(ZelTransform_getSummary(ZelTransform_makeEuler({1, 0, 0}, {(float)M_PI_2, 0, 0}, {2, 2, 2}))),
            "<div>Translation (1, 0, 0)</div><div>Rotation (90°, 0°, 0°) Euler</div><div>Scale (2, 2, 2)</div>");
  EXPECT_EQ(take(ZelTransform_getSummary(ZelTransform_makeQuaternion({0, 0, 0}, {0, 0, 0.6f, 0.8f}, kOne))),
            "<div>Translation (0, 0, 0)</div><div>Rotation (0, 0, 0.6, 0.8) Quaternion</div>"
            "<div>Scale (1, 1, 1)</div>");

  json_object *details = json_tokener_parse(ZelTransform_moduleDetails);
  // The title is borrowed from the parsed object, so it must be read before json_object_put
  // releases the whole tree. A missing title yields a null string, which EXPECT_STREQ reports as a
  // failure.
  EXPECT_STREQ(json_object_get_string(json_object_object_get(details, "title")), "3D Transform");
  json_object_put(details);
}

TEST(TransformJson, RoundTripsEveryForm) {
  ZelTransform transforms[] = {
      ZelTransform_makeEuler({1, -2, 3.5f}, {0.1f, -0.2f, 3}, {2, 1, 0.5f}),
      ZelTransform_makeQuaternion({0.25f, 0, -9}, axisAngle(1, 2, 3, 1), {1, 1, 4}),
      ZelTransform_makeFromTarget({1, 2, 3}, {-1, 0.5f, 2}, {0, 0, 1}),
      ZelTransform_makeFromTarget({1, 2, 3}, {1, 5, 3}, {0, 1, 0}),  // up parallel to the view
  };
  for (const ZelTransform &t : transforms) {
    std::string text = take(ZelTransform_getString(t));
    ZelTransform back = ZelTransform_makeFromString(text.c_str());
    EXPECT_EQ(back.kind, t.kind) << text;
    // Writing the reread transform must give identical text, so repeated saving does not drift.
    EXPECT_EQ(take(ZelTransform_getString(back)), text);
    // For target transforms the text holds only position, target and up, so the matrix has to be
    // worked out again on reading. The case with parallel up shows that its fallback orientation
    // is reproducible.
    EXPECT_TRUE(near(matrixOf(back), matrixOf(t), 1e-6)) << text;
  }
}

TEST(TransformJson, ReadForms) {
  struct {
    const char *json;
    ZelTransformKind kind;
    ZelPoint3d translation, scale;
    // The expected 3×3 rotation, widened to 4×4. An empty initialiser leaves element 15 at 0,
    // which marks the case where no rotation exists.
    Mat rotation;
  } cases[] = {
      {"{\"translation\":[1,2,3]}", ZelTransformKind_Euler, {1, 2, 3}, kOne, identityMat()},
      // A rotation member without "scale" has scale 0.
      {"{\"eulerRotation\":[0,0,0]}", ZelTransformKind_Euler, kZero, kZero, identityMat()},
      {"{\"eulerRotation\":[0,0,1.5707963267948966],\"scale\":[1,2]}", ZelTransformKind_Euler, kZero, {1, 2, 0},
       rotZ(M_PI_2)},
      {"{\"quaternionRotation\":[0,0,0,5],\"translation\":[4],\"scale\":[1,1,1]}", ZelTransformKind_Quaternion,
       {4, 0, 0}, kOne, identityMat()},
      {"{\"quaternionRotation\":[1,0,0,0],\"scale\":\"big\"}", ZelTransformKind_Quaternion, kZero, kZero,
       rotX(M_PI)},
      // A target ignores "scale" and any rotation member.
      {"{\"target\":[0,0,-1],\"scale\":[5,5,5],\"eulerRotation\":[1,1,1]}", ZelTransformKind_Target, kZero, kOne,
       identityMat()},
      {"{\"target\":[0,0,0],\"translation\":[0,0,0.0]}", ZelTransformKind_Target, kZero, kOne, {}},  // NaN: no view
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.json);
    ZelTransform t = ZelTransform_makeFromString(c.json);
    EXPECT_EQ(t.kind, c.kind);
    // Exact comparison also pins how short or wrong values are read: [4] becomes (4, 0, 0), a
    // scale of [1, 2] becomes (1, 2, 0), and the string "big" becomes (0, 0, 0).
    EXPECT_TRUE(near(t.translation, c.translation, 0));
    EXPECT_TRUE(near(t.scale, c.scale, 0));
    if (c.rotation[15] == 1) {
      EXPECT_TRUE(near(rotationMat(t.rotationMatrix), c.rotation, 1e-6));
    } else {
      // The target coincides with the position, so the view direction has zero length and cannot
      // be normalised. The kind and the other fields are still checked above.
      EXPECT_TRUE(isnan(t.rotationMatrix[8]));
    }
  }
  ZelTransform target = ZelTransform_makeFromString("{\"target\":[0,0,-1]}");
  // Without "upDirection" the up vector defaults to +Y.
  EXPECT_TRUE(near(target.upDirection, {0, 1, 0}, 0));

  // Anything that is not an object is the identity.
  for (const char *text : {"\"identity\"", "{}", "3", "null", "[1,2,3]", "not json", "", "true"}) {
    ZelTransform t = ZelTransform_makeFromString(text);
    // The identity has no kind of its own; it is reported as Euler, and its string is "identity"
    // whichever input led to it.
    EXPECT_EQ(t.kind, ZelTransformKind_Euler) << text;
    EXPECT_TRUE(near(matrixOf(t), identityMat(), 0)) << text;
    EXPECT_EQ(take(ZelTransform_getString(t)), "\"identity\"") << text;
  }
  EXPECT_TRUE(near(matrixOf(ZelTransform_makeFromString(nullptr)), identityMat(), 0));
}

TEST(Transform2dJson, FormsAndSummaries) {
  EXPECT_EQ(take(ZelTransform2d_getString(ZelTransform2d_makeIdentity())), "\"identity\"");
  EXPECT_EQ(take(ZelTransform2d_getSummary(ZelTransform2d_makeIdentity())), "identity transform (no change)");
  // The tiny x translation is deliberate: the 2D form keeps 1e-8, where the 3D form writes 0.0, so
  // it must survive the round trip below.
  ZelTransform2d t = ZelTransform2d_make({1e-8f, -2}, M_PI_2, {1, 3});
  // Small values are written as they are.
  EXPECT_EQ(take(ZelTransform2d_getString(ZelTransform2d_make({1e-8f, 0}, 0, {1, 1.5f}))),
            "{\"translation\":[9.9999999392252903e-09,0.0],\"rotation\":0.0,\"scale\":[1.0,1.5]}");
  EXPECT_EQ(take(ZelTransform2d_getSummary(t)),
            "<div>translation (1e-08, -2)</div><div>rotation 90°</div><div>scale (1, 3)</div>");

  std::string text = take(ZelTransform2d_getString(t));
  ZelTransform2d back = ZelTransform2d_makeFromString(text.c_str());
  // Equality is exact because the text carries 17 significant digits, enough to restore the same
  // values.
  EXPECT_EQ(back.translation.x, t.translation.x);
  EXPECT_EQ(back.translation.y, t.translation.y);
  EXPECT_EQ(back.rotation, t.rotation);
  EXPECT_EQ(back.scale.x, t.scale.x);
  EXPECT_EQ(back.scale.y, t.scale.y);

  struct {
    const char *json;
    ZelTransform2d expected;
  } cases[] = {
      {"{\"rotation\":1.5}", {{0, 0}, 1.5, {1, 1}}},
      {"{\"translation\":[3,4],\"scale\":[2]}", {{3, 4}, 0, {2, 0}}},
      {"{\"translation\":5,\"scale\":{\"x\":2}}", {{0, 0}, 0, {0, 0}}},
      {"{}", {{0, 0}, 0, {1, 1}}},
      {"\"identity\"", {{0, 0}, 0, {1, 1}}},
      {"[1,2]", {{0, 0}, 0, {1, 1}}},
      {"garbage", {{0, 0}, 0, {1, 1}}},
  };
  // Each member has its own default. An absent scale is (1, 1), but one that is present and short
  // or of the wrong type is filled with zeros: [2] gives (2, 0) and an object gives (0, 0). Input
  // that is not an object gives the identity.
  for (const auto &c : cases) {
    ZelTransform2d r = ZelTransform2d_makeFromString(c.json);
    EXPECT_EQ(r.translation.x, c.expected.translation.x) << c.json;
    EXPECT_EQ(r.translation.y, c.expected.translation.y) << c.json;
    EXPECT_EQ(r.rotation, c.expected.rotation) << c.json;
    EXPECT_EQ(r.scale.x, c.expected.scale.x) << c.json;
    EXPECT_EQ(r.scale.y, c.expected.scale.y) << c.json;
  }

  json_object *details = json_tokener_parse(ZelTransform2d_moduleDetails);
  EXPECT_STREQ(json_object_get_string(json_object_object_get(details, "title")), "2D Transform");
  json_object_put(details);
}
