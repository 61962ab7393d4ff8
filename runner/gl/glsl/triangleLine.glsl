// triangleLine.glsl: the geometry stage that draws each line of a mesh as a band.
//
// A complete geometry stage: a source that is just "#version 120" and this include is the line
// program's geometry stage. It is written in the GLSL 1.20 geometry-stage style (varying in / out,
// gl_PositionIn); the shader compiler turns it into GLSL 1.50 and gives it the line input layout and
// room for 2 triangles per line.
//
// Reads from the vertex stage (two vertices per line):
//   gl_Position (clip space), geometryPosition, geometryNormal, geometryTextureCoordinate,
//   geometryVertexColor
// Writes, for each corner of the band:
//   fragmentPosition, fragmentNormal, fragmentVertexColor   (the values of the corner's end)
//   fragmentTextureCoordinate                               (x 0 at the first end to 1 at the second,
//                                                            y 0 to 1 across the band)
// Uniform: primitiveHalfSize, half the band's width in scene units (from the mesh's primitive size).
// The band is perpendicular to the line as the line appears on screen, its ends square and not
// extended; its width shrinks with distance like the scene. The screen's aspect ratio is read from
// the projection matrix (projectionMatrix[1][1] / projectionMatrix[0][0]).

#include "ZelGlslProjection.glsl"

varying in vec3 geometryPosition[2];
varying in vec3 geometryNormal[2];
varying in vec2 geometryTextureCoordinate[2];
varying in vec4 geometryVertexColor[2];

varying out vec3 fragmentPosition;
varying out vec3 fragmentNormal;
varying out vec2 fragmentTextureCoordinate;
varying out vec4 fragmentVertexColor;

uniform float primitiveHalfSize;

void main()
{
    vec4 ends[2];
    ends[0] = gl_PositionIn[0];
    ends[1] = gl_PositionIn[1];

    // The line's direction on screen, in units that are equal in x and y.
    float aspect = projectionMatrix[0][0] != 0.0 ? projectionMatrix[1][1] / projectionMatrix[0][0] : 1.0;
    vec2 first = ends[0].xy / (abs(ends[0].w) > 1e-6 ? ends[0].w : 1e-6);
    vec2 second = ends[1].xy / (abs(ends[1].w) > 1e-6 ? ends[1].w : 1e-6);
    vec2 along = (second - first) * vec2(aspect, 1.0);
    along = length(along) > 1e-9 ? normalize(along) : vec2(1.0, 0.0);
    vec2 across = vec2(-along.y, along.x);

    for (int corner = 0; corner < 4; ++corner)
    {
        // Strip order: first end's two sides, then the second end's, wound counter-clockwise so that
        // the band is a front face.
        int end = corner / 2;
        float side = mod(float(corner), 2.0);
        vec2 extent = ZelGlsl_clipScale(ends[end]) * primitiveHalfSize;
        gl_Position = ends[end] + vec4(across * extent * (1.0 - side * 2.0), 0.0, 0.0);
        fragmentPosition = geometryPosition[end];
        fragmentNormal = geometryNormal[end];
        fragmentTextureCoordinate = vec2(float(end), 1.0 - side);
        fragmentVertexColor = geometryVertexColor[end];
        EmitVertex();
    }
    EndPrimitive();
}
