/*
 * Defines the wrap mode list from value traits; it has no comparisons.
 */
#include "ZelList_ZelImageWrapMode.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelImageWrapMode, ZEL_LIST_VALUE_TRAITS(ZelImageWrapMode))
