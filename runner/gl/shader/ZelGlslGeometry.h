// Geometry stages on a GL without GL_EXT_geometry_shader4.
//
// Our sources write geometry stages as GLSL 1.20 with the extension's syntax, and the program's
// element assembly method and expected output primitive count fix their primitive types, as the
// extension set them at link time. Mesa offers GLSL 1.50 geometry shaders instead, which take those
// types from layout qualifiers in the source and link with GLSL 1.20 vertex and fragment stages. So
// an (include-expanded) geometry stage is rewritten as follows before it is compiled:
//
//   1. `#version` below 150 (or none) becomes `#version 150 compatibility`, so the 1.20 built-ins
//      (texture2D, gl_TexCoord, …) stay available; a version of 150 or more is kept.
//   2. `#extension GL_EXT_geometry_shader4 …` and `#extension GL_ARB_geometry_shader4 …` lines are
//      emptied.
//   3. `varying in` becomes `in`, and the array sizes in that declaration become `[]` (the input
//      layout sizes them); `varying out` and a plain `varying` become `out`.
//   4. `gl_PositionIn[i]` becomes `gl_in[i].gl_Position`; likewise gl_PointSizeIn, gl_ClipVertexIn,
//      gl_FrontColorIn, gl_BackColorIn, gl_FrontSecondaryColorIn, gl_BackSecondaryColorIn,
//      gl_FogFragCoordIn, and gl_TexCoordIn[i][j] becomes gl_in[i].gl_TexCoord[j].
//   5. `gl_VerticesIn` becomes the input primitive's vertex count (1, 2 or 3).
//   6. One line is added after the #version line:
//          layout(<input>) in; layout(triangle_strip, max_vertices = <n>) out;
//      <input> is `points` for assembly method 5 (points), `lines` for 3 and 4 (individual lines,
//      line strips) and `triangles` for 0, 1 and 2 (triangles, strips, fans) and every other value;
//      the output is always a triangle strip (our geometry stages make triangles), and
//      n = 3 * the expected output primitive count (at least 1), enough for that many triangles
//      whether they are emitted as separate primitives or as one strip. A source that declares its
//      own input or output layout keeps it, and only the missing one is added.
// Comments are left alone; the rewrite reaches into #define bodies (ZelGlslTangent.glsl's
// declaration macros). Every rewrite keeps the line breaks, so line numbers still map back.
#pragma once

#include <string>

struct ZelGlslSource;

enum class ZelGlslGeometryInput { Points, Lines, Triangles };

struct ZelGlslGeometryLayout {
  ZelGlslGeometryInput input = ZelGlslGeometryInput::Triangles;
  int maxVertices = 3;
  bool operator==(const ZelGlslGeometryLayout &) const = default;
};

// The layout for a program's element assembly method and expected output primitive count.
ZelGlslGeometryLayout ZelGlslGeometry_layoutFor(unsigned int assemblyMethod, unsigned int primitiveCount);

// Vertices per input primitive: 1, 2 or 3.
int ZelGlslGeometry_verticesPerPrimitive(ZelGlslGeometryInput input);

// Rewrites an include-expanded geometry stage in place (rules above).
void ZelGlslGeometry_rewrite(ZelGlslSource &source, const ZelGlslGeometryLayout &layout);
