#include "zel_image_project_dome.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImageCopies.h"
#include "ZelImageRenderer.h"
#include "ZelKwMesh.h"
#include "ZelSceneObject.h"
#include "ZelTransform.h"

const char zel_image_project_dome__moduleDetails[] =
    "{ \"title\" : \"Warp Image with Projection Mesh\", \"version\" : \"2.1.1\", \"keywords\" : [ \"planetarium\", "
    "\"immersive\", \"navigable movie\", \"hemispherical\", \"kwmesh\", \"meshmapper\", \"sphemir\", \"mirrordome\", "
    "\"fulldome\", \"fisheye\", \"spherical\", \"cylindrical\", \"planar\", \"panoramic\", \"perspective\", "
    "\"puffersphere\" ], \"dependencies\" : [ \"ZelKwMesh\", \"ZelGlContext\", \"ZelSceneRenderer\", \"ZelUrl\", ], "
    "\"node\": { \"exampleCompositions\" : [ \"WarpImageForFisheyeProjection.zel\" ] } }";

namespace {

// Shifts the texture coordinate first and then turns it about the image's center (.5, .5), so the
// shift is not affected by the pivot. The vertex color brings in the mesh's intensity as alpha,
// and rgb is multiplied by the resulting alpha before output.
const char kFragmentSource[] =
    "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; varying vec2 fragmentTextureCoordinate; "
    "varying vec4 fragmentVertexColor; uniform vec2 position; uniform mat2 rotationMatrix; void main() { vec2 p = "
    "fragmentTextureCoordinate; p += position; p -= vec2(.5,.5); p *= rotationMatrix; p += vec2(.5,.5); vec4 color = "
    "ZelGlsl_sample(texture, p); color *= fragmentVertexColor; color.rgb *= color.a; "
    "ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }";

// ---- The two roads
//
// The plain road draws every frame as described for this node: a copy of the input (one full-frame
// draw), wrapping set to repeat on the copy, then the whole mesh drawn with the projection shader
// sampling the copy. The fast road leaves out work that changes no byte of the output for a
// premultiplied input (no color channel above its alpha, as every image here is):
//   - An input that its copy would reproduce texel for texel is sampled where it is, through a
//     sampler object that wraps with repeat (the copy's sampling state), instead of through a copy.
//     The copy draws each texel at its own centre, so it holds the texel itself, except that it
//     leaves transparent black where alpha is below half an 8-bit step: for an 8-bit premultiplied
//     texel that is the texel too. That holds for 2D textures in the 8-bit formats that the copy is
//     made in (RGB, RGBA) whose level 0 is the image's size; a rectangle texture, any other format
//     (which the copy converts) and float formats (whose tiny alphas the copy drops) keep the copy.
//   - The scene's mesh leaves out the triangles whose three nodes have one and the same intensity at
//     or below 0 (visibleTriangles). Such a triangle's alpha is that constant at every fragment, with
//     no rounding, so the shader discards every fragment it has. A triangle whose nodes differ stays
//     even when none is above 0: its interpolated alpha is rounded, and on a sliver the rounding can
//     exceed the visibility threshold. The loaded mesh itself stays complete.
//   - A dense mesh (visible triangles at or above mapMinimumTriangles per 1920×1080 pixels of output,
//     where setting up and binning them costs more than one pass over every pixel) is drawn through a
//     per-pixel map. When the scene is rebuilt, its triangles are drawn once per value, through the same
//     vertex stage, into 8-bit images that hold at each pixel the 32 bits of what the projection
//     shader's fragment there receives (the texture coordinate's s and t, and the intensity; the other
//     color channels are 1 on every node), and once more to count the triangles covering each pixel;
//     one more pass turns the bytes back into the three floats, in one 32-bit float image. Each frame
//     is then one full-frame pass that does the projection shader's arithmetic on those values. The
//     map passes draw into the same kind of image as a frame, because the rasteriser sets triangles up
//     differently for other kinds (it clips them at the frame's edges before drawing into float
//     images, and not before drawing into 8-bit ones), and an interpolated value one bit apart can
//     round to another byte. Where two triangles cover one pixel, the plain road blends them and the
//     map holds neither, so a map that counts any pixel twice is not used: such a mesh keeps drawing
//     its triangles.
//
// Setting ZEL_WARP_PLAIN (to anything but 0) before an instance is made makes that instance take the
// plain road for every frame; so does setting the instance's plainRoad before its first event. The
// tests compare the two roads byte for byte that way.

// The texture unit that the shader's one image, "texture", is bound to while it draws (activation
// gives image uniforms units from 0 in the order they were set).
constexpr GLuint kTextureUnit = 0;

// Whether the image's copy would hold exactly its texels (above). Inside a GL block.
bool samplesAsItsCopy(ZelImage image) {
  return (image->glInternalFormat == GL_RGBA || image->glInternalFormat == GL_RGB) && ZelImage_isWholeTexture2D(image);
}

// The copy's sampling state: the pool's linear filtering, with the repeat wrapping that the plain
// road gives the copy. Inside a GL block.
GLuint makeRepeatSampler() {
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return sampler;
}

// Runs `render` with `sampler` on the image's texture unit, giving the unit back the sampler it had
// (the renderers and the other users of the context expect a texture's own state there).
template <typename Render>
void withSampler(GLuint sampler, Render &&render) {
  ZelGlContext_perform([&](CGLContextObj) {
    GLint activeUnit = GL_TEXTURE0, previous = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE0 + kTextureUnit);
    glGetIntegerv(GL_SAMPLER_BINDING, &previous);
    glActiveTexture(static_cast<GLenum>(activeUnit));
    glBindSampler(kTextureUnit, sampler);
    render();
    glBindSampler(kTextureUnit, static_cast<GLuint>(previous));
  });
}

