// Ready-made shaders: the default checkerboard shader of the process, and the catalog of
// ZelShaderShaders.h with its GLSL sources (the files of type/glsl), factories and value setters.
#include "ZelShaderShaders.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ZelGl.h"
#include "ZelGlslLibrary.h"
#include "ZelHeap.h"
#include "ZelShaderInternal.h"

// The .glsl files of type/glsl, embedded at build time (a generated source).
std::span<const ZelGlslLibraryFile> ZelShaderShaders_glslFiles();

namespace {

// The texts of every ready-made shader, put together once from the files of type/glsl. A file may hold
// "@name@" markers that the shaders sharing it fill with their own text.
struct Sources {
  // Vertex stages. The point and line programs of several shaders use cameraVertex: positions and
  // normals in camera space for the point and line geometry stages, which make each point or line
  // segment into triangles. modelVertex gives world-space positions and unit normals for a geometry
  // stage (points, lines, or the tangent frames of the details shader's triangles); glassVertex the
  // same with the normal left at the length the matrix gives it. litColorVertex and litImageVertex give
  // lit triangles their world-space position and normal for lighting.glsl; unlitColorVertex only the
  // position and the vertex color.
  std::string cameraVertex, modelVertex, glassVertex, litColorVertex, litImageVertex, unlitColorVertex;
  // Geometry stages: points and lines as triangles, and triangles passed on with their tangent frame so
  // that a normal map can be turned into the world.
  std::string pointGeometry, lineGeometry, tangentGeometry;
  // Fragment stages. The checkerboard is 8 × 8 squares over the texture coordinates, shaded from corner
  // to corner and filtered so that it does not alias when small; its triangle twin darkens back faces
  // to a quarter. The "WithPosition" twins of the point and line programs also take the geometry
  // stage's position.
  std::string checkerboard, checkerboardTriangle;
  std::string litColorFragment, litImageFragment, unlitImageFragment, unlitImageWithPositionFragment;
  std::string passthru, passthruFlipped, rectangle, rectanglePassthru, rectanglePassthruFlipped;
  std::string unlitColor, unlitColorWithPosition, circle, checkmark;
  // The rounded rectangle's shape (roundedRectangleShape.glsl) is shared by the plain one and the track.
  std::string roundedRectangle, track;
  std::string details;
  // Both gradients end in gradient.glsl: a position eased between neighbouring colors, looked up in the
  // gradient strip and dithered.
  std::string linearGradient, radialGradient;
  // Frosted glass: the color buffer behind the fragment, sampled `iterations` times with fractal noise
  // offsets that differ per color channel by the chromatic aberration, averaged and tinted.
  std::string frostedGlassWithPosition, frostedGlassWithVertexColor;
};

std::string_view glslFile(std::string_view name) {
  for (const ZelGlslLibraryFile &file : ZelShaderShaders_glslFiles())
    if (name == file.name) return file.text;
  return {};
}

using Markers = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The text of the file `name` with every "@marker@" replaced by its text.
std::string fill(std::string_view name, Markers markers = {}) {
  std::string text(glslFile(name));
  for (auto [marker, replacement] : markers) {
    const std::string key = "@" + std::string(marker) + "@";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + replacement.size()))
      text.replace(at, key.size(), replacement);
  }
  return text;
}

