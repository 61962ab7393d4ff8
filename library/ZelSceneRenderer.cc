/*
 * Draws a tree of scene objects with OpenGL into textures, images or IOSurfaces. A new scene or
 * camera name is merely stored under the renderer's semaphore; the next draw flattens the tree
 * into an opaque and a transparent list, picks the camera and builds the vertex arrays, and later
 * draws reuse them until another scene is set. The render entry points go through renderSized,
 * which checks memory, takes textures from the pool, sets up the framebuffer and then holds the
 * semaphore while it clears, draws and resolves. The draw pass keeps a record of GL state to skip
 * redundant calls, which works because each pass starts from and returns to the same reset state.
 * GL work runs inside a context block, and the semaphore is taken inside that block during a
 * render.
 */
#include "ZelSceneRenderer.h"
#include "ZelSceneRendererProjection.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ZelCfPreferences.h"
#include "ZelGlConstant.h"
#include "ZelGlContext.h"
#include "ZelGlShader.h"
#include "ZelGlTexture.h"
#include "ZelGlTexturePool.h"
#include "ZelHeap.h"
#include "ZelImageText.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelMesh.h"
#include "ZelSceneText.h"
#include "ZelShader.h"
#include "ZelShaderShaders.h"
#include "ZelTransform.h"
#include "dispatch.h"

extern "C" {

const char ZelSceneRenderer_moduleDetails[] =
    "{ \"title\" : \"ZelSceneRenderer\", \"dependencies\" : [ \"ZelBoolean\", \"ZelImage\", \"ZelImageColorDepth\", "
    "\"ZelImageText\", \"ZelSceneObject\", \"ZelSceneText\", \"ZelText\", \"ZelList_ZelSceneObject\", "
    "\"ZelGlContext\" ] }";

// The application module's default window width. Weak: without the module, 1024.
extern int32_t ZelGraphicsWindowDefaultWidth __attribute__((weak));
}

// One drawable object's GL side.
struct ZelSceneRendererInternal_object {
  // Borrowed from meshShaderItems for objects in the render lists, where several objects may share
  // one vertex array. The vignette quad's is its own and is deleted in destroy.
  GLuint glVertexArray = 0;
  int32_t isText = 0;
  ZelShader overrideShader = nullptr;  // retained; used instead of the object's shader
};

// One entry of a render list. Entries are copied freely by the vectors and the sorts, so the
// struct holds plain pointers and clearRenderLists does the freeing.
struct ZelSceneRenderer_TreeRenderState {
  ZelSceneObject sceneObject;  // not retained: the root scene holds it
  // Allocated in uploadScene and owned by the one list that the entry ends up in.
  ZelSceneRendererInternal_object *internalObject;
  // The object's own transform combined with those of its ancestors. The camera is not part of it;
  // that reaches the shader separately as cameraMatrixInverse.
  float modelviewMatrix[16];
};

// The GL state the draw pass believes is set.
struct ZelSceneRendererGlState {
  bool depthMask;
  bool depthTest;
  bool cullFace;
  GLenum cullFaceMode;
  GLenum blendSrcRgb, blendDstRgb, blendSrcAlpha, blendDstAlpha;
  GLenum blendEquationRgb, blendEquationAlpha;
  bool sampleAlphaToCoverage;
  bool sampleAlphaToOne;
};

// Must match what GL is really set to when a draw pass begins, since the pass copies this record
// without issuing any GL calls. restoreResetState brings GL back to it at the end of the pass. A
// change here needs the same change there.
static constexpr ZelSceneRendererGlState resetGlState = {
    true,   false, true, GL_BACK, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
    GL_FUNC_ADD, false, false};

struct ZelSceneRendererInternal {
  // Created with a count of 1, so it works as a lock that is not recursive: a function that holds
  // it must not call one that waits for it.
  dispatch_semaphore_t semaphore;
  // Read by renders before they take the semaphore (to size their textures), so atomic.
  std::atomic<uint32_t> viewportWidth{0}, viewportHeight{0};
  float backingScaleFactor = 1;
  // The scene most recently set. It keeps its own reference even after uploadScene has adopted it,
  // until a later set or destroy releases it, so the adopted scene is normally held twice.
  ZelSceneObject pendingRootSceneObject = nullptr;
  bool pendingRootSceneObjectValid = false;
  // Set by setRootSceneObject and cleared at the end of uploadScene. While it is true, the render
  // lists still describe the previous scene.
  bool sceneObjectChanged = false;
  // The scene that the render lists were built from. It can lag behind the pending one until the
  // next draw.
  ZelSceneObject rootSceneObject = nullptr;
  bool rootSceneObjectValid = false;
  // One shader shared by the text objects, made when the first of them is uploaded. Its texture is
  // replaced before each text object is drawn.
  ZelShader textShader = nullptr;
  // The quad that text objects without a mesh of their own are drawn on (the shared unit quad).
  ZelMesh textMesh = nullptr;
  std::vector<ZelSceneRenderer_TreeRenderState> opaqueRenderList;
  std::vector<ZelSceneRenderer_TreeRenderState> transparentRenderList;
  // Set by renderSized before it draws, because uploadScene reads it to decide whether to split
  // and sort the lists.
  bool renderingWithDepth = false;
  // Vertex arrays by mesh and shader: the buffers come from the mesh and the attribute locations
  // from the shader, so neither alone would identify one. The keys are not retained, so the map is
  // emptied before the scene that holds them is released.
  std::map<std::pair<ZelMesh, ZelShader>, GLuint> meshShaderItems;
  float projectionMatrix[16] = {};
  float cameraMatrixInverse[16] = {};
  ZelText cameraName = nullptr;
  // Set to a default camera at creation and replaced by chooseCamera, so the matrices can be
  // computed before any scene has been set.
  ZelSceneObject camera = nullptr;
  // Used by stereo cameras alone: zero picks one eye, any other value the other.
  uint64_t useLeftCamera = 0;
  ZelColor ambientColor = {};
  float ambientBrightness = 0;
  ZelList_ZelSceneObject pointLights = nullptr;
  ZelList_ZelSceneObject spotLights = nullptr;
  int32_t rendererID = 0;
  // Shared by the objects of a pass, so that a run of objects with equal settings costs no
  // repeated GL calls.
  ZelSceneRendererGlState glState = resetGlState;
  // The names are made once in make, while their storage is specified anew, at the current size
  // and sample count, by each multisampled render.
  GLuint colorRenderbuffer = 0, depthRenderbuffer = 0;
  GLuint renderFramebuffer = 0, resolveFramebuffer = 0;
  // The fisheye vignette.
  ZelShader vignetteShader = nullptr;
  ZelSceneObject vignetteQuad = nullptr;
  ZelSceneRendererInternal_object vignetteQuadObject;
};

namespace {

const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Paints black whose alpha rises from 0 at innerRadius to 1 at outerRadius. The y coordinate is
// rescaled about the center by height/width, so the rings are round and radii are measured in
// viewport widths. At 1920x1080 the top edge, y = 1, becomes 0.5 * 1080 / 1920 + 0.5 = 0.78125, a
// distance of 0.28125 from the center.
const char *const vignetteFragmentSource =
    "#version 120\nuniform vec2 viewportSize; uniform float innerRadius; uniform float outerRadius; varying vec2 "
    "fragmentTextureCoordinate; varying vec4 fragmentVertexColor; void main(void) { fragmentVertexColor; vec2 "
    "circleCoordinate = fragmentTextureCoordinate; circleCoordinate.y = (circleCoordinate.y - .5) * "
    "viewportSize.y/viewportSize.x + .5; float dist = distance(circleCoordinate, vec2(.5, .5)); gl_FragColor = "
    "vec4(0., 0., 0., smoothstep(innerRadius, outerRadius, dist)); }";

// Holds the renderer's semaphore for a scope.
struct SemaphoreHold {
  explicit SemaphoreHold(dispatch_semaphore_t s) : semaphore(s) { dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER); }
  ~SemaphoreHold() { dispatch_semaphore_signal(semaphore); }
  SemaphoreHold(const SemaphoreHold &) = delete;
  SemaphoreHold &operator=(const SemaphoreHold &) = delete;
  dispatch_semaphore_t semaphore;
};

// Upload and draw both ask here, so the vertex array is built for the same shader that later draws
// with it.
ZelShader shaderOf(ZelSceneObject object, const ZelSceneRendererInternal_object *internalObject) {
  return internalObject->overrideShader ? internalObject->overrideShader : ZelSceneObject_getShader(object);
}

// A text object without a mesh of its own is drawn on the unit quad, which the billboard matrix sizes
// to its text image.
ZelMesh meshOf(const ZelSceneRendererInternal *r, ZelSceneObject object,
               const ZelSceneRendererInternal_object *internalObject) {
  ZelMesh mesh = ZelSceneObject_getMesh(object);
  return mesh || !internalObject->isText ? mesh : r->textMesh;
}

