/*
 * Defines the boolean list on ordered traits, then adds its comparisons.
 */
#include "ZelList_ZelBoolean.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelBoolean, ZEL_LIST_ORDERED_TRAITS(ZelBoolean))
ZEL_LIST_DEFINE_COMPARISONS(ZelBoolean)
