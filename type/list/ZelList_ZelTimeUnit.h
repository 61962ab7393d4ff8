// Lists of calendar units.
#pragma once

#include "ZelListFamily.h"
#include "ZelTimeUnit.h"

ZEL_LIST_DECLARE(ZelTimeUnit)
ZEL_LIST_DECLARE_COMPARISONS(ZelTimeUnit)