Sources *makeSources() {
  auto *s = new Sources;
  const std::string_view declarations = glslFile("geometryVertexDeclarations.glsl");
  const std::string_view flipped = "vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y)";
  const std::string_view plain = "fragmentTextureCoordinate";
  const std::string_view position = "varying vec3 fragmentPosition;\n";
  s->cameraVertex = fill("cameraVertex.glsl", {{"declarations", declarations}});
  s->modelVertex = fill("worldVertex.glsl", {{"declarations", declarations},
                                             {"normal", "normalize((modelviewMatrix * vec4(normal, 0.)).xyz)"}});
  s->glassVertex = fill("worldVertex.glsl",
                        {{"declarations", declarations}, {"normal", "(modelviewMatrix * vec4(normal, 0.)).xyz"}});
  s->litColorVertex = fill("litColorVertex.glsl");
  s->litImageVertex = fill("litImageVertex.glsl");
  s->unlitColorVertex = fill("unlitColorVertex.glsl");
  s->pointGeometry = fill("pointGeometry.glsl");
  s->lineGeometry = fill("lineGeometry.glsl");
  s->tangentGeometry = fill("tangentGeometry.glsl");
  s->checkerboard = fill("checkerboard.glsl", {{"facingDeclaration", ""}, {"facing", ""}, {"offset", " + 0.00001"}});
  s->checkerboardTriangle =
      fill("checkerboard.glsl", {{"facingDeclaration", "\tfloat facing = gl_FrontFacing ? 1. : 0.25;\n"},
                                 {"facing", " * facing"},
                                 {"offset", ""}});
  s->litColorFragment = fill("litColorFragment.glsl");
  s->litImageFragment = fill("litImageFragment.glsl");
  s->unlitImageFragment = fill("unlitImageFragment.glsl", {{"positionDeclaration", ""}});
  s->unlitImageWithPositionFragment = fill("unlitImageFragment.glsl", {{"positionDeclaration", position}});
  s->passthru = fill("passthru.glsl", {{"coordinate", plain}});
  s->passthruFlipped = fill("passthru.glsl", {{"coordinate", flipped}});
  s->rectangle = fill("rectangle.glsl");
  s->rectanglePassthru = fill("rectanglePassthru.glsl", {{"coordinate", plain}});
  s->rectanglePassthruFlipped = fill("rectanglePassthru.glsl", {{"coordinate", flipped}});
  s->unlitColor = fill("unlitColor.glsl", {{"positionDeclaration", ""}});
  s->unlitColorWithPosition = fill("unlitColor.glsl", {{"positionDeclaration", "varying vec3 fragmentPosition; "}});
  s->circle = fill("circle.glsl");
  s->checkmark = fill("checkmark.glsl");
  const std::string_view shape = glslFile("roundedRectangleShape.glsl");
  s->roundedRectangle = fill("roundedRectangle.glsl", {{"shape", shape}});
  s->track = fill("track.glsl", {{"shape", shape}});
  s->details = fill("details.glsl");
  const std::string_view gradient = glslFile("gradient.glsl");
  s->linearGradient = fill("linearGradient.glsl", {{"gradient", gradient}});
  s->radialGradient = fill("radialGradient.glsl", {{"gradient", gradient}});
  s->frostedGlassWithPosition = fill("frostedGlass.glsl", {{"declaration", position}, {"tint", "color"}});
  s->frostedGlassWithVertexColor = fill("frostedGlass.glsl", {{"declaration", "varying vec4 fragmentVertexColor;\n"},
                                                              {"tint", "color * fragmentVertexColor"}});
  return s;
}

// Made at first use and kept for the life of the process (shaders copy what they take).
const Sources &sources() {
  static const Sources *s = makeSources();
  return *s;
}

ZelShader makeDefaultShader() {
  const Sources &s = sources();
  ZelShader shader = ZelShader_makeRecord("Default Shader (Checkerboard)", true);
  ZelShader_addSource(shader, ZelMesh_Points, s.cameraVertex.c_str(), s.pointGeometry.c_str(), s.checkerboard.c_str());
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
  ZelShader_addSource(shader, ZelMesh_IndividualLines, s.cameraVertex.c_str(), s.lineGeometry.c_str(),
                      s.checkerboard.c_str());
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_IndividualLines, 2);
  ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, s.checkerboardTriangle.c_str());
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

// Gives the shader a point and a line program with the same vertex and fragment stages.
void addPointAndLinePrograms(ZelShader shader, const char *vertexSource, const char *fragmentSource) {
  ZelShader_addSource(shader, ZelMesh_Points, vertexSource, sources().pointGeometry.c_str(), fragmentSource);
  ZelShader_setExpectedOutputPrimitiveCount(shader, ZelMesh_Points, 2);
  ZelShader_addSource(shader, ZelMesh_IndividualLines, vertexSource, sources().lineGeometry.c_str(), fragmentSource);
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
  addPointAndLinePrograms(shader, sources().cameraVertex.c_str(), sources().litColorFragment.c_str());
  addTrianglePrograms(shader, sources().litColorVertex.c_str(), sources().litColorFragment.c_str());
  ZelShader_setUniform_ZelColor(shader, "diffuseColor", color);
  ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
  ZelShader_setUniform_ZelReal(shader, "specularPower", specularPower(shininess));
  return shader;
}

ZelShader ZelShader_make_ZelColor(ZelColor color) { return ZelShader_makeLitColorShader(color, white, 0.9); }

ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor, ZelReal shininess) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_make("Image Shader (Lit)");
  addPointAndLinePrograms(shader, sources().modelVertex.c_str(), sources().litImageFragment.c_str());
  addTrianglePrograms(shader, sources().litImageVertex.c_str(), sources().litImageFragment.c_str());
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelColor(shader, "specularColor", highlightColor);
  ZelShader_setUniform_ZelReal(shader, "specularPower", specularPower(shininess));
  return shader;
}

