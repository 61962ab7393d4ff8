// Everything the graphics library offers the product: the context and its CGL calls, GL constant
// names, the buffer, texture and surface pools, and the texture helpers.
#pragma once

#include "ZelCgl.h"
#include "ZelGlConstant.h"
#include "ZelGlContext.h"
#include "ZelGlPool.h"
#include "ZelGlTexture.h"
#include "ZelGlTexturePool.h"
#include "ZelIOSurface.h"
#include "ZelIoSurfacePool.h"
