// Setting text: fonts found through fontconfig, shaped with HarfBuzz, drawn with FreeType.
//
// FreeType faces and HarfBuzz fonts are not safe to share between threads, so one lock guards all of
// it. A font name is resolved once per process; its face stays open for the life of the process.
#include "ZelTextLayout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>
#include <math.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "ZelHeap.h"

namespace zel::text {
namespace {

// In pixels, for the font size and for each side of the image, so a coverage buffer stays within
// 8192 × 8192 bytes.
constexpr double maximumSide = 8192;

// One opened font file. The HarfBuzz font reads its metrics from the same FreeType face, so a size
// set on the face concerns both.
struct Face {
  FT_Face face = nullptr;
  hb_font_t *font = nullptr;
  std::string family;
};

// Open for the life of the process, and never destroyed: a thread may still set text while the
// process exits.
std::mutex &textLock = *new std::mutex;
FT_Library library = nullptr;
// Owns the faces, keyed by path and index because one font file can hold several faces. Different
// font names that resolve to the same file share one entry.
auto &facesByFile = *new std::map<std::pair<std::string, int>, std::unique_ptr<Face>>;
// Points into facesByFile. A null value is kept too, so a name that found nothing is not searched
// for again.
auto &facesByName = *new std::map<std::string, Face *>;  // "" is the default face

Face *openFace(const char *file, int index) {
  auto key = std::make_pair(std::string(file), index);
  auto found = facesByFile.find(key);
  if (found != facesByFile.end()) return found->second.get();
  // FreeType functions return 0 for success, so a non-zero result takes the failure path here and
  // below.
  if (!library && FT_Init_FreeType(&library)) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, index, &face)) return nullptr;
  // loadGlyph accepts outlines only, so a face with nothing but bitmaps would draw no text.
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  auto entry = std::make_unique<Face>();
  entry->face = face;
  // Takes its own reference to the FreeType face.
  entry->font = hb_ft_font_create_referenced(face);
  entry->family = face->family_name ? face->family_name : "";
  Face *result = entry.get();
  facesByFile[key] = std::move(entry);
  return result;
}

// Destroys the pattern on every way out of the functions that hold one, the early returns
// included.
struct PatternHolder {
  FcPattern *pattern;
  ~PatternHolder() {
    if (pattern) FcPatternDestroy(pattern);
  }
};

// The file string belongs to the pattern. openFace copies it into its key, so the caller may
// destroy the pattern afterwards. A pattern without an index means face 0.
Face *openMatch(FcPattern *match) {
  FcChar8 *file = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  return openFace(reinterpret_cast<const char *>(file), index);
}

// A pattern can list several values for one property, such as a family name in several languages,
// so each is compared, ignoring case, until the index runs past the last.
bool carriesName(FcPattern *font, const char *object, const char *name) {
  FcChar8 *value = nullptr;
  for (int i = 0; FcPatternGetString(font, object, i, &value) == FcResultMatch; ++i)
    if (!strcasecmp(reinterpret_cast<const char *>(value), name)) return true;
  return false;
}

// The best face of a family, or null when fontconfig's best match is of another family.
Face *matchFamily(const char *family, bool anyFamily) {
  PatternHolder pattern{FcPatternCreate()};
  FcPatternAddString(pattern.pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
  FcPatternAddBool(pattern.pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern.pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern.pattern);
  FcResult result = FcResultNoMatch;
  PatternHolder match{FcFontMatch(nullptr, pattern.pattern, &result)};
  if (!match.pattern) return nullptr;
  // Fontconfig answers with its closest font even when the family is not installed. Without this
  // check a PostScript name would be given some other family here, and faceNamed would never get
  // to matchFaceName.
  if (!anyFamily && !carriesName(match.pattern, FC_FAMILY, family)) return nullptr;
  return openMatch(match.pattern);
}

// A face whose PostScript or full name is `name`.
Face *matchFaceName(const char *name) {
  // An empty pattern matches all installed fonts. The object set names the properties each result
  // carries, so it has to include what carriesName and openMatch read.
  PatternHolder all{FcPatternCreate()};
  FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_POSTSCRIPT_NAME, FC_FULLNAME, FC_SCALABLE, nullptr);
  FcFontSet *fonts = FcFontList(nullptr, all.pattern, objects);
  FcObjectSetDestroy(objects);
  if (!fonts) return nullptr;
  Face *face = nullptr;
  for (int i = 0; i < fonts->nfont && !face; ++i) {
    FcPattern *font = fonts->fonts[i];
    // A font that carries the name but cannot be opened leaves `face` null, and the search goes on
    // to the next one.
    if (carriesName(font, FC_POSTSCRIPT_NAME, name) || carriesName(font, FC_FULLNAME, name)) face = openMatch(font);
  }
  FcFontSetDestroy(fonts);
  return face;
}

