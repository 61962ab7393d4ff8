// Images of text and the anchor offset of text objects, with the fonts of the font package that setup
// installs (DejaVu). Sizes are checked against the monospaced face's advance, 1233/2048 of the em, and
// against each other; wrapped text against the same text broken by hand.
#include <gtest/gtest.h>

#include <math.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelImageText.h"
#include "ZelLibraryTestSupport.h"
#include "ZelSceneText.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

const double monoAdvance = 1233.0 / 2048;  // of the em

// A font whose name stays (the objects made with it release their own references).
ZelFont mono(double pointSize, ZelHorizontalAlignment alignment = ZelHorizontalAlignment_Left) {
  ZelFont font =
      ZelFont_make(ZelText_make("DejaVu Sans Mono"), pointSize, false, ZelColor{1, 1, 1, 1}, alignment, 1, 1);
  ZelFont_retain(font);
  return font;
}

struct Text {
  Text(const char *text, ZelFont font, float scale = 1, float verticalScale = 1, float rotation = 0,
       float wrapWidth = INFINITY)
      : image(ZelImage_makeText(text ? ZelText_make(text) : nullptr, font, scale, verticalScale, rotation, wrapWidth)) {
    ZelRetain(image);
    if (image) pixels = pixelsOf(image);
  }
  ~Text() { ZelRelease(image); }
  unsigned int width() const { return image ? image->pixelsWide : 0; }
  unsigned int height() const { return image ? image->pixelsHigh : 0; }
  unsigned char alpha(unsigned int x, unsigned int y) const { return pixels[4 * (y * width() + x) + 3]; }
  // Columns [first, last] with ink in rows [y0, y1]; (-1, -1) when none.
  std::pair<int, int> inkColumns(unsigned int y0, unsigned int y1) const {
    int first = -1, last = -1;
    for (unsigned int y = y0; y <= y1; ++y)
      for (unsigned int x = 0; x < width(); ++x)
        if (alpha(x, y)) {
          if (first < 0 || (int)x < first) first = x;
          last = std::max(last, (int)x);
        }
    return {first, last};
  }
  ZelImage image;
  Bytes pixels;
};

TEST(TextImage, SizeFollowsTheTextTheFontAndTheScale) {
  const double em = 20, advance = em * monoAdvance;
  Text four("MMMM", mono(em));
  ASSERT_NE(four.image, nullptr);
  // The block plus a pixel on each side.
  EXPECT_NEAR(four.width(), 4 * advance + 2, 1.5);
  EXPECT_GE(four.height(), em);
  EXPECT_LE(four.height(), 1.5 * em);

  Text eight("MMMMMMMM", mono(em));
  EXPECT_NEAR(eight.width() - 2.0, 8 * advance, 1.5);
  EXPECT_EQ(eight.height(), four.height());

  // The backing scale factor and the point size both scale the em.
  Text doubled("MMMM", mono(em), 2);
  Text bigger("MMMM", mono(2 * em));
  EXPECT_NEAR(doubled.width() - 2.0, 2 * (four.width() - 2.0), 2);
  EXPECT_NEAR(doubled.height() - 2.0, 2 * (four.height() - 2.0), 2);
  EXPECT_EQ(doubled.pixels, bigger.pixels);

  // Character spacing multiplies the advances.
  ZelFont spaced = mono(em);
  spaced.characterSpacing = 2;
  Text wide("MMMM", spaced);
  EXPECT_NEAR(wide.width() - 2.0, 8 * advance, 1.5);

  // Each further line adds the line height times the line spacing.
  Text one("M", mono(em)), two("M\nM", mono(em));
  ZelFont loose = mono(em);
  loose.lineSpacing = 2;
  Text twoLoose("M\nM", loose);
  const int lineHeight = (int)two.height() - (int)one.height();
  EXPECT_NEAR(lineHeight, 1.17 * em, 1.5);  // the face's line height, 2384/2048 of the em
  EXPECT_NEAR((int)twoLoose.height() - (int)two.height(), lineHeight, 1);
  Text three("M\r\nM\rM", mono(em));
  EXPECT_EQ((int)three.height() - (int)two.height(), lineHeight);

  // Vertical scale stretches the height only; a quarter turn swaps the sides.
  Text tall("MMMM", mono(em), 1, 2);
  EXPECT_EQ(tall.width(), four.width());
  EXPECT_NEAR(tall.height() - 2.0, 2 * (four.height() - 2.0), 2);
  Text turned("MMMM", mono(em), 1, 1, float(M_PI / 2));
  EXPECT_NEAR(turned.width(), four.height(), 2);
  EXPECT_NEAR(turned.height(), four.width(), 2);
}

