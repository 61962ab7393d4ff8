// Lists of reals.
#pragma once

#include "ZelReal.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelReal)
ZEL_LIST_DECLARE_COMPARISONS(ZelReal)
