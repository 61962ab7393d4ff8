// Placing text objects in scenes.
//
// A text object's image (ZelImage_makeText) is drawn one image pixel per output pixel, centred on the
// object's position plus its anchor offset. The anchor is the point of the text block that sits at
// the object's position:
//   - horizontally, the edge or centre that the font's alignment names: a left-aligned block starts at
//     the position and grows to the right, a right-aligned one ends there, a centred one is centred on
//     it;
//   - vertically, the middle of the block (from the top of its first line to the bottom of its last).
// The block's vertical scale and rotation apply around the anchor, so a turned text turns about its
// anchor. Glyph ink reaching outside the block (overhangs, underlines) does not move the anchor.
#pragma once

#include "ZelPoint2d.h"
#include "ZelSceneObject.h"

#ifdef __cplusplus
extern "C" {
#endif

// The offset, in scene units (2 units across the output's width, for both coordinates; y up), from the
// text object's position to the centre of its image, for an output `viewportWidth` pixels wide. The
// other arguments are those its image is made with. (0, 0) for anything but a text object with text,
// or a viewport width that is not positive.
//
// The offset is worked out from the image this thread made last when that image is of the object's
// text and font (the point size may differ, as it does for text that scales with the scene) with the
// same scale factor, vertical scale, rotation and wrap width: the scene renderer makes the image just
// before it asks. Otherwise the text is laid out again at the object's point size, times, for text that
// scales with the scene, the output width over the default window width and the object's own x scale.
ZelPoint2d ZelSceneText_getAnchorOffset(ZelSceneObject text, int viewportWidth, float backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth);

#ifdef __cplusplus
}
#endif
