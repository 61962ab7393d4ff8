/*
 * Turns a string into an image in two stages: layout produces a coverage value per pixel, then a
 * lookup table tints each value with the font's color. On the way, the layout's anchor offset is
 * remembered under a key built from the same arguments.
 */
#include "ZelImageText.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ZelGlContext.h"
#include "ZelTextLayout.h"

extern "C" {

ZelImage ZelImage_makeText(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth) {
  if (!text || !text[0]) return nullptr;
  // Written as a negated comparison so that NaN is turned away too.
  if (!(backingScaleFactor > 0) || !isfinite(backingScaleFactor)) return nullptr;
  zel::text::Request request;
  request.text = text;
  request.font = font;
  request.pixelSize = font.pointSize * backingScaleFactor;
  request.verticalScale = verticalScale;
  request.rotation = rotation;
  request.wrapWidth = (double)wrapWidth * backingScaleFactor;
  zel::text::Layout layout;
  if (!zel::text::layOut(request, true, &layout)) return nullptr;
  zel::text::rememberAnchor(zel::text::anchorKey(text, font, backingScaleFactor, verticalScale, rotation, wrapWidth),
                            layout.centreFromAnchorX, layout.centreFromAnchorY);

  // Premultiplied BGRA: the font's color scaled by each pixel's coverage.
  auto channel = [](double v) { return std::clamp(isfinite(v) ? v : 0.0, 0.0, 1.0); };
  const double alpha = channel(font.color.a);
  const double color[4] = {channel(font.color.b) * alpha, channel(font.color.g) * alpha,
                           channel(font.color.r) * alpha, alpha};
  // Rounding happens once per coverage level, not per pixel. Half-transparent pure red gives color
  // {0, 0, 0.5, 0.5}, so coverage 255 stores 0, 0, 128, 128.
  unsigned char table[256][4];
  for (int c = 0; c < 256; ++c)
    for (int k = 0; k < 4; ++k) table[c][k] = (unsigned char)lround(color[k] * c);
  const size_t pixelCount = layout.coverage.size();
  auto *pixels = static_cast<unsigned char *>(malloc(pixelCount * 4));
  if (!pixels) return nullptr;
  for (size_t i = 0; i < pixelCount; ++i) memcpy(pixels + 4 * i, table[layout.coverage[i]], 4);
  // `free` goes along as the buffer's release function, so the pixels must come from malloc.
  return ZelImage_makeFromBuffer(pixels, GL_BGRA, layout.width, layout.height, ZelImageColorDepth_8, free);
}

}  // extern "C"