// Whether a triangle with these node intensities can show something (above).
bool mayShow(float a, float b, float c) { return !(a <= 0 && a == b && a == c); }

// The mesh that the fast road's scene draws: `mesh` (a loaded lattice of individual triangles) without
// the triangles that show nothing, as a mesh of its own with the same nodes; `mesh` itself when every
// triangle may show something, or when none does (an empty element list would mean "every vertex in
// order"; drawing the whole mesh shows nothing either). Null when memory runs out.
ZelMesh visibleTriangles(ZelMesh mesh) {
  unsigned int vertexCount = 0, elementCount = 0, *elements = nullptr;
  float *positions = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, &textureCoordinates, &colors, &elementCount,
                        &elements);
  if (!positions || !textureCoordinates || !colors || !elements || elementCount % 3) return mesh;
  auto alpha = [&](unsigned int e) { return colors[4 * elements[e] + 3]; };
  unsigned int kept = 0;
  for (unsigned int t = 0; t < elementCount; t += 3)
    if (mayShow(alpha(t), alpha(t + 1), alpha(t + 2))) kept += 3;
  if (kept == elementCount || kept == 0) return mesh;

  float *p = nullptr, *tc = nullptr, *c = nullptr;
  unsigned int *e = nullptr;
  ZelMesh_allocateCPUBuffers(vertexCount, &p, nullptr, &tc, &c, kept, &e);
  if (!p || !tc || !c || !e) {
    free(p);
    free(tc);
    free(c);
    free(e);
    return nullptr;
  }
  memcpy(p, positions, size_t(vertexCount) * 3 * sizeof(float));
  memcpy(tc, textureCoordinates, size_t(vertexCount) * 2 * sizeof(float));
  memcpy(c, colors, size_t(vertexCount) * 4 * sizeof(float));
  unsigned int *out = e;
  for (unsigned int t = 0; t < elementCount; t += 3)
    if (mayShow(alpha(t), alpha(t + 1), alpha(t + 2))) {
      *out++ = elements[t];
      *out++ = elements[t + 1];
      *out++ = elements[t + 2];
    }
  ZelMesh visible = ZelMesh_makeFromCPUBuffers(vertexCount, p, nullptr, tc, c, kept, e, ZelMesh_IndividualTriangles);
  if (visible) ZelMesh_setFaceCulling(visible, ZelMesh_getFaceCulling(mesh));
  return visible;
}

// From this many visible triangles per 1920×1080 pixels of output on, a frame through the map is the
// faster one (measured with two rasteriser threads: its frame pass costs about as much as drawing
// 40,000 triangles over a dome's visible area; bench/bench_warp.cc, BM_WarpEvent).
constexpr unsigned int kMapMinimumTriangles = 40000;

