// Ready-made shaders: the default checkerboard shader of the process.
#include "ZelHeap.h"
#include "ZelShaderInternal.h"

namespace {

// The vertex stage of point and line programs: positions and normals in camera space for the point
// and line geometry stages, which make each point or line segment into triangles.
const char cameraVertexSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslProjection.glsl\"\n"
    "\n"
    "uniform mat4 modelviewMatrix;\n"
    "uniform bool hasVertexColors;\n"
    "attribute vec3 position;\n"
    "attribute vec3 normal;\n"
    "attribute vec2 textureCoordinate;\n"
    "attribute vec4 vertexColor;\n"
    "varying vec3 geometryPosition;\n"
    "varying vec3 geometryNormal;\n"
    "varying vec2 geometryTextureCoordinate;\n"
    "varying vec4 geometryVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgeometryPosition = (cameraMatrixInverse * modelviewMatrix * vec4(position, 1.)).xyz;\n"
    "\tgeometryNormal = (cameraMatrixInverse * modelviewMatrix * vec4(normal, 0.)).xyz;\n"
    "\tgeometryTextureCoordinate = textureCoordinate;\n"
    "\tgeometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
    "}\n";

const char pointGeometrySource[] = "#version 120\n\n#include \"trianglePoint.glsl\"";
const char lineGeometrySource[] = "#version 120\n\n#include \"triangleLine.glsl\"";

// A checkerboard of 8 × 8 squares over the texture coordinates, shaded from corner to corner, filtered
// so that it does not alias when small.
const char checkerboardFragmentSource[] =
    "#version 120\n"
    "\n"
    "uniform vec4 blah;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgl_FragColor = blah;\n"
    "\n"
    "\tfloat frequency = 8.;\n"
    "\tvec2 uv = fragmentTextureCoordinate;\n"
    "\tvec3 color0 = vec3(1. - uv.x, uv.y, 1.);\n"
    "\tvec3 color1 = vec3(0.75 - uv.x, uv.y - 0.25, 0.75);\n"
    "\tvec2 filterWidth = fwidth(uv) * frequency;\n"
    "\tvec2 checkPos = fract(uv * frequency);\n"
    "\tvec2 p = smoothstep(vec2(0.5), filterWidth + 0.5, checkPos)\n"
    "\t       + (1. - smoothstep(vec2(0.), filterWidth, checkPos + 0.00001));\n"
    "\tgl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.);\n"
    "}\n";

// The same for triangles, with back faces darkened to a quarter.
const char checkerboardTriangleFragmentSource[] =
    "#version 120\n"
    "\n"
    "uniform vec4 blah;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgl_FragColor = blah;\n"
    "\n"
    "\tfloat frequency = 8.;\n"
    "\tvec2 uv = fragmentTextureCoordinate;\n"
    "\tfloat facing = gl_FrontFacing ? 1. : 0.25;\n"
    "\tvec3 color0 = vec3(1. - uv.x, uv.y, 1.) * facing;\n"
    "\tvec3 color1 = vec3(0.75 - uv.x, uv.y - 0.25, 0.75) * facing;\n"
    "\tvec2 filterWidth = fwidth(uv) * frequency;\n"
    "\tvec2 checkPos = fract(uv * frequency);\n"
    "\tvec2 p = smoothstep(vec2(0.5), filterWidth + 0.5, checkPos)\n"
    "\t       + (1. - smoothstep(vec2(0.), filterWidth, checkPos));\n"
    "\tgl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.);\n"
    "}\n";

ZelShader makeDefaultShader() {
  ZelShader shader = ZelShader_makeRecord("Default Shader (Checkerboard)", true);
  ZelShader_addSource(shader, ZelMesh_Points, cameraVertexSource, pointGeometrySource, checkerboardFragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
  ZelShader_addSource(shader, ZelMesh_IndividualLines, cameraVertexSource, lineGeometrySource,
                      checkerboardFragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_IndividualLines, 2);
  ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, checkerboardTriangleFragmentSource);
  ZelText blah = ZelText_make("blah");
  ZelRetain(blah);
  ZelShader_setUniform_ZelColor(shader, blah, ZelColor{42, 42, 42, 42});
  ZelRelease(blah);
  return shader;
}

}  // namespace

extern "C" ZelShader ZelShader_makeDefaultShader(void) {
  static dispatch_once_t once;
  static ZelShader shader;
  dispatch_once(&once, [] { shader = makeDefaultShader(); });
  return shader;
}
