/*
 * Defines the text list and its comparisons.
 */
#include "ZelList_ZelText.h"

#include "ZelHeap.h"
#include "ZelListImpl.h"

// Ordering wraps reference counting, so the traits carry retain and release beside equality and
// less-than.
ZEL_LIST_DEFINE(ZelText, zel::list::Ordered<zel::list::ReferenceCounted<ZEL_LIST_VALUE_TRAITS(ZelText), ZelRetain,
                                                                        ZelRelease>,
                                            ZelText_areEqual, ZelText_isLessThan>)
ZEL_LIST_DEFINE_COMPARISONS(ZelText)
