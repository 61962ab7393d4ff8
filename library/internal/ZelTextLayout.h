// The text library's shared work: setting a text in a font, for the image maker (ZelImageText.cc)
// and the anchor offset of text objects (ZelSceneText.cc).
#pragma once

#include <string>
#include <vector>

#include "ZelFont.h"

namespace zel::text {

// What a text image is made of, in pixels.
struct Request {
  const char *text = nullptr;  // UTF-8
  ZelFont font{};              // its point size is not used: see pixelSize
  double pixelSize = 0;        // em size
  double verticalScale = 1;
  double rotation = 0;   // radians, counterclockwise
  double wrapWidth = 0;  // wrapping only when finite and positive
};

struct Layout {
  unsigned int width = 0, height = 0;   // the image's size
  std::vector<unsigned char> coverage;  // width × height bytes, row 0 at the bottom (when drawn)
  // From the anchor (ZelSceneText.h) to the image's centre, pixels, y up.
  double centreFromAnchorX = 0, centreFromAnchorY = 0;
  unsigned int lineCount = 0;
};

// Lays the text out and, with `draw`, draws its coverage. False when there is nothing to draw (see
// ZelImage_makeText).
bool layOut(const Request &request, bool draw, Layout *layout);

// What makes two requests give the same layout apart from their point size.
struct AnchorKey {
  std::string text, fontName;
  bool hasFontName = false;
  bool underline = false;
  int alignment = 0;
  double characterSpacing = 1, lineSpacing = 1;
  float backingScaleFactor = 1, verticalScale = 1, rotation = 0, wrapWidth = 0;
  bool operator==(const AnchorKey &) const = default;
};
AnchorKey anchorKey(const char *text, const ZelFont &font, float backingScaleFactor, float verticalScale,
                    float rotation, float wrapWidth);

// This thread's last made text image: its key and its offset from anchor to centre (pixels).
void rememberAnchor(AnchorKey key, double x, double y);
bool recallAnchor(const AnchorKey &key, double *x, double *y);

}  // namespace zel::text
