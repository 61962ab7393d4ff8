/*
 * Stores shader problems in the order they are added and formats them as text, one after another.
 */
#include "ZelShaderIssues.h"

#include "ZelShaderFile.h"

void ZelShaderIssues::addIssue(int stage, int line, const std::string &message) {
  issues_.push_back({stage, line, message});
}

std::string ZelShaderIssues::stageName(int stage) {
  switch (stage) {
    case ZelShaderFile::Vertex:
      return "vertex";
    case ZelShaderFile::Geometry:
      return "geometry";
    case ZelShaderFile::Fragment:
      return "fragment";
    case ZelShaderFile::Link:
      return "program";
    // Numbers outside the enum still get a readable name, such as "stage 7" for 7.
    default:
      return "stage " + std::to_string(stage);
  }
}

std::string ZelShaderIssues::getText() const {
  std::string text;
  for (const Issue &issue : issues_) {
    text += stageName(issue.stage);
    // Link problems concern the whole program, so their line is left out even if one was stored.
    if (issue.stage != ZelShaderFile::Link) {
      text += " shader, ";
      text += issue.line == NoLine ? std::string("no line") : "line " + std::to_string(issue.line);
    }
    text += ": ";
    text += issue.message;
    text += '\n';
  }
  return text;
}
