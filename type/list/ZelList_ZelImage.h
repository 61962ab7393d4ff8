// Lists of images. The list holds one reference to each image it stores. Their JSON form is an array
// of the images' in-process forms; the interprocess form an array of the images' interprocess forms.
#pragma once

#include "ZelImage.h"
#include "ZelListFamily.h"

ZEL_LIST_DECLARE(ZelImage)
ZEL_LIST_DECLARE_COMPARISONS(ZelImage)
ZEL_LIST_DECLARE_INTERPROCESS(ZelImage)