// The face for a font name (inside textLock); null when no font is installed at all.
Face *faceNamed(const char *fontName) {
  // A null name and an empty one both mean the default face.
  const std::string name = fontName ? fontName : "";
  auto found = facesByName.find(name);
  if (found != facesByName.end()) return found->second;

  static bool fontconfigReady = FcInit();
  Face *face = nullptr;
  if (fontconfigReady && !name.empty()) {
    // Family names are tried before PostScript and full names; only when both fail does the
    // default face step in.
    face = matchFamily(name.c_str(), false);
    if (!face) face = matchFaceName(name.c_str());
  }
  if (!face) {
    auto fallback = facesByName.find("");
    // Reuses the stored default, even a null one, and asks fontconfig for a sans-serif face only
    // the first time.
    face = fallback != facesByName.end() ? fallback->second : fontconfigReady ? matchFamily("sans-serif", true) : nullptr;
    facesByName[""] = face;
    if (!face)
      ZEL_LOG("Error: No font is installed to draw text with.");
    else if (!name.empty())
      ZEL_LOG("Warning: Font \"%s\" not found; using \"%s\" instead.", name.c_str(), face->family.c_str());
  }
  // Storing the fallback under the requested name also means that the warning above is logged once
  // per name.
  facesByName[name] = face;
  return face;
}

// One glyph as shaped: its position along its line (pixels, before the line is placed) and advance.
struct Glyph {
  // `index` is the glyph's number in the face, not a character code. `cluster` is the byte offset
  // in the text of the characters it came from; glyphs that share it, such as a letter and its
  // accent, must stay on one line.
  unsigned int index;
  double x, xOffset, yOffset, advance;
  unsigned int cluster;
  bool space;
};

struct Line {
  std::vector<Glyph> glyphs;
  double width = 0;  // without trailing spaces
};

// Only a plain space or tab allows a wrap. A no-break space starts with another byte in UTF-8 and
// so counts as part of its word.
bool isSpace(const char *text, unsigned int cluster) { return text[cluster] == ' ' || text[cluster] == '\t'; }

// Splits a paragraph's glyphs into lines no wider than `wrapWidth` (when wrapping).
void breakLines(const std::vector<Glyph> &glyphs, bool wrap, double wrapWidth, std::vector<Line> *lines) {
  Line line;
  double pen = 0;  // width of the line so far, trailing spaces included
  auto add = [&](const Glyph &glyph) {
    Glyph placed = glyph;
    placed.x = pen;
    line.glyphs.push_back(placed);
    pen += glyph.advance;
    // Spaces move the pen but not the width: advances of 10, 10 and a space of 5 leave pen at 25
    // and width at 20. A later word then takes in the spaces before it.
    if (!glyph.space) line.width = pen;
  };
  auto finish = [&] {
    lines->push_back(std::move(line));
    line = Line();
    pen = 0;
  };
  size_t i = 0;
  while (i < glyphs.size()) {
    // One word: glyphs up to the next space, then the spaces after it.
    size_t inkEnd = i;
    double ink = 0;
    while (inkEnd < glyphs.size() && !glyphs[inkEnd].space) ink += glyphs[inkEnd++].advance;
    size_t end = inkEnd;
    while (end < glyphs.size() && glyphs[end].space) ++end;

    // The spaces after a word are left out of the test, so they may hang over the edge. With a
    // wrap width of 100 and the pen at 60, a word of 40 still fits and one of 41 starts a new
    // line. The small tolerance keeps rounding errors from pushing out a word that fits exactly.
    if (wrap && !line.glyphs.empty() && pen + ink > wrapWidth + 1e-6) finish();
    // A too-wide word that followed others has just been moved to a fresh line by the test above,
    // so the line is empty here for it as well.
    if (wrap && line.glyphs.empty() && ink > wrapWidth + 1e-6) {
      // Too wide on its own: break between clusters (at least one cluster a line).
      size_t g = i;
      while (g < inkEnd) {
        size_t clusterEnd = g;
        double width = 0;
        while (clusterEnd < inkEnd && glyphs[clusterEnd].cluster == glyphs[g].cluster)
          width += glyphs[clusterEnd++].advance;
        // An empty line takes its cluster whatever the width, so the loop advances even when the
        // wrap width is narrower than one glyph.
        if (!line.glyphs.empty() && pen + width > wrapWidth + 1e-6) finish();
        for (; g < clusterEnd; ++g) add(glyphs[g]);
      }
    } else {
      for (size_t g = i; g < inkEnd; ++g) add(glyphs[g]);
    }
    // Added without a width test, so after a wrap the spaces stay at the end of the old line and
    // the new one starts with a word.
    for (size_t g = inkEnd; g < end; ++g) add(glyphs[g]);
    i = end;
  }
  // Runs for an empty paragraph too, which gives one empty line; blank lines therefore keep their
  // height, and the line list is never empty.
  finish();
}