// A text object with null or empty text does not count as text. It is then handled like any other
// object, through whatever shader and mesh it has.
bool isDrawnAsText(ZelSceneObject object) {
  if (ZelSceneObject_getType(object) != ZelSceneObjectSubType_Text) return false;
  ZelText text = ZelSceneObject_getText(object);
  return text && text[0];
}

// --- Cameras (under the semaphore)

void chooseCamera(ZelSceneRendererInternal *r) {
  // Tries the named camera first, then, if a nonempty name found nothing, a second lookup without
  // that name, and last a default camera. Before the first upload there is no root scene to
  // search, so the default is used.
  ZelSceneObject chosen = nullptr;
  if (r->rootSceneObjectValid) {
    ZelSceneObject found = nullptr;
    if (ZelSceneObject_findCamera(r->rootSceneObject, r->cameraName, &found)) {
      chosen = found;
    } else if (r->cameraName && r->cameraName[0] && ZelSceneObject_findCamera(r->rootSceneObject, "", &found)) {
      chosen = found;
    }
  }
  if (!chosen) chosen = ZelSceneObject_makeDefaultCamera();
  // Retained before the old one is released, because both may be the same object and releasing
  // first could free it.
  ZelRetain(chosen);
  ZelRelease(r->camera);
  r->camera = chosen;
}

}  // namespace

namespace zel::scene_renderer {

// Fills m in the column-major order that GL expects. The camera's field of view or width applies
// horizontally, and the aspect ratio scales y, so making the viewport taller shows more of the
// scene vertically and leaves the horizontal extent alone. A 90 degree perspective camera at
// 1920x1080 gives t = 1, m[0] = 1 and m[5] = 1.78.
void projectionMatrix(ZelSceneObject camera, unsigned int width, unsigned int height, uint64_t useLeftCamera,
                      float *m) {
  const float n = ZelSceneObject_getCameraDistanceMin(camera);
  const float f = ZelSceneObject_getCameraDistanceMax(camera);
  const float a = (float)width / (float)height;
  const float pi = 3.1415927f;
  const ZelSceneObjectSubType type = ZelSceneObject_getType(camera);
  switch (type) {
    case ZelSceneObjectSubType_PerspectiveCamera: {
      const float t = tanf(ZelSceneObject_getCameraFieldOfView(camera) * pi / 180.f * 0.5f);
      memset(m, 0, sizeof(float) * 16);
      m[0] = 1.f / t;
      m[5] = a / t;
      // Together with m[11] and m[14] this maps the near plane to -1 and the far plane to 1 after
      // the division by w = -z. With n = 1 and f = 3, m[10] is -2 and m[14] is -3: z = -1 gives (2
      // - 3) / 1 = -1, and z = -3 gives (6 - 3) / 3 = 1.
      m[10] = (n + f) / (n - f);
      m[11] = -1;
      m[14] = n * (2.f * f) / (n - f);
      break;
    }
    case ZelSceneObjectSubType_StereoCamera: {
      const float t = tanf(ZelSceneObject_getCameraFieldOfView(camera) * pi / 180.f * 0.5f);
      const float intraocular = ZelSceneObject_getCameraIntraocularDistance(camera);
      // The two eyes get mirrored values: the sign of s feeds the skew in m[8], and e does the
      // same for the sideways offset in m[12]. With n = 1, an intraocular distance of 0.1 and a
      // confocal distance of 5, s is 0.01 for one eye and -0.01 for the other, and m[12] is 0.05
      // or -0.05.
      float s = n * (intraocular * 0.5f) / ZelSceneObject_getCameraConfocalDistance(camera);
      if (useLeftCamera == 0) s = -s;
      const float e = useLeftCamera ? 1.f : -1.f;
      memset(m, 0, sizeof(float) * 16);
      m[0] = 1.f / t;
      m[5] = a / t;
      m[8] = 2.f * s / (a * n * t);
      m[10] = (n + f) / (n - f);
      m[11] = -1;
      m[12] = intraocular * e * 0.5f;
      m[14] = n * (2.f * f) / (n - f);
      break;
    }
    case ZelSceneObjectSubType_OrthographicCamera: {
      // Half the visible width, so x from -g to g fills the viewport. With a width of 2 and an
      // aspect ratio of 2, m[0] is 1 and m[5] is 2, which shows y from -0.5 to 0.5.
      const float g = ZelSceneObject_getCameraWidth(camera) * 0.5f;
      memset(m, 0, sizeof(float) * 16);
      m[0] = 1.f / g;
      m[5] = a / g;
      m[10] = -2.f / (f - n);
      m[14] = -(n + f) / (f - n);
      m[15] = 1;
      break;
    }
    case ZelSceneObjectSubType_FisheyeCamera: {
      memset(m, 0, sizeof(float) * 16);
      // The matrix merely scales by the angle, with 180 degrees giving a scale of 1. The bending
      // is left to the shaders, which drawSceneObject tells through useFisheyeProjection.
      const float k = ZelSceneObject_getCameraFieldOfView(camera) / 180.f;
      m[0] = 1.f / k;
      m[5] = a / k;
      m[10] = -2.f / (f - n);
      m[14] = -(n + f) / (f - n);
      m[15] = 1;
      break;
    }
    default:
      // Nothing is written to m here, so the caller keeps the matrix it had.
      ZEL_LOG("Unknown type %d", (int)type);
      break;
  }
}

}  // namespace zel::scene_renderer

