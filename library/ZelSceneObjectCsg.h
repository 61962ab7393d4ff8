// Union, intersection and subtraction of scene objects through the solid-geometry kernel (ZelCsg.h).
// They live here rather than beside the other scene-object operations because the kernel is part of
// this library, which itself builds on the value types: the types must not call back up into it.
//
// Each object is flattened; a tree that flattens to one mesh of individual triangles becomes a solid,
// anything else the empty solid. The result is a new mesh object (default shader, identity transform)
// of individual triangles, or null. The inputs are only read.
#pragma once

#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"

#ifdef __cplusplus
extern "C" {
#endif

// Quality 0 … 1 (clamped; NaN counts as 0) to the kernel's tolerance 10^(−5 × quality): 1 to 0.00001.
float ZelSceneObject_convertQualityToEpsilon(float quality);

// Null for an empty list; the very element (not a copy) for a list of one.
ZelSceneObject ZelSceneObject_union(ZelList_ZelSceneObject objects, float quality);
ZelSceneObject ZelSceneObject_intersect(ZelList_ZelSceneObject objects, float quality);
// a − b.
ZelSceneObject ZelSceneObject_subtract(ZelSceneObject a, ZelSceneObject b, float quality);

#ifdef __cplusplus
}
#endif
