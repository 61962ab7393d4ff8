#include "ZelImageCopies.h"

#include <stdlib.h>

#include "ZelGlConstant.h"
#include "ZelHeap.h"
#include "ZelImageRenderer.h"
#include "ZelShader.h"
#include "ZelShaderShaders.h"

namespace {

// Keeps a new shader alive while it draws, and frees it (with the reference it holds on a source
// image) once the copy exists.
struct HeldShader {
  explicit HeldShader(ZelShader s) : shader(s) { ZelRetain(shader); }
  ~HeldShader() { ZelRelease(shader); }
  HeldShader(const HeldShader &) = delete;
  HeldShader &operator=(const HeldShader &) = delete;
  ZelShader shader;
};

}  // namespace

ZelImage ZelImage_makeColorImage(ZelColor color, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  HeldShader held(ZelShader_makeUnlitColorShader(color));
  return ZelImageRenderer_render(held.shader, width, height, ZelImageColorDepth_8);
}

ZelImage ZelImage_makeCopy(ZelImage image, bool flip, uint32_t forcedWidth, uint32_t forcedHeight, bool forceAlpha) {
  if (!image) return nullptr;

  ZelShader shader;
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE) {
    shader = ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
  } else if (image->glTextureTarget == GL_TEXTURE_2D) {
    shader = ZelShader_makeUnlitAlphaPassthruImageShader(image, flip);
  } else {
    char *targetName = ZelGl_stringForConstant((GLenum)image->glTextureTarget);
    ZEL_LOG("Error: Unknown glTextureTarget %s", targetName);
    free(targetName);
    return nullptr;
  }
  HeldShader held(shader);
  if (forceAlpha) ZelShader_setTransparent(shader, true);

  unsigned int width = forcedWidth ? forcedWidth : (unsigned int)image->pixelsWide;
  unsigned int height = forcedHeight ? forcedHeight : (unsigned int)image->pixelsHigh;
  return ZelImageRenderer_render(shader, width, height, ZelImage_getColorDepth(image));
}

ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image) {
  if (!image) return nullptr;
  // The unlit image shader samples a 2D texture; a rectangle source needs the rectangle shader, which
  // draws it the same way (alpha 1).
  HeldShader held(image->glTextureTarget == GL_TEXTURE_RECTANGLE ? ZelShader_makeGlTextureRectangleShader(image, 1)
                                                                 : ZelShader_makeUnlitImageShader(image, 1));

  // The image records the format the texture was drawn in (which may differ from the source's, e.g.
  // GL_RGB for a luminance source), so that it reads, compares and goes back to the pool as what it is.
  GLuint internalFormat = 0;
  unsigned int width = (unsigned int)image->pixelsWide, height = (unsigned int)image->pixelsHigh;
  unsigned int texture = ZelImageRenderer_draw_internal(held.shader, width, height, ZelImage_getColorDepth(image),
                                                        false, true, 0, &internalFormat);
  if (!texture) return nullptr;
  ZelImage copy = ZelImage_make(texture, internalFormat, width, height);
  if (!copy) {
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_RECTANGLE, internalFormat, width, height, texture);
    return nullptr;
  }
  copy->glTextureTarget = GL_TEXTURE_RECTANGLE;
  return copy;
}