namespace {

// Depends on the camera, the viewport size and the chosen eye, so it has to follow chooseCamera
// and is repeated in each draw.
void computeMatrices(ZelSceneRendererInternal *r) {
  zel::scene_renderer::projectionMatrix(r->camera, r->viewportWidth.load(std::memory_order_relaxed),
                                        r->viewportHeight.load(std::memory_order_relaxed), r->useLeftCamera,
                                        r->projectionMatrix);
  float cameraMatrix[16];
  ZelTransform_getMatrix(ZelSceneObject_getTransform(r->camera), cameraMatrix);
  ZelTransform_invertMatrix4x4(cameraMatrix, r->cameraMatrixInverse);
}

// --- Render lists and vertex arrays (inside a GL block)

void clearRenderLists(ZelSceneRendererInternal *r) {
  // Frees what each entry owns. The vertex arrays are left alone, since meshShaderItems holds them
  // and several entries may use the same one.
  for (auto *list : {&r->opaqueRenderList, &r->transparentRenderList}) {
    for (auto &state : *list) {
      ZelRelease(state.internalObject->overrideShader);
      delete state.internalObject;
    }
    list->clear();
  }
}

void releaseLights(ZelSceneRendererInternal *r) {
  ZelRelease(r->pointLights);
  ZelRelease(r->spotLights);
  // Cleared so that a later release or lookup does not meet a pointer whose reference was already
  // given up.
  r->pointLights = nullptr;
  r->spotLights = nullptr;
}

// Measures from the camera to the object's origin, which the matrix holds in elements 12 to 14;
// the extent of the mesh plays no part. An origin at (3, 4, 0) seen from (0, 0, 0) is 5 away.
float pointDistance(const float *matrix, ZelPoint3d p) {
  const float dx = matrix[12] - p.x, dy = matrix[13] - p.y, dz = matrix[14] - p.z;
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

// Adopts the pending scene and rebuilds everything derived from it. It needs a current GL context,
// the semaphore held and renderingWithDepth already set for this render.
void uploadScene(ZelSceneRendererInternal *r, CGLContextObj cgl_ctx) {
  if (r->rootSceneObjectValid) {
    // The lists and the vertex array map go before the scene is released, because both refer to
    // its objects, meshes and shaders without retaining them.
    clearRenderLists(r);
    ZelSceneRenderer_cleanupMeshShaderItems(r, cgl_ctx);
    ZelRelease(r->rootSceneObject);
    releaseLights(r);
  }
  r->rootSceneObject = r->pendingRootSceneObject;
  // A second reference beside the pending one. The pending one also keeps the scene alive through
  // the release above when the same object is set twice in a row.
  ZelRetain(r->rootSceneObject);
  r->rootSceneObjectValid = true;

  // Needs the new root in place, and must come before the sorting, which measures from this
  // camera.
  chooseCamera(r);
  const ZelPoint3d cameraPosition = ZelSceneObject_getTranslation(r->camera);

  // Depth-first pre-order: a stack whose top is the front of the work list.
  struct Entry {
    ZelSceneObject object;
    float matrix[16];
  };
  std::vector<Entry> work;
  Entry first{r->rootSceneObject, {}};
  memcpy(first.matrix, identityMatrix, sizeof first.matrix);
  work.push_back(first);
  // An explicit stack replaces recursion, so a deep tree does not use up the call stack. Each
  // entry carries its parent's combined matrix.
  while (!work.empty()) {
    Entry entry = work.back();
    work.pop_back();
    ZelSceneRenderer_TreeRenderState state;
    state.sceneObject = entry.object;
    state.internalObject = new ZelSceneRendererInternal_object;
    float own[16];
    ZelTransform_getMatrix(ZelSceneObject_getTransform(entry.object), own);
    // Computed before the upload is tried, since the children need it even when this object has
    // nothing to draw.
    ZelTransform_multiplyMatrices4x4(own, entry.matrix, state.modelviewMatrix);

    if (ZelSceneRenderer_uploadSceneObject(r, entry.object, state.internalObject, cgl_ctx, true)) {
      // Without a depth buffer everything goes into one list in tree order, so later objects
      // simply paint over earlier ones. With one, objects whose shader isn't opaque are set apart
      // to be drawn last.
      if (r->renderingWithDepth && !ZelShader_isOpaque(ZelSceneObject_getShader(entry.object)))
        r->transparentRenderList.push_back(state);
      else
        r->opaqueRenderList.push_back(state);
    } else {
      // An object without a shader or a mesh, such as one that just groups others, gets no list
      // entry. Its children are still visited below.
      ZelRelease(state.internalObject->overrideShader);
      delete state.internalObject;
    }

    ZelList_ZelSceneObject children = ZelSceneObject_getChildObjects(entry.object);
    // The list counts from 1, and children are pushed last to first so that the first is popped
    // first. For children A, B, C the stack ends with A on top, and A's own children are drawn
    // before B.
    for (unsigned long i = ZelListGetCount_ZelSceneObject(children); i >= 1; --i) {
      ZelSceneObject child = ZelListGetValue_ZelSceneObject(children, i);
      if (!child) continue;
      Entry next{child, {}};
      memcpy(next.matrix, state.modelviewMatrix, sizeof next.matrix);
      work.push_back(next);
    }
  }

  if (r->renderingWithDepth) {
    // Near to far, so that the depth test can reject hidden fragments early. The stable sort keeps
    // tree order between objects at equal distance, which keeps the drawing order the same from
    // one upload to the next.
    std::stable_sort(r->opaqueRenderList.begin(), r->opaqueRenderList.end(),
                     [&](const ZelSceneRenderer_TreeRenderState &a, const ZelSceneRenderer_TreeRenderState &b) {
                       return pointDistance(a.modelviewMatrix, cameraPosition) <
                              pointDistance(b.modelviewMatrix, cameraPosition);
                     });
    // Far to near, because blending a surface needs whatever lies behind it to be in the
    // framebuffer already.
    std::stable_sort(r->transparentRenderList.begin(), r->transparentRenderList.end(),
                     [&](const ZelSceneRenderer_TreeRenderState &a, const ZelSceneRenderer_TreeRenderState &b) {
                       return pointDistance(a.modelviewMatrix, cameraPosition) >
                              pointDistance(b.modelviewMatrix, cameraPosition);
                     });
  }

  ZelSceneObject_findLights(r->rootSceneObject, &r->ambientColor, &r->ambientBrightness, &r->pointLights,
                            &r->spotLights);
  // The renderer keeps the light lists until the next upload or destroy, where releaseLights gives
  // these references back.
  ZelRetain(r->pointLights);
  ZelRetain(r->spotLights);
  r->sceneObjectChanged = false;
}

// --- Uniforms

float linear(float v) { return (float)pow((double)v, 2.2); }

// Sends linear color premultiplied by alpha, matching the GL_ONE source factor of normal blending.
// Alpha itself isn't converted: a component of 0.5 with alpha 0.5 goes out as 0.218 * 0.5 = 0.109.
void setColorUniform(GLint location, ZelColor c) {
  glUniform4f(location, linear(c.r) * c.a, linear(c.g) * c.a, linear(c.b) * c.a, c.a);
}

void setLightUniforms(ZelSceneRendererInternal *r, ZelGlProgram program) {
  // A shader that doesn't use a uniform reports its location as -1. The check saves the work of
  // preparing the value.
  GLint location = ZelGlProgram_getUniformLocation(program, "ambientColor");
  if (location != -1) setColorUniform(location, r->ambientColor);
  location = ZelGlProgram_getUniformLocation(program, "ambientBrightness");
  if (location != -1) glUniform1f(location, linear(r->ambientBrightness));

  // One buffer serves all the light uniform names: the prefix is written once per kind of light
  // and just the tail is rewritten. The longest name, such as pointLights[12].brightness, takes 26
  // characters and a terminator, which fits in 32.
  char name[32];
  auto lightUniform = [&](const char *prefix, size_t prefixLength, int index, const char *suffix) {
    // Overwrites the tail left by the previous name, including its terminator, so the result
    // depends only on the prefix, this index and this suffix.
    ZelSceneRenderer_addUniformSuffix(name + prefixLength, index, suffix);
    (void)prefix;
    return ZelGlProgram_getUniformLocation(program, name);
  };
  auto setPrefix = [&](const char *prefix) {
    // Capped so that the prefix and its terminator stay inside the buffer.
    size_t length = std::min(strlen(prefix), (size_t)27);
    memcpy(name, prefix, length);
    name[length] = 0;
    return length;
  };

  location = ZelGlProgram_getUniformLocation(program, "pointLightCount");
  if (location != -1) {
    const unsigned long count = ZelListGetCount_ZelSceneObject(r->pointLights);
    glUniform1i(location, (GLint)count);
    const size_t p = setPrefix("pointLights[");
    // At most the first 20 lights get values, which keeps the index within the range that
    // addUniformSuffix can write. Lists count from 1 and the shader's array from 0, hence the i +
    // 1.
    for (unsigned long i = 0; i < count && i < 20; ++i) {
      ZelSceneObject light = ZelListGetValue_ZelSceneObject(r->pointLights, i + 1);
      const int index = (int)i;
      setColorUniform(lightUniform(name, p, index, "].color"), ZelSceneObject_getLightColor(light));
      glUniform1f(lightUniform(name, p, index, "].brightness"), linear(ZelSceneObject_getLightBrightness(light)));
      const ZelPoint3d position = ZelSceneObject_getTranslation(light);
      glUniform3f(lightUniform(name, p, index, "].position"), position.x, position.y, position.z);
      glUniform1f(lightUniform(name, p, index, "].range"), ZelSceneObject_getLightRange(light));
      glUniform1f(lightUniform(name, p, index, "].sharpness"), ZelSceneObject_getLightSharpness(light));
    }
  }

  location = ZelGlProgram_getUniformLocation(program, "spotLightCount");
  if (location != -1) {
    const unsigned long count = ZelListGetCount_ZelSceneObject(r->spotLights);
    glUniform1i(location, (GLint)count);
    const size_t p = setPrefix("spotLights[");
    // Follows the same indexing as the point lights, with a direction and a cone added.
    for (unsigned long i = 0; i < count && i < 20; ++i) {
      ZelSceneObject light = ZelListGetValue_ZelSceneObject(r->spotLights, i + 1);
      const int index = (int)i;
      setColorUniform(lightUniform(name, p, index, "].color"), ZelSceneObject_getLightColor(light));
      glUniform1f(lightUniform(name, p, index, "].brightness"), linear(ZelSceneObject_getLightBrightness(light)));
      const ZelPoint3d position = ZelSceneObject_getTranslation(light);
      glUniform3f(lightUniform(name, p, index, "].position"), position.x, position.y, position.z);
      const ZelPoint3d direction = ZelTransform_getDirection(ZelSceneObject_getTransform(light));
      glUniform3f(lightUniform(name, p, index, "].direction"), direction.x, direction.y, direction.z);
      glUniform1f(lightUniform(name, p, index, "].cone"), ZelSceneObject_getLightCone(light));
      glUniform1f(lightUniform(name, p, index, "].range"), ZelSceneObject_getLightRange(light));
      glUniform1f(lightUniform(name, p, index, "].sharpness"), ZelSceneObject_getLightSharpness(light));
    }
  }
}

// --- GL state changes, each made only when the believed state differs

void setDepthMask(ZelSceneRendererGlState &s, bool on) {
  // The recorded state must follow every GL call made here. Code that changes the depth mask
  // behind this record's back would make a later call be skipped by mistake.
  if (s.depthMask == on) return;
  glDepthMask(on ? GL_TRUE : GL_FALSE);
  s.depthMask = on;
}

void setDepthTest(ZelSceneRendererGlState &s, bool on) {
  if (s.depthTest == on) return;
  if (on)
    glEnable(GL_DEPTH_TEST);
  else
    glDisable(GL_DEPTH_TEST);
  s.depthTest = on;
}

void setCullFace(ZelSceneRendererGlState &s, bool on) {
  if (s.cullFace == on) return;
  if (on)
    glEnable(GL_CULL_FACE);
  else
    glDisable(GL_CULL_FACE);
  s.cullFace = on;
}

// Kept apart from enabling, because GL remembers the mode while culling is off.
void setCullFaceMode(ZelSceneRendererGlState &s, GLenum mode) {
  if (s.cullFaceMode == mode) return;
  glCullFace(mode);
  s.cullFaceMode = mode;
}

// The two flags are set to the same value but compared separately, so each call is made just when
// its own flag differs.
void setSampleFlags(ZelSceneRendererGlState &s, bool on) {
  if (s.sampleAlphaToCoverage != on) {
    if (on)
      glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
      glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    s.sampleAlphaToCoverage = on;
  }
  if (s.sampleAlphaToOne != on) {
    if (on)
      glEnable(GL_SAMPLE_ALPHA_TO_ONE);
    else
      glDisable(GL_SAMPLE_ALPHA_TO_ONE);
    s.sampleAlphaToOne = on;
  }
}

void setBlend(ZelSceneRendererGlState &s, GLenum srcRgb, GLenum dstRgb, GLenum srcAlpha, GLenum dstAlpha,
              GLenum equationRgb, GLenum equationAlpha) {
  // GL sets all four factors in one call, so a difference in any one of them sends the whole
  // group. The two equations below are a second, independent group.
  if (s.blendSrcRgb != srcRgb || s.blendDstRgb != dstRgb || s.blendSrcAlpha != srcAlpha ||
      s.blendDstAlpha != dstAlpha) {
    glBlendFuncSeparate(srcRgb, dstRgb, srcAlpha, dstAlpha);
    s.blendSrcRgb = srcRgb;
    s.blendDstRgb = dstRgb;
    s.blendSrcAlpha = srcAlpha;
    s.blendDstAlpha = dstAlpha;
  }
  if (s.blendEquationRgb != equationRgb || s.blendEquationAlpha != equationAlpha) {
    glBlendEquationSeparate(equationRgb, equationAlpha);
    s.blendEquationRgb = equationRgb;
    s.blendEquationAlpha = equationAlpha;
  }
}

// Expresses a blend mode as fixed-function blending between the fragment (source) and what has
// already been drawn (destination). Normal is the mode that uses the depth test; the others are
// blended over what is there whatever its depth, so their result depends on the drawing order.
void applyBlendMode(ZelSceneRendererGlState &s, ZelBlendMode mode) {
  switch (mode) {
    case ZelBlendMode_Normal:
      setDepthTest(s, true);
      setBlend(s, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD);
      break;
    case ZelBlendMode_Multiply:
      setDepthTest(s, false);
      // Computes source * destination + destination * (1 - source alpha). An opaque 0.5 over 0.4
      // gives 0.2, and a fully transparent premultiplied source leaves the destination unchanged.
      setBlend(s, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD);
      break;
    case ZelBlendMode_DarkerComponents:
      setDepthTest(s, false);
      // GL ignores the blend factors for GL_MIN and GL_MAX, so the RGB factors here have no effect
      // and each color component is the smaller of the two. Alpha is still added.
      setBlend(s, GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_MIN, GL_FUNC_ADD);
      break;
    case ZelBlendMode_LighterComponents:
      setDepthTest(s, false);
      setBlend(s, GL_ZERO, GL_ZERO, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_MAX, GL_FUNC_ADD);
      break;
    case ZelBlendMode_LinearDodge:
      setDepthTest(s, false);
      setBlend(s, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD);
      break;
    case ZelBlendMode_Subtract:
      setDepthTest(s, false);
      // The reversed equation computes destination minus source, so 0.3 drawn over 0.8 leaves 0.5.
      setBlend(s, GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      break;
    default:
      setDepthTest(s, false);
      break;
  }
}

// Ends each draw pass. Besides matching resetGlState for the next pass, it turns depth writes back
// on, without which the next render's glClear would leave the depth buffer untouched.
void restoreResetState(ZelSceneRendererGlState &s) {
  setDepthMask(s, true);
  setDepthTest(s, false);
  setCullFace(s, true);
  setCullFaceMode(s, GL_BACK);
  setBlend(s, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD);
  setSampleFlags(s, false);
}

// --- The fisheye vignette

void setUpVignette(ZelSceneRendererInternal *r, CGLContextObj cgl_ctx) {
  // Runs once, from make, inside a GL block. The renderer retains both the shader and the quad
  // until destroy.
  r->vignetteShader = ZelShader_make("Fisheye Vignette Shader");
  ZelShader_addSource(r->vignetteShader, ZelMesh_IndividualTriangles, nullptr, nullptr, vignetteFragmentSource);
  ZelRetain(r->vignetteShader);
  // A 2 by 2 quad around the origin spans -1 to 1 in both directions, which is the whole viewport
  // when it is drawn with identity matrices.
  r->vignetteQuad = ZelSceneObject_makeQuad(r->vignetteShader, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 2, 2);
  ZelRetain(r->vignetteQuad);
  // Uploaded without the cache, so that the vertex array survives the emptying of meshShaderItems
  // at each scene change.
  ZelSceneRenderer_uploadSceneObject(r, r->vignetteQuad, &r->vignetteQuadObject, cgl_ctx, false);
}

void drawVignette(ZelSceneRendererInternal *r, CGLContextObj cgl_ctx) {
  float modelview[16];
  ZelTransform_getMatrix(ZelSceneObject_getTransform(r->vignetteQuad), modelview);

  float w = (float)(ZelSceneObject_getCameraVignetteWidth(r->camera) * 0.5);
  if (w < 0) w = 0;
  // Written as a negated comparison so that NaN is caught as well and becomes 2. The sharpness
  // below is treated the same way, with NaN becoming 0.
  if (!(w < 2)) w = 2;
  float s = ZelSceneObject_getCameraVignetteSharpness(r->camera);
  if (!(s > 0)) s = 0;
  if (!(s < 1)) s = 1;
  // The radii lie evenly about w, and a higher sharpness narrows the fade. A vignette width of 1
  // makes w = 0.5, and with a sharpness of 0.5 the fade runs from 0.25 to 0.75.
  ZelShader_setUniform_ZelReal(r->vignetteShader, "innerRadius", w * s);
  ZelShader_setUniform_ZelReal(r->vignetteShader, "outerRadius", w * (2.f - s));

  ZelGlProgram program{};
  if (!ZelShader_activate(r->vignetteShader, ZelMesh_TriangleStrip, cgl_ctx, &program)) {
    ZEL_LOG("Shader activation failed.");
    return;
  }
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, identityMatrix);
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, identityMatrix);
  // The quad is already in final coordinates, so the fisheye bending that scene objects get must
  // be off for it.
  glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, modelview);
  glUniform2f(ZelGlProgram_getUniformLocation(program, "viewportSize"), (float)r->viewportWidth.load(),
              (float)r->viewportHeight.load());

