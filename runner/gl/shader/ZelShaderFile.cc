/*
 * Turns the stage sources of one shader into GLSL text with its includes expanded. load reads the
 * fragment file and its optional neighbours into strings and hands them to the constructor, which
 * adds support includes and image uniforms and passes each stage through expand. An include that
 * cannot be resolved does not stop the work; it only clears complete.
 */
#include "ZelShaderFile.h"

#include <fstream>
#include <sstream>

#include "ZelGlslExpander.h"
#include "ZelHeap.h"

namespace {

constexpr std::string_view defaultVertexSource =
    "#version 120\n"
    "#include \"ZelGlslIsfVertex.glsl\"\n"
    "void main()\n"
    "{\n"
    "    isf_vertShaderInit();\n"
    "}\n";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool hasVersionLine(const std::string &text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t p = line.find_first_not_of(" \t");
    // Blank lines and lines that do not start with # are passed over. Spaces are allowed on both
    // sides of the #, so "  # version 150" counts as a version line.
    if (p == std::string::npos || line[p] != '#') continue;
    p = line.find_first_not_of(" \t", p + 1);
    if (p != std::string::npos && line.compare(p, 7, "version") == 0) return true;
  }
  return false;
}

// Puts `#include "support"` after the #version line (adding `#version 120` if there is none), in a
// form that keeps the stage's own line numbers: both go on the line of the #version directive.
std::string withSupport(std::string_view source, std::string_view support) {
  std::string text(source);
  std::string include = "#include \"" + std::string(support) + "\"";
  // GLSL wants #version ahead of everything but comments and white space, so the default goes
  // first and the include follows it.
  if (!hasVersionLine(text)) return "#version 120\n" + include + "\n" + text;
  std::string result;
  std::istringstream lines(text);
  bool done = false;
  for (std::string line; std::getline(lines, line);) {
    result += line;
    result += '\n';
    size_t p = line.find_first_not_of(" \t");
    // done limits the include to the first #version line, so a second one further down does not
    // pull the support code in twice.
    if (!done && p != std::string::npos && line[p] == '#') {
      size_t q = line.find_first_not_of(" \t", p + 1);
      if (q != std::string::npos && line.compare(q, 7, "version") == 0) {
        result += include;
        result += '\n';
        done = true;
      }
    }
  }
  return result;
}

// Declares each placeholder image's companion uniforms in front of its placeholder.
std::string withImageUniforms(std::string_view source) {
  constexpr std::string_view placeholder = "//uniform ZelImage ";
  std::string result;
  size_t start = 0;
  for (size_t at = source.find(placeholder); at != std::string_view::npos; at = source.find(placeholder, start)) {
    size_t nameStart = at + placeholder.size();
    size_t nameEnd = nameStart;
    // For "//uniform ZelImage tex;" the name starts 19 characters after the placeholder and ends
    // before the semicolon, giving "tex". isBlank also covers the carriage return, so files with
    // CRLF line ends give the same name.
    while (nameEnd < source.size() && !isBlank(source[nameEnd]) && source[nameEnd] != '\n' && source[nameEnd] != ';')
      ++nameEnd;
    std::string name(source.substr(nameStart, nameEnd - nameStart));
    result.append(source.substr(start, at - start));
    // The declarations must come before the placeholder, because its // would turn them into a
    // comment. They contain no line break, so the line numbers of the stage do not move.
    if (!name.empty())
      result += "uniform vec4 _" + name + "_imgRect; uniform vec2 _" + name + "_imgSize; uniform bool _" + name +
                "_flip; ";
    result.append(placeholder);
    // The next piece starts at the name, not after it, so the name itself is copied by the
    // following append.
    start = nameStart;
  }
  result.append(source.substr(start));
  return result;
}

// Only ever clears *complete, so one flag can be shared by several stages and stays false after
// the first failure.
std::string expand(std::string_view source, int stage, ZelShaderIssues *issues, bool *complete) {
  ZelGlslExpansion expansion = ZelGlsl_expandIncludes(source, stage, issues);
  if (!expansion.complete) *complete = false;
  // The text is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(expansion.source.text);
}

bool readFile(const std::string &path, std::string *text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream contents;
  // An empty file only sets the fail bit of contents; the text is then empty and the read still
  // counts as successful.
  contents << file.rdbuf();
  *text = contents.str();
  return true;
}

}  // namespace

ZelShaderFile::ZelShaderFile(std::string name_, std::string_view vertexSource, std::string_view geometrySource,
                             std::string_view fragmentSource, ZelShaderIssues *issues)
    : name(std::move(name_)) {
  // Include problems are reported from an expansion of the stage as written, so that their lines are
  // the file's own; the expansion kept is that of the stage with its support include added.
  auto expandStage = [&](std::string_view source, std::string_view support, int stage) {
    expand(source, stage, issues, &complete);
    bool ignored = true;
    // This second pass meets the same includes again, so it gets no collector and a throwaway
    // flag; otherwise each problem would be reported twice.
    return expand(withSupport(source, support), stage, nullptr, &ignored);
  };
  expandedVertexSource = vertexSource.empty() ? expand(defaultVertexSource, Vertex, issues, &complete)
                                              : expandStage(vertexSource, "ZelGlslIsfVertex.glsl", Vertex);
  if (!geometrySource.empty()) expandedGeometrySource = expand(geometrySource, Geometry, issues, &complete);
  expandedFragmentSource = expandStage(withImageUniforms(fragmentSource), "ZelGlslIsf.glsl", Fragment);
}

std::unique_ptr<ZelShaderFile> ZelShaderFile::load(const std::string &fragmentPath, ZelShaderIssues *issues) {
  std::string fragment, vertex, geometry;
  if (!readFile(fragmentPath, &fragment)) {
    ZEL_LOG("Error: Couldn't read the shader file '%s'.", fragmentPath.c_str());
    return nullptr;
  }
  size_t slash = fragmentPath.find_last_of('/');
  size_t dot = fragmentPath.find_last_of('.');
  // A dot before the last slash belongs to a directory: "a.b/Ripple" has no extension and keeps
  // its whole path as the stem, while "a/Ripple.fs" gives "a/Ripple".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = fragmentPath.size();
  std::string stem = fragmentPath.substr(0, dot);
  // The results are ignored on purpose: a missing file leaves its string empty, which the
  // constructor takes as the default vertex stage or as no geometry stage.
  readFile(stem + ".vs", &vertex);
  readFile(stem + ".gs", &geometry);
  std::string name = stem.substr(slash == std::string::npos ? 0 : slash + 1);
  return std::make_unique<ZelShaderFile>(name, vertex, geometry, fragment, issues);
}
