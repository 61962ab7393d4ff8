/*
 * Defines the text case list from value traits, leaving out comparisons.
 */
#include "ZelList_ZelTextCase.h"

#include "ZelListImpl.h"

ZEL_LIST_DEFINE(ZelTextCase, ZEL_LIST_VALUE_TRAITS(ZelTextCase))
