// Lists of date-times.
#pragma once

#include "ZelListFamily.h"
#include "ZelTime.h"

ZEL_LIST_DECLARE(ZelTime)
ZEL_LIST_DECLARE_COMPARISONS(ZelTime)
