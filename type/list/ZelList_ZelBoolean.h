// Lists of booleans.
#pragma once

#include "ZelBoolean.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelBoolean)
ZEL_LIST_DECLARE_COMPARISONS(ZelBoolean)