// Whether `triangles` visible triangles over w × h pixels are drawn through a map, from `minimum` per
// 1920×1080 pixels on.
bool paysToMap(unsigned int triangles, ZelInteger w, ZelInteger h, unsigned int minimum) {
  return double(triangles) * 1920.0 * 1080.0 >= double(minimum) * double(w) * double(h);
}

// The map passes, each into an 8-bit image (the same kind as the output, so that the rasteriser sets
// up and interpolates every triangle as it does for a frame): the 32 bits of the texture coordinate's
// s, its t or the intensity ("component" 0, 1, 2) as four bytes, or a count of the triangles covering
// each pixel (added up by the linear-dodge blend).
const char kMapFragmentSource[] =
    "#version 130\n#extension GL_ARB_shader_bit_encoding : require\n\nvarying vec2 fragmentTextureCoordinate; "
    "varying vec4 fragmentVertexColor; uniform int component; void main() { float x = component == 0 ? "
    "fragmentTextureCoordinate.x : component == 1 ? fragmentTextureCoordinate.y : fragmentVertexColor.a; uint b = "
    "floatBitsToUint(x); gl_FragColor = component == 3 ? vec4(1. / 255.) : vec4(uvec4(b, b >> 8, b >> 16, b >> 24) & "
    "255u) / 255.; }";

// The decoding pass: the three values of each pixel as floats, in one 32-bit float image.
const char kMapDecodeFragmentSource[] =
    "#version 130\n#extension GL_ARB_shader_bit_encoding : require\n\nuniform sampler2D mapU; uniform sampler2D mapV; "
    "uniform sampler2D mapI; float mapped(sampler2D map) { uvec4 b = uvec4(texelFetch(map, ivec2(gl_FragCoord.xy), 0) * "
    "255. + .5); return uintBitsToFloat(b.r | b.g << 8 | b.b << 16 | b.a << 24); } void main() { gl_FragColor = "
    "vec4(mapped(mapU), mapped(mapV), mapped(mapI), 0.); }";

// The frame pass: the projection shader's fragment stage on the map's values at the pixel.
const char kMapFrameFragmentSource[] =
    "#version 130\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; uniform sampler2D map; uniform vec2 "
    "position; uniform mat2 rotationMatrix; void main() { vec4 m = texelFetch(map, ivec2(gl_FragCoord.xy), 0); vec2 "
    "p = m.xy; p += position; p -= vec2(.5,.5); p *= rotationMatrix; p += vec2(.5,.5); vec4 color = "
    "ZelGlsl_sample(texture, p); color *= vec4(1., 1., 1., m.z); color.rgb *= color.a; "
    "ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }";

// Whether no pixel of the count image is covered twice. Inside a GL block.
bool coversNoPixelTwice(ZelImage counts) {
  std::vector<unsigned char> red(size_t(counts->pixelsWide) * counts->pixelsHigh);
  glBindTexture(GL_TEXTURE_2D, counts->glTextureName);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, red.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (unsigned char count : red)
    if (count > 1) return false;
  return true;
}

// The map of `mesh` (the scene's visible triangles) at w × h, or null when a pixel is covered twice or
// a pass can't be drawn.
ZelImage makeMap(ZelMesh mesh, ZelInteger w, ZelInteger h) {
  ZelShader shader = ZelShader_make("Projection Map Shader");
  ZelRetain(shader);
  ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, kMapFragmentSource);
  ZelSceneRenderer renderer = ZelSceneRenderer_make(1.0f);
  ZelRetain(renderer);
  ZelSceneRenderer_regenerateProjectionMatrix(renderer, static_cast<unsigned int>(w), static_cast<unsigned int>(h));
  ZelSceneObject object = ZelSceneObject_makeMesh(mesh, shader, ZelTransform_makeIdentity());
  ZelRetain(object);
  ZelImage passes[4] = {};
  for (int component = 0; component < 4; ++component) {
    ZelSceneObject_setBlendMode(object, component == 3 ? ZelBlendMode_LinearDodge : ZelBlendMode_Normal);
    ZelSceneRenderer_setRootSceneObject(renderer, object);
    ZelShader_setUniform_ZelInteger(shader, "component", component);
    ZelSceneRenderer_renderToImage(renderer, &passes[component], ZelImageColorDepth_8, 0, nullptr, false);
    ZelRetain(passes[component]);
  }
  ZelRelease(object);
  ZelRelease(renderer);
  ZelRelease(shader);
  bool usable = passes[0] && passes[1] && passes[2] && passes[3];
  if (usable) ZelGlContext_perform([&](CGLContextObj) { usable = coversNoPixelTwice(passes[3]); });
  ZelImage map = nullptr;
  if (usable) {
    ZelShader decode = ZelShader_make("Projection Map Decoding Shader");
    ZelRetain(decode);
    ZelShader_addSource(decode, ZelMesh_IndividualTriangles, nullptr, nullptr, kMapDecodeFragmentSource);
    ZelShader_setUniform_ZelImage(decode, "mapU", passes[0]);
    ZelShader_setUniform_ZelImage(decode, "mapV", passes[1]);
    ZelShader_setUniform_ZelImage(decode, "mapI", passes[2]);
    map = ZelImageRenderer_render(decode, static_cast<unsigned int>(w), static_cast<unsigned int>(h),
                                  ZelImageColorDepth_32);
    ZelRetain(map);
    ZelRelease(decode);
  }
  for (ZelImage pass : passes) ZelRelease(pass);
  return map;
}

