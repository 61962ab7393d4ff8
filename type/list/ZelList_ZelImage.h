// Lists of images. The list holds one reference to each image it stores.
//
// The JSON, text and summary members (and the interprocess ones) come with the images' JSON forms;
// until then the list has every other member.
#pragma once

#include "ZelImage.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE_WITHOUT_JSON(ZelImage)
ZEL_LIST_DECLARE_COMPARISONS(ZelImage)
