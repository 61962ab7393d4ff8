/*
 * Converts a geometry stage in two steps: a single pass over the text replaces the extension's
 * syntax, then generated lines supply a missing #version and missing layout declarations. The pass
 * keeps the number of line breaks, because it replaces the text without touching the origins in
 * ZelGlslSource::lines; only insertAfterVersion() adds lines, and it updates both. The same layout
 * feeds both steps, as the vertex count written for gl_VerticesIn and as the declared input type
 * and vertex limit.
 */
#include "ZelGlslGeometry.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ZelGlslExpander.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
// The line break is kept out of isBlank() because it ends a directive, while between other tokens
// it is mere white space.
bool isSpace(char c) { return isBlank(c) || c == '\n'; }
bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The line breaks within text, so that a rewrite can keep them.
std::string lineBreaksOf(std::string_view text) { return std::string(std::count(text.begin(), text.end(), '\n'), '\n'); }

struct BuiltInInput {
  std::string_view extensionName;  // as the extension spells the per-vertex input array
  std::string_view member;         // the member of gl_in[] in GLSL 1.50
};

// Matched against whole identifiers, so a longer name that merely begins with one of these is left
// alone.
constexpr BuiltInInput builtInInputs[] = {
    {"gl_PositionIn", "gl_Position"},
    {"gl_PointSizeIn", "gl_PointSize"},
    {"gl_ClipVertexIn", "gl_ClipVertex"},
    {"gl_FrontColorIn", "gl_FrontColor"},
    {"gl_BackColorIn", "gl_BackColor"},
    {"gl_FrontSecondaryColorIn", "gl_FrontSecondaryColor"},
    {"gl_BackSecondaryColorIn", "gl_BackSecondaryColor"},
    {"gl_TexCoordIn", "gl_TexCoord"},
    {"gl_FogFragCoordIn", "gl_FogFragCoord"},
};

// Copies text_ to out_ with i_ as the read position. Each step that consumes input must move i_
// and write the line breaks it passed over. An object serves for one run, since run() moves the
// output away.
class Rewriter {
 public:
  // Keeps only a view of the text, which must stay unchanged until run() returns.
  Rewriter(std::string_view text, const ZelGlslGeometryLayout &layout) : text_(text), layout_(layout) {}