// Puts `map` (or null) in place of the instance's map, for its frame shader too (made at the first map;
// its input image takes the first texture unit).
void replaceMap(zel_image_project_dome__instanceData *context, ZelImage map) {
  ZelRelease(context->map);
  context->map = map;
  if (!context->mapFrameShader && map) {
    context->mapFrameShader = ZelShader_make("Projection Map Frame Shader");
    ZelRetain(context->mapFrameShader);
    ZelShader_addSource(context->mapFrameShader, ZelMesh_IndividualTriangles, nullptr, nullptr,
                        kMapFrameFragmentSource);
    ZelShader_setUniform_ZelImage(context->mapFrameShader, "texture", nullptr);
  }
  if (context->mapFrameShader) ZelShader_setUniform_ZelImage(context->mapFrameShader, "map", map);
}

// The triangles that `mesh` (individual triangles) draws.
unsigned int triangleCount(ZelMesh mesh) {
  unsigned int vertexCount = 0, elementCount = 0;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, nullptr, nullptr, nullptr, nullptr, &elementCount, nullptr);
  return elementCount ? elementCount / 3 : vertexCount / 3;
}

}  // namespace

struct zel_image_project_dome__instanceData *zel_image_project_dome__nodeInstanceInit(void) {
  auto *context = static_cast<zel_image_project_dome__instanceData *>(calloc(1, sizeof(zel_image_project_dome__instanceData)));
  ZelRegisterF(context, free, __FILE__, __LINE__, __func__, "context");
  context->sceneRenderer = ZelSceneRenderer_make(1.0f);
  ZelRetain(context->sceneRenderer);
  context->shader = ZelShader_make("Projection Image Shader (Unlit)");
  ZelShader_addSource(context->shader, ZelMesh_IndividualTriangles, nullptr, nullptr, kFragmentSource);
  ZelRetain(context->shader);
  context->plainRoad = ZelIsPlainRoadRequested();
  context->mapMinimumTriangles = kMapMinimumTriangles;
  // Filled at every event; the shader keeps a copy of what it holds.
  context->rotationMatrix = static_cast<float *>(calloc(4, sizeof(float)));
  ZelRegisterF(context->rotationMatrix, free, __FILE__, __LINE__, __func__, "rotationMatrix");
  ZelRetain(context->rotationMatrix);
  return context;
}

