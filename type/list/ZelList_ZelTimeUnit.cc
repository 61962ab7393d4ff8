/*
 * Defines the calendar unit list; unlike text cases, units get comparisons.
 */
#include "ZelList_ZelTimeUnit.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelTimeUnit, ZEL_LIST_ORDERED_TRAITS(ZelTimeUnit))
ZEL_LIST_DEFINE_COMPARISONS(ZelTimeUnit)
