// Graphics shaders: GLSL sources for up to three GL programs (one per family of a mesh's element
// assembly methods: points, lines, triangles), a named list of uniform values, and what it takes to
// compile the programs lazily in the context that draws with them and to bind everything before a
// draw.
//
// Lifecycle. A shader is built (make, add sources, set uniforms, counts and flags) and then used: the
// renderers call ZelShader_activate before drawing a mesh and ZelShader_deactivate after it. Each
// program is compiled the first time it is needed and then kept; a program whose compilation or link
// failed is not tried again, with one exception: when an image uniform now holds an image of another
// texture target (2D or rectangle) than the one the program's sources were rewritten for, the program
// is compiled again for the new target (see "Image macros" below).
//
// Built-in inputs. Besides the uniforms callers set, activation feeds any program that declares them:
//   float TIMEDELTA      seconds since the shader's previous activation (since the clock's start at
//                        the first);
//   vec4 DATE            year, month, day of month, seconds since local midnight;
//   int FRAMEINDEX       the number of earlier activations;
//   _N_imgRect, _N_imgSize, _N_flip   for each image uniform N (see the image macros);
//   _L_length            the element count of each list uniform L;
//   sampler2D perlinTexture, gradTexture   two 256×256 noise lookup tables;
//   sampler2D colorBuffer, depthBuffer     copies of the framebuffer's color and depth made at
//                        activation (a caller may give its own image as "colorBuffer").
// Texture units are numbered from 0 in one activation: the image uniforms the program has (in uniform
// order; a null image takes its unit too), then perlinTexture, gradTexture, colorBuffer, depthBuffer,
// each only if the program has it.
//
// Image macros. Sources may sample images in the ISF style (IMG_PIXEL, IMG_NORM_PIXEL, IMG_THIS_PIXEL,
// IMG_THIS_NORM_PIXEL, IMG_SIZE, LIST_LENGTH, and a placeholder line `//uniform ZelImage N` for each
// image N); before each stage is compiled they are rewritten into calls and declarations that fit the
// texture target of the image assigned to each image uniform. Give a shader its images before it is
// first used.
//
// Threads. Every shader has a lock. The setters, ZelShader_addSource, the count setters and getters,
// upload, attribute lookup and ZelShader_isOpaque take it for their work; ZelShader_activate takes it
// and ZelShader_deactivate gives it back, so one draw uses a shader at a time and uniform changes wait
// for the draw in progress (a thread must not set a shader's uniforms between its own activation and
// deactivation). The GL calls need the graphics library's context: call upload, attribute lookup,
// activation, deactivation and ZelShader_resetContext inside a ZelGlContext_perform block, with its
// cgl_ctx.
//
// Null shaders are accepted by every function and answered with false, 0, null or nothing, except the
// uniform setters and getters, which expect a shader.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelBoolean.h"
#include "ZelCgl.h"
#include "ZelColor.h"
#include "ZelGlShader.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelListFamily.h"
#include "ZelMesh.h"
#include "ZelPoint2d.h"
#include "ZelPoint3d.h"
#include "ZelPoint4d.h"
#include "ZelReal.h"
#include "ZelText.h"
#include "dispatch.h"