  ZelMesh mesh = ZelSceneObject_getMesh(r->vignetteQuad);
  unsigned int elementCount = 0;
  ZelMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &elementCount, nullptr);
  glBindVertexArray(r->vignetteQuadObject.glVertexArray);
  glDrawElements(ZelMesh_getGlMode(mesh), elementCount, GL_UNSIGNED_INT, nullptr);
  glBindVertexArray(0);
  ZelShader_deactivate(r->vignetteShader, ZelMesh_TriangleStrip, cgl_ctx);
}

// --- force2DDepth

bool force2DDepth = false;
// The setting is shared by all renderers in the process and settled once, at the first render.
std::once_flag force2DDepthOnce;

// Needs a current GL context for the renderer name. An existing preference wins, and any nonzero
// value means true; otherwise it is true except on the two named renderers, and also true when GL
// gives no name.
void settleForce2DDepth() {
  bool exists = false;
  long value = CFPreferencesGetAppIntegerValue("force2DDepth", "org.zel.Editor", &exists);
  if (exists) {
    force2DDepth = value != 0;
  } else {
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    force2DDepth = !(renderer && (!strcmp(renderer, "NVIDIA GeForce GT 650M OpenGL Engine") ||
                                  !strcmp(renderer, "NVIDIA GeForce 9400M OpenGL Engine")));
  }
  if (ZelIsDebugEnabled()) ZEL_LOG("force2DDepth = %d", force2DDepth);
}

bool rendererIs(const char *name) {
  const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
  return renderer && !strcmp(renderer, name);
}

// Multisample renderbuffers need a sized format; the unsized ones the images use map to their sized forms.
GLenum renderbufferFormat(GLuint internalFormat) {
  switch (internalFormat) {
    case GL_RGBA:
      return GL_RGBA8;
    case GL_RGB:
      return GL_RGB8;
    default:
      return internalFormat;
  }
}