TEST(TextImage, RowZeroIsTheBottomAndTurnsGoCounterclockwise) {
  // Two lines, the first (top) one longer: its ink is in the upper rows.
  Text lines("MMMMMM\nM", mono(20));
  ASSERT_NE(lines.image, nullptr);
  const unsigned int half = lines.height() / 2;
  const auto bottom = lines.inkColumns(0, half - 1), top = lines.inkColumns(half, lines.height() - 1);
  EXPECT_GT(top.second - top.first, 3 * (bottom.second - bottom.first));
  // Turned a quarter counterclockwise, the text runs upwards and its top line is on the left.
  Text turned("MMMMMM\nM", mono(20), 1, 1, float(M_PI / 2));
  ASSERT_NE(turned.image, nullptr);
  int leftInk = 0, rightInk = 0;
  for (unsigned int y = 0; y < turned.height(); ++y)
    for (unsigned int x = 0; x < turned.width(); ++x)
      (x < turned.width() / 2 ? leftInk : rightInk) += turned.alpha(x, y) > 0;
  EXPECT_GT(leftInk, 2 * rightInk);
  // The one-glyph line sits at the start of the text, which a counterclockwise turn puts at the bottom.
  int lowInk = 0, highInk = 0;
  for (unsigned int y = 0; y < turned.height(); ++y)
    for (unsigned int x = turned.width() / 2; x < turned.width(); ++x)
      (y < turned.height() / 2 ? lowInk : highInk) += turned.alpha(x, y) > 0;
  EXPECT_GT(lowInk, 0);
  EXPECT_EQ(highInk, 0);
}

TEST(TextImage, AlignmentPlacesEachLineInTheBlock) {
  struct Case {
    ZelHorizontalAlignment alignment;
    const char *name;
  };
  for (Case c : {Case{ZelHorizontalAlignment_Left, "left"}, Case{ZelHorizontalAlignment_Center, "center"},
                 Case{ZelHorizontalAlignment_Right, "right"}}) {
    SCOPED_TRACE(c.name);
    Text text("MMMMMMMM\nMM", mono(20, c.alignment));
    ASSERT_NE(text.image, nullptr);
    const unsigned int half = text.height() / 2;
    const auto longLine = text.inkColumns(half, text.height() - 1), shortLine = text.inkColumns(0, half - 1);
    ASSERT_GE(shortLine.first, 0);
    switch (c.alignment) {
      case ZelHorizontalAlignment_Left:
        EXPECT_NEAR(shortLine.first, longLine.first, 1);
        break;
      case ZelHorizontalAlignment_Center:
        EXPECT_NEAR(shortLine.first + shortLine.second, longLine.first + longLine.second, 2);
        break;
      default:
        EXPECT_NEAR(shortLine.second, longLine.second, 1);
    }
  }
}

TEST(TextImage, ColorIsPremultipliedByAlphaAndCoverage) {
  ZelFont font = mono(24);
  font.color = ZelColor{1, 0.5f, 0, 0.5f};
  Text text("M#", font);
  ASSERT_NE(text.image, nullptr);
  unsigned int maximum = 0, inked = 0;
  for (size_t i = 0; i < text.pixels.size(); i += 4) {
    const int b = text.pixels[i], g = text.pixels[i + 1], r = text.pixels[i + 2], a = text.pixels[i + 3];
    maximum = std::max<unsigned int>(maximum, a);
    inked += a > 0;
    ASSERT_EQ(b, 0);
    ASSERT_NEAR(r, a, 1);
    ASSERT_NEAR(g, a / 2.0, 1);
  }
  EXPECT_NEAR(maximum, 128, 1);  // fully covered pixels carry the color's own alpha
  EXPECT_GT(inked, 50u);
}

TEST(TextImage, WrappingBreaksBeforeTheWordThatWouldReachPastTheWidth) {
  const double em = 20, advance = em * monoAdvance;
  struct Case {
    const char *text;
    double wrapWidth;  // points
    const char *broken;
  };
  // Right-aligned, so that a line's width shows in where its last glyph ends.
  const ZelFont right = mono(em, ZelHorizontalAlignment_Right);
  for (Case c : {
           // "aaa bbb" is 7 advances wide; "aaa bbb ccc" would be 11.
           Case{"aaa bbb ccc ddd", 7.5 * advance, "aaa bbb\nccc ddd"},
           // Spaces at the end of a line neither count towards its width nor move to the next line.
           Case{"aaa bbb   ccc", 7.1 * advance, "aaa bbb\nccc"},
           // A word wider than the width on its own breaks between characters.
           Case{"abcdefghij", 4.2 * advance, "abcd\nefgh\nij"},
           // Line breaks in the text still break.
           Case{"aa\nbbb ccc", 5 * advance, "aa\nbbb\nccc"},
       }) {
    SCOPED_TRACE(c.text);
    Text wrapped(c.text, right, 1, 1, 0, (float)c.wrapWidth), byHand(c.broken, right);
    ASSERT_NE(wrapped.image, nullptr);
    EXPECT_EQ(wrapped.width(), byHand.width());
    EXPECT_EQ(wrapped.height(), byHand.height());
    EXPECT_EQ(wrapped.pixels, byHand.pixels);
  }
  // A wrap width of 0 or none at all does not wrap.
  Text zero("aaa bbb", mono(em), 1, 1, 0, 0), none("aaa bbb", mono(em));
  EXPECT_EQ(zero.pixels, none.pixels);
}

