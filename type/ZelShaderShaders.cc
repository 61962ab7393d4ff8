// Ready-made shaders: the default checkerboard shader of the process, and the catalog of
// ZelShaderShaders.h with its GLSL sources, factories and value setters.
#include "ZelShaderShaders.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelShaderInternal.h"

// The declarations that every vertex stage feeding a point, line or tangent geometry stage opens with.
#define ZEL_GEOMETRY_VERTEX_DECLARATIONS      \
  "#version 120\n"                            \
  "\n"                                        \
  "#include \"ZelGlslProjection.glsl\"\n"     \
  "\n"                                        \
  "uniform mat4 modelviewMatrix;\n"           \
  "uniform bool hasVertexColors;\n"           \
  "attribute vec3 position;\n"                \
  "attribute vec3 normal;\n"                  \
  "attribute vec2 textureCoordinate;\n"       \
  "attribute vec4 vertexColor;\n"             \
  "varying vec3 geometryPosition;\n"          \
  "varying vec3 geometryNormal;\n"            \
  "varying vec2 geometryTextureCoordinate;\n" \
  "varying vec4 geometryVertexColor;\n"

namespace {

// The vertex stage of point and line programs: positions and normals in camera space for the point
// and line geometry stages, which make each point or line segment into triangles.
const char cameraVertexSource[] = ZEL_GEOMETRY_VERTEX_DECLARATIONS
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
  // Held for itself, and so named by its JSON form, only now that it is complete.
  ZelRetain(shader);
  return shader;
}

}  // namespace

extern "C" ZelShader ZelShader_makeDefaultShader(void) {
  static dispatch_once_t once;
  static ZelShader shader;
  dispatch_once(&once, [] { shader = makeDefaultShader(); });
  return shader;
}

// ---- The catalog