// renderInternal at a fixed size (the caller's snapshot of the viewport).
bool renderSized(ZelSceneRendererInternal *r, CGLContextObj cgl_ctx, unsigned int width, unsigned int height,
                 GLuint *colorTexture, GLenum target, GLuint internalFormat, int multisample, GLuint *depthTexture,
                 bool invertDepth) {
  std::call_once(force2DDepthOnce, settleForce2DDepth);

  // A null depthTexture is how the caller asks for a render without a depth buffer.
  const bool withDepth = depthTexture != nullptr;
  const unsigned int bpp = ZelGlTexture_getBytesPerPixel(internalFormat, GL_BGRA);
  // Estimates the memory before anything is allocated. The cast comes first so that the product is
  // computed in 64 bits. If color and depth take 4 bytes each, 1920x1080 comes to 16,588,800
  // bytes.
  uint64_t bytes = (uint64_t)width * height * bpp;
  if (withDepth)
    bytes += (uint64_t)width * height * ZelGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT);
  // The request is brought into the range from 0 to what the context supports, so asking for too
  // many samples gives fewer instead of a failure.
  int samples = std::min(std::max(multisample, 0), ZelGlContext_getMaximumSupportedMultisampling(cgl_ctx));
  if (samples < 0) samples = 0;
  if (samples != 0) {
    const float k = rendererIs("Intel HD Graphics 3000") ? 2.5f : 1.0f;
    // Adds the multisample buffers to the estimate for the textures. With 4 samples and k = 1, the
    // 16,588,800 bytes grow to 82,944,000, which is logged as 79 MB.
    bytes = (uint64_t)((float)bytes + (float)bytes * (float)samples * k);
  }
  const unsigned long limit = ZelGlTexture_getMaximumTextureBytes(cgl_ctx);
  // A limit of 0 turns the check off.
  if (limit != 0 && bytes > limit) {
    ZEL_LOG("Not enough graphics memory for a %dx%d (%d bytes/pixel * %d sample) render%s.  Requires %lu MB, have %lu "
            "MB.",
            (int)width, (int)height, (int)bpp, samples ? samples : 1, withDepth ? " with depth buffer" : "",
            (unsigned long)(bytes >> 20), limit >> 20);
    return false;
  }
  // Checked before any texture is taken, so this return has nothing to give back.
  if (width == 0 || height == 0 || width > 0xffff || height > 0xffff) return false;

  bool tookColor = false;
  // A nonzero value is the caller's own texture, such as one backed by an IOSurface, and is drawn
  // into as it is. tookColor remembers the difference, so that the failure path returns just what
  // was taken from the pool here.
  if (*colorTexture == 0) {
    *colorTexture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, width,
                                         height, GL_BGRA, nullptr);
    tookColor = true;
  }
  if (withDepth)
    *depthTexture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, width,
                                         height, GL_DEPTH_COMPONENT, nullptr);
  if (!*colorTexture || (withDepth && !*depthTexture)) {
    // Give back what was taken, so a failed render leaves nothing behind.
    if (tookColor && *colorTexture) {
      ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat, width, height, *colorTexture);
      *colorTexture = 0;
    }
    if (withDepth && *depthTexture) {
      ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, width, height,
                              *depthTexture);
      *depthTexture = 0;
    }
    return false;
  }

  // The depth texture is allocated as GL_TEXTURE_2D even when the color target is a rectangle
  // texture; this decides which target it is attached under.
  const GLenum depthTarget = force2DDepth ? GL_TEXTURE_2D : target;
  glBindFramebuffer(GL_FRAMEBUFFER, r->renderFramebuffer);
  // Multisampled drawing goes into renderbuffers and is resolved into the textures afterwards.
  // With 0 or 1 samples the textures are attached and drawn into directly.
  if (samples > 1) {
    glBindRenderbuffer(GL_RENDERBUFFER, r->colorRenderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, renderbufferFormat(internalFormat), width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->colorRenderbuffer);
    if (withDepth) {
      // The resolve blits depth only between buffers of the same format: match the depth texture's.
      GLint depthBits = 0;
      glBindTexture(GL_TEXTURE_2D, *depthTexture);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &depthBits);
      glBindTexture(GL_TEXTURE_2D, 0);
      const GLenum depthFormat = depthBits == 16   ? GL_DEPTH_COMPONENT16
                                 : depthBits == 32 ? GL_DEPTH_COMPONENT32
                                                   : GL_DEPTH_COMPONENT24;
      glBindRenderbuffer(GL_RENDERBUFFER, r->depthRenderbuffer);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, depthFormat, width, height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r->depthRenderbuffer);
    } else {
      // The framebuffer is reused between renders, so a depth buffer from an earlier one may still
      // be attached, with another size or sample count. It is detached so that it can't make the
      // framebuffer incomplete.
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
  } else {
    // The renderbuffers of an earlier multisampled render are detached first. These calls must
    // come before the textures are attached, since they clear the same attachment points.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, *colorTexture, 0);
    if (withDepth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depthTexture, 0);
  }

  {
    // Taken after the textures are ready and kept until the resolve is done, so the scene, camera
    // and lists can't change in the middle of a frame.
    SemaphoreHold hold(r->semaphore);
    r->renderingWithDepth = withDepth;
    if (invertDepth) {
      // Reversed depth: near maps to 1 and far to 0, so the buffer is cleared to 0 and the greater
      // value wins. The three settings belong together; with GL_LESS against a buffer cleared to
      // 0, nothing would pass.
      glClearDepth(0);
      glDepthRange(1, 0);
      glDepthFunc(GL_GREATER);
    } else {
      glClearDepth(1);
      glDepthRange(0, 1);
      glDepthFunc(GL_LESS);
    }
    glViewport(0, 0, width, height);
    // Clears to transparent black. If no scene has been set, the draw returns at once and this is
    // the whole picture.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    ZelSceneRenderer_draw(r, cgl_ctx);

    if (samples > 1) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r->resolveFramebuffer);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, *colorTexture, 0);
      if (withDepth) glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, *depthTexture, 0);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, r->renderFramebuffer);
      glReadBuffer(GL_COLOR_ATTACHMENT0);
      glDrawBuffer(GL_COLOR_ATTACHMENT0);
      // Both rectangles are the same size, as a multisample resolve requires, and GL accepts only
      // GL_NEAREST when depth is part of the blit. Without a depth attachment, the depth bit has
      // no effect.
      glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT,
                        GL_NEAREST);
      // Detached so that the framebuffer no longer refers to textures that now belong to the
      // caller and may be reused elsewhere.
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
      if (withDepth) glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    } else {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
      if (withDepth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0, 0);
    }
    // The depth convention goes back to the reset one for the blocks that follow.
    if (invertDepth) {
      glClearDepth(1);
      glDepthRange(0, 1);
      glDepthFunc(GL_LESS);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Submits the commands, so that another context sharing these textures can see the finished
    // picture.
    glFlush();
  }
  return true;
}

}  // namespace

