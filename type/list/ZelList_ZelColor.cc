/*
 * Defines the color list and its comparisons, both for ZelColor elements.
 */
#include "ZelList_ZelColor.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelColor, ZEL_LIST_ORDERED_TRAITS(ZelColor))
ZEL_LIST_DEFINE_COMPARISONS(ZelColor)
