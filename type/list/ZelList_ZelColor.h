// Lists of colors.
#pragma once

#include "ZelColor.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelColor)
ZEL_LIST_DECLARE_COMPARISONS(ZelColor)