// Byte length of a line break at text[at], or 0.
size_t lineBreakAt(const char *text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\n') return 1;
  // "\r\n" is one break, not two. Looking ahead is fine at the last byte, because the string's
  // terminating zero is read there and ends the comparison.
  if (c == '\r') return text[at + 1] == '\n' ? 2 : 1;
  // U+2028 and U+2029: E2 80 A8 / A9.
  if (c == 0xE2 && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9))
    return 3;
  return 0;
}

// Starts inside out, so the first point added sets all four sides.
struct Bounds {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  void add(double x, double y) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
};

// The block's transform: vertical scale, then rotation.
struct Affine {
  double a, b, c, d;  // x' = a x + b y, y' = c x + d y
  void apply(double x, double y, double *outX, double *outY) const {
    *outX = a * x + b * y;
    *outY = c * x + d * y;
  }
};

// Cleans up a spacing multiplier: NaN or infinity becomes 1, a negative value 0.
double factor(double value) { return isfinite(value) ? std::max(value, 0.0) : 1.0; }

}  // namespace

// Shapes the text, breaks it into lines, measures the turned result, then draws if asked.
// Measuring is the same with and without `draw`, so both give the same size and anchor. A false
// return leaves *layout in its default state.
bool layOut(const Request &request, bool draw, Layout *layout) {
  *layout = Layout();
  if (!request.text || !request.text[0]) return false;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(request.pixelSize > 0) || !isfinite(request.pixelSize) || request.pixelSize > maximumSide) return false;
  if (!isfinite(request.verticalScale) || request.verticalScale == 0) return false;
  const double rotation = isfinite(request.rotation) ? request.rotation : 0;

  // Held to the end, since the size and transform set below live in a face that other threads may
  // use too.
  std::lock_guard<std::mutex> hold(textLock);
  Face *face = faceNamed(request.font.fontName);
  if (!face) return false;
  FT_Face ft = face->face;
  // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel: 12.5 pixels are passed as
  // 800.
  if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(llround(request.pixelSize * 64)), 72, 72)) return false;
  // Makes HarfBuzz pick up the new size; otherwise it could shape with metrics of the size set by
  // an earlier call.
  hb_ft_font_changed(face->font);

  // Shape each paragraph and break it into lines.
  const double characterSpacing = factor(request.font.characterSpacing);
  const bool wrap = isfinite(request.wrapWidth) && request.wrapWidth > 0;
  std::string text(request.text);
  // One byte replaces one byte, so offsets into the text do not move.
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::vector<Line> lines;
  hb_buffer_t *buffer = hb_buffer_create();
  // `<=` lets a text that ends in a break have a last, empty paragraph: "a\n" gives two lines.
  for (size_t start = 0; start <= text.size();) {
    size_t end = start, breakLength = 0;
    while (end < text.size() && !(breakLength = lineBreakAt(text.c_str(), end))) ++end;
    std::vector<Glyph> glyphs;
    if (end > start) {
      hb_buffer_clear_contents(buffer);
      // The whole text goes in with the paragraph's range, so clusters count from the start of the
      // text, as isSpace expects.
      hb_buffer_add_utf8(buffer, text.c_str(), static_cast<int>(text.size()), static_cast<unsigned int>(start),
                         static_cast<int>(end - start));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(face->font, buffer, nullptr, 0);
      unsigned int count = 0;
      const hb_glyph_info_t *infos = hb_buffer_get_glyph_infos(buffer, &count);
      // Positions are in 64ths of a pixel: an advance of 640 is 10 pixels, or 15 with a character
      // spacing of 1.5.
      const hb_glyph_position_t *positions = hb_buffer_get_glyph_positions(buffer, &count);
      glyphs.reserve(count);
      for (unsigned int g = 0; g < count; ++g)
        glyphs.push_back(Glyph{infos[g].codepoint, 0, positions[g].x_offset / 64.0, positions[g].y_offset / 64.0,
                               positions[g].x_advance / 64.0 * characterSpacing, infos[g].cluster,
                               isSpace(text.c_str(), infos[g].cluster)});
    }
    breakLines(glyphs, wrap, request.wrapWidth, &lines);
    if (end >= text.size()) break;
    start = end + breakLength;
  }
  hb_buffer_destroy(buffer);

  // The block, in unscaled units with y up: top at 0, baselines below it.
  const double ascender = ft->size->metrics.ascender / 64.0;
  // FreeType's descender is negative below the baseline; here it becomes a positive depth.
  const double descender = -ft->size->metrics.descender / 64.0;
  const double pitch = ft->size->metrics.height / 64.0 * factor(request.font.lineSpacing);
  double blockWidth = 0;
  for (const Line &line : lines) blockWidth = std::max(blockWidth, line.width);
  // With ascender 12, descender 4 and pitch 20, three lines are 12 + 4 + 40 = 56 high.
  const double blockHeight = ascender + descender + pitch * (double)(lines.size() - 1);
  // Lines align within the widest line, not within the wrap width. In a block of 100, a line of 60
  // starts at 20 when centred and at 40 when right-aligned.
  auto lineStart = [&](const Line &line) {
    switch (request.font.alignment) {
      case ZelHorizontalAlignment_Center:
        return (blockWidth - line.width) / 2;
      case ZelHorizontalAlignment_Right:
        return blockWidth - line.width;
      default:
        return 0.0;
    }
  };
  auto baseline = [&](size_t i) { return -(ascender + pitch * (double)i); };

  const double cosine = cos(rotation), sine = sin(rotation), vs = request.verticalScale;
  // The rotation matrix times a scale of y alone. At a quarter turn with vertical scale 2, (1, 0)
  // goes to (0, 1) and (0, 1) to (−2, 0).
  const Affine affine{cosine, -sine * vs, sine, cosine * vs};
  // FreeType's matrix entries are 16.16 fixed point: 0.5 is 32768.
  const FT_Matrix matrix{static_cast<FT_Fixed>(llround(affine.a * 65536)),
                         static_cast<FT_Fixed>(llround(affine.b * 65536)),
                         static_cast<FT_Fixed>(llround(affine.c * 65536)),
                         static_cast<FT_Fixed>(llround(affine.d * 65536))};

  // Underlines: rectangles in block units.
  struct Rectangle {
    double x0, y0, x1, y1;
  };
  std::vector<Rectangle> underlines;
  if (request.font.underline) {
    // The face gives underline metrics in font units; y_scale turns them into 64ths of a pixel.
    // The thickness is kept to at least one unit so that small text still shows its line.
    const double position = FT_MulFix(ft->underline_position, ft->size->metrics.y_scale) / 64.0;
    const double thickness = std::max(1.0, FT_MulFix(ft->underline_thickness, ft->size->metrics.y_scale) / 64.0);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].width <= 0) continue;
      const double x = lineStart(lines[i]), y = baseline(i) + position;
      underlines.push_back({x, y - thickness / 2, x + lines[i].width, y + thickness / 2});
    }
  }

  // Loads a glyph turned and moved into place; false for a glyph without an outline.
  auto loadGlyph = [&](const Glyph &glyph, double x, double y) {
    double px, py;
    affine.apply(x + glyph.xOffset, y + glyph.yOffset, &px, &py);
    // FreeType applies the matrix first and the shift second, so the shift has to be the glyph's
    // position already transformed, in 64ths of a pixel.
    FT_Vector delta{static_cast<FT_Pos>(llround(px * 64)), static_cast<FT_Pos>(llround(py * 64))};
    FT_Matrix m = matrix;
    // The transform stays on the shared face after the load, which is why each exit from here on
    // resets it.
    FT_Set_Transform(ft, &m, &delta);
    return !FT_Load_Glyph(ft, glyph.index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) &&
           ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  };

  // Bounds of the turned block, the glyphs' ink and the underlines.
  Bounds bounds;
  // The block's own corners count even when there is no ink, so text made only of spaces still has
  // finite bounds.
  for (double x : {0.0, blockWidth})
    for (double y : {0.0, -blockHeight}) {
      double px, py;
      affine.apply(x, y, &px, &py);
      bounds.add(px, py);
    }
  for (size_t i = 0; i < lines.size(); ++i)
    for (const Glyph &glyph : lines[i].glyphs) {
      if (!loadGlyph(glyph, lineStart(lines[i]) + glyph.x, baseline(i))) continue;
      FT_BBox box;
      FT_Outline_Get_CBox(&ft->glyph->outline, &box);
      // A space has an empty outline whose box says nothing about its position; adding it would
      // stretch the bounds for no ink.
      if (box.xMin >= box.xMax || box.yMin >= box.yMax) continue;
      bounds.add(floor(box.xMin / 64.0), floor(box.yMin / 64.0));
      bounds.add(ceil(box.xMax / 64.0), ceil(box.yMax / 64.0));
    }
  for (const Rectangle &r : underlines)
    for (double x : {r.x0, r.x1})
      for (double y : {r.y0, r.y1}) {
        double px, py;
        affine.apply(x, y, &px, &py);
        bounds.add(px, py);
      }

  // Whole pixels plus a margin of one: a left bound of −2.3 gives −4. Whole numbers here let glyph
  // bitmaps, which sit on the pixel grid, be copied without resampling.
  const double minX = floor(bounds.minX) - 1, minY = floor(bounds.minY) - 1;
  const double maxX = ceil(bounds.maxX) + 1, maxY = ceil(bounds.maxY) + 1;
  if (maxX - minX > maximumSide || maxY - minY > maximumSide) {
    FT_Set_Transform(ft, nullptr, nullptr);
    ZEL_LOG("Error: A text image of %gx%g pixels is too large.", maxX - minX, maxY - minY);
    return false;
  }
  layout->width = static_cast<unsigned int>(maxX - minX);
  layout->height = static_cast<unsigned int>(maxY - minY);
  layout->lineCount = static_cast<unsigned int>(lines.size());

  double anchorX, anchorY;
  const double anchorAlongLine = request.font.alignment == ZelHorizontalAlignment_Center  ? blockWidth / 2
                                 : request.font.alignment == ZelHorizontalAlignment_Right ? blockWidth
                                                                                          : 0;
  affine.apply(anchorAlongLine, -blockHeight / 2, &anchorX, &anchorY);
  // From the anchor to the image's centre. An unturned left-aligned block of 100 whose image runs
  // from −1 to 101 gives 50 − 0 = 50.
  layout->centreFromAnchorX = (minX + maxX) / 2 - anchorX;
  layout->centreFromAnchorY = (minY + maxY) / 2 - anchorY;

  if (draw) {
    const unsigned int width = layout->width, height = layout->height;
    std::vector<unsigned char> &coverage = layout->coverage;
    coverage.assign(static_cast<size_t>(width) * height, 0);
    // Coverage adds like alpha: overlapping glyphs do not darken each other's antialiased edges.
    auto blend = [&](long x, long y, unsigned int value) {
      if (x < 0 || y < 0 || x >= (long)width || y >= (long)height || !value) return;
      unsigned char &c = coverage[static_cast<size_t>(y) * width + x];
      // Two half-covered values of 128 give 128 + 128 − 64 = 192, and a full pixel stays at 255.
      c = static_cast<unsigned char>(c + value - (c * value + 127) / 255);
    };
    for (size_t i = 0; i < lines.size(); ++i)
      for (const Glyph &glyph : lines[i].glyphs) {
        // The face holds one loaded glyph at a time, so each is loaded again, at the position it
        // was measured at.
        if (!loadGlyph(glyph, lineStart(lines[i]) + glyph.x, baseline(i))) continue;
        if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL)) continue;
        const FT_Bitmap &bitmap = ft->glyph->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        // With bitmap_top 10 and minY −5, the first row lands in image row 14.
        for (unsigned int row = 0; row < bitmap.rows; ++row) {
          // Bitmap rows run top down from bitmap_top; image rows bottom up from minY.
          const long y = (long)ft->glyph->bitmap_top - (long)row - 1 - (long)minY;
          // The pitch is signed; the cast keeps the product from being worked out as unsigned.
          const unsigned char *source = bitmap.buffer + (long)row * bitmap.pitch;
          for (unsigned int column = 0; column < bitmap.width; ++column)
            blend((long)ft->glyph->bitmap_left + column - (long)minX, y, source[column]);
        }
      }
    if (!underlines.empty()) {
      // Sampled 4 × 4 times a pixel through the inverse transform.
      const double determinant = affine.a * affine.d - affine.b * affine.c;
      for (const Rectangle &r : underlines) {
        Bounds box;
        for (double x : {r.x0, r.x1})
          for (double y : {r.y0, r.y1}) {
            double px, py;
            affine.apply(x, y, &px, &py);
            box.add(px, py);
          }
        for (long y = (long)floor(box.minY); y < (long)ceil(box.maxY); ++y)
          for (long x = (long)floor(box.minX); x < (long)ceil(box.maxX); ++x) {
            unsigned int inside = 0;
            for (int sy = 0; sy < 4; ++sy)
              for (int sx = 0; sx < 4; ++sx) {
                const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
                const double ux = (affine.d * px - affine.b * py) / determinant;
                const double uy = (-affine.c * px + affine.a * py) / determinant;
                // Half-open edges, so a sample on the border between two touching rectangles
                // counts for one of them only.
                inside += ux >= r.x0 && ux < r.x1 && uy >= r.y0 && uy < r.y1;
              }
            // Rounded from 16 samples to a byte: 8 inside give 128, all 16 give 255.
            blend(x - (long)minX, y - (long)minY, (inside * 255 + 8) / 16);
          }
      }
    }
  }
  FT_Set_Transform(ft, nullptr, nullptr);
  return true;
}

