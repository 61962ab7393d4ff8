// trianglePoint.glsl: the geometry stage that draws each point of a mesh as a square.
//
// A complete geometry stage: a source that is just "#version 120" and this include is the point
// program's geometry stage. It is written in the GLSL 1.20 geometry-stage style (varying in / out,
// gl_PositionIn); the shader compiler turns it into GLSL 1.50 and gives it the point input layout and
// room for 2 triangles per point (the program's expected output primitive count).
//
// Reads from the vertex stage (one vertex per point):
//   gl_Position (clip space), geometryPosition, geometryNormal, geometryTextureCoordinate,
//   geometryVertexColor
// Writes, for each corner of the square:
//   fragmentPosition, fragmentNormal, fragmentVertexColor   (the point's own values)
//   fragmentTextureCoordinate                               (0 to 1 across the square, (0, 0) at the
//                                                            lower left, so shapes fill the square)
// Uniform: primitiveHalfSize, half the edge of the square in scene units (the renderer sets it from
// the mesh's primitive size); the square faces the viewer and shrinks with distance like the scene.

#include "ZelGlslProjection.glsl"

varying in vec3 geometryPosition[1];
varying in vec3 geometryNormal[1];
varying in vec2 geometryTextureCoordinate[1];
varying in vec4 geometryVertexColor[1];

varying out vec3 fragmentPosition;
varying out vec3 fragmentNormal;
varying out vec2 fragmentTextureCoordinate;
varying out vec4 fragmentVertexColor;

uniform float primitiveHalfSize;

void main()
{
    vec4 center = gl_PositionIn[0];
    vec2 extent = ZelGlsl_clipScale(center) * primitiveHalfSize;
    for (int corner = 0; corner < 4; ++corner)
    {
        // Corners in strip order: lower left, lower right, upper left, upper right.
        vec2 unit = vec2(mod(float(corner), 2.0), floor(float(corner) / 2.0));
        gl_Position = center + vec4((unit * 2.0 - 1.0) * extent, 0.0, 0.0);
        fragmentPosition = geometryPosition[0];
        fragmentNormal = geometryNormal[0];
        fragmentTextureCoordinate = unit;
        fragmentVertexColor = geometryVertexColor[0];
        EmitVertex();
    }
    EndPrimitive();
}