namespace {

// ---- Vertex stages (points and lines of several shaders use cameraVertexSource above)

// World-space positions and unit normals for a geometry stage (points, lines, or the tangent frames of
// the details shader's triangles).
const char modelVertexSource[] = ZEL_GEOMETRY_VERTEX_DECLARATIONS
    "\n"
    "void main()\n"
    "{\n"
    "\tgeometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;\n"
    "\tgeometryNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);\n"
    "\tgeometryTextureCoordinate = textureCoordinate;\n"
    "\tgeometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(geometryPosition);\n"
    "}\n";

// As modelVertexSource, with the normal left at the length the matrix gives it.
const char glassVertexSource[] = ZEL_GEOMETRY_VERTEX_DECLARATIONS
    "\n"
    "void main()\n"
    "{\n"
    "\tgeometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;\n"
    "\tgeometryNormal = (modelviewMatrix * vec4(normal, 0.)).xyz;\n"
    "\tgeometryTextureCoordinate = textureCoordinate;\n"
    "\tgeometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(geometryPosition);\n"
    "}\n";

// Lit triangles without a texture: world-space position and normal for lighting.glsl.
const char litColorVertexSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslProjection.glsl\"\n"
    "\n"
    "uniform mat4 modelviewMatrix;\n"
    "uniform bool hasVertexColors;\n"
    "attribute vec3 position;\n"
    "attribute vec3 normal;\n"
    "attribute vec4 vertexColor;\n"
    "varying vec3 fragmentPosition;\n"
    "varying vec3 fragmentNormal;\n"
    "varying vec4 fragmentVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tfragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;\n"
    "\tfragmentNormal = (modelviewMatrix * vec4(normal, 0.)).xyz;\n"
    "\tfragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(fragmentPosition);\n"
    "}\n";

// Lit, textured triangles.
const char litImageVertexSource[] =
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
    "varying vec3 fragmentPosition;\n"
    "varying vec3 fragmentNormal;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tfragmentPosition = (modelviewMatrix * vec4(position, 1.)).xyz;\n"
    "\tfragmentNormal = normalize((modelviewMatrix * vec4(normal, 0.)).xyz);\n"
    "\tfragmentTextureCoordinate = textureCoordinate;\n"
    "\tfragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(fragmentPosition);\n"
    "}\n";

// Unlit triangles of one color: only the position and the vertex color.
const char unlitColorVertexSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslProjection.glsl\"\n"
    "\n"
    "uniform mat4 modelviewMatrix;\n"
    "uniform bool hasVertexColors;\n"
    "attribute vec3 position;\n"
    "attribute vec4 vertexColor;\n"
    "varying vec4 fragmentVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tfragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
    "}\n";

// ---- Geometry stages (besides pointGeometrySource and lineGeometrySource above)

// Passes each triangle on with its tangent frame, so that a normal map can be turned into the world.
const char tangentGeometrySource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslTangent.glsl\"\n"
    "\n"
    "uniform mat4 modelviewMatrix;\n"
    "ZelGlslTangent_In\n"
    "ZelGlslTangent_Out\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec3 tangent;\n"
    "\tvec3 bitangent;\n"
    "\tZelGlsl_calculateTangent(geometryPosition[0], geometryPosition[1], geometryPosition[2],\n"
    "\t                         geometryNormal[0], geometryNormal[1], geometryNormal[2],\n"
    "\t                         geometryTextureCoordinate[0], geometryTextureCoordinate[1], "
    "geometryTextureCoordinate[2],\n"
    "\t                         tangent, bitangent);\n"
    "\tvec3 worldTangent = normalize((modelviewMatrix * vec4(tangent, 0.)).xyz);\n"
    "\tvec3 worldBitangent = normalize((modelviewMatrix * vec4(-bitangent, 0.)).xyz);\n"
    "\tfor (int i = 0; i < 3; ++i)\n"
    "\t{\n"
    "\t\tgl_Position = gl_PositionIn[i];\n"
    "\t\tfragmentPosition = geometryPosition[i];\n"
    "\t\tfragmentNormal = geometryNormal[i];\n"
    "\t\tfragmentTextureCoordinate = geometryTextureCoordinate[i];\n"
    "\t\tfragmentVertexColor = geometryVertexColor[i];\n"
    "\t\tvertexPlaneToWorld = mat3(worldTangent, worldBitangent,\n"
    "\t\t                          normalize((modelviewMatrix * vec4(geometryNormal[i], 0.)).xyz));\n"
    "\t\tEmitVertex();\n"
    "\t}\n"
    "\tEndPrimitive();\n"
    "}\n";

// ---- Fragment stages

// The triangle source of the checkerboard is the default shader's.

const char litColorFragmentSource[] =
    "#version 120\n"
    "\n"
    "#include \"lighting.glsl\"\n"
    "\n"
    "uniform vec4 diffuseColor;\n"
    "uniform vec4 specularColor;\n"
    "uniform float specularPower;\n"
    "varying vec3 fragmentNormal;\n"
    "varying vec4 fragmentVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec3 ambient = vec3(0.);\n"
    "\tvec3 diffuse = vec3(0.);\n"
    "\tvec3 specular = vec3(0.);\n"
    "\tcalculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);\n"
    "\tambient *= diffuseColor.rgb * fragmentVertexColor.rgb;\n"
    "\tdiffuse *= diffuseColor.rgb * fragmentVertexColor.rgb;\n"
    "\tspecular *= specularColor.rgb * specularColor.a;\n"
    "\tgl_FragColor = vec4(ambient + diffuse + specular, diffuseColor.a * fragmentVertexColor.a);\n"
    "}\n";

const char litImageFragmentSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslAlpha.glsl\"\n"
    "#include \"lighting.glsl\"\n"
    "\n"
    "uniform sampler2D texture;\n"
    "uniform float alpha;\n"
    "uniform vec4 specularColor;\n"
    "uniform float specularPower;\n"
    "varying vec3 fragmentNormal;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;\n"
    "\tZelGlsl_discardInvisible(color.a);\n"
    "\n"
    "\tvec3 ambient = vec3(0.);\n"
    "\tvec3 diffuse = vec3(0.);\n"
    "\tvec3 specular = vec3(0.);\n"
    "\tcalculateLighting(specularPower, fragmentNormal, ambient, diffuse, specular);\n"
    "\tambient *= color.rgb;\n"
    "\tdiffuse *= color.rgb;\n"
    "\tspecular *= specularColor.rgb * specularColor.a;\n"
    "\tgl_FragColor = vec4(ambient + diffuse + specular, color.a);\n"
    "}\n";

// The unlit image; the point and line variant also takes the geometry stage's position.
#define UNLIT_IMAGE_FRAGMENT_SOURCE(positionDeclaration)                                               \
  "#version 120\n"                                                                                     \
  "\n"                                                                                                 \
  "#include \"ZelGlslAlpha.glsl\"\n"                                                                   \
  "\n"                                                                                                 \
  "uniform sampler2D texture;\n"                                                                       \
  "uniform float alpha;\n"                                                                             \
  "uniform vec4 blah;\n" positionDeclaration                                                           \
  "varying vec2 fragmentTextureCoordinate;\n"                                                          \
  "varying vec4 fragmentVertexColor;\n"                                                                \
  "\n"                                                                                                 \
  "void main()\n"                                                                                      \
  "{\n"                                                                                                \
  "\tgl_FragColor = blah;\n"                                                                           \
  "\tvec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;\n" \
  "\tZelGlsl_discardInvisible(color.a);\n"                                                             \
  "\tgl_FragColor = color;\n"                                                                          \
  "}\n"

const char unlitImageFragmentSource[] = UNLIT_IMAGE_FRAGMENT_SOURCE("");
const char unlitImageWithPositionFragmentSource[] = UNLIT_IMAGE_FRAGMENT_SOURCE("varying vec3 fragmentPosition;\n");

const char passthruFragmentSource[] =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; varying vec2 "
    "fragmentTextureCoordinate; void main() { vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate); "
    "ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }";
const char passthruFlippedFragmentSource[] =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; varying vec2 "
    "fragmentTextureCoordinate; void main() { vec4 color = ZelGlsl_sample(texture, "
    "vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y)); ZelGlsl_discardInvisible(color.a); "
    "gl_FragColor = color; }";

const char rectangleFragmentSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslAlpha.glsl\"\n"
    "\n"
    "uniform sampler2DRect texture;\n"
    "uniform float alpha;\n"
    "uniform vec2 textureSize;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec4 color = ZelGlsl_sampleRect(texture, fragmentTextureCoordinate * textureSize) * alpha;\n"
    "\tZelGlsl_discardInvisible(color.a);\n"
    "\tgl_FragColor = color;\n"
    "}\n";

#define RECTANGLE_PASSTHRU_FRAGMENT_SOURCE(coordinate)     \
  "#version 120\n"                                         \
  "\n"                                                     \
  "#include \"ZelGlslAlpha.glsl\"\n"                       \
  "\n"                                                     \
  "uniform sampler2DRect texture;\n"                       \
  "uniform vec2 textureSize;\n"                            \
  "varying vec2 fragmentTextureCoordinate;\n"              \
  "\n"                                                     \
  "void main()\n"                                          \
  "{\n"                                                    \
  "\tvec4 color = ZelGlsl_sampleRect(texture, " coordinate \
  " * textureSize);\n"                                     \
  "\tZelGlsl_discardInvisible(color.a);\n"                 \
  "\tgl_FragColor = color;\n"                              \
  "}\n"

const char rectanglePassthruFragmentSource[] = RECTANGLE_PASSTHRU_FRAGMENT_SOURCE("fragmentTextureCoordinate");
const char rectanglePassthruFlippedFragmentSource[] =
    RECTANGLE_PASSTHRU_FRAGMENT_SOURCE("vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y)");

const char unlitColorFragmentSource[] =
    "#version 120\nuniform vec4 color; varying vec4 fragmentVertexColor; void main() { gl_FragColor = color * "
    "fragmentVertexColor; }";
const char unlitColorWithPositionFragmentSource[] =
    "#version 120\nuniform vec4 color; varying vec3 fragmentPosition; varying vec4 fragmentVertexColor; void main() "
    "{ gl_FragColor = color * fragmentVertexColor; }";

const char circleFragmentSource[] =
    "#version 120\nuniform vec4 color; uniform float sharpness; varying vec2 fragmentTextureCoordinate; void "
    "main(void) { float dist = distance(fragmentTextureCoordinate, vec2(0.5,0.5)); float delta = fwidth(dist); "
    "gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness/2 - delta, 1 - sharpness/2 + delta, dist*2)); }";

const char checkmarkFragmentSource[] =
    "#version 120\n"
    "\n"
    "uniform vec4 color;\n"
    "uniform vec4 lineColor;\n"
    "uniform float thickness;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "\n"
    "// Whether the segments a0–a1 and b0–b1 meet (both segment parameters within 0 to 1).\n"
    "bool segmentsIntersect(vec2 a0, vec2 a1, vec2 b0, vec2 b1)\n"
    "{\n"
    "\tvec2 r = a1 - a0;\n"
    "\tvec2 q = b1 - b0;\n"
    "\tfloat denominator = r.x * q.y - r.y * q.x;\n"
    "\tif (denominator == 0.)\n"
    "\t\treturn false;\n"
    "\tvec2 w = b0 - a0;\n"
    "\tfloat t = (w.x * q.y - w.y * q.x) / denominator;\n"
    "\tfloat s = (w.x * r.y - w.y * r.x) / denominator;\n"
    "\treturn t >= 0. && t <= 1. && s >= 0. && s <= 1.;\n"
    "}\n"
    "\n"
    "// 1 on the edge p1–p2, fading out from half a thickness to one and a half thicknesses away; 0 where\n"
    "// the point lies beyond either end (farther from one end than the edge is long).\n"
    "float edgeLine(vec2 uv, vec2 p1, vec2 p2)\n"
    "{\n"
    "\tfloat a = distance(p1, uv);\n"
    "\tfloat b = distance(p2, uv);\n"
    "\tfloat c = distance(p1, p2);\n"
    "\tif (a >= c || b >= c)\n"
    "\t\treturn 0.;\n"
    "\tfloat s = (a + b + c) / 2.;\n"
    "\tfloat h = 2. / c * sqrt(max(s * (s - a) * (s - b) * (s - c), 0.));\n"
    "\treturn mix(1., 0., smoothstep(0.5 * thickness, 1.5 * thickness, h));\n"
    "}\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec2 check[6];\n"
    "\tcheck[0] = vec2(0., .47);\n"
    "\tcheck[1] = vec2(.175, .66);\n"
    "\tcheck[2] = vec2(.37, .46);\n"
    "\tcheck[3] = vec2(.82, .9);\n"
    "\tcheck[4] = vec2(1., .72);\n"
    "\tcheck[5] = vec2(.37, .1);\n"
    "\n"
    "\tvec2 uv = fragmentTextureCoordinate;\n"
    "\tint crossings = 0;\n"
    "\tfloat line = 0.;\n"
    "\tfor (int i = 0; i < 6; ++i)\n"
    "\t{\n"
    "\t\tvec2 p1 = check[i];\n"
    "\t\tvec2 p2 = check[i == 5 ? 0 : i + 1];\n"
    "\t\tif (segmentsIntersect(vec2(0., .5), uv, p1, p2))\n"
    "\t\t\t++crossings;\n"
    "\t\tline = max(line, edgeLine(uv, p1, p2));\n"
    "\t}\n"
    "\tbool inside = mod(float(crossings), 2.) > .5;\n"
    "\tgl_FragColor = mix(inside ? color : vec4(0.), lineColor, line);\n"
    "}\n";

// The rounded rectangle's shape, shared by the plain one and the track. The rectangle spans 0.25 to
// 0.75 of the texture coordinates in both directions on a mesh `aspect` times as wide as high. The
// distance is measured in corner diameters from the rectangle's core (the rectangle pulled in by the
// corner radius), so that the edge lies at 0.5: in a corner from the corner circle's center, elsewhere
// beyond the side that the (sharpness-skewed) diagonals say is nearest.
#define ROUNDED_RECTANGLE_SHAPE                                                                      \
  "uniform float sharpness;\n"                                                                       \
  "uniform float roundness;\n"                                                                       \
  "uniform float aspect;\n"                                                                          \
  "varying vec2 fragmentTextureCoordinate;\n"                                                        \
  "\n"                                                                                               \
  "float roundedRectangleDistance(vec2 uv, out float diameter)\n"                                    \
  "{\n"                                                                                              \
  "\tfloat roundness2 = min(aspect, max(1. - sharpness, roundness));\n"                              \
  "\tdiameter = max(roundness2 / 2., 0.001);\n"                                                      \
  "\tfloat radius = diameter / 2.;\n"                                                                \
  "\tvec2 r = vec2(radius / aspect, radius);\n"                                                      \
  "\n"                                                                                               \
  "\tbool right = uv.x > 0.75 - r.x;\n"                                                              \
  "\tbool left = uv.x < 0.25 + r.x;\n"                                                               \
  "\tbool top = uv.y > 0.75 - r.y;\n"                                                                \
  "\tbool bottom = uv.y < 0.25 + radius;\n"                                                          \
  "\tif ((right || left) && (top || bottom))\n"                                                      \
  "\t{\n"                                                                                            \
  "\t\tvec2 c = vec2(right ? 0.75 - r.x : 0.25 + r.x, top ? 0.75 - r.y : 0.25 + r.y);\n"             \
  "\t\treturn length((uv - c) * vec2(aspect, 1.)) / diameter;\n"                                     \
  "\t}\n"                                                                                            \
  "\n"                                                                                               \
  "\t// The diagonals split the rectangle into four sides; f skews them towards the long sides as\n" \
  "\t// the edge softens (for a mesh higher than wide, f divides instead of multiplying).\n"         \
  "\tfloat f = 1. - (1. - sharpness) * (1. - sharpness);\n"                                          \
  "\tvec2 d = uv - 0.5;\n"                                                                           \
  "\tbool leftOrRight = aspect < 1. ? abs(d.x) > abs(d.y) * f : abs(d.x) * f > abs(d.y);\n"          \
  "\tfloat dist;\n"                                                                                  \
  "\tif (leftOrRight)\n"                                                                             \
  "\t\tdist = d.x > 0. ? (uv.x - (0.75 - r.x)) * aspect : ((0.25 + r.x) - uv.x) * aspect;\n"         \
  "\telse\n"                                                                                         \
  "\t\tdist = d.y > 0. ? uv.y - (0.75 - r.y) : (0.25 + r.y) - uv.y;\n"                               \
  "\treturn dist / diameter;\n"                                                                      \
  "}\n"

const char roundedRectangleFragmentSource[] =
    "#version 120\n"
    "\n"
    "uniform vec4 color;\n" ROUNDED_RECTANGLE_SHAPE
    "\n"
    "void main()\n"
    "{\n"
    "\tfloat diameter;\n"
    "\tfloat dist = roundedRectangleDistance(fragmentTextureCoordinate, diameter);\n"
    "\tfloat delta = fwidth(fragmentTextureCoordinate.y) / diameter / 2.;\n"
    "\tgl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));\n"
    "}\n";

const char trackFragmentSource[] =
    "#version 120\n"
    "\n"
    "uniform vec4 backgroundColor;\n"
    "uniform vec4 activeColor;\n"
    "uniform bool isHorizontal;\n"
    "uniform float progress;\n" ROUNDED_RECTANGLE_SHAPE
    "\n"
    "void main()\n"
    "{\n"
    "\tfloat diameter;\n"
    "\tfloat dist = roundedRectangleDistance(fragmentTextureCoordinate, diameter);\n"
    "\tfloat delta = fwidth(dist) / 2.;\n"
    "\tif (delta > 0.1)\n"
    "\t\tdelta = 0.;\n"
    "\tfloat along = isHorizontal ? fragmentTextureCoordinate.x : fragmentTextureCoordinate.y;\n"
    "\tfloat val = (clamp(along, .25, .75) - .25) / .5;\n"
    "\tvec4 color = val < progress ? activeColor : backgroundColor;\n"
    "\tgl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));\n"
    "}\n";

const char detailsFragmentSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslAlpha.glsl\"\n"
    "#include \"lighting.glsl\"\n"
    "\n"
    "uniform sampler2D texture;\n"
    "uniform float alpha;\n"
    "uniform sampler2D specularImage;\n"
    "uniform sampler2D normalImage;\n"
    "uniform vec4 blah;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "varying mat3 vertexPlaneToWorld;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgl_FragColor = blah;\n"
    "\tvec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * alpha;\n"
    "\tZelGlsl_discardInvisible(color.a);\n"
    "\n"
    "\tvec4 specularColor = texture2D(specularImage, fragmentTextureCoordinate);\n"
    "\tfloat specularPower = 1. / (1.0001 - specularColor.a);\n"
    "\tvec4 normalTexel = texture2D(normalImage, fragmentTextureCoordinate);\n"
    "\tvec3 normal = normalize(vec3(2. * normalTexel.r - 1., 2. * normalTexel.g - 1., normalTexel.b));\n"
    "\n"
    "\tvec3 ambient = vec3(0.);\n"
    "\tvec3 diffuse = vec3(0.);\n"
    "\tvec3 specular = vec3(0.);\n"
    "\tcalculateLighting(specularPower, vertexPlaneToWorld * normal, ambient, diffuse, specular);\n"
    "\tambient *= color.rgb * fragmentVertexColor.rgb;\n"
    "\tdiffuse *= color.rgb * fragmentVertexColor.rgb;\n"
    "\tspecular *= specularColor.rgb * specularColor.a;\n"
    "\tgl_FragColor = vec4(ambient + diffuse + specular, color.a * fragmentVertexColor.a);\n"
    "}\n";

// The tail that both gradients share: a position x (0 at the first color, 1 at the last) eased between
// neighbouring colors and looked up in the gradient strip, then dithered. x beyond 1 gives the last
// color; with a single color there is nothing to ease between.
#define GRADIENT_TAIL                                                                     \
  "#include \"ZelGlslAlpha.glsl\"\n"                                                      \
  "#include \"ZelGlslRandom.glsl\"\n"                                                     \
  "\n"                                                                                    \
  "uniform sampler2D gradientStrip;\n"                                                    \
  "uniform float inputColorCount;\n"                                                      \
  "uniform float stripColorCount;\n"                                                      \
  "uniform float noiseAmount;\n"                                                          \
  "varying vec2 fragmentTextureCoordinate;\n"                                             \
  "\n"                                                                                    \
  "vec4 gradientColor(float x)\n"                                                         \
  "{\n"                                                                                   \
  "\tx = min(x, 1.);\n"                                                                   \
  "\tif (inputColorCount > 1.)\n"                                                         \
  "\t{\n"                                                                                 \
  "\t\tx *= inputColorCount - 1.;\n"                                                      \
  "\t\tx = floor(x) + smoothstep(0., 1., fract(x));\n"                                    \
  "\t\tx /= inputColorCount - 1.;\n"                                                      \
  "\t}\n"                                                                                 \
  "\telse\n"                                                                              \
  "\t\tx = 0.;\n"                                                                         \
  "\tfloat w = (1. / stripColorCount) / 2.;\n"                                            \
  "\tx = x * (1. - 2. * w) + w;\n"                                                        \
  "\treturn ZelGlsl_sample(gradientStrip, vec2(clamp(x, w, 1. - w), 0.5));\n"             \
  "}\n"                                                                                   \
  "\n"                                                                                    \
  "void finishGradient(vec4 color)\n"                                                     \
  "{\n"                                                                                   \
  "\tZelGlsl_discardInvisible(color.a);\n"                                                \
  "\tcolor.rgb += (ZelGlsl_random2D3D(fragmentTextureCoordinate) - 0.5) * noiseAmount;\n" \
  "\tgl_FragColor = color;\n"                                                             \
  "}\n"

const char linearGradientFragmentSource[] =
    "#version 120\n"
    "\n" GRADIENT_TAIL
    "\n"
    "uniform vec2 start;\n"
    "uniform vec2 end;\n"
    "uniform float aspect;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tvec2 p = vec2(fragmentTextureCoordinate.x, (fragmentTextureCoordinate.y - 0.5) * aspect + 0.5);\n"
    "\tvec2 line = end - start;\n"
    "\tfloat lineLength = length(line);\n"
    "\tfloat x;\n"
    "\tif (lineLength > 0.)\n"
    "\t{\n"
    "\t\t// The point's projection onto the line; positions before start give the first color.\n"
    "\t\tfloat t = dot(p - start, line) / (lineLength * lineLength);\n"
    "\t\tvec2 pol = start + line * t;\n"
    "\t\tx = t > 0. ? distance(pol, start) / lineLength : 0.;\n"
    "\t}\n"
    "\telse\n"
    "\t\t// No line: every point but start itself lies infinitely far along it.\n"
    "\t\tx = distance(p, start) > 0. ? 1. : 0.;\n"
    "\tfinishGradient(gradientColor(x));\n"
    "}\n";

const char radialGradientFragmentSource[] =
    "#version 120\n"
    "\n" GRADIENT_TAIL
    "\n"
    "uniform vec2 center;\n"
    "uniform float radius;\n"
    "uniform vec2 scale;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tfloat d = distance(center * scale, fragmentTextureCoordinate * scale);\n"
    "\t// A radius of 0 puts every point but the center beyond the last color.\n"
    "\tfloat x = radius > 0. ? d / radius : (d > 0. ? 1. : 0.);\n"
    "\tfinishGradient(gradientColor(x));\n"
    "}\n";

// Frosted glass: the color buffer behind the fragment, sampled `iterations` times with fractal noise
// offsets that differ per color channel by the chromatic aberration, averaged and tinted.
#define FROSTED_GLASS_FRAGMENT_SOURCE(declaration, tint)                                                      \
  "#version 120\n"                                                                                            \
  "\n"                                                                                                        \
  "#include \"ZelGlslAlpha.glsl\"\n"                                                                          \
  "#include \"noise3D.glsl\"\n"                                                                               \
  "\n"                                                                                                        \
  "uniform sampler2D colorBuffer;\n"                                                                          \
  "uniform vec2 viewportSize;\n"                                                                              \
  "uniform float aspectRatio;\n"                                                                              \
  "uniform vec4 color;\n"                                                                                     \
  "uniform vec2 noisePosition;\n"                                                                             \
  "uniform float noiseTime;\n"                                                                                \
  "uniform float noiseAmount;\n"                                                                              \
  "uniform float noiseScale;\n"                                                                               \
  "uniform float chromaticAberration;\n"                                                                      \
  "uniform int iterations;\n"                                                                                 \
  "uniform int levels;\n"                                                                                     \
  "uniform float roughness;\n"                                                                                \
  "uniform float spacing;\n"                                                                                  \
  "varying vec2 fragmentTextureCoordinate;\n" declaration                                                     \
  "\n"                                                                                                        \
  "void main()\n"                                                                                             \
  "{\n"                                                                                                       \
  "\tvec2 t = gl_FragCoord.xy / viewportSize;\n"                                                              \
  "\tvec2 uv = fragmentTextureCoordinate;\n"                                                                  \
  "\tvec4 sum = vec4(0.);\n"                                                                                  \
  "\tint count = iterations > 1 ? iterations : 1;\n"                                                          \
  "\tfor (int i = 0; i < count; ++i)\n"                                                                       \
  "\t{\n"                                                                                                     \
  "\t\tvec3 n = vec3(uv.x - 0.5 - noisePosition.x + float(i), (uv.y - 0.5 - noisePosition.y) / aspectRatio, " \
  "noiseTime);\n"                                                                                             \
  "\t\tn.xy *= noiseScale;\n"                                                                                 \
  "\t\tvec2 o = snoise3D2DFractal(n, levels, roughness, spacing);\n"                                          \
  "\t\tsum += ZelGlsl_sample(colorBuffer, t + o * noiseAmount * (1. - chromaticAberration / 3.))"             \
  " * vec4(1., 0., 0., 1. / 3.);\n"                                                                           \
  "\t\tsum += ZelGlsl_sample(colorBuffer, t + o * noiseAmount) * vec4(0., 1., 0., 1. / 3.);\n"                \
  "\t\tsum += ZelGlsl_sample(colorBuffer, t + o * noiseAmount * (1. + chromaticAberration / 3.))"             \
  " * vec4(0., 0., 1., 1. / 3.);\n"                                                                           \
  "\t}\n"                                                                                                     \
  "\tvec4 c = sum / float(count);\n"                                                                          \
  "\tif (c.a > 0.)\n"                                                                                         \
  "\t\tc.rgb /= c.a;\n"                                                                                       \
  "\tc *= " tint                                                                                              \
  ";\n"                                                                                                       \
  "\tc.rgb = clamp(c.rgb, 0., 1.);\n"                                                                         \
  "\tc.rgb *= c.a;\n"                                                                                         \
  "\tgl_FragColor = c;\n"                                                                                     \
  "}\n"

const char frostedGlassWithPositionFragmentSource[] =
    FROSTED_GLASS_FRAGMENT_SOURCE("varying vec3 fragmentPosition;\n", "color");
const char frostedGlassWithVertexColorFragmentSource[] =
    FROSTED_GLASS_FRAGMENT_SOURCE("varying vec4 fragmentVertexColor;\n", "color * fragmentVertexColor");

// ---- Building

// Gives the shader a point and a line program with the same vertex and fragment stages.
void addPointAndLinePrograms(ZelShader shader, const char *vertexSource, const char *fragmentSource) {
  ZelShader_addSource(shader, ZelMesh_Points, vertexSource, pointGeometrySource, fragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
  ZelShader_addSource(shader, ZelMesh_IndividualLines, vertexSource, lineGeometrySource, fragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_IndividualLines, 2);
}

void addTrianglePrograms(ZelShader shader, const char *vertexSource, const char *fragmentSource,
                         const char *geometrySource = nullptr) {
  ZelShader_addSource(shader, ZelMesh_IndividualTriangles, vertexSource, geometrySource, fragmentSource);
}

ZelReal clamp01(ZelReal value) { return std::clamp(value, 0.0, 1.0); }

// The specular power of a shininess of 0 to 1.
ZelReal specularPower(ZelReal shininess) { return 1 / (1.0001 - shininess); }

const ZelColor white = {1, 1, 1, 1};
const ZelColor placeholder = {42, 42, 42, 42};

// ---- The gradient strip

// One byte of the strip: a premultiplied value of 0 to 1, truncated to 0 to 255.
unsigned char stripByte(float value) {
  float scaled = value * 255.f;
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<unsigned char>(scaled);
}

// Writes one texel: the premultiplied blend of c1 (t = 0) and c2 (t = 1), blue, green, red (alpha).
void writeStripTexel(unsigned char *texel, int channels, ZelColor c1, ZelColor c2, float t) {
  float alpha = t * c2.a + (1 - t) * c1.a;
  float divisor = alpha;
  if (fabsf(divisor) < 0.000001f) divisor = copysignf(0.000001f, divisor);
  float red = (t * c2.r * c2.a + (1 - t) * c1.r * c1.a) / divisor;
  float green = (t * c2.g * c2.a + (1 - t) * c1.g * c1.a) / divisor;
  float blue = (t * c2.b * c2.a + (1 - t) * c1.b * c1.a) / divisor;
  texel[0] = stripByte(blue * alpha);
  texel[1] = stripByte(green * alpha);
  texel[2] = stripByte(red * alpha);
  if (channels == 4) texel[3] = stripByte(alpha);
}

// Makes the strip of `colors` and sets "gradientStrip", "inputColorCount" and "stripColorCount". An
// empty list gives one transparent texel (nothing is drawn).
void setGradientStrip(ZelShader shader, ZelList_ZelColor colors) {
  unsigned long count = ZelListGetCount_ZelColor(colors);
  bool opaque = count > 0 && ZelColor_areAllOpaque(colors);
  int channels = opaque ? 3 : 4;
  unsigned long width = count > 0 ? 16 * count - 15 : 1;
  auto *pixels = static_cast<unsigned char *>(calloc(width, static_cast<size_t>(channels)));
  if (!pixels) return;
  for (unsigned long i = 0; i + 1 < count; ++i) {
    ZelColor c1 = ZelListGetValue_ZelColor(colors, i + 1);
    ZelColor c2 = ZelListGetValue_ZelColor(colors, i + 2);
    for (int e = 0; e < 16; ++e)
      writeStripTexel(pixels + (16 * i + static_cast<unsigned long>(e)) * static_cast<unsigned long>(channels),
                      channels, c1, c2, static_cast<float>(e) / 16);
  }
  if (count > 0) {
    ZelColor last = ZelListGetValue_ZelColor(colors, count);
    writeStripTexel(pixels + (width - 1) * static_cast<unsigned long>(channels), channels, last, last, 0);
  }
  ZelImage strip = ZelImage_makeFromBuffer(pixels, channels == 3 ? GL_BGR : GL_BGRA, static_cast<unsigned int>(width),
                                           1, ZelImageColorDepth_8, free);
  ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip);
  ZelShader_setUniform_ZelReal(shader, "inputColorCount", static_cast<ZelReal>(count));
  ZelShader_setUniform_ZelReal(shader, "stripColorCount", static_cast<ZelReal>(width));
}

// A point in scene units (−1 to 1) as a texture coordinate (0 to 1).
ZelPoint2d textureCoordinateOf(ZelPoint2d p) {
  return ZelPoint2d{static_cast<float>((p.x + 1.) / 2), static_cast<float>((p.y + 1.) / 2)};
}

ZelReal noiseAmountOf(ZelReal noise) { return std::max(0.0, noise / 10); }

}  // namespace

