#include "zel_image_project_dome.h"

#include <math.h>
#include <stdlib.h>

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

}  // namespace

struct zel_image_project_dome__instanceData *zel_image_project_dome__nodeInstanceInit(void) {
  auto *context = static_cast<zel_image_project_dome__instanceData *>(calloc(1, sizeof(zel_image_project_dome__instanceData)));
  ZelRegisterF(context, free, __FILE__, __LINE__, __func__, "context");
  context->sceneRenderer = ZelSceneRenderer_make(1.0f);
  ZelRetain(context->sceneRenderer);
  context->shader = ZelShader_make("Projection Image Shader (Unlit)");
  ZelShader_addSource(context->shader, ZelMesh_IndividualTriangles, nullptr, nullptr, kFragmentSource);
  ZelRetain(context->shader);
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
  if (!ZelText_areEqual(url, context->url) || w != context->width || h != context->height) {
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
    ZelSceneRenderer_regenerateProjectionMatrix(context->sceneRenderer, static_cast<unsigned int>(w),
                                                static_cast<unsigned int>(h));
    ZelSceneObject object = ZelSceneObject_makeMesh(mesh, context->shader, ZelTransform_makeIdentity());
    ZelSceneRenderer_setRootSceneObject(context->sceneRenderer, object);
  }

  ZelImage copy = ZelImage_makeCopy(image, false, 0, 0, false);
  if (copy) {
    ZelGlContext_perform([&](CGLContextObj) {
      GLenum target = static_cast<GLenum>(copy->glTextureTarget);
      glBindTexture(target, copy->glTextureName);
      glTexParameterf(target, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_REPEAT));
      glTexParameterf(target, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_REPEAT));
      glBindTexture(GL_TEXTURE_2D, 0);
      glFlush();
    });
  }

  ZelShader_setUniform_ZelImage(context->shader, "texture", copy);
  ZelShader_setUniform_ZelPoint2d(context->shader, "position", imagePosition);
  float *rotationMatrix = static_cast<float *>(malloc(4 * sizeof(float)));
  ZelRegisterF(rotationMatrix, free, __FILE__, __LINE__, __func__, "rotationMatrix");
  double r = imageRotation * 3.141592653589793 / 180.0;
  rotationMatrix[0] = static_cast<float>(cos(r));
  rotationMatrix[1] = static_cast<float>(sin(r));
  rotationMatrix[2] = static_cast<float>(-sin(r));
  rotationMatrix[3] = static_cast<float>(cos(r));
  ZelShader_setUniform_mat2(context->shader, "rotationMatrix", rotationMatrix);
  // The shader keeps a copy: the block was made only for this call (left registered, it would stay
  // allocated for good, one per event).
  ZelRetain(rotationMatrix);
  ZelRelease(rotationMatrix);

  ZelSceneRenderer_renderToImage(context->sceneRenderer, warpedImage, ZelImageColorDepth_8, 0, nullptr, false);

  ZelShader_setUniform_ZelImage(context->shader, "texture", nullptr);
  if (*warpedImage) (*warpedImage)->scaleFactor = image->scaleFactor;
}

void zel_image_project_dome__nodeInstanceFini(struct zel_image_project_dome__instanceData **instance) {
  zel_image_project_dome__instanceData *context = *instance;
  ZelRelease(context->url);
  ZelRelease(context->shader);
  ZelRelease(context->sceneRenderer);
}