  std::string run() {
    bool lineStart = true;  // only blanks since the last line break
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (c == '/' && peek(1) == '/') {
        size_t end = text_.find('\n', i_);
        // Stops before the line break, so the main loop copies it and sets lineStart again.
        // lineStart isn't changed by comments, so a directive may follow a block comment on its
        // line.
        copyUntil(end == std::string_view::npos ? text_.size() : end);
        continue;
      }
      if (c == '/' && peek(1) == '*') {
        size_t end = text_.find("*/", i_ + 2);
        copyUntil(end == std::string_view::npos ? text_.size() : end + 2);
        continue;
      }
      // directive() moves i_ only when it returns true; otherwise the '#' is copied below like any
      // other character.
      if (c == '#' && lineStart && directive()) continue;
      if (c == '\n') lineStart = true;
      else if (!isBlank(c)) lineStart = false;
      if (isIdentifierStart(c)) {
        word();
        continue;
      }
      // Turns "varying in vec2 uv[3], st[gl_VerticesIn];" into "in vec2 uv[], st[];". An unmatched
      // bracket is copied as it stands.
      if (stripSizes_ && c == '[') {
        size_t close = matchingBracket(i_);
        if (close != std::string_view::npos) {
          out_ += '[';
          out_ += lineBreaksOf(text_.substr(i_ + 1, close - i_ - 1));
          out_ += ']';
          i_ = close + 1;
          continue;
        }
      }
      // The end of the declaration ends the stripping; later array sizes and indices must survive.
      if (c == ';') stripSizes_ = false;
      out_ += c;
      ++i_;
    }
    return std::move(out_);
  }

 private:
  char peek(size_t offset) const { return i_ + offset < text_.size() ? text_[i_ + offset] : '\0'; }

  void copyUntil(size_t end) {
    out_.append(text_.substr(i_, end - i_));
    i_ = end;
  }

  // Handles #version and the geometry extensions' #extension lines; false for other directives,
  // whose text is then rewritten like any other (macro bodies included).
  bool directive() {
    size_t end = text_.find('\n', i_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(i_, end - i_);
    size_t p = 1;
    while (p < line.size() && isBlank(line[p])) ++p;
    size_t nameStart = p;
    while (p < line.size() && isIdentifierChar(line[p])) ++p;
    std::string_view name = line.substr(nameStart, p - nameStart);
    while (p < line.size() && isBlank(line[p])) ++p;
    std::string_view argument = line.substr(p);
    if (name == "version") {
      int version = 0;
      // Reads the leading digits only, so "150 compatibility" gives 150. With no number version
      // stays 0 and the line is replaced too.
      std::from_chars(argument.data(), argument.data() + argument.size(), version);
      if (version < 150)
        out_ += "#version 150 compatibility";
      else
        out_.append(line);
      i_ = end;
      return true;
    }
    if (name == "extension" &&
        (argument.starts_with("GL_EXT_geometry_shader4") || argument.starts_with("GL_ARB_geometry_shader4"))) {
      // Nothing is written, but the line break at end is left for the main loop, so the line
      // becomes empty instead of vanishing.
      i_ = end;
      return true;
    }
    return false;
  }

  // The identifier after blanks and line breaks from position p, and where it ends.
  std::string_view nextWord(size_t p, size_t *wordEnd) const {
    while (p < text_.size() && isSpace(text_[p])) ++p;
    size_t start = p;
    while (p < text_.size() && isIdentifierChar(text_[p])) ++p;
    *wordEnd = p;
    return text_.substr(start, p - start);
  }

  // Counts nesting, so for "[a[0]]" it returns the last bracket and not the inner one. Returns
  // npos if the brackets don't balance.
  size_t matchingBracket(size_t open) const {
    int depth = 0;
    for (size_t p = open; p < text_.size(); ++p) {
      if (text_[p] == '[') ++depth;
      if (text_[p] == ']' && --depth == 0) return p;
    }
    return std::string_view::npos;
  }

  void word() {
    size_t start = i_;
    while (i_ < text_.size() && isIdentifierChar(text_[i_])) ++i_;
    std::string_view identifier = text_.substr(start, i_ - start);

    if (identifier == "varying") {
      size_t wordEnd;
      std::string_view next = nextWord(i_, &wordEnd);
      if (next == "in" || next == "out") {
        out_.append(next);
        // When "varying" and "in" stand on different lines, the break between them is written
        // after the keyword to keep the line count.
        out_ += lineBreaksOf(text_.substr(i_, wordEnd - i_));
        i_ = wordEnd;
        stripSizes_ = next == "in";
      } else {
        // i_ stays right after "varying", so the main loop handles the following word as usual.
        out_ += "out";
      }
      return;
    }
    if (identifier == "gl_VerticesIn") {
      out_ += std::to_string(ZelGlslGeometry_verticesPerPrimitive(layout_.input));
      return;
    }
    for (const BuiltInInput &input : builtInInputs) {
      if (identifier != input.extensionName) continue;
      size_t p = i_;
      while (p < text_.size() && isSpace(text_[p])) ++p;
      // Only the first index is taken. In gl_TexCoordIn[i][j] the "[j]" is left for the main loop
      // and so lands after the member name.
      size_t close = p < text_.size() && text_[p] == '[' ? matchingBracket(p) : std::string_view::npos;
      if (close == std::string_view::npos) break;  // not indexed: left for the compiler to report
      out_ += "gl_in";
      out_ += lineBreaksOf(text_.substr(i_, p - i_));
      // A nested Rewriter handles the brackets and their content: for triangles
      // gl_PositionIn[gl_VerticesIn - 1] becomes gl_in[3 - 1].gl_Position. It starts with
      // stripSizes_ false, so the index is kept.
      out_ += Rewriter(text_.substr(p, close + 1 - p), layout_).run();  // the index may use gl_VerticesIn
      out_ += '.';
      out_.append(input.member);
      i_ = close + 1;
      return;
    }
    out_.append(identifier);
  }

  std::string_view text_;
  ZelGlslGeometryLayout layout_;
  size_t i_ = 0;
  bool stripSizes_ = false;
  std::string out_;
};

