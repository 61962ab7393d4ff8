/*
 * Defines the 3D point list, using ordered traits, and its comparisons.
 */
#include "ZelList_ZelPoint3d.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelPoint3d, ZEL_LIST_ORDERED_TRAITS(ZelPoint3d))
ZEL_LIST_DEFINE_COMPARISONS(ZelPoint3d)
