// Lists of image wrap modes.
#pragma once

#include "ZelImageWrapMode.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelImageWrapMode)