#ifdef __cplusplus
class ZelShaderFile;
class ZelShaderIssues;
extern "C" {
#else
typedef struct ZelShaderFile ZelShaderFile;
typedef struct ZelShaderIssues ZelShaderIssues;
#endif

// The texture targets that an image's sources were last rewritten for (private to the shader unit).
struct ZelShaderImageTargets;

// One GL program: its stage sources, the compiled stages and the linked program. A program with no
// vertex source does not exist.
typedef struct {
  ZelText vertexSource;
  unsigned int vertexShaderName;  // 0 until compiled
  ZelText geometrySource;         // or null
  unsigned int geometryShaderName;
  unsigned int expectedOutputPrimitiveCount;  // primitives the geometry stage emits per input one; 1 by default
  bool mayChangeOutputPrimitiveCount;
  ZelText fragmentSource;  // or null: a transform-feedback program
  unsigned int fragmentShaderName;
  ZelGlProgram program;       // the linked program (name 0 until linked) with its uniform locations
  bool compilationAttempted;  // set at the first attempt; a failed program is not tried again
  struct ZelShaderImageTargets *compiledImageTargets;  // image name → target of the last rewrite
} ZelShaderProgram;

// A uniform value. Booleans and integers are kept as 64-bit integers, reals as doubles, points and
// colors as floats (colors premultiplied); images, lists and matrices (heap arrays of 4, 9 or 16
// floats, column-major) as retained references.
typedef union {
  int64_t integer;
  double real;
  float floats[4];
  void *reference;
} ZelShaderUniformValue;

typedef struct {
  ZelText name;   // the GLSL uniform name
  ZelText type;   // "ZelImage", "ZelBoolean", "ZelInteger", "ZelReal", "ZelPoint2d", "ZelPoint3d",
                  // "ZelPoint4d", "ZelColor", "mat2", "mat3", "mat4", or "ZelList_" + one of
                  // ZelBoolean, ZelInteger, ZelReal, ZelPoint2d, ZelPoint3d, ZelPoint4d, ZelColor
  ZelShaderUniformValue value;
  uint32_t compiledTextureTarget;  // an image's target when the sources were last rewritten for it; 0 before
} ZelShaderUniform;

struct _ZelShader {
  ZelText name;  // e.g. "Image Shader (Unlit)"; in messages and as the summary
  ZelShaderProgram pointProgram;     // element assembly method points (5) and unknown methods
  ZelShaderProgram lineProgram;      // individual lines (3), line strips (4)
  ZelShaderProgram triangleProgram;  // individual triangles (0), triangle strips (1), fans (2)
  ZelShaderUniform *uniforms;        // in the order their names were first set
  unsigned int uniformsCount;
  float objectScale;        // the visible extent of an object drawn with it is its mesh's times this; 1
  bool isTransparent;       // output has transparency whatever the uniforms say
  bool useAlphaAsCoverage;  // the scene renderer enables sample alpha-to-coverage for it
  ZelImage colorBuffer;     // copy of the color buffer between activation and deactivation, or null
  ZelImage depthBuffer;     // likewise for the depth buffer
  uint64_t activationCount;   // successful activations; fed to FRAMEINDEX
  double lastActivationTime;  // ZelLogGetElapsedTime at the previous activation; 0 at creation
  dispatch_semaphore_t lock;  // binary semaphore guarding every other field
};
typedef struct _ZelShader *ZelShader;

// The type's module details (JSON text): title, description, keywords and version.
extern const char ZelShader_moduleDetails[];

// ---- Making shaders

// A new shader named `name` (copied), with no programs and no uniforms.
ZelShader ZelShader_make(const char *name);

// Fills the program that `method` selects (0–2 triangles, 3–4 lines, anything else points). An empty
// vertex source (null or "") gets a default vertex stage: one that also passes vertex colors on
// (attribute vertexColor, uniform bool hasVertexColors, varying fragmentVertexColor) when the fragment
// source mentions "fragmentVertexColor", otherwise the plain one (uniform modelviewMatrix, attributes
// position and textureCoordinate, varying fragmentTextureCoordinate). Empty geometry and fragment
// sources leave those stages out.
void ZelShader_addSource(ZelShader shader, ZelMesh_ElementAssemblyMethod method, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource);

// A shader named after the file whose triangle program gets the file's expanded sources.
ZelShader ZelShader_makeFromFile(ZelShaderFile *shaderFile);

// The default shader of the process: a checkerboard for every element assembly method. One shared
// instance, never freed.
ZelShader ZelShader_makeDefaultShader(void);

// ---- Program settings (under the lock; 0 / false for a null shader)

void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method,
                                               unsigned int expectedOutputPrimitiveCount);
unsigned int ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method);
void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method,
                                                bool mayChangeOutputPrimitiveCount);
bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method);

// Sets isTransparent (without the lock).
void ZelShader_setTransparent(ZelShader shader, bool isTransparent);

// True when none of the three programs has a compiled fragment stage.
bool ZelShader_isTransformFeedback(ZelShader shader);

// ---- Compiling and drawing (inside a ZelGlContext_perform block)

// Compiles the program for `method` if needed; true when a linked program exists. Compile and link
// problems go to `issues` (may be null).
bool ZelShader_upload(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                      ZelShaderIssues *issues);

// Uploads, then looks up the attributes "position", "normal", "textureCoordinate" and "vertexColor",
// each only if its out pointer is non-null (-1 where the program lacks it). False if the program cannot
// be uploaded.
bool ZelShader_getAttributeLocations(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                                     int *positionAttribute, int *normalAttribute,
                                     int *textureCoordinateAttribute, int *colorAttribute);

// Takes the shader's lock, compiles on demand, makes the program current in the context, uploads every
// uniform and built-in input and binds the textures (see above), and gives back the program used for
// the caller's own lookups. On success the lock stays held until ZelShader_deactivate. False (lock
// released, nothing bound) when there is no usable program: "Error: '%s' doesn't have a program for
// inputPrimitiveMode '%s'." with the shader's name and the method's name.
bool ZelShader_activate(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                        ZelGlProgram *program);
// Unbinds the units that activation bound, releases the color and depth buffer copies and gives the
// lock back. Call it once after each successful activation.
void ZelShader_deactivate(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx);

