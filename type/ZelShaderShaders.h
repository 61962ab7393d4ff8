// Ready-made shaders: lit and unlit colors and images, image copies with or without a vertical flip
// for 2D and rectangle textures, anti-aliased shapes (circle, check mark, rounded rectangle, progress
// track), a lit image with specular and normal maps, linear and radial gradients and a frosted glass
// that refracts what is already drawn, beside the default checkerboard shader of the process.
//
// Every factory makes a new shader with reference count 0 (the caller retains it). Factories that
// say "points and lines too" also have a point and a line program, whose geometry stages turn each
// point or line of a mesh into a small square or band textured 0 to 1 across; the others draw triangle
// meshes only. Colors are given straight (not premultiplied); the shaders keep them premultiplied.
//
// Uniforms that the renderers set when a program declares them: modelviewMatrix, cameraMatrixInverse,
// projectionMatrix, hasVertexColors, viewportSize, aspectRatio, primitiveHalfSize,
// useFisheyeProjection, and the lights (cameraPosition, ambientColor, ambientBrightness,
// pointLightCount, pointLights[i].…, spotLightCount, spotLights[i].…). Activation supplies colorBuffer.
#pragma once

#include <stdbool.h>

#include "ZelColor.h"
#include "ZelImage.h"
#include "ZelList_ZelColor.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelShader.h"

#ifdef __cplusplus
extern "C" {
#endif

// The default shader of the process (also declared in ZelShader.h): a checkerboard for every element
// assembly method. One shared instance, never freed.
ZelShader ZelShader_makeDefaultShader(void);

// "Color Shader (Lit)", points and lines too: `color` lit by the scene's lights, with highlights of
// `highlightColor`; shininess 0 to 1 (specular power 1 / (1.0001 − shininess)).
ZelShader ZelShader_makeLitColorShader(ZelColor color, ZelColor highlightColor, ZelReal shininess);
// The same with a white highlight and shininess 0.9.
ZelShader ZelShader_make_ZelColor(ZelColor color);

// "Image Shader (Lit)", points and lines too: the image times alpha, lit. Null for a null image.
ZelShader ZelShader_makeLitImageShader(ZelImage image, ZelReal alpha, ZelColor highlightColor, ZelReal shininess);
// The same with alpha 1, a white highlight and shininess 0.9.
ZelShader ZelShader_make_ZelImage(ZelImage image);

// "Image Shader (Unlit)", points and lines too: the image times alpha and the vertex colors. The image
// may be null (a text image is given later, say).
ZelShader ZelShader_makeUnlitImageShader(ZelImage image, ZelReal alpha);
// "Image Shader (Unlit, AlphaPassthru)": the image as it is, optionally upside down. The image may be
// null.
ZelShader ZelShader_makeUnlitAlphaPassthruImageShader(ZelImage image, bool flip);
// "Image Shader (GL_TEXTURE_RECTANGLE)": a rectangle-texture image times alpha. Null for a null image.
ZelShader ZelShader_makeGlTextureRectangleShader(ZelImage image, ZelReal alpha);
// "Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)": a rectangle-texture image as it is, optionally
// upside down. Null for a null image.
ZelShader ZelShader_makeGlTextureRectangleAlphaPassthruShader(ZelImage image, bool flip);

// "Color Shader (Unlit)", points and lines too: one color times the vertex colors.
ZelShader ZelShader_makeUnlitColorShader(ZelColor color);

// "Circle Shader", points and lines too: a disc filling the mesh's texture square, its edge blurred
// more as sharpness (0 to 1) goes down. Its visible extent is half the mesh's (objectScale 0.5).
ZelShader ZelShader_makeUnlitCircleShader(ZelColor color, ZelReal sharpness);
// "Checkmark Shader": a check mark filled with `color` and outlined with `outlineColor` lines of
// `thickness` (in texture coordinates).
ZelShader ZelShader_makeUnlitCheckmarkShader(ZelColor color, ZelColor outlineColor, float thickness);
// "Rounded Rectangle Shader": a rectangle over the middle half of the texture square in each direction
// (objectScale 0.5), for a mesh `aspect` times as wide as high, with corners rounded by roundness and
// its edge blurred by sharpness (both 0 to 1).
ZelShader ZelShader_makeUnlitRoundedRectangleShader(ZelColor color, ZelReal sharpness, ZelReal roundness,
                                                    ZelReal aspect);
// "Rounded Rectangle Track Shader": the same shape as a progress bar: `activeColor` up to `progress`
// (0 to 1, left to right or bottom to top) and `backgroundColor` after it.
ZelShader ZelShader_makeUnlitRoundedRectangleTrackShader(ZelColor backgroundColor, ZelColor activeColor,
                                                         ZelReal sharpness, ZelReal roundness, ZelReal aspect,
                                                         ZelReal progress, bool isHorizontal);

// "Image Details Shader (Lit)", points and lines too: a lit image whose shininess and highlight color
// come from `specularImage` (alpha is the shininess) and whose surface normals come from
// `normalImage` (a tangent-space normal map). Null if any image is null.
ZelShader ZelShader_makeLitImageDetailsShader(ZelImage image, ZelImage specularImage, ZelImage normalImage,
                                              ZelReal alpha);

// "Linear Gradient Shader" and "Radial Gradient Shader": give them their colors and geometry with the
// value setters below before drawing.
ZelShader ZelShader_makeLinearGradientShader(void);
ZelShader ZelShader_makeRadialGradientShader(void);

// "Frosted Glass Shader", points and lines too: the color buffer behind the object, displaced by
// fractal noise per color channel and tinted; transparent. Give it its values with
// ZelShader_setFrostedGlassShaderValues.
ZelShader ZelShader_makeFrostedGlassShader(void);

// The gradient setters first make the gradient strip: for n colors an image 16·n − 15 texels wide and
// one high, 16 texels blending each pair of neighbouring colors and one for the last, premultiplied,
// in 8-bit BGR (all colors opaque) or BGRA. Points are in scene units (−1 to 1 across).
//
// Linear: from `start` (first color) to `end` (last color); `aspect` is the mesh's width over its
// height; noise 0 to 10 dithers the colors.
void ZelShader_setLinearGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d start,
                                             ZelPoint2d end, ZelReal aspect, ZelReal noiseAmount);
// Radial: around `center` out to `radius` (first color at the center, last at the radius and beyond);
// width and height are the mesh's.
void ZelShader_setRadialGradientShaderValues(ZelShader shader, ZelList_ZelColor colors, ZelPoint2d center,
                                             ZelReal radius, ZelReal width, ZelReal height, ZelReal noiseAmount);
// Frosted glass: `levels` octaves of noise, `iterations` samples averaged (each at least 1), a tint
// `color` scaled by brightness, the noise's position, time, amount (0 to 10), scale, the chromatic
// aberration (0 to 2), the fractal roughness and spacing, and the mesh's aspect ratio.
void ZelShader_setFrostedGlassShaderValues(ZelShader shader, int64_t levels, int64_t iterations, ZelColor color,
                                           ZelReal brightness, ZelPoint2d noisePosition, ZelReal noiseTime,
                                           ZelReal noiseAmount, ZelReal noiseScale, ZelReal chromaticAberration,
                                           ZelReal roughness, ZelReal spacing, float aspectRatio);

#ifdef __cplusplus
}
#endif
