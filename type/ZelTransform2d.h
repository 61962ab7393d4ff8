// 2D transforms: translation, a counter-clockwise rotation about Z (radians) and a per-axis scale.
// A plain value: copied by assignment, holds no heap memory, retain and release do nothing.
#pragma once

#include <json-c/json.h>

#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelReal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  ZelPoint2d translation;
  ZelReal rotation;
  ZelPoint2d scale;
} ZelTransform2d;

extern const char ZelTransform2d_moduleDetails[];

ZelTransform2d ZelTransform2d_makeIdentity(void);
ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, ZelReal rotation, ZelPoint2d scale);

// A 2D point is scaled, rotated counter-clockwise, then translated; a 3D point keeps its z.
ZelPoint2d ZelTransform2d_transform_ZelPoint2d(ZelTransform2d transform, ZelPoint2d point);
ZelPoint3d ZelTransform2d_transform_ZelPoint3d(ZelTransform2d transform, ZelPoint3d point);

ZelTransform2d ZelTransform2d_makeFromJson(struct json_object *js);
struct json_object *ZelTransform2d_getJson(ZelTransform2d value);
char *ZelTransform2d_getSummary(ZelTransform2d value);
ZelTransform2d ZelTransform2d_makeFromString(const char *text);
char *ZelTransform2d_getString(ZelTransform2d value);
void ZelTransform2d_retain(ZelTransform2d value);
void ZelTransform2d_release(ZelTransform2d value);

#ifdef __cplusplus
}
#endif
