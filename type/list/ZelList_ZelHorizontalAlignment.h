// Lists of horizontal alignments.
#pragma once

#include "ZelHorizontalAlignment.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelHorizontalAlignment)
ZEL_LIST_DECLARE_COMPARISONS(ZelHorizontalAlignment)
