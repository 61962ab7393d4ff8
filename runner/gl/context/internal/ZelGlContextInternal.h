// Shared between the graphics library's own units; not for the product.
#pragma once

#include "ZelCgl.h"

#ifdef __cplusplus
extern "C" {
#endif

// The context the calling thread holds inside a block, or null.
CGLContextObj ZelGlContext_heldContext(void);

#ifdef __cplusplus
}
#endif
