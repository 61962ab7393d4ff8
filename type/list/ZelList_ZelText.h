// Lists of texts. The list holds one reference to each text it stores.
#pragma once

#include "ZelListFamily.h"
#include "ZelText.h"

ZEL_LIST_DECLARE(ZelText)
ZEL_LIST_DECLARE_COMPARISONS(ZelText)
