/*
 * Flattens shader text into one source while recording, for each line written, where it came from.
 * The recursive Expander writes text and origins in pairs, and the ZelGlslSource methods rely on
 * that pairing: entry i of lines describes line i + 1 of text, so an edit that adds a line to one
 * must add it to the other. The reporting methods go the opposite way, from a line number in the
 * expanded text through origin() to a line of the stage's own source.
 */
#include "ZelGlslExpander.h"

#include <cctype>
#include <charconv>
#include <set>

#include "ZelGlslLibrary.h"
#include "ZelShaderIssues.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The cast is needed because std::isalnum is undefined for a negative char, which a non-ASCII byte
// can be.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isAllBlank(std::string_view text) {
  for (char c : text)
    if (!isBlank(c)) return false;
  return true;
}

// Splits text into lines without their '\n'. A last line without '\n' counts; text that ends with
// '\n' has no empty line after it.
std::vector<std::string_view> splitView(std::string_view text) {
  // The views point into the caller's text, which must outlive them. An empty line between two
  // others gives an empty view, so line numbers stay right.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether a /* */ comment is still open after this line, given whether one was open before it.
bool commentOpenAfter(std::string_view line, bool open) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (open) {
      if (line[i] == '*' && i + 1 < line.size() && line[i + 1] == '/') {
        open = false;
        ++i;
      }
    } else if (line[i] == '/' && i + 1 < line.size()) {
      if (line[i + 1] == '/') return false;
      if (line[i + 1] == '*') {
        open = true;
        ++i;
      }
    }
  }
  return open;
}

// None also covers other directives, which pass through unchanged. Malformed means that the
// keyword was there but no quoted name followed; name and rest are set only for Include.
enum class Directive { None, Include, Malformed };

// Recognises `#include "name" rest`.
Directive parseInclude(std::string_view line, std::string_view *name, std::string_view *rest) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '#') return Directive::None;
  ++i;
  while (i < line.size() && isBlank(line[i])) ++i;
  constexpr std::string_view keyword = "include";
  if (line.substr(i, keyword.size()) != keyword) return Directive::None;
  i += keyword.size();
  // A longer word such as #includes is not this directive, while a quote directly after the
  // keyword is accepted.
  if (i < line.size() && isIdentifierChar(line[i])) return Directive::None;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return Directive::Malformed;
  size_t close = line.find('"', i + 1);
  if (close == std::string_view::npos) return Directive::Malformed;
  *name = line.substr(i + 1, close - i - 1);
  *rest = line.substr(close + 1);
  return Directive::Include;
}

struct Expander {
  // Held by reference, so an Expander must not outlive the resolver it was made with.
  const ZelGlslIncludeResolver &resolver;
  ZelShaderIssues *issues;
  int stage;
  ZelGlslExpansion result;
  // The transparent comparator lets contains() take a string_view without building a string.
  std::set<std::string, std::less<>> included;

  // The text must hold no line break, or text and lines would fall out of step.
  void emit(std::string_view text, const ZelGlslLineOrigin &origin) {
    result.source.text.append(text);
    result.source.text.push_back('\n');
    result.source.lines.push_back(origin);
  }

  void problem(const ZelGlslLineOrigin &origin, const std::string &message) {
    // Set before the null check, so the caller learns of the failure even without a collector.
    result.complete = false;
    if (!issues) return;
    if (origin.file.empty())
      issues->addIssue(stage, origin.line, message);
    else
      issues->addIssue(stage, origin.sourceLine,
                       "In \"" + origin.file + "\" line " + std::to_string(origin.line) + ": " + message);
  }

  // Expands `text` (the stage's own source when file is empty) into the result.
  void expand(std::string_view text, const std::string &file, int includeLine) {
    std::vector<std::string_view> lines = splitView(text);
    bool inComment = false;
    for (size_t index = 0; index < lines.size(); ++index) {
      std::string_view line = lines[index];
      ZelGlslLineOrigin origin{file, static_cast<int>(index + 1), file.empty() ? static_cast<int>(index + 1) : includeLine};
      std::string_view name, rest;
      Directive directive = inComment ? Directive::None : parseInclude(line, &name, &rest);
      if (directive == Directive::None) {
        emit(line, origin);
        inComment = commentOpenAfter(line, inComment);
        continue;
      }
      if (directive == Directive::Malformed) {
        problem(origin, "Malformed #include: expected a file name in double quotes.");
        continue;
      }
      if (!included.contains(name)) {
        // An empty std::function tests false, which selects the embedded library.
        const char *includedText = resolver ? resolver(name) : ZelGlslLibrary_find(name);
        if (includedText) {
          // Recorded before the recursion, so a file that includes itself, directly or through
          // another, finds its own name and the recursion ends.
          included.emplace(name);
          expand(includedText, std::string(name), origin.sourceLine);
        } else {
          problem(origin, "Unknown include file \"" + std::string(name) + "\".");
        }
      }
      // With CRLF line ends the rest is a lone '\r', which counts as blank and adds no line.
      if (!isAllBlank(rest)) {
        // Shares the directive's origin, so an error in it maps to the line it was written on. It
        // is not searched for a second #include.
        emit(rest, origin);
        inComment = commentOpenAfter(rest, false);
      }
    }
  }
};

}  // namespace

