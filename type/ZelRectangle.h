// An axis-aligned rectangle: its center, then its size (width, height).
#pragma once

#include "ZelPoint2d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  ZelPoint2d center;
  ZelPoint2d size;
} ZelRectangle;

#ifdef __cplusplus
}
#endif
