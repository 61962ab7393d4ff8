// Lists of text cases.
#pragma once

#include "ZelListFamily.h"
#include "ZelTextCase.h"

ZEL_LIST_DECLARE(ZelTextCase)
