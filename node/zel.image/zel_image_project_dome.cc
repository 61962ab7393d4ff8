#include "zel_image_project_dome.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImageCopies.h"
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
// Not taken: drawing dense meshes through a per-pixel map (texture coordinate and intensity drawn once
// per mesh and size into a float image, then one full-frame pass per frame). It would pay only above
// ~30,000 visible triangles at 1920×1080 (bench/bench_warp.cc, BM_PerPixelMapFrame), and it is not
// byte-exact: even where no pixel is covered twice and the map holds exactly the intensity that the
// projection shader receives, about one channel in a million comes out one step apart.
//
// Setting ZEL_WARP_PLAIN (to anything but 0) before an instance is made makes that instance take the
// plain road for every frame; so does setting the instance's plainRoad before its first event. The
// tests compare the two roads byte for byte that way.

bool plainRoadRequested() {
  const char *value = getenv("ZEL_WARP_PLAIN");
  return value && *value && strcmp(value, "0") != 0;
}

// The texture unit that the shader's one image, "texture", is bound to while it draws (activation
// gives image uniforms units from 0 in the order they were set).
constexpr GLuint kTextureUnit = 0;

// Whether the image's copy would hold exactly its texels (above). Inside a GL block.
bool samplesAsItsCopy(ZelImage image) {
  if (image->glTextureTarget != GL_TEXTURE_2D) return false;
  if (image->glInternalFormat != GL_RGBA && image->glInternalFormat != GL_RGB) return false;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, image->glTextureName);
  GLint wide = 0, high = 0, format = 0, baseLevel = -1;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &wide);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &high);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  // An image may be a view of another's texture at another size; its copy is then a resampling.
  return static_cast<unsigned long>(wide) == image->pixelsWide && static_cast<unsigned long>(high) == image->pixelsHigh &&
         format == static_cast<GLint>(image->glInternalFormat) && baseLevel == 0;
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

// Renders the scene with `sampler` on the image's texture unit, giving the unit back the sampler it
// had (the renderer and the other users of the context expect a texture's own state there).
void renderWithSampler(ZelSceneRenderer renderer, GLuint sampler, ZelImage *out) {
  ZelGlContext_perform([&](CGLContextObj) {
    GLint activeUnit = GL_TEXTURE0, previous = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE0 + kTextureUnit);
    glGetIntegerv(GL_SAMPLER_BINDING, &previous);
    glActiveTexture(static_cast<GLenum>(activeUnit));
    glBindSampler(kTextureUnit, sampler);
    ZelSceneRenderer_renderToImage(renderer, out, ZelImageColorDepth_8, 0, nullptr, false);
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

}  // namespace

struct zel_image_project_dome__instanceData *zel_image_project_dome__nodeInstanceInit(void) {
  auto *context = static_cast<zel_image_project_dome__instanceData *>(calloc(1, sizeof(zel_image_project_dome__instanceData)));
  ZelRegisterF(context, free, __FILE__, __LINE__, __func__, "context");
  context->sceneRenderer = ZelSceneRenderer_make(1.0f);
  ZelRetain(context->sceneRenderer);
  context->shader = ZelShader_make("Projection Image Shader (Unlit)");
  ZelShader_addSource(context->shader, ZelMesh_IndividualTriangles, nullptr, nullptr, kFragmentSource);
  ZelRetain(context->shader);
  context->plainRoad = plainRoadRequested();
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
    {
      ZelGlContext_perform([&](CGLContextObj) {
        GLenum target = static_cast<GLenum>(copy->glTextureTarget);
        glBindTexture(target, copy->glTextureName);
        glTexParameterf(target, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_REPEAT));
        glTexParameterf(target, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_REPEAT));
        glBindTexture(GL_TEXTURE_2D, 0);
        glFlush();
      });
    }
  }

  ZelShader_setUniform_ZelImage(context->shader, "texture", direct ? image : copy);
  ZelShader_setUniform_ZelPoint2d(context->shader, "position", imagePosition);
  float *rotationMatrix = context->rotationMatrix;
  double r = imageRotation * 3.141592653589793 / 180.0;
  rotationMatrix[0] = static_cast<float>(cos(r));
  rotationMatrix[1] = static_cast<float>(sin(r));
  rotationMatrix[2] = static_cast<float>(-sin(r));
  rotationMatrix[3] = static_cast<float>(cos(r));
  ZelShader_setUniform_mat2(context->shader, "rotationMatrix", rotationMatrix);

  if (direct)
    renderWithSampler(context->sceneRenderer, context->repeatSampler, warpedImage);
  else
    ZelSceneRenderer_renderToImage(context->sceneRenderer, warpedImage, ZelImageColorDepth_8, 0, nullptr, false);

  ZelShader_setUniform_ZelImage(context->shader, "texture", nullptr);
  if (*warpedImage) (*warpedImage)->scaleFactor = image->scaleFactor;
}

void zel_image_project_dome__nodeInstanceFini(struct zel_image_project_dome__instanceData **instance) {
  zel_image_project_dome__instanceData *context = *instance;
  ZelRelease(context->url);
  ZelRelease(context->shader);
  ZelRelease(context->sceneRenderer);
  ZelRelease(context->rotationMatrix);
  if (context->repeatSampler) {
    ZelGlContext_perform([&](CGLContextObj) { glDeleteSamplers(1, &context->repeatSampler); });
    context->repeatSampler = 0;
  }
}