extern "C" {

ZelShader ZelShader_makeLitColorShader(ZelColor color, ZelColor highlightColor, ZelReal shininess) {
  ZelShader shader = ZelShader_make("Color Shader (Lit)");
  addPointAndLinePrograms(shader, cameraVertexSource, litColorFragmentSource);
  addTrianglePrograms(shader, litColorVertexSource, litColorFragmentSource);
  ZelShader_setUniform_ZelColor(shader, "diffuseColor", color);
  ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
  ZelShader_setUniform_ZelReal(shader, "specularPower", specularPower(shininess));
  return shader;
}

ZelShader ZelShader_make_ZelColor(ZelColor color) { return ZelShader_makeLitColorShader(color, white, 0.9); }

ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor, ZelReal shininess) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_make("Image Shader (Lit)");
  addPointAndLinePrograms(shader, modelVertexSource, litImageFragmentSource);
  addTrianglePrograms(shader, litImageVertexSource, litImageFragmentSource);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
  ZelShader_setUniform_ZelReal(shader, "specularPower", specularPower(shininess));
  return shader;
}

ZelShader ZelShader_make_ZelImage(ZelImage image) { return ZelShader_makeLitImageShader(image, 1, white, 0.9); }

ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha) {
  ZelShader shader = ZelShader_make("Image Shader (Unlit)");
  addPointAndLinePrograms(shader, cameraVertexSource, unlitImageWithPositionFragmentSource);
  addTrianglePrograms(shader, nullptr, unlitImageFragmentSource);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelColor(shader, "blah", placeholder);
  return shader;
}

ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flip) {
  ZelShader shader = ZelShader_make("Image Shader (Unlit, AlphaPassthru)");
  addTrianglePrograms(shader, nullptr, flip ? passthruFlippedFragmentSource : passthruFragmentSource);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  return shader;
}

ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
  addTrianglePrograms(shader, nullptr, rectangleFragmentSource);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelPoint2d(
      shader, "textureSize", ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
  return shader;
}

ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flip) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
  addTrianglePrograms(shader, nullptr, flip ? rectanglePassthruFlippedFragmentSource : rectanglePassthruFragmentSource);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelPoint2d(
      shader, "textureSize", ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
  return shader;
}

