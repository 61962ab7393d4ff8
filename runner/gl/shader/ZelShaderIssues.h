// Problems found while compiling and linking shaders, collected for the caller.
//
// The compiler adds one issue per problem: the stage (ZelShaderFile::Stage: vertex 0, geometry 1,
// fragment 2, or ZelShaderFile::Link for the program as a whole), the line of the stage's source that
// the problem is on (ZelShaderIssues::NoLine when it has none) and a message. For a problem inside an
// included file, the line is that of the #include in the stage's source and the message begins with
// the file's name and its own line, e.g. `In "lighting.glsl" line 12: error: …`.
//
// A collector is filled by one compilation at a time; it does not lock.
#pragma once

#ifdef __cplusplus
#include <string>
#include <vector>

class ZelShaderIssues {
 public:
  static constexpr int NoLine = -1;

  struct Issue {
    int stage;
    int line;  // 1-based, or NoLine
    std::string message;
  };

  void addIssue(int stage, int line, const std::string &message);

  const std::vector<Issue> &issues() const { return issues_; }
  bool isEmpty() const { return issues_.empty(); }
  void clear() { issues_.clear(); }

  // Every issue on a line of its own: "fragment shader, line 3: error: …" ("…, no line: …" without a
  // line; "program: …" for link problems).
  std::string getText() const;

  // "vertex", "geometry", "fragment", "program" (link problems), or "stage <n>".
  static std::string stageName(int stage);

 private:
  std::vector<Issue> issues_;
};
#else
typedef struct ZelShaderIssues ZelShaderIssues;
#endif