// Collects what the anchor is matched by. The font's point size is left out on purpose of the
// lookup: text that scales with the scene is drawn at another size than its font names.
AnchorKey anchorKey(const char *text, const ZelFont &font, float backingScaleFactor, float verticalScale,
                    float rotation, float wrapWidth) {
  AnchorKey key;
  key.text = text ? text : "";
  // Tells a null font name from an empty one, which would otherwise give equal keys.
  key.hasFontName = font.fontName != nullptr;
  key.fontName = font.fontName ? font.fontName : "";
  key.underline = font.underline;
  key.alignment = font.alignment;
  key.characterSpacing = font.characterSpacing;
  key.lineSpacing = font.lineSpacing;
  key.backingScaleFactor = backingScaleFactor;
  key.verticalScale = verticalScale;
  key.rotation = rotation;
  key.wrapWidth = wrapWidth;
  return key;
}

namespace {
struct RememberedAnchor {
  bool valid = false;
  AnchorKey key;
  double x = 0, y = 0;
};
// One entry per thread, so it needs no lock and a thread never sees an anchor that another one
// stored.
thread_local RememberedAnchor remembered;
}  // namespace

// Replaces whatever the thread remembered before; there is no history of earlier texts.
void rememberAnchor(AnchorKey key, double x, double y) {
  remembered.key = std::move(key);
  remembered.x = x;
  remembered.y = y;
  remembered.valid = true;
}

// On a miss the outputs are left untouched, and the caller has to work out the anchor itself.
bool recallAnchor(const AnchorKey &key, double *x, double *y) {
  if (!remembered.valid || !(remembered.key == key)) return false;
  *x = remembered.x;
  *y = remembered.y;
  return true;
}

}  // namespace zel::text
