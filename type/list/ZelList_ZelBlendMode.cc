/*
 * Defines the blend mode list from value traits alone, without comparisons.
 */
#include "ZelList_ZelBlendMode.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelBlendMode, ZEL_LIST_VALUE_TRAITS(ZelBlendMode))
