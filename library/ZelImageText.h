// Images of text: a run of text set in a font (FreeType outlines, HarfBuzz shaping, fonts found through
// fontconfig) and drawn into a new image, for text objects in scenes and anyone else who needs one.
//
// The font:
//   - `fontName` is a family ("DejaVu Sans"), a full name ("DejaVu Sans Bold") or a PostScript name
//     ("DejaVuSans-Bold"), compared without regard to case. Null or empty: the default face (the
//     system's sans-serif). A name that no installed font carries also gets the default face, with
//     the warning "Warning: Font \"<name>\" not found; using \"<family>\" instead." (once per name).
//   - `pointSize` × `backingScaleFactor` is the em size in pixels.
//   - `color` (straight alpha) colors the glyphs; the image holds it premultiplied by alpha and by
//     each pixel's coverage; where there is no glyph the image is transparent black.
//   - `underline` draws the face's underline under each line.
//   - `characterSpacing` multiplies every glyph's advance (1: the font's own spacing; 0 puts every
//     glyph of a line at its start); `lineSpacing` multiplies the face's line height, the distance
//     from one baseline to the next. Negative factors count as 0.
//   - `alignment` places each line within the block: at its left edge, centred or at its right edge.
//     The block is as wide as its widest line.
// Layout: lines end at line breaks (LF, CR, CRLF, U+2028, U+2029) and, when `wrapWidth` (points, like
// the point size) is finite and positive, before the first word that would reach past it; a word wider
// than the wrap width on its own is broken between characters. Spaces at the end of a line do not count
// towards its width.
// Transform: the block is scaled vertically by `verticalScale` (negative mirrors it) and turned by
// `rotation` radians counterclockwise. The image is the smallest one holding the turned block and
// every glyph's ink, plus one pixel on each side. Row 0 of its pixels is the bottom row, so it draws
// upright on a quad whose texture coordinate (0, 0) is at the bottom left.
#pragma once

#include "ZelFont.h"
#include "ZelImage.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

// A new image (reference count 0) of `text`, or null when there is nothing to draw: null or empty text;
// a point size or backing scale factor that is not positive, or an em of more than 8192 pixels; a
// vertical scale of 0; a point size, scale factor or vertical scale that is not finite; no font
// installed at all; or an image larger than 8192 pixels on a side ("Error: A text image of %gx%g pixels
// is too large."). A rotation that is not finite counts as 0.
ZelImage ZelImage_makeText(ZelText text, ZelFont font, float backingScaleFactor, float verticalScale, float rotation,
                           float wrapWidth);

#ifdef __cplusplus
}
#endif
