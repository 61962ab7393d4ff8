// Lists of blend modes. Blend modes are not ordered: no sorting, comparing or removing duplicates.
#pragma once

#include "ZelBlendMode.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelBlendMode)
