/*
 * Defines the date-time list with ordered traits and adds its comparisons.
 */
#include "ZelList_ZelTime.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelTime, ZEL_LIST_ORDERED_TRAITS(ZelTime))
ZEL_LIST_DEFINE_COMPARISONS(ZelTime)
