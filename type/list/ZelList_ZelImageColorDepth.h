// Lists of image color depths.
#pragma once

#include "ZelImageColorDepth.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelImageColorDepth)