ZelShader ZelShader_makeUnlitColorShader(ZelColor color) {
  ZelShader shader = ZelShader_make("Color Shader (Unlit)");
  addPointAndLinePrograms(shader, cameraVertexSource, unlitColorWithPositionFragmentSource);
  addTrianglePrograms(shader, unlitColorVertexSource, unlitColorFragmentSource);
  ZelShader_setUniform_ZelColor(shader, "color", color);
  return shader;
}

ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness) {
  ZelShader shader = ZelShader_make("Circle Shader");
  addPointAndLinePrograms(shader, cameraVertexSource, circleFragmentSource);
  addTrianglePrograms(shader, nullptr, circleFragmentSource);
  ZelShader_setUniform_ZelColor(shader, "color", color);
  ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
  shader->objectScale = 0.5f;
  return shader;
}

ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor outlineColor, float thickness) {
  ZelShader shader = ZelShader_make("Checkmark Shader");
  addTrianglePrograms(shader, nullptr, checkmarkFragmentSource);
  ZelShader_setUniform_ZelColor(shader, "color", color);
  ZelShader_setUniform_ZelColor(shader, "lineColor", outlineColor);
  ZelShader_setUniform_ZelReal(shader, "thickness", thickness);
  shader->objectScale = 1;
  return shader;
}

ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
                                                    ZelReal aspect) {
  ZelShader shader = ZelShader_make("Rounded Rectangle Shader");
  addTrianglePrograms(shader, nullptr, roundedRectangleFragmentSource);
  ZelShader_setUniform_ZelColor(shader, "color", color);
  ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
  ZelShader_setUniform_ZelReal(shader, "roundness", clamp01(roundness));
  ZelShader_setUniform_ZelReal(shader, "aspect", aspect);
  shader->objectScale = 0.5f;
  return shader;
}

ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
                                                         ZelReal sharpness, ZelReal roundness, ZelReal aspect,
                                                         ZelReal progress, bool isHorizontal) {
  ZelShader shader = ZelShader_make("Rounded Rectangle Track Shader");
  addTrianglePrograms(shader, nullptr, trackFragmentSource);
  ZelShader_setUniform_ZelColor(shader, "backgroundColor", backgroundColor);
  ZelShader_setUniform_ZelColor(shader, "activeColor", activeColor);
  ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
  ZelShader_setUniform_ZelReal(shader, "roundness", clamp01(roundness));
  ZelShader_setUniform_ZelReal(shader, "aspect", aspect);
  ZelShader_setUniform_ZelBoolean(shader, "isHorizontal", isHorizontal);
  ZelShader_setUniform_ZelReal(shader, "progress", progress);
  shader->objectScale = 0.5f;
  return shader;
}

ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, ZelImage specularImage, ZelImage normalImage,
                                              ZelReal alpha) {
  if (!image || !specularImage || !normalImage) return nullptr;
  ZelShader shader = ZelShader_make("Image Details Shader (Lit)");
  addPointAndLinePrograms(shader, modelVertexSource, detailsFragmentSource);
  addTrianglePrograms(shader, modelVertexSource, detailsFragmentSource, tangentGeometrySource);
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelImage(shader, "specularImage", specularImage);
  ZelShader_setUniform_ZelImage(shader, "normalImage", normalImage);
  ZelShader_setUniform_ZelColor(shader, "blah", placeholder);
  return shader;
}

