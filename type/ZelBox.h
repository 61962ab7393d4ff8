// Axis-aligned boxes: a center and a size, each a 3D point. The empty box has center (0, 0, 0) and
// size (0, 0, 0). Mesh and scene-object bounds are boxes.
#pragma once

#include "ZelPoint3d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  ZelPoint3d center;
  ZelPoint3d size;
} ZelBox;

#ifdef __cplusplus
}
#endif
