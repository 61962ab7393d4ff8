/*
 * Defines the image list, its comparisons and its interprocess form.
 */
#include "ZelList_ZelImage.h"

#include "ZelHeap.h"
#include "ZelListImpl.h"

// Traits nest from the inside out: value, reference counting, ordering, then interprocess JSON.
ZEL_LIST_DEFINE(
    ZelImage,
    zel::list::Interprocess<
        zel::list::Ordered<zel::list::ReferenceCounted<ZEL_LIST_VALUE_TRAITS(ZelImage), ZelRetain, ZelRelease>,
                           ZelImage_areEqual, ZelImage_isLessThan>,
        ZelImage_getInterprocessJson>)
ZEL_LIST_DEFINE_COMPARISONS(ZelImage)
ZEL_LIST_DEFINE_INTERPROCESS(ZelImage)
