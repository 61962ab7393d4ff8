/*
 * Places a text object's image by converting its anchor offset from pixels to scene units. The
 * offset comes from the anchor this thread remembered last, if its key matches; otherwise the text
 * is laid out again without drawing, at a point size rebuilt from the viewport and the object.
 * Both routes end in the same conversion, and early exits give (0, 0).
 */
#include "ZelSceneText.h"

#include <math.h>

#include "ZelTextLayout.h"
#include "ZelTransform.h"

extern "C" {
// The application module's default window width. Weak: without the module, 1024.
extern int32_t ZelGraphicsWindowDefaultWidth __attribute__((weak));

ZelPoint2d ZelSceneText_getAnchorOffset(ZelSceneObject text, int viewportWidth, float backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth) {
  const ZelPoint2d none = {0, 0};
  if (ZelSceneObject_getType(text) != ZelSceneObjectSubType_Text || viewportWidth <= 0) return none;
  ZelText content = ZelSceneObject_getText(text);
  if (!content || !content[0]) return none;
  ZelFont font = ZelSceneObject_getTextFont(text);

  double x = 0, y = 0;
  if (!zel::text::recallAnchor(
          zel::text::anchorKey(content, font, backingScaleFactor, verticalScale, rotation, wrapWidth), &x, &y)) {
    if (!(backingScaleFactor > 0) || !isfinite(backingScaleFactor)) return none;
    double pointSize = font.pointSize;
    if (ZelSceneObject_shouldTextScaleWithScene(text)) {
      // An absent weak symbol has a null address, so the address is tested before the value is
      // read. With the 1024 default, a 2048-pixel viewport at scale factor 2 gives s = 1.
      const double defaultWidth = &ZelGraphicsWindowDefaultWidth ? ZelGraphicsWindowDefaultWidth : 1024;
      const double s = viewportWidth / (defaultWidth * backingScaleFactor);
      pointSize *= s * ZelSceneObject_getTransform(text).scale.x;
    }
    zel::text::Request request;
    request.text = content;
    request.font = font;
    request.pixelSize = pointSize * backingScaleFactor;
    request.verticalScale = verticalScale;
    request.rotation = rotation;
    request.wrapWidth = (double)wrapWidth * backingScaleFactor;
    zel::text::Layout layout;
    if (!zel::text::layOut(request, false, &layout)) return none;
    x = layout.centreFromAnchorX;
    y = layout.centreFromAnchorY;
  }
  // Pixels to scene units: the output's width spans 2.
  return ZelPoint2d{(float)(x * 2 / viewportWidth), (float)(y * 2 / viewportWidth)};
}

}  // extern "C"
