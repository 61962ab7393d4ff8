// Lists of 2D points.
#pragma once

#include "ZelPoint2d.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelPoint2d)
ZEL_LIST_DECLARE_COMPARISONS(ZelPoint2d)
