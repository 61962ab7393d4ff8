// Lists of 4D points.
#pragma once

#include "ZelPoint4d.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelPoint4d)
ZEL_LIST_DECLARE_COMPARISONS(ZelPoint4d)