void zel_image_project_dome__nodeInstanceEvent(struct zel_image_project_dome__instanceData **instance, ZelText url,
                                               ZelImage image, ZelPoint2d imagePosition, ZelReal imageRotation,
                                               ZelInteger width, ZelInteger height, ZelImage *warpedImage) {
  if (!image) {
    *warpedImage = nullptr;
    return;
  }
  zel_image_project_dome__instanceData *context = *instance;
  ZelInteger w = width ? width : static_cast<ZelInteger>(image->pixelsWide);
  ZelInteger h = height ? height : static_cast<ZelInteger>(image->pixelsHigh);
  const bool fast = !context->plainRoad;
  if (!ZelText_areEqual(url, context->url) || w != context->width || h != context->height ||
      fast != context->sceneForFastRoad) {
    float aspect = static_cast<float>(h) / static_cast<float>(w);
    ZelMesh mesh = ZelKwMesh_makeMesh(url, aspect);
    if (!mesh) {
      *warpedImage = nullptr;
      return;
    }
    ZelRetain(url);
    ZelRelease(context->url);
    context->url = url;
    context->width = w;
    context->height = h;
    context->sceneForFastRoad = fast;
    ZelSceneRenderer_regenerateProjectionMatrix(context->sceneRenderer, static_cast<unsigned int>(w),
                                                static_cast<unsigned int>(h));
    ZelRetain(mesh);  // the loaded mesh goes when the scene does not hold it
    ZelMesh drawn = fast ? visibleTriangles(mesh) : mesh;
    ZelSceneObject object = ZelSceneObject_makeMesh(drawn ? drawn : mesh, context->shader, ZelTransform_makeIdentity());
    ZelSceneRenderer_setRootSceneObject(context->sceneRenderer, object);
    replaceMap(context, fast && drawn && paysToMap(triangleCount(drawn), w, h, context->mapMinimumTriangles)
                            ? makeMap(drawn, w, h)
                            : nullptr);
    ZelRelease(mesh);
  }

  // The fast road samples the input itself when its copy would hold the same texels.
  bool direct = false;
  if (fast)
    ZelGlContext_perform([&](CGLContextObj) {
      direct = samplesAsItsCopy(image);
      if (direct && !context->repeatSampler) context->repeatSampler = makeRepeatSampler();
    });
  context->sampledDirectly = direct;
  ZelImage copy = nullptr;
  if (!direct) {
    copy = ZelImage_makeCopy(image, false, 0, 0, false);
    // Without its copy there is nothing to sample: no warped image (rather than one drawn from no
    // texture); the copy has said why.
    if (!copy) {
      *warpedImage = nullptr;
      return;
    }
    ZelGlContext_perform([&](CGLContextObj) {
      GLenum target = static_cast<GLenum>(copy->glTextureTarget);
      glBindTexture(target, copy->glTextureName);
      glTexParameterf(target, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_REPEAT));
      glTexParameterf(target, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_REPEAT));
      glBindTexture(GL_TEXTURE_2D, 0);
      glFlush();
    });
  }

  float *rotationMatrix = context->rotationMatrix;
  double r = imageRotation * 3.141592653589793 / 180.0;
  rotationMatrix[0] = static_cast<float>(cos(r));
  rotationMatrix[1] = static_cast<float>(sin(r));
  rotationMatrix[2] = static_cast<float>(-sin(r));
  rotationMatrix[3] = static_cast<float>(cos(r));
  const bool throughMap = context->map != nullptr;
  context->drawnThroughMap = throughMap;
  ZelShader shader = throughMap ? context->mapFrameShader : context->shader;
  ZelShader_setUniform_ZelImage(shader, "texture", direct ? image : copy);
  ZelShader_setUniform_ZelPoint2d(shader, "position", imagePosition);
  ZelShader_setUniform_mat2(shader, "rotationMatrix", rotationMatrix);
  auto render = [&] {
    if (throughMap)
      *warpedImage = ZelImageRenderer_render(shader, static_cast<unsigned int>(w), static_cast<unsigned int>(h),
                                             ZelImageColorDepth_8);
    else
      ZelSceneRenderer_renderToImage(context->sceneRenderer, warpedImage, ZelImageColorDepth_8, 0, nullptr, false);
  };
  if (direct)
    withSampler(context->repeatSampler, render);
  else
    render();

  ZelShader_setUniform_ZelImage(shader, "texture", nullptr);
  if (*warpedImage) (*warpedImage)->scaleFactor = image->scaleFactor;
}

void zel_image_project_dome__nodeInstanceFini(struct zel_image_project_dome__instanceData **instance) {
  zel_image_project_dome__instanceData *context = *instance;
  ZelRelease(context->url);
  ZelRelease(context->shader);
  ZelRelease(context->sceneRenderer);
  ZelRelease(context->rotationMatrix);
  ZelRelease(context->map);
  ZelRelease(context->mapFrameShader);
  if (context->repeatSampler) {
    ZelGlContext_perform([&](CGLContextObj) { glDeleteSamplers(1, &context->repeatSampler); });
    context->repeatSampler = 0;
  }
}
