// Lists of 3D points.
#pragma once

#include "ZelPoint3d.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelPoint3d)
ZEL_LIST_DECLARE_COMPARISONS(ZelPoint3d)
