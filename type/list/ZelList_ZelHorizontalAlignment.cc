/*
 * Defines the alignment list with ordered traits, plus the comparison members.
 */
#include "ZelList_ZelHorizontalAlignment.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelHorizontalAlignment, ZEL_LIST_ORDERED_TRAITS(ZelHorizontalAlignment))
ZEL_LIST_DEFINE_COMPARISONS(ZelHorizontalAlignment)
