#include "ZelList_ZelImage.h"

#include "ZelHeap.h"
#include "ZelListImpl.h"

namespace {

struct ImageElement {
  using Value = ZelImage;
};

}  // namespace

ZEL_LIST_DEFINE_WITHOUT_JSON(ZelImage,
                             zel::list::Ordered<zel::list::ReferenceCounted<ImageElement, ZelRetain, ZelRelease>,
                                                ZelImage_areEqual, ZelImage_isLessThan>)
ZEL_LIST_DEFINE_COMPARISONS(ZelImage)
