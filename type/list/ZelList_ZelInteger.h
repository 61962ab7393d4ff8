// Lists of integers.
#pragma once

#include "ZelInteger.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelInteger)
ZEL_LIST_DECLARE_COMPARISONS(ZelInteger)
