/*
 * Defines the integer list over ordered traits and its comparison members.
 */
#include "ZelList_ZelInteger.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelInteger, ZEL_LIST_ORDERED_TRAITS(ZelInteger))
ZEL_LIST_DEFINE_COMPARISONS(ZelInteger)