TEST(TextImage, UnderlineRunsUnderEachLine) {
  ZelFont underlined = mono(20);
  underlined.underline = true;
  Text plain("MM M", mono(20)), lined("MM M", underlined);
  ASSERT_NE(lined.image, nullptr);
  ASSERT_EQ(lined.width(), plain.width());
  // Rows inked across most of the text's width, space included: the underline, below the baseline.
  auto fullRows = [](const Text &t) {
    std::vector<unsigned int> rows;
    for (unsigned int y = 0; y < t.height(); ++y) {
      unsigned int inked = 0;
      for (unsigned int x = 0; x < t.width(); ++x) inked += t.alpha(x, y) > 0;
      if (inked > t.width() * 0.8) rows.push_back(y);
    }
    return rows;
  };
  EXPECT_TRUE(fullRows(plain).empty());
  const std::vector<unsigned int> rows = fullRows(lined);
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(rows.back(), lined.height() / 3);
}

TEST(TextImage, MissingFontFallsBackToTheDefaultFaceWithAWarning) {
  LogCapture log;
  ZelFont missing = mono(20);
  missing.fontName = ZelText_make("Zel No Such Family");
  Text fallback("Hello", missing);
  ASSERT_NE(fallback.image, nullptr);
  EXPECT_TRUE(log.contains("Warning: Font \"Zel No Such Family\" not found; using \"")) << log.count();
  ZelFont unnamed = mono(20);
  unnamed.fontName = nullptr;
  Text byDefault("Hello", unnamed);
  EXPECT_EQ(fallback.pixels, byDefault.pixels);
  // Warned once per name; named faces (family, full or PostScript name, any case) are found quietly.
  log.clear();
  Text again("Hello", missing);
  for (const char *name : {"DejaVu Serif", "dejavu sans mono", "DejaVu Sans Mono Bold", "DejaVuSansMono-Bold"}) {
    ZelFont font = mono(20);
    font.fontName = ZelText_make(name);
    Text found("Hello", font);
    EXPECT_NE(found.pixels, byDefault.pixels) << name;
  }
  Text bold("Hello", ZelFont_make(ZelText_make("DejaVuSansMono-Bold"), 20, false, {1, 1, 1, 1},
                                  ZelHorizontalAlignment_Left, 1, 1));
  Text boldByFullName("Hello", ZelFont_make(ZelText_make("DejaVu Sans Mono Bold"), 20, false, {1, 1, 1, 1},
                                            ZelHorizontalAlignment_Left, 1, 1));
  EXPECT_EQ(bold.pixels, boldByFullName.pixels);
  EXPECT_EQ(log.count(), 0u);
}

TEST(TextImage, NothingToDrawGivesNull) {
  EXPECT_EQ(Text(nullptr, mono(20)).image, nullptr);
  EXPECT_EQ(Text("", mono(20)).image, nullptr);
  EXPECT_EQ(Text("M", mono(0)).image, nullptr);
  EXPECT_EQ(Text("M", mono(NAN)).image, nullptr);
  EXPECT_EQ(Text("M", mono(20), 0).image, nullptr);
  EXPECT_EQ(Text("M", mono(20), 1, 0).image, nullptr);
  LogCapture log;
  EXPECT_EQ(Text("MMMMMMMMMMMMMMMMMMMM", mono(1000)).image, nullptr);
  EXPECT_TRUE(log.contains("Error: A text image of ")) << log.count();
  EXPECT_TRUE(log.contains(" pixels is too large."));
}

