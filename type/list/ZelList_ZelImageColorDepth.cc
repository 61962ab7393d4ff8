/*
 * Defines the color depth list from value traits, with no comparisons.
 */
#include "ZelList_ZelImageColorDepth.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelImageColorDepth, ZEL_LIST_VALUE_TRAITS(ZelImageColorDepth))
