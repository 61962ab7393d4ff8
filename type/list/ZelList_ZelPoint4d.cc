/*
 * Defines the 4D point list, using ordered traits, and its comparisons.
 */
#include "ZelList_ZelPoint4d.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelPoint4d, ZEL_LIST_ORDERED_TRAITS(ZelPoint4d))
ZEL_LIST_DEFINE_COMPARISONS(ZelPoint4d)
