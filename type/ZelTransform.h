// 3D transforms and the 4x4 matrix arithmetic beneath the scene side.
//
// A transform is translation, rotation and scale; the rotation comes from Euler angles, a
// quaternion or a target point to look at (`kind`). `rotationMatrix` always holds the rotation
// of the current source. Matrices are 16 floats, column-major (element 4c + r is row r of
// column c, elements 12-14 the translation); points are column vectors. Angles are radians.
// Transforms are plain values: copied by assignment, no heap memory, retain and release do nothing.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelBoolean.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelPoint4d.h"
#include "ZelReal.h"
#include "ZelRectangle.h"
#include "ZelTransform2d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {  // stored as a 32-bit signed int
  ZelTransformKind_Euler = 0,
  ZelTransformKind_Quaternion = 1,
  ZelTransformKind_Target = 2,
} ZelTransformKind;

typedef struct {
  ZelPoint3d translation;
  float rotationMatrix[9];  // 3x3, column-major: element 3c + r is row r of column c
  ZelPoint3d scale;
  ZelTransformKind kind;
  ZelPoint3d eulerRotation;       // kind Euler: about X, Y, Z (applied in that order, fixed axes)
  ZelPoint4d quaternionRotation;  // kind quaternion: unit (x, y, z, w)
  ZelPoint3d target;              // kind target: the point looked at
  ZelPoint3d upDirection;         // kind target
} ZelTransform;

extern const char ZelTransform_moduleDetails[];

// Construction.
ZelTransform ZelTransform_makeIdentity(void);
ZelTransform ZelTransform_makeEuler(ZelPoint3d translation, ZelPoint3d rotation, ZelPoint3d scale);
ZelTransform ZelTransform_makeQuaternion(ZelPoint3d translation, ZelPoint4d rotation, ZelPoint3d scale);
// Placed at `position` with its local -Z axis looking at `target`; scale 1.
ZelTransform ZelTransform_makeFromTarget(ZelPoint3d position, ZelPoint3d target, ZelPoint3d upDirection);
// Decomposes a translate-rotate-scale matrix (no shear) into a quaternion transform.
ZelTransform ZelTransform_makeFromMatrix4x4(const float *matrix);
ZelTransform ZelTransform_makeFrom2d(ZelTransform2d transform);
// Applies `a` first, then `b`; always of kind quaternion.
ZelTransform ZelTransform_composite(ZelTransform a, ZelTransform b);

// Queries. A target transform answers the rotation queries from its rotation matrix.
void ZelTransform_getMatrix(ZelTransform transform, float *matrix);
ZelPoint3d ZelTransform_getEuler(ZelTransform transform);
ZelPoint4d ZelTransform_getQuaternion(ZelTransform transform);
ZelPoint3d ZelTransform_getDirection(ZelTransform transform);
ZelTransform2d ZelTransform_get2d(ZelTransform transform);
ZelPoint3d ZelTransform_transform_ZelPoint3d(ZelTransform transform, ZelPoint3d point);
ZelPoint2d ZelTransform_transform_ZelPoint2d(ZelTransform transform, ZelPoint2d point);

// Matrix helpers.
void ZelTransform_rotationMatrixFromEuler(ZelPoint3d rotation, float *rotationMatrix);
void ZelTransform_rotationMatrixFromQuaternion(ZelPoint4d rotation, float *rotationMatrix);
// out = the product that applies `a` first, then `b`; `out` may be `a`.
void ZelTransform_multiplyMatrices4x4(const float *a, const float *b, float *out);
// Inverse of a translate-rotate-scale matrix; a zero-length column inverts to a flattened axis.
void ZelTransform_invertMatrix4x4(const float *matrix, float *out);
void ZelTransform_copyMatrix4x4(const float *from, float *to);
// The basis vectors are the rows of a rotation matrix; no normalisation, no guard for w = 0.
ZelPoint4d ZelTransform_quaternionFromBasis(ZelPoint3d basis[3]);
ZelRectangle ZelTransform_transformRectangle(const float *matrix, ZelRectangle rectangle);
// The model matrix that shows an image at its pixel size, aligned to whole pixels.
void ZelTransform_getBillboardMatrix(ZelInteger imageWidth, ZelInteger imageHeight, ZelReal imageScaleFactor,
                                     ZelBoolean preservePhysicalSize, ZelReal translationX, ZelReal translationY,
                                     ZelInteger viewportWidth, ZelInteger viewportHeight,
                                     ZelReal backingScaleFactor, ZelPoint2d meshFirstVertex,
                                     float *billboardMatrix);

// Value-type protocol.
ZelTransform ZelTransform_makeFromJson(struct json_object *js);
struct json_object *ZelTransform_getJson(ZelTransform value);
char *ZelTransform_getSummary(ZelTransform value);
ZelTransform ZelTransform_makeFromString(const char *text);
char *ZelTransform_getString(ZelTransform value);
void ZelTransform_retain(ZelTransform value);
void ZelTransform_release(ZelTransform value);

#ifdef __cplusplus
}
#endif