std::vector<std::string> ZelGlslSource::splitLines() const {
  std::vector<std::string> result;
  for (std::string_view line : splitView(text)) result.emplace_back(line);
  // A source of n lines may end in empty lines that splitView merges into the final '\n'.
  while (result.size() < lines.size()) result.emplace_back();
  return result;
}

void ZelGlslSource::joinLines(const std::vector<std::string> &newLines) {
  text.clear();
  for (const std::string &line : newLines) {
    text += line;
    text += '\n';
  }
}

// Repeated calls stack in reverse: the line added last ends up directly below #version.
void ZelGlslSource::insertAfterVersion(const std::string &line) {
  std::vector<std::string> all = splitLines();
  size_t at = 0;
  // Its line stays 0, which marks the inserted line as generated and makes reportAt() leave out a
  // line number.
  ZelGlslLineOrigin origin;
  for (size_t i = 0; i < all.size(); ++i) {
    std::string_view view = all[i];
    size_t p = 0;
    while (p < view.size() && isBlank(view[p])) ++p;
    if (p < view.size() && view[p] == '#') {
      ++p;
      while (p < view.size() && isBlank(view[p])) ++p;
      if (view.substr(p, 7) == "version") {
        at = i + 1;
        origin.sourceLine = lines[i].sourceLine;
        break;
      }
    }
  }
  // Both insertions use the same index, which keeps each later line with its own origin.
  all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), line);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), origin);
  joinLines(all);
}

const ZelGlslLineOrigin *ZelGlslSource::origin(int expandedLine) const {
  if (expandedLine < 1 || static_cast<size_t>(expandedLine) > lines.size()) return nullptr;
  return &lines[static_cast<size_t>(expandedLine - 1)];
}

void ZelGlslSource::reportAt(ZelShaderIssues *issues, int stage, int expandedLine, const std::string &message) const {
  if (!issues) return;
  const ZelGlslLineOrigin *found = origin(expandedLine);
  if (!found || found->line == 0) {
    issues->addIssue(stage, ZelShaderIssues::NoLine, message);
  } else if (found->file.empty()) {
    issues->addIssue(stage, found->line, message);
  } else {
    issues->addIssue(stage, found->sourceLine,
                     "In \"" + found->file + "\" line " + std::to_string(found->line) + ": " + message);
  }
}

void ZelGlslSource::reportCompilerLog(ZelShaderIssues *issues, int stage, std::string_view log) const {
  // Compares whole trimmed lines, position included, so one message at two positions is reported
  // twice. The views stay valid because they point into log.
  std::set<std::string_view> seen;  // Mesa's linker repeats its messages
  for (std::string_view line : splitView(log)) {
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);  // Mesa's linker separates messages so
    if (line.empty() || !seen.insert(line).second) continue;
    // `<string>:<line>(<column>): message`
    int expandedLine = 0;
    std::string_view message = line;
    size_t colon = line.find(':');
    size_t open = line.find('(');
    size_t close = line.find("):");
    if (colon != std::string_view::npos && open != std::string_view::npos && close != std::string_view::npos &&
        colon < open && open < close) {
      int stringIndex = 0, column = 0;
      // True only if the whole text is a number, so other messages with a colon and parentheses
      // aren't taken for positions.
      auto digits = [](std::string_view text, int *value) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
        return error == std::errc() && end == text.data() + text.size() && !text.empty();
      };
      if (digits(line.substr(0, colon), &stringIndex) && digits(line.substr(colon + 1, open - colon - 1), &expandedLine) &&
          digits(line.substr(open + 1, close - open - 1), &column)) {
        message = line.substr(close + 2);
        while (!message.empty() && isBlank(message.front())) message.remove_prefix(1);
      } else {
        // The line number may already have been read when the column fails to parse; the reset
        // keeps the message from being tied to a position.
        expandedLine = 0;
      }
    }
    reportAt(issues, stage, expandedLine, std::string(message));
  }
}

ZelGlslExpansion ZelGlsl_expandIncludes(std::string_view source, int stage, ZelShaderIssues *issues,
                                        const ZelGlslIncludeResolver &resolver) {
  Expander expander{resolver, issues, stage, {}, {}};
  expander.expand(source, "", 0);
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // source would be copied.
  return std::move(expander.result);
}