ZelShader ZelShader_makeLinearGradientShader(void) {
  ZelShader shader = ZelShader_make("Linear Gradient Shader");
  addTrianglePrograms(shader, nullptr, linearGradientFragmentSource);
  return shader;
}

ZelShader ZelShader_makeRadialGradientShader(void) {
  ZelShader shader = ZelShader_make("Radial Gradient Shader");
  addTrianglePrograms(shader, nullptr, radialGradientFragmentSource);
  return shader;
}

ZelShader ZelShader_makeFrostedGlassShader(void) {
  ZelShader shader = ZelShader_make("Frosted Glass Shader");
  addPointAndLinePrograms(shader, glassVertexSource, frostedGlassWithPositionFragmentSource);
  addTrianglePrograms(shader, nullptr, frostedGlassWithVertexColorFragmentSource);
  ZelShader_setTransparent(shader, true);
  return shader;
}

void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
                                             ZelPoint2d end, ZelReal aspect, ZelReal noiseAmount) {
  if (!shader) return;
  setGradientStrip(shader, colors);
  ZelShader_setUniform_ZelPoint2d(shader, "start", textureCoordinateOf(start));
  ZelShader_setUniform_ZelPoint2d(shader, "end", textureCoordinateOf(end));
  ZelShader_setUniform_ZelReal(shader, "aspect", 1 / aspect);
  ZelShader_setUniform_ZelReal(shader, "noiseAmount", noiseAmountOf(noiseAmount));
}