ZelShader ZelShader_make_ZelImage(ZelImage image) { return ZelShader_makeLitImageShader(image, 1, white, 0.9); }

ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha) {
  ZelShader shader = ZelShader_make("Image Shader (Unlit)");
  addPointAndLinePrograms(shader, sources().cameraVertex.c_str(), sources().unlitImageWithPositionFragment.c_str());
  addTrianglePrograms(shader, nullptr, sources().unlitImageFragment.c_str());
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelColor(shader, "blah", placeholder);
  return shader;
}

ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flip) {
  ZelShader shader = ZelShader_make("Image Shader (Unlit, AlphaPassthru)");
  addTrianglePrograms(shader, nullptr, flip ? sources().passthruFlipped.c_str() : sources().passthru.c_str());
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  return shader;
}

ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
  addTrianglePrograms(shader, nullptr, sources().rectangle.c_str());
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelPoint2d(
      shader, "textureSize", ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
  return shader;
}

ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flip) {
  if (!image) return nullptr;
  ZelShader shader = ZelShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
  addTrianglePrograms(shader, nullptr,
                      flip ? sources().rectanglePassthruFlipped.c_str() : sources().rectanglePassthru.c_str());
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelPoint2d(
      shader, "textureSize", ZelPoint2d{static_cast<float>(image->pixelsWide), static_cast<float>(image->pixelsHigh)});
  return shader;
}

ZelShader ZelShader_makeUnlitColorShader(ZelColor color) {
  ZelShader shader = ZelShader_make("Color Shader (Unlit)");
  addPointAndLinePrograms(shader, sources().cameraVertex.c_str(), sources().unlitColorWithPosition.c_str());
  addTrianglePrograms(shader, sources().unlitColorVertex.c_str(), sources().unlitColor.c_str());
  ZelShader_setUniform_ZelColor(shader, "color", color);
  return shader;
}

ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness) {
  ZelShader shader = ZelShader_make("Circle Shader");
  addPointAndLinePrograms(shader, sources().cameraVertex.c_str(), sources().circle.c_str());
  addTrianglePrograms(shader, nullptr, sources().circle.c_str());
  ZelShader_setUniform_ZelColor(shader, "color", color);
  ZelShader_setUniform_ZelReal(shader, "sharpness", clamp01(sharpness));
  shader->objectScale = 0.5f;
  return shader;
}

ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor outlineColor, float thickness) {
  ZelShader shader = ZelShader_make("Checkmark Shader");
  addTrianglePrograms(shader, nullptr, sources().checkmark.c_str());
  ZelShader_setUniform_ZelColor(shader, "color", color);
  ZelShader_setUniform_ZelColor(shader, "lineColor", outlineColor);
  ZelShader_setUniform_ZelReal(shader, "thickness", thickness);
  shader->objectScale = 1;
  return shader;
}

ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
                                                    ZelReal aspect) {
  ZelShader shader = ZelShader_make("Rounded Rectangle Shader");
  addTrianglePrograms(shader, nullptr, sources().roundedRectangle.c_str());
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
  addTrianglePrograms(shader, nullptr, sources().track.c_str());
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
  addPointAndLinePrograms(shader, sources().modelVertex.c_str(), sources().details.c_str());
  addTrianglePrograms(shader, sources().modelVertex.c_str(), sources().details.c_str(),
                      sources().tangentGeometry.c_str());
  ZelShader_setUniform_ZelImage(shader, "texture", image);
  ZelShader_setUniform_ZelReal(shader, "alpha", alpha);
  ZelShader_setUniform_ZelImage(shader, "specularImage", specularImage);
  ZelShader_setUniform_ZelImage(shader, "normalImage", normalImage);
  ZelShader_setUniform_ZelColor(shader, "blah", placeholder);
  return shader;
}

ZelShader ZelShader_makeLinearGradientShader(void) {
  ZelShader shader = ZelShader_make("Linear Gradient Shader");
  addTrianglePrograms(shader, nullptr, sources().linearGradient.c_str());
  return shader;
}

ZelShader ZelShader_makeRadialGradientShader(void) {
  ZelShader shader = ZelShader_make("Radial Gradient Shader");
  addTrianglePrograms(shader, nullptr, sources().radialGradient.c_str());
  return shader;
}

ZelShader ZelShader_makeFrostedGlassShader(void) {
  ZelShader shader = ZelShader_make("Frosted Glass Shader");
  addPointAndLinePrograms(shader, sources().glassVertex.c_str(), sources().frostedGlassWithPosition.c_str());
  addTrianglePrograms(shader, nullptr, sources().frostedGlassWithVertexColor.c_str());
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