TEST(TextImage, ThreadsMakingTextsAtOnceGetWhatOneThreadGets) {
  // Fonts and faces are shared by every thread; each image is still that of its own request.
  struct Request {
    const char *text, *font;
    double pointSize;
    float rotation;
  };
  const std::vector<Request> requests = {{"one", "DejaVu Sans", 14, 0},
                                         {"two\nlines", "DejaVu Sans Mono", 20, 0.5f},
                                         {"three", "DejaVu Serif", 9, 0},
                                         {"four", "Zel Another Missing Family", 17, -1}};
  auto make = [&](const Request &r) {
    ZelFont font = mono(r.pointSize);
    font.fontName = ZelText_make(r.font);
    ZelFont_retain(font);
    Text text(r.text, font, 1, 1, r.rotation);
    ZelFont_release(font);
    return text.pixels;
  };
  std::vector<Bytes> expected;
  for (const Request &r : requests) expected.push_back(make(r));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        const size_t which = (t + i) % requests.size();
        if (make(requests[which]) != expected[which]) ++mismatches;
      }
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

ZelSceneObject textObject(const char *text, ZelFont font) {
  return ZelSceneObject_makeText(ZelText_make(text), font, false, INFINITY);
}

TEST(SceneText, AnchorFollowsTheAlignmentAndTurnsWithTheText) {
  const int viewportWidth = 200;
  const double em = 20, halfBlock = 4 * em * monoAdvance / 2, pixel = 2.0 / viewportWidth;
  struct Case {
    ZelHorizontalAlignment alignment;
    float rotation;
    double x, y;  // expected, pixels
  };
  for (Case c : {Case{ZelHorizontalAlignment_Left, 0, halfBlock, 0},
                 Case{ZelHorizontalAlignment_Center, 0, 0, 0},
                 Case{ZelHorizontalAlignment_Right, 0, -halfBlock, 0},
                 Case{ZelHorizontalAlignment_Left, float(M_PI / 2), 0, halfBlock},
                 Case{ZelHorizontalAlignment_Right, float(M_PI), halfBlock, 0}}) {
    SCOPED_TRACE(testing::Message() << c.alignment << " " << c.rotation);
    Held<ZelSceneObject> object(textObject("MMMM", mono(em, c.alignment)));
    // Worked out afresh (on a thread that has made no image), and from the image just made.
    ZelPoint2d fresh{};
    std::thread([&] {
      fresh = ZelSceneText_getAnchorOffset(object.value, viewportWidth, 1, 1, c.rotation, INFINITY);
    }).join();
    EXPECT_NEAR(fresh.x, c.x * pixel, 1.5 * pixel);
    EXPECT_NEAR(fresh.y, c.y * pixel, 1.5 * pixel);
    Text image("MMMM", mono(em, c.alignment), 1, 1, c.rotation);
    const ZelPoint2d recalled =
        ZelSceneText_getAnchorOffset(object.value, viewportWidth, 1, 1, c.rotation, INFINITY);
    EXPECT_FLOAT_EQ(recalled.x, fresh.x);
    EXPECT_FLOAT_EQ(recalled.y, fresh.y);
  }
  // Not a text object, no text, or no viewport: no offset.
  Held<ZelSceneObject> empty(ZelSceneObject_makeEmpty()), blank(textObject("", mono(em)));
  Held<ZelSceneObject> text(textObject("MMMM", mono(em)));
  for (auto [object, width] : {std::pair{empty.value, viewportWidth}, std::pair{blank.value, viewportWidth},
                               std::pair{text.value, 0}}) {
    const ZelPoint2d none = ZelSceneText_getAnchorOffset(object, width, 1, 1, 0, INFINITY);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
  }
}

TEST(SceneText, TextScaledWithTheSceneUsesTheImageMadeForIt) {
  // The renderer makes the image at the point size scaled by the output width and by the object's
  // whole transform (its parents' scale too), then asks for the offset with the object alone: the
  // offset is that of the image made.
  const int viewportWidth = 2048;  // twice the default window width: the text doubles
  const double pixel = 2.0 / viewportWidth;
  Held<ZelSceneObject> object(ZelSceneObject_makeText(ZelText_make("MMMM"), mono(20), true, INFINITY));
  double fresh = 0;
  std::thread([&] {
    // A thread that has made no image works the offset out from the object: 20 points, doubled.
    fresh = ZelSceneText_getAnchorOffset(object.value, viewportWidth, 1, 1, 0, INFINITY).x;
  }).join();
  EXPECT_NEAR(fresh, 4 * 40 * monoAdvance / 2 * pixel, 1.5 * pixel);
  // As if a parent scaled the object by 1.5.
  Text made("MMMM", mono(60));
  EXPECT_NEAR(ZelSceneText_getAnchorOffset(object.value, viewportWidth, 1, 1, 0, INFINITY).x,
              4 * 60 * monoAdvance / 2 * pixel, 1.5 * pixel);
  // An image of another text does not count.
  Text other("MMMMMM", mono(60));
  EXPECT_FLOAT_EQ(ZelSceneText_getAnchorOffset(object.value, viewportWidth, 1, 1, 0, INFINITY).x, fresh);
}

}  // namespace