void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
                                             ZelReal radius, ZelReal width, ZelReal height, ZelReal noiseAmount) {
  if (!shader) return;
  setGradientStrip(shader, colors);
  ZelShader_setUniform_ZelPoint2d(shader, "center", textureCoordinateOf(center));
  ZelShader_setUniform_ZelReal(shader, "radius", radius > 0 ? radius / 2 : 0);
  float roundedWidth = static_cast<float>(width);
  ZelShader_setUniform_ZelPoint2d(shader, "scale", ZelPoint2d{1, static_cast<float>(height / roundedWidth)});
  ZelShader_setUniform_ZelReal(shader, "noiseAmount", noiseAmountOf(noiseAmount));
}

void ZelShader_setFrostedGlassShaderValues(ZelShader shader, int64_t levels, int64_t iterations, ZelColor color,
                                           ZelReal brightness, ZelPoint2d noisePosition, ZelReal noiseTime,
                                           ZelReal noiseAmount, ZelReal noiseScale, ZelReal chromaticAberration,
                                           ZelReal roughness, ZelReal spacing, float aspectRatio) {
  if (!shader) return;
  ZelShader_setUniform_ZelPoint4d(
      shader, "color",
      ZelPoint4d{static_cast<float>(color.r * brightness), static_cast<float>(color.g * brightness),
                 static_cast<float>(color.b * brightness), color.a});
  ZelShader_setUniform_ZelPoint2d(shader, "noisePosition",
                                  ZelPoint2d{static_cast<float>((noisePosition.x + 1.) / 2),
                                             static_cast<float>((noisePosition.y + 1.) / 2 * aspectRatio)});
  ZelShader_setUniform_ZelReal(shader, "noiseTime", noiseTime);
  ZelShader_setUniform_ZelReal(shader, "noiseAmount", noiseAmountOf(noiseAmount));
  if (fabs(noiseScale) < 0.000001) noiseScale = copysign(0.000001, noiseScale);
  ZelShader_setUniform_ZelReal(shader, "noiseScale", 1 / noiseScale);
  ZelShader_setUniform_ZelReal(shader, "chromaticAberration", std::clamp(chromaticAberration, 0.0, 2.0));
  ZelShader_setUniform_ZelInteger(shader, "iterations", iterations > 0 ? iterations : 1);
  ZelShader_setUniform_ZelInteger(shader, "levels", levels > 0 ? levels : 1);
  ZelShader_setUniform_ZelReal(shader, "roughness", roughness);
  ZelShader_setUniform_ZelReal(shader, "spacing", spacing);
}

}  // extern "C"
