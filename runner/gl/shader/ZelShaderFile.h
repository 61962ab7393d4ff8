// A shader file: the stages of one ISF-style shader, expanded and ready for the shader type.
//
// The fragment stage may use the image macros (IMG_PIXEL, IMG_NORM_PIXEL, IMG_THIS_PIXEL,
// IMG_THIS_NORM_PIXEL, IMG_SIZE, LIST_LENGTH) and declare each image input N with a placeholder line
// `//uniform ZelImage N`; the shader type rewrites both for the texture target of the image it gets.
// Expanding a file:
//   - every stage gets `#version 120` at the top if it has no #version line;
//   - the fragment stage gets ZelGlslIsf.glsl after its #version line (the VVSAMPLER_… functions and
//     the varying isf_FragNormCoord), and each placeholder line gets the declarations of the image's
//     companion uniforms in front of it: `uniform vec4 _N_imgRect; uniform vec2 _N_imgSize;
//     uniform bool _N_flip; //uniform ZelImage N`;
//   - the vertex stage gets ZelGlslIsfVertex.glsl after its #version line, and its main() should
//     call isf_vertShaderInit(); a file without a vertex stage gets one that does only that;
//   - the geometry stage, if any, is only include-expanded;
//   - #include lines of every stage are expanded (ZelGlslExpander.h); problems go to the issues
//     collector with the lines of the file's own stage sources.
// Compile problems found later refer to the lines of the expanded sources.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class ZelShaderIssues;

class ZelShaderFile {
 public:
  // Stage numbers used by ZelShaderIssues and the shader type.
  enum Stage { Vertex = 0, Geometry = 1, Fragment = 2, Link = 3 };

  // Expands the given stage sources (an empty geometry source: no geometry stage; an empty vertex
  // source: the default ISF vertex stage).
  ZelShaderFile(std::string name, std::string_view vertexSource, std::string_view geometrySource,
                std::string_view fragmentSource, ZelShaderIssues *issues = nullptr);

  // Reads a fragment stage file (e.g. "Ripple.fs") and, beside it, the vertex and geometry stages
  // with the same stem and the extensions .vs and .gs if they exist. The name is the stem ("Ripple").
  // Null if the fragment file cannot be read; the reason is logged.
  static std::unique_ptr<ZelShaderFile> load(const std::string &fragmentPath, ZelShaderIssues *issues = nullptr);

  std::string name;
  std::string expandedVertexSource;
  std::string expandedFragmentSource;
  std::string expandedGeometrySource;  // empty when the file has no geometry stage
  bool complete = true;                // false when some #include could not be resolved
};
