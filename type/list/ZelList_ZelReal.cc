/*
 * Defines the real list from ordered traits, followed by its comparisons.
 */
#include "ZelList_ZelReal.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelReal, ZEL_LIST_ORDERED_TRAITS(ZelReal))
ZEL_LIST_DEFINE_COMPARISONS(ZelReal)