extern "C" {

// Writes the index and the suffix at buffer, which points just past the prefix. It handles 0 to
// 19: 7 gives "7", and 13 gives "1" followed by "3". The caller must leave room for two digits,
// the suffix and its terminator.
void ZelSceneRenderer_addUniformSuffix(char *buffer, int index, const char *suffix) {
  if (index < 10) {
    *buffer++ = (char)('0' + index);
  } else {
    *buffer++ = '1';
    *buffer++ = (char)('0' + index - 10);
  }
  strcpy(buffer, suffix);
}

void ZelSceneRenderer_cleanupRenderLists(ZelSceneRenderer renderer) { clearRenderLists(renderer); }

// Needs a current GL context. The render lists hold the same vertex array names, so they have to
// be cleared along with this map before anything is drawn again.
void ZelSceneRenderer_cleanupMeshShaderItems(ZelSceneRenderer renderer, CGLContextObj) {
  for (auto &item : renderer->meshShaderItems) glDeleteVertexArrays(1, &item.second);
  renderer->meshShaderItems.clear();
}

// Prepares an object for drawing and returns false if it lacks a shader or a mesh. On false the
// caller still has to release overrideShader, which may already be retained. With cache set, the
// vertex array belongs to meshShaderItems; without it, to the caller.
bool ZelSceneRenderer_uploadSceneObject(ZelSceneRenderer renderer, ZelSceneObject object,
                                        ZelSceneRendererInternal_object *internalObject, CGLContextObj cgl_ctx,
                                        bool cache) {
  internalObject->isText = 0;
  internalObject->overrideShader = nullptr;
  if (isDrawnAsText(object)) {
    internalObject->isText = 1;
    if (!renderer->textShader) {
      renderer->textShader = ZelShader_makeUnlitImageShader(nullptr, 1);
      ZelRetain(renderer->textShader);
    }
    internalObject->overrideShader = renderer->textShader;
    // One reference for each object, besides the renderer's own, so that clearing the lists can
    // release it without a special case.
    ZelRetain(internalObject->overrideShader);
    if (!renderer->textMesh) renderer->textMesh = ZelMesh_makeQuadWithoutNormals();
  }

  ZelShader shader = shaderOf(object, internalObject);
  ZelMesh mesh = meshOf(renderer, object, internalObject);
  if (!shader || !mesh) return false;

  if (cache) {
    // A second object with the same mesh and shader reuses the vertex array, since only matrices
    // and uniforms differ between the two.
    auto found = renderer->meshShaderItems.find({mesh, shader});
    if (found != renderer->meshShaderItems.end()) {
      internalObject->glVertexArray = found->second;
      return true;
    }
  }

  int position = -1, normal = -1, textureCoordinate = -1, color = -1;
  if (!ZelShader_getAttributeLocations(shader, ZelMesh_getElementAssemblyMethod(mesh), cgl_ctx, &position, &normal,
                                       &textureCoordinate, &color))
    ZEL_LOG("Error: Couldn't fetch the shader's attribute locations.");

  unsigned int combinedBuffer = 0, elementCount = 0, elementBuffer = 0;
  uintptr_t normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  ZelMesh_getGPUBuffers(mesh, nullptr, &combinedBuffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);

  GLuint vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
  // A location of -1 means that the shader doesn't use the attribute. Positions start the buffer
  // at offset 0, followed by separate blocks for the other attributes, so each stride is one
  // tightly packed element: 3 floats are 12 bytes, 2 are 8 and 4 are 16.
  if (position >= 0) {
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 12, (const GLvoid *)0);
  }
  // Offset 0 is taken by the positions, so for the other attributes it means that the mesh has
  // none.
  if (normalOffset && normal >= 0) {
    glEnableVertexAttribArray(normal);
    glVertexAttribPointer(normal, 3, GL_FLOAT, GL_FALSE, 12, (const GLvoid *)normalOffset);
  }
  if (textureCoordinateOffset && textureCoordinate >= 0) {
    glEnableVertexAttribArray(textureCoordinate);
    glVertexAttribPointer(textureCoordinate, 2, GL_FLOAT, GL_FALSE, 8, (const GLvoid *)textureCoordinateOffset);
  }
  if (colorOffset && color >= 0) {
    glEnableVertexAttribArray(color);
    glVertexAttribPointer(color, 4, GL_FLOAT, GL_FALSE, 16, (const GLvoid *)colorOffset);
  }
  // The element buffer binding is stored in the vertex array, so it must be made while the array
  // is bound and must not be undone before the array is unbound. The GL_ARRAY_BUFFER binding isn't
  // stored that way and can be reset afterwards.
  if (elementCount) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
  glBindVertexArray(0);
  internalObject->glVertexArray = vertexArray;
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  if (cache) renderer->meshShaderItems[{mesh, shader}] = vertexArray;
  return true;
}