// Forgets which program the context uses and unbinds it. For code that changed the context's program
// behind the shaders' back.
void ZelShader_resetContext(CGLContextObj cgl_ctx);

// Creates the semaphore that guards the record of programs in use per context. Runs once by itself at
// load; calling it again does nothing.
void ZelShaderContext_init(void);

// ---- Queries

// Null is opaque; isTransparent or useAlphaAsCoverage is not; otherwise not opaque when some uniform
// is a color with alpha below 1, a color list not all opaque, a real named "alpha" below 1, or a
// non-null image whose internal format has alpha.
bool ZelShader_isOpaque(ZelShader shader);
// Non-null and not the default shader.
bool ZelShader_isPopulated(ZelShader shader);
// The shader, or the default shader for null.
ZelShader ZelShader_make_ZelShader(ZelShader shader);

// ---- Coordinates (scene units span −1 to 1 across; images have square pixels)

// (x · 0.5 + 0.5, y · 0.5 / (pixelsHigh / pixelsWide) + 0.5).
ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d zelCoordinates, ZelImage image);
// size · 0.5.
ZelReal ZelShader_samplerSizeFromZelSize(ZelReal zelSize);
// (x · width, y · height).
ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d normalizedCoordinates,
                                                                      unsigned long imageWidth,
                                                                      unsigned long imageHeight);

// ---- Uniforms (under the lock). A name occurs once; setting it again replaces its type and value in
// place, keeping its position. Images, lists and matrices are retained; colors are stored
// premultiplied (a color list as a premultiplied copy).

void ZelShader_setUniform_ZelImage(ZelShader shader, ZelText name, ZelImage value);
void ZelShader_setUniform_ZelBoolean(ZelShader shader, ZelText name, ZelBoolean value);
void ZelShader_setUniform_ZelInteger(ZelShader shader, ZelText name, ZelInteger value);
void ZelShader_setUniform_ZelReal(ZelShader shader, ZelText name, ZelReal value);
void ZelShader_setUniform_ZelPoint2d(ZelShader shader, ZelText name, ZelPoint2d value);
void ZelShader_setUniform_ZelPoint3d(ZelShader shader, ZelText name, ZelPoint3d value);
void ZelShader_setUniform_ZelPoint4d(ZelShader shader, ZelText name, ZelPoint4d value);
void ZelShader_setUniform_ZelColor(ZelShader shader, ZelText name, ZelColor value);
void ZelShader_setUniform_ZelList_ZelBoolean(ZelShader shader, ZelText name, ZelList_ZelBoolean value);
void ZelShader_setUniform_ZelList_ZelInteger(ZelShader shader, ZelText name, ZelList_ZelInteger value);
void ZelShader_setUniform_ZelList_ZelReal(ZelShader shader, ZelText name, ZelList_ZelReal value);
void ZelShader_setUniform_ZelList_ZelPoint2d(ZelShader shader, ZelText name, ZelList_ZelPoint2d value);
void ZelShader_setUniform_ZelList_ZelPoint3d(ZelShader shader, ZelText name, ZelList_ZelPoint3d value);
void ZelShader_setUniform_ZelList_ZelPoint4d(ZelShader shader, ZelText name, ZelList_ZelPoint4d value);
void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, ZelText name, ZelList_ZelColor value);
// Matrices: `value` points at 4, 9 or 16 floats, column-major, which are copied.
void ZelShader_setUniform_mat2(ZelShader shader, ZelText name, const float *value);
void ZelShader_setUniform_mat3(ZelShader shader, ZelText name, const float *value);
void ZelShader_setUniform_mat4(ZelShader shader, ZelText name, const float *value);

// The image of the image uniform `name`, or null; not retained for the caller.
ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, ZelText name);
// The first non-null image among the image uniforms, or null; not retained for the caller.
ZelImage ZelShader_getFirstImage(ZelShader shader);

// ---- Value type

// {"pointer": the record's address}; null for a null shader. The interprocess form is the same.
struct json_object *ZelShader_getJson(ZelShader shader);
struct json_object *ZelShader_getInterprocessJson(ZelShader shader);
// Null JSON gives null; an object with "pointer" gives the live shader at that address (not retained),
// or null when no shader lives there; any other JSON gives the default shader.
ZelShader ZelShader_makeFromJson(struct json_object *js);
ZelShader ZelShader_makeFromString(const char *text);
char *ZelShader_getString(ZelShader shader);
char *ZelShader_getInterprocessString(ZelShader shader);
// A copy of the name, or "No shader" for null.
char *ZelShader_getSummary(ZelShader shader);
void ZelShader_retain(ZelShader shader);
void ZelShader_release(ZelShader shader);

#ifdef __cplusplus
}
#endif
