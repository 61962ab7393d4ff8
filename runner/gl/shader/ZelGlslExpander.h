// Include expansion for shader sources, with a map from every line of the result back to its origin.
//
// A line whose first token is `#include "name"` (white space allowed around the `#`) is replaced by
// the text of the library file `name` (ZelGlslLibrary), itself expanded the same way. Text after the
// closing quote stays, on a line of its own right after the included text: sources may write
// `#include "ZelGlslAlpha.glsl" uniform sampler2D texture; …` on one line.
//
// Each file is included at most once per expansion: a later #include of a file already included
// (directly, nested, or by the file itself) adds nothing, so files need no include guards and cycles
// end. Directives inside /* */ comments are ignored. An unknown file name, or an #include not followed
// by a name in double quotes, is reported to the issues collector with its line and leaves the
// expansion incomplete; the directive itself is dropped (the rest of its line stays).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ZelShaderIssues;

// Where one line of an expanded source came from.
struct ZelGlslLineOrigin {
  std::string file;    // "" for the stage's own source, else the included file's name
  int line = 0;        // 1-based line in `file`; 0 for a line that the compiler generated
  int sourceLine = 0;  // line of the stage's own source: the line itself, or the #include (outermost)
                       // that brought the line in; 0 for a generated line before the source's first
};

// An expanded source: its text and one origin per line.
struct ZelGlslSource {
  std::string text;
  std::vector<ZelGlslLineOrigin> lines;

  // The text as lines, without their line ends.
  std::vector<std::string> splitLines() const;
  // Replaces the text with these lines, which must be as many as `lines`.
  void joinLines(const std::vector<std::string> &newLines);

  // Inserts a generated line right after the #version line (or at the top if there is none).
  void insertAfterVersion(const std::string &line);

  // The origin of a 1-based line of `text`, or null when out of range.
  const ZelGlslLineOrigin *origin(int expandedLine) const;

  // Adds a problem found at a 1-based line of `text` to `issues`, mapped back to its origin
  // (see ZelShaderIssues.h); expandedLine <= 0 adds it without a line.
  void reportAt(ZelShaderIssues *issues, int stage, int expandedLine, const std::string &message) const;

  // Adds each line of a GL compiler's info log (Mesa writes `0:LINE(COLUMN): error: …`) as an issue
  // at the mapped line; lines without a position are added without a line. Empty lines, repeated
  // lines and the "." that Mesa's linker puts before each further message are dropped.
  void reportCompilerLog(ZelShaderIssues *issues, int stage, std::string_view log) const;
};

// Finds the text of an include file by name, or null. The default is the embedded library.
using ZelGlslIncludeResolver = std::function<const char *(std::string_view name)>;

struct ZelGlslExpansion {
  ZelGlslSource source;
  bool complete = true;  // false when some #include could not be resolved
};

ZelGlslExpansion ZelGlsl_expandIncludes(std::string_view source, int stage, ZelShaderIssues *issues,
                                        const ZelGlslIncludeResolver &resolver = nullptr);