// A debugging aid that logs when a draw would read outside the mesh's buffers. It must be called
// with the object's vertex array bound, because the attribute queries read from that array. It
// reads buffers back from GL, which makes the pipeline wait, so it runs in debug mode alone.
void ZelSceneRenderer_checkDataBounds(CGLContextObj cgl_ctx, ZelMesh mesh, GLint positionLocation) {
  GLint enabled = 0;
  glGetVertexAttribiv(positionLocation, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  if (enabled != 1) {
    ZEL_LOG("Error: Vertex attrib array isn't enabled.");
    return;
  }
  unsigned int vertexCount = 0, combinedBuffer = 0, elementCount = 0, elementBuffer = 0;
  ZelMesh_getGPUBuffers(mesh, &vertexCount, &combinedBuffer, nullptr, nullptr, nullptr, &elementCount,
                        &elementBuffer);
  GLint binding = 0;
  glGetVertexAttribiv(positionLocation, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &binding);
  if ((GLuint)binding != combinedBuffer)
    ZEL_LOG("Error: GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING (%d) doesn't match submesh's VBO (%d).", binding,
            (int)combinedBuffer);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
  if (binding != 0)
    ZEL_LOG("Error: GL_ARRAY_BUFFER_BINDING is %d (it should probably be 0, since we're using a VAO).", binding);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
  if (elementCount && binding == 0)
    ZEL_LOG("Error: GL_ELEMENT_ARRAY_BUFFER_BINDING is 0 (it should be nonzero, since we're trying to draw "
            "elements).");

  GLint combinedBufferSize = 0;
  glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &combinedBufferSize);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (combinedBufferSize < 4) ZEL_LOG("Error: combinedBuffer is unrealistically small (%d bytes).", combinedBufferSize);

  GLint stride = 0, size = 0, type = 0;
  GLvoid *pointer = nullptr;
  glGetVertexAttribiv(positionLocation, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  glGetVertexAttribiv(positionLocation, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(positionLocation, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
  glGetVertexAttribPointerv(positionLocation, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  long componentBytes;
  if (type == GL_FLOAT) {
    componentBytes = 4;
  } else {
    char *name = ZelGl_stringForConstant(type);
    ZEL_LOG("Error: Unknown combinedBuffer type %s.", name);
    free(name);
    return;
  }
  // GL uses a stride of 0 to mean tightly packed, so the real distance is worked out here: 3
  // floats give 12.
  if (stride == 0) stride = (GLint)(size * componentBytes);

  // Without an element buffer the vertices are used in order, so the range is simply the first to
  // the last one.
  long lowest = 0, highest = (long)vertexCount - 1;
  if (elementCount) {
    GLint elementBufferSize = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &binding);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &elementBufferSize);
    if ((unsigned long)elementBufferSize != 4ul * elementCount) ZEL_LOG("Error: elementBufferSize doesn't match elementCount.");
    std::vector<GLuint> elements(elementCount);
    // The read is limited to the smaller of the two sizes, so a mismatch that was just logged
    // can't overrun the buffer or the vector.
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0,
                       std::min<GLsizeiptr>(elementBufferSize, (GLsizeiptr)elementCount * 4), elements.data());
    auto [low, high] = std::minmax_element(elements.begin(), elements.end());
    lowest = *low;
    highest = *high;
  }
  const long offset = (long)(uintptr_t)pointer;
  const long start = offset + lowest * stride;
  // One past the last byte read. For 4 vertices of 3 packed floats at offset 0, the highest index
  // is 3 and the end is 3 * 12 + 12 = 48, which just fits a 48-byte buffer.
  const long end = offset + highest * stride + size * componentBytes;
  if (start < 0) ZEL_LOG("Error: start < 0");
  if (end < 0) ZEL_LOG("Error: end < 0");
  if (start > end) ZEL_LOG("Error: start > end");
  if (end > combinedBufferSize) ZEL_LOG("Error: end > combinedBufferSize");
  ZEL_GL_LOG_ERRORS(cgl_ctx);
}

// Draws one uploaded object. The order matters: the text image and its position are settled first,
// every early return comes before or at activation, and from there on the code runs through to the
// matching deactivation.
void ZelSceneRenderer_drawSceneObject(ZelSceneObject object, ZelSceneRendererInternal_object *internalObject,
                                      const float *projectionMatrix, const float *modelviewMatrixIn,
                                      ZelSceneRenderer renderer, CGLContextObj cgl_ctx) {
  const bool realSize = ZelSceneObject_isRealSize(object) || internalObject->isText;
  ZelShader shader = shaderOf(object, internalObject);
  if (!shader) return;

  float modelviewMatrix[16];
  // Copied because the text anchor is added below. The list's matrix is reused by each later draw,
  // and writing into it would make the text drift.
  memcpy(modelviewMatrix, modelviewMatrixIn, sizeof modelviewMatrix);
  const unsigned int viewportWidth = renderer->viewportWidth.load(std::memory_order_relaxed);
  const unsigned int viewportHeight = renderer->viewportHeight.load(std::memory_order_relaxed);

  if (internalObject->isText) {
    float wrapWidth = ZelSceneObject_getTextWrapWidth(object);
    ZelFont font = ZelSceneObject_getTextFont(object);
    float verticalScale = 1, rotation = 0;
    if (ZelSceneObject_shouldTextScaleWithScene(object)) {
      // Tests the address, not the value: an undefined weak symbol has a null address and can't be
      // read.
      const double defaultWidth = &ZelGraphicsWindowDefaultWidth ? ZelGraphicsWindowDefaultWidth : 1024;
      // How much larger the viewport is than the default window, in points. A viewport of 2048
      // pixels with a default of 1024 and a backing scale of 2 gives 1, and a 24 point font on an
      // object scaled by 1.5 is then drawn at 36.
      const double s = viewportWidth / (defaultWidth * renderer->backingScaleFactor);
      ZelTransform t = ZelTransform_makeFromMatrix4x4(modelviewMatrix);
      font.pointSize = font.pointSize * s * t.scale.x;
      wrapWidth = (float)(wrapWidth * s * t.scale.x);
      // The x scale is already in the font size, so just the ratio is passed on: a scale of (2, 3)
      // gives 1.5.
      verticalScale = t.scale.y / t.scale.x;
      rotation = ZelTransform_getEuler(t).z;
    }
    ZelImage textImage = ZelImage_makeText(ZelSceneObject_getText(object), font, renderer->backingScaleFactor,
                                           verticalScale, rotation, wrapWidth);
    ZelPoint2d anchor = ZelSceneText_getAnchorOffset(object, (int)viewportWidth, renderer->backingScaleFactor,
                                                     verticalScale, rotation, wrapWidth);
    modelviewMatrix[12] += anchor.x;
    modelviewMatrix[13] += anchor.y;
    // The shader is shared by all text objects, so this has to be set again for each one right
    // before it is drawn.
    ZelShader_setUniform_ZelImage(shader, "texture", textImage);
  }

  ZelMesh mesh = meshOf(renderer, object, internalObject);
  if (!mesh) return;
  ZelImage texture = ZelShader_getUniform_ZelImage(shader, "texture");
  // A real-size object takes its size from its image, so without an image there is nothing to
  // draw.
  if (realSize && !texture) return;

  const ZelMesh_ElementAssemblyMethod method = ZelMesh_getElementAssemblyMethod(mesh);
  const bool debug = ZelIsDebugEnabled();
  int positionLocation = -1;
  bool positionKnown = false;
  if (debug) {
    positionKnown = ZelShader_getAttributeLocations(shader, method, cgl_ctx, &positionLocation, nullptr, nullptr,
                                                    nullptr);
    if (!positionKnown) ZEL_LOG("Error: Couldn't fetch the 'position' attribute, needed to check data bounds.");
  }

  ZelGlProgram program{};
  if (!ZelShader_activate(shader, method, cgl_ctx, &program)) {
    ZEL_LOG("Shader activation failed.");
    return;
  }

  const bool fisheye = ZelSceneObject_getType(renderer->camera) == ZelSceneObjectSubType_FisheyeCamera;
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, projectionMatrix);
  GLint location = ZelGlProgram_getUniformLocation(program, "useFisheyeProjection");
  if (location != -1) glUniform1i(location, fisheye ? 1 : 0);
  if (realSize) {
    float billboard[16];
    float *firstVertex = nullptr;
    unsigned int vertexCount = 0;
    ZelMesh_getCPUBuffers(mesh, &vertexCount, &firstVertex, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The mesh's first vertex is passed to the billboard calculation as its reference corner, with
    // (0, 0) standing in when the mesh has no vertices in main memory.
    const ZelPoint2d first = firstVertex && vertexCount ? ZelPoint2d{firstVertex[0], firstVertex[1]} : ZelPoint2d{0, 0};
    // Replaces the object's matrix by one built from the image's pixel size and the x and y
    // position alone. Rotation and scale in the modelview matrix are not passed on, which is why
    // the text code above puts them into the image instead.
    ZelTransform_getBillboardMatrix((ZelInteger)texture->pixelsWide, (ZelInteger)texture->pixelsHigh,
                                    texture->scaleFactor, ZelSceneObject_shouldPreservePhysicalSize(object),
                                    modelviewMatrix[12], modelviewMatrix[13], viewportWidth, viewportHeight,
                                    renderer->backingScaleFactor, first, billboard);
    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, billboard);
  } else {
    glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, modelviewMatrix);
  }
  location = ZelGlProgram_getUniformLocation(program, "cameraMatrixInverse");
  if (location != -1) glUniformMatrix4fv(location, 1, GL_FALSE, renderer->cameraMatrixInverse);
  location = ZelGlProgram_getUniformLocation(program, "cameraPosition");
  if (location != -1) {
    const ZelPoint3d p = ZelSceneObject_getTranslation(renderer->camera);
    glUniform3f(location, p.x, p.y, p.z);
  }
  location = ZelGlProgram_getUniformLocation(program, "aspectRatio");
  if (location != -1) glUniform1f(location, (float)viewportWidth / (float)viewportHeight);
  location = ZelGlProgram_getUniformLocation(program, "viewportSize");
  if (location != -1) glUniform2f(location, (float)viewportWidth, (float)viewportHeight);
  setLightUniforms(renderer, program);

  ZelSceneRendererGlState &s = renderer->glState;
  // Transparent surfaces are tested against depth but don't write it, so they can't hide something
  // drawn after them.
  setDepthMask(s, !shader->isTransparent);
  setSampleFlags(s, shader->useAlphaAsCoverage);
  applyBlendMode(s, ZelSceneObject_getBlendMode(object));

  // Bound from here until the drawing is done, because the debugging check below also reads from
  // the bound array.
  glBindVertexArray(internalObject->glVertexArray);

  uintptr_t textureCoordinateOffset = 0, colorOffset = 0;
  unsigned int vertexCount = 0, elementCount = 0;
  ZelMesh_getGPUBuffers(mesh, &vertexCount, nullptr, nullptr, &textureCoordinateOffset, &colorOffset, &elementCount,
                        nullptr);
  location = ZelGlProgram_getUniformLocation(program, "hasTextureCoordinates");
  if (location != -1) glUniform1i(location, textureCoordinateOffset != 0);
  location = ZelGlProgram_getUniformLocation(program, "hasVertexColors");
  if (location != -1) glUniform1i(location, colorOffset != 0);
  location = ZelGlProgram_getUniformLocation(program, "primitiveHalfSize");
  if (location != -1) glUniform1f(location, (float)(ZelMesh_getPrimitiveSize(mesh) * 0.5));

  const GLenum cullMode = ZelMesh_getFaceCullingGL(mesh);
  // Transparent objects are drawn with both faces, since the far side shows through the near one.
  const bool cull = cullMode != 0 && !shader->isTransparent;
  setCullFace(s, cull);
  if (cull) setCullFaceMode(s, cullMode);

  if (debug && positionKnown && positionLocation >= 0) {
    ZEL_GL_LOG_ERRORS(cgl_ctx);
    ZelSceneRenderer_checkDataBounds(cgl_ctx, mesh, positionLocation);
  }

  // The number of vertices or elements that is actually drawn. elementCount and vertexCount are
  // consulted just to choose between indexed and plain drawing, or neither for an empty mesh.
  const unsigned int count = ZelMesh_getCompleteElementCount(mesh);
  const GLenum mode = ZelMesh_getGlMode(mesh);
  if (elementCount)
    glDrawElements(mode, count, GL_UNSIGNED_INT, nullptr);
  else if (vertexCount)
    glDrawArrays(mode, 0, count);

  glBindVertexArray(0);
  ZelShader_deactivate(shader, method, cgl_ctx);
}

// Draws a list in the order that uploadScene left it in, so the sorting done there decides what is
// painted first.
void ZelSceneRenderer_drawSceneObjects(ZelSceneRenderer renderer, CGLContextObj cgl_ctx, bool transparent) {
  auto &list = transparent ? renderer->transparentRenderList : renderer->opaqueRenderList;
  for (auto &state : list)
    ZelSceneRenderer_drawSceneObject(state.sceneObject, state.internalObject, renderer->projectionMatrix,
                                     state.modelviewMatrix, renderer, cgl_ctx);
}

ZelSceneRenderer ZelSceneRenderer_make(float backingScaleFactor) {
  auto *r = new ZelSceneRendererInternal;
  ZelRegister(r, ZelSceneRenderer_destroy);
  r->semaphore = dispatch_semaphore_create(1);
  r->camera = ZelSceneObject_makeDefaultCamera();
  ZelRetain(r->camera);
  r->backingScaleFactor = backingScaleFactor;
  // The GL objects are made here once and kept until destroy. The renderer ID is noted so that
  // draw can tell in debug mode when the context has moved to other hardware.
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    setUpVignette(r, cgl_ctx);
    glGenRenderbuffers(1, &r->colorRenderbuffer);
    glGenRenderbuffers(1, &r->depthRenderbuffer);
    glGenFramebuffers(1, &r->renderFramebuffer);
    glGenFramebuffers(1, &r->resolveFramebuffer);
    GLint id = 0;
    CGLGetParameter(cgl_ctx, kCGLCPCurrentRendererID, &id);
    r->rendererID = id;
  });
  return r;
}

