/*
 * Defines the 2D point list, using ordered traits, and its comparisons.
 */
#include "ZelList_ZelPoint2d.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelPoint2d, ZEL_LIST_ORDERED_TRAITS(ZelPoint2d))
ZEL_LIST_DEFINE_COMPARISONS(ZelPoint2d)
