// The interprocess image road's switch, for the tests that compare its two roads; not for other code.
#pragma once

namespace zel::image {

// Whether the interprocess write and read take the plain road (a full-frame draw each) rather than
// the texel copies that give the same bytes for premultiplied images (ZelImageInterprocess.cc). It
// starts as ZEL_WARP_PLAIN set to anything but 0; the tests set it.
bool interprocessTakesThePlainRoad();
void setInterprocessPlainRoad(bool plain);

}  // namespace zel::image