void ZelSceneRenderer_destroy(ZelSceneRenderer r) {
  if (!r) return;
  // Waits for a render in progress to finish before anything is taken apart.
  dispatch_semaphore_wait(r->semaphore, DISPATCH_TIME_FOREVER);
  if (r->pendingRootSceneObjectValid) ZelRelease(r->pendingRootSceneObject);
  if (r->rootSceneObjectValid) {
    ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
      // Clears the lists and the vertex array map before the scene is released, in the same order
      // as uploadScene.
      clearRenderLists(r);
      ZelSceneRenderer_cleanupMeshShaderItems(r, cgl_ctx);
    });
    ZelRelease(r->rootSceneObject);
    releaseLights(r);
  }
  ZelRelease(r->textShader);
  ZelRelease(r->cameraName);
  ZelRelease(r->camera);
  ZelRelease(r->vignetteShader);
  ZelRelease(r->vignetteQuad);
  ZelGlContext_perform([&](CGLContextObj) {
    glDeleteVertexArrays(1, &r->vignetteQuadObject.glVertexArray);
    glDeleteRenderbuffers(1, &r->colorRenderbuffer);
    glDeleteRenderbuffers(1, &r->depthRenderbuffer);
    glDeleteFramebuffers(1, &r->renderFramebuffer);
    glDeleteFramebuffers(1, &r->resolveFramebuffer);
  });
  // Brings the count back to its starting value of 1, since libdispatch crashes the process when a
  // semaphore is released with a lower count than it was created with.
  dispatch_semaphore_signal(r->semaphore);
  dispatch_release(r->semaphore);
  delete r;
}

// Only records the scene, and needs no GL context; the next draw uploads it. If two scenes are set
// between draws, the first is released here without ever being uploaded. The valid flag is
// separate from the pointer, so a null scene also counts as set.
void ZelSceneRenderer_setRootSceneObject(ZelSceneRenderer r, ZelSceneObject object) {
  if (!r) return;
  ZelSceneObject previous = nullptr;
  {
    SemaphoreHold hold(r->semaphore);
    ZelRetain(object);
    if (r->pendingRootSceneObjectValid) previous = r->pendingRootSceneObject;
    r->pendingRootSceneObject = object;
    r->pendingRootSceneObjectValid = true;
    r->sceneObjectChanged = true;
  }
  // Released after the semaphore: freeing a scene may give GL objects back, which takes the context,
  // and a render holds the context while it waits for the semaphore.
  ZelRelease(previous);
}

// Returns the scene that was last uploaded, which may be older than the one last set. No reference
// is added for the caller.
ZelSceneObject ZelSceneRenderer_getRootSceneObject(ZelSceneRenderer r, bool *isValid) {
  if (!r) {
    if (isValid) *isValid = false;
    return nullptr;
  }
  SemaphoreHold hold(r->semaphore);
  if (isValid) *isValid = r->rootSceneObjectValid;
  return r->rootSceneObjectValid ? r->rootSceneObject : nullptr;
}

// The name is looked up the next time a camera is chosen, which is at regenerateProjectionMatrix
// or at the next scene upload. The eye is read when the matrices are computed, so it applies from
// the next draw.
void ZelSceneRenderer_setCameraName(ZelSceneRenderer r, ZelText cameraName, uint64_t useLeftCamera) {
  if (!r) return;
  SemaphoreHold hold(r->semaphore);
  ZelRetain(cameraName);
  ZelRelease(r->cameraName);
  r->cameraName = cameraName;
  r->useLeftCamera = useLeftCamera;
}

// Stores the size that later renders will use, and looks up the camera again. Both renderToImage
// and renderToIOSurface return nothing until a nonzero size has been set here.
void ZelSceneRenderer_regenerateProjectionMatrix(ZelSceneRenderer r, unsigned int width, unsigned int height) {
  if (!r) return;
  SemaphoreHold hold(r->semaphore);
  r->viewportWidth.store(width, std::memory_order_relaxed);
  r->viewportHeight.store(height, std::memory_order_relaxed);
  chooseCamera(r);
  computeMatrices(r);
}

// Draws into whatever framebuffer is bound. It doesn't take the semaphore itself, because
// renderSized calls it with the semaphore already held.
void ZelSceneRenderer_draw(ZelSceneRenderer r, CGLContextObj cgl_ctx) {
  if (!r->pendingRootSceneObjectValid && !r->rootSceneObjectValid) return;
  if (r->sceneObjectChanged) uploadScene(r, cgl_ctx);
  r->glState = resetGlState;
  // Comes after the upload, which may have chosen another camera.
  computeMatrices(r);
  ZelSceneRenderer_drawSceneObjects(r, cgl_ctx, false);
  // Transparent objects go after the opaque ones, so that they blend over a finished background
  // and are hidden by nearer opaque surfaces through the depth buffer.
  if (!r->transparentRenderList.empty()) ZelSceneRenderer_drawSceneObjects(r, cgl_ctx, true);
  restoreResetState(r->glState);
  // Drawn last, to cover the whole picture, and after the state is restored, since it relies on
  // normal blending with the depth test off and changes none of the recorded state.
  if (ZelSceneObject_getType(r->camera) == ZelSceneObjectSubType_FisheyeCamera) drawVignette(r, cgl_ctx);
  glFlush();
  if (ZelIsDebugEnabled()) {
    GLint id = 0;
    CGLGetParameter(cgl_ctx, kCGLCPCurrentRendererID, &id);
    if (id != r->rendererID) {
      ZEL_LOG("OpenGL context %p's renderer changed to %s", (void *)cgl_ctx, ZelCglRenderer_getText(id));
      r->rendererID = id;
    }
  }
}

// For callers that are already inside a GL block. Set *colorTexture to 0 to have a texture taken
// from the pool, or to a texture of the viewport's size to draw into that one. Textures taken from
// the pool are the caller's to give back.
bool ZelSceneRenderer_renderInternal(ZelSceneRenderer r, CGLContextObj cgl_ctx, GLuint *colorTexture, GLenum target,
                                     GLuint internalFormat, int multisample, GLuint *depthTexture, bool invertDepth) {
  return renderSized(r, cgl_ctx, r->viewportWidth.load(), r->viewportHeight.load(), colorTexture, target,
                     internalFormat, multisample, depthTexture, invertDepth);
}

void ZelSceneRenderer_renderToImage(ZelSceneRenderer r, ZelImage *image, ZelImageColorDepth colorDepth, int multisample,
                                    ZelImage *depthImage, bool invertDepthImage) {
  // Cleared first, so that after any failure the caller finds null instead of an old pointer.
  if (image) *image = nullptr;
  if (depthImage) *depthImage = nullptr;
  if (!r || !image) return;
  // One reading of the size serves the textures, the render and the images, so they agree even when
  // another thread changes the size meanwhile.
  const unsigned int width = r->viewportWidth.load(), height = r->viewportHeight.load();
  if (width == 0 || height == 0) return;
  const GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  GLuint colorTexture = 0, depthTexture = 0;
  bool rendered = false;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    rendered = renderSized(r, cgl_ctx, width, height, &colorTexture, GL_TEXTURE_2D, internalFormat, multisample,
                           depthImage ? &depthTexture : nullptr, invertDepthImage);
  });
  if (!rendered) return;
  *image = ZelImage_make(colorTexture, internalFormat, width, height);
  if (depthImage) *depthImage = ZelImage_make(depthTexture, GL_DEPTH_COMPONENT, width, height);
}

// Returns null when the size is unset or too large, no surface is available or the render fails.
// The caller receives the surface and is the one to return it to its pool.
IOSurfaceRef ZelSceneRenderer_renderToIOSurface(ZelSceneRenderer r, ZelImageColorDepth colorDepth, int multisample,
                                                bool includeDepthBuffer) {
  if (!r) return nullptr;
  const unsigned int width = r->viewportWidth.load(), height = r->viewportHeight.load();
  if (width == 0 || height == 0 || width > 0xffff || height > 0xffff) return nullptr;
  const GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(GL_BGRA, colorDepth);
  IOSurfaceRef surface = nullptr;
  GLuint depthTexture = 0;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    GLuint texture = 0;
    // The surface comes with a rectangle texture, whose name is passed on so that the render goes
    // straight into the surface without a copy.
    surface = ZelIoSurfacePool_use(cgl_ctx, width, height, &texture);
    if (!surface) return;
    if (!renderSized(r, cgl_ctx, width, height, &texture, GL_TEXTURE_RECTANGLE, internalFormat, multisample,
                     includeDepthBuffer ? &depthTexture : nullptr, false)) {
      // A failed render hands the surface back to the pool, and the null then also skips the depth
      // handling below.
      ZelIoSurfacePool_disuse(surface, false);
      surface = nullptr;
    }
  });
  if (surface && depthTexture) {
    // The depth buffer isn't part of the result. Its texture is wrapped in an image, and the
    // paired retain and release leave its cleanup to the image's reference counting.
    ZelImage depth = ZelImage_make(depthTexture, GL_DEPTH_COMPONENT, width, height);
    ZelRetain(depth);
    ZelRelease(depth);
  }
  return surface;
}

}  // extern "C"