// The text without comments (each replaced by a blank).
std::string withoutComments(std::string_view text) {
  // The blank keeps the tokens on both sides of a comment apart. Line breaks inside block comments
  // are lost, so the result serves for searching and not for line numbers.
  std::string result;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      result += ' ';
    } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      result += ' ';
    } else {
      result += text[i++];
    }
  }
  return result;
}

// Whether the text declares `layout(…) in;` (direction "in") or `layout(…) out;`.
bool declaresLayout(const std::string &code, std::string_view direction) {
  for (size_t at = code.find("layout"); at != std::string::npos; at = code.find("layout", at + 1)) {
    // Skips a longer identifier that ends in "layout".
    if (at > 0 && isIdentifierChar(code[at - 1])) continue;
    size_t p = at + 6;
    while (p < code.size() && isSpace(code[p])) ++p;
    if (p >= code.size() || code[p] != '(') continue;
    size_t close = code.find(')', p);
    if (close == std::string::npos) continue;
    p = close + 1;
    while (p < code.size() && isSpace(code[p])) ++p;
    if (code.compare(p, direction.size(), direction) != 0) continue;
    p += direction.size();
    while (p < code.size() && isSpace(code[p])) ++p;
    // The semicolon tells a declaration for the whole stage from one for a variable:
    // "layout(triangles) in;" counts, "layout(location = 0) in vec3 p;" does not.
    if (p < code.size() && code[p] == ';') return true;
  }
  return false;
}

}  // namespace

// A count of 0 is raised to 1 and gives 3 vertices, 4 gives 12, and anything from 65536 up gives
// 196608.
ZelGlslGeometryLayout ZelGlslGeometry_layoutFor(unsigned int assemblyMethod, unsigned int primitiveCount) {
  ZelGlslGeometryLayout layout;
  switch (assemblyMethod) {
    case 5:
      layout.input = ZelGlslGeometryInput::Points;
      break;
    case 3:
    case 4:
      layout.input = ZelGlslGeometryInput::Lines;
      break;
    default:
      layout.input = ZelGlslGeometryInput::Triangles;
      break;
  }
  // GL caps the vertex count far below this; the clamp only keeps the product from overflowing.
  layout.maxVertices = 3 * static_cast<int>(std::clamp(primitiveCount, 1u, 65536u));
  return layout;
}

int ZelGlslGeometry_verticesPerPrimitive(ZelGlslGeometryInput input) {
  switch (input) {
    case ZelGlslGeometryInput::Points:
      return 1;
    case ZelGlslGeometryInput::Lines:
      return 2;
    case ZelGlslGeometryInput::Triangles:
      break;
  }
  return 3;
}

void ZelGlslGeometry_rewrite(ZelGlslSource &source, const ZelGlslGeometryLayout &layout) {
  // GLSL wants #version before anything but comments and white space.
  bool hadVersion = false;
  {
    // Checked before the rewrite on comment-free text, so a leading comment doesn't hide the
    // directive.
    std::string code = withoutComments(source.text);
    size_t p = code.find_first_not_of(" \t\r\f\v\n");
    if (p != std::string::npos && code[p] == '#') {
      p = code.find_first_not_of(" \t", p + 1);
      hadVersion = p != std::string::npos && code.compare(p, 7, "version") == 0;
    }
  }
  source.text = Rewriter(source.text, layout).run();
  // Must come before the layout line is inserted: that line is placed by searching for #version
  // and would otherwise go to the top.
  if (!hadVersion) source.insertAfterVersion("#version 150 compatibility");

  std::string code = withoutComments(source.text);
  std::string declarations;
  if (!declaresLayout(code, "in")) {
    // Indexed by the enum's value, so the order must match Points, Lines, Triangles in
    // ZelGlslGeometryInput.
    static constexpr const char *inputs[] = {"points", "lines", "triangles"};
    declarations += "layout(";
    declarations += inputs[static_cast<int>(layout.input)];
    declarations += ") in;";
  }
  if (!declaresLayout(code, "out")) {
    if (!declarations.empty()) declarations += ' ';
    declarations += "layout(triangle_strip, max_vertices = " + std::to_string(layout.maxVertices) + ") out;";
  }
  // Both declarations share one line, so a single origin is added. With the default layout and
  // none declared it reads "layout(triangles) in; layout(triangle_strip, max_vertices = 3) out;".
  if (!declarations.empty()) source.insertAfterVersion(declarations);
}
