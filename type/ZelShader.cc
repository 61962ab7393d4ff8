// The shader record: making and freeing it, its sources and program settings, opacity, coordinate
// helpers and the value-type forms. Compiling and activation are in ZelShaderActivation.cc, uniforms
// in ZelShaderUniforms.cc, the image macros in ZelShaderImageMacros.cc.
#include "ZelShader.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ZelGlTexture.h"
#include "ZelHeap.h"
#include "ZelJsonUtil.h"
#include "ZelList_ZelColor.h"
#include "ZelShaderFile.h"
#include "ZelShaderInternal.h"

extern "C" const char ZelShader_moduleDetails[] =
    "{\"title\":\"Graphics Shader\",\"description\":\"A graphics shader program, specifying how to render a 3D "
    "object.\",\"keywords\":[\"glsl\",\"fragment\",\"vertex\"],\"version\":\"1.0.0\"}";

// Used by ZelShader_addSource when the caller gives no vertex stage. A fragment source paired with
// it must read the varying under exactly this name, fragmentTextureCoordinate. GLSL 1.20 itself
// has no #include, so the text needs expanding before the driver can compile it.
const char ZelShader_defaultVertexSource[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslProjection.glsl\"\n"
    "\n"
    "uniform mat4 modelviewMatrix;\n"
    "attribute vec3 position;\n"
    "attribute vec2 textureCoordinate;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tfragmentTextureCoordinate = textureCoordinate;\n"
    "\tgl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
    "}\n";

// When hasVertexColors is false the varying becomes opaque white, so a fragment stage that
// multiplies by it keeps its own color. GL starts uniforms at zero on linking, so a program whose
// hasVertexColors is never set takes the white branch too.
const char ZelShader_defaultVertexSourceWithVertexColors[] =
    "#version 120\n"
    "\n"
    "#include \"ZelGlslProjection.glsl\"\n"
    "\n"
    "uniform mat4 modelviewMatrix;\n"
    "uniform bool hasVertexColors;\n"
    "attribute vec3 position;\n"
    "attribute vec2 textureCoordinate;\n"
    "attribute vec4 vertexColor;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "varying vec4 fragmentVertexColor;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tfragmentTextureCoordinate = textureCoordinate;\n"
    "\tfragmentVertexColor = hasVertexColors ? vertexColor : vec4(1.);\n"
    "\tgl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.));\n"
    "}\n";

namespace {

void releaseProgram(ZelShaderProgram &p) {
  ZelRelease(p.vertexSource);
  ZelRelease(p.geometrySource);
  ZelRelease(p.fragmentSource);
  delete p.compiledImageTargets;
}

// The heap gets this function as the destructor in ZelShader_makeRecord. Its address also serves
// as the mark by which ZelShader_makeFromJson recognizes a shader, so both places must keep naming
// the same function.
void ZelShader_free(void *pointer) {
  auto shader = static_cast<ZelShader>(pointer);
  ZelRelease(shader->name);
  releaseProgram(shader->pointProgram);
  releaseProgram(shader->lineProgram);
  releaseProgram(shader->triangleProgram);
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    ZelShaderUniform &u = shader->uniforms[i];
    // The type text decides whether the union holds a reference or plain numbers, so this test has
    // to come before u.type is released below. Releasing a number as a reference would hand the
    // heap a meaningless pointer.
    if (ZelShader_isReferenceType(u.type)) ZelRelease(u.value.reference);
    ZelRelease(u.name);
    ZelRelease(u.type);
  }
  free(shader->uniforms);
  ZelRelease(shader->colorBuffer);
  ZelRelease(shader->depthBuffer);
  // The semaphore starts at 1, and libdispatch traps when one is disposed of below its starting
  // value. The last reference to a shader must therefore not go away between activation and
  // deactivation, while the lock is held.
  dispatch_release(shader->lock);
  free(shader);
}

// A new retained text, or null for an empty one.
ZelText retainedSourceOrNull(const char *source) {
  // Null and "" count alike, which lets ZelShader_makeFromFile pass c_str() of an empty string for
  // a stage the file lacks.
  if (!source || !*source) return nullptr;
  ZelText t = ZelText_make(source);
  ZelRetain(t);
  return t;
}

}  // namespace

ZelShader ZelShader_makeRecord(const char *name, bool singleton) {
  // The zeroed memory is the initial state: no sources, GL names 0, no compilation attempted, no
  // uniforms, no buffers. Only fields that start at something else are set below, so a new field
  // with a nonzero default needs a line here.
  auto shader = static_cast<ZelShader>(calloc(1, sizeof(struct _ZelShader)));
  if (!shader) return nullptr;
  // Marked with ZelShader_free either way, so that the heap can tell a shader from other values.
  if (singleton)
    ZelRegisterSingletonAs(shader, ZelShader_free);
  else
    ZelRegister(shader, ZelShader_free);
  // The record holds its own reference to the name, which ZelShader_free gives back. A null name
  // becomes an empty text.
  shader->name = ZelText_make(name ? name : "");
  ZelRetain(shader->name);
  shader->pointProgram.expectedOutputPrimitiveCount = 1;
  shader->lineProgram.expectedOutputPrimitiveCount = 1;
  shader->triangleProgram.expectedOutputPrimitiveCount = 1;
  shader->objectScale = 1;
  shader->lock = dispatch_semaphore_create(1);
  return shader;
}

// Gives a pointer into the record itself, valid only as long as the shader lives. It neither
// checks for null nor locks, so the callers here do both first. A line strip (4) selects the line
// program; an unknown method such as 9 falls to the point program, so the result is never null.
ZelShaderProgram *ZelShader_programForMethod(ZelShader shader, ZelMesh_ElementAssemblyMethod method) {
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan:
      return &shader->triangleProgram;
    case ZelMesh_IndividualLines:
    case ZelMesh_LineStrip:
      return &shader->lineProgram;
    default:
      return &shader->pointProgram;
  }
}

extern "C" {

ZelShader ZelShader_make(const char *name) { return ZelShader_makeRecord(name, false); }

void ZelShader_addSource(ZelShader shader, ZelMesh_ElementAssemblyMethod method, const char *vertexSource,
                         const char *geometrySource, const char *fragmentSource) {
  if (!shader) return;
  // The null check has to come first because the guard reaches into the shader. The guard then
  // holds the lock until the function returns, so sources are not swapped during a draw.
  ZelShaderLock lock(shader);
  // The choice is a plain text search, so a mention of fragmentVertexColor in a GLSL comment is
  // enough to select the color-passing stage. A missing fragment source selects the plain one.
  if (!vertexSource || !*vertexSource)
    vertexSource = fragmentSource && strstr(fragmentSource, "fragmentVertexColor")
                       ? ZelShader_defaultVertexSourceWithVertexColors
                       : ZelShader_defaultVertexSource;
  ZelShaderProgram *p = ZelShader_programForMethod(shader, method);
  ZelText vertex = ZelText_make(vertexSource);
  // The new text is made and retained before the old one is released, so a caller may pass the
  // program's current source back in. The two optional stages below follow the same order.
  ZelRetain(vertex);
  ZelRelease(p->vertexSource);
  p->vertexSource = vertex;
  if (ZelText geometry = retainedSourceOrNull(geometrySource)) {
    ZelRelease(p->geometrySource);
    p->geometrySource = geometry;
  }
  if (ZelText fragment = retainedSourceOrNull(fragmentSource)) {
    ZelRelease(p->fragmentSource);
    p->fragmentSource = fragment;
  }
}

// Only the triangle program gets sources; the point and line programs stay without a vertex
// source, so meshes of those kinds have nothing to draw with. The result is not retained for the
// caller.
ZelShader ZelShader_makeFromFile(ZelShaderFile *shaderFile) {
  if (!shaderFile) return nullptr;
  ZelShader shader = ZelShader_make(shaderFile->name.c_str());
  ZelShader_addSource(shader, ZelMesh_IndividualTriangles, shaderFile->expandedVertexSource.c_str(),
                      shaderFile->expandedGeometrySource.c_str(), shaderFile->expandedFragmentSource.c_str());
  return shader;
}

void ZelShader_setExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method,
                                               unsigned int expectedOutputPrimitiveCount) {
  if (!shader) return;
  ZelShaderLock lock(shader);
  ZelShader_programForMethod(shader, method)->expectedOutputPrimitiveCount = expectedOutputPrimitiveCount;
}

unsigned int ZelShader_getExpectedOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method) {
  if (!shader) return 0;
  ZelShaderLock lock(shader);
  return ZelShader_programForMethod(shader, method)->expectedOutputPrimitiveCount;
}

void ZelShader_setMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method,
                                                bool mayChangeOutputPrimitiveCount) {
  if (!shader) return;
  ZelShaderLock lock(shader);
  ZelShader_programForMethod(shader, method)->mayChangeOutputPrimitiveCount = mayChangeOutputPrimitiveCount;
}

bool ZelShader_getMayChangeOutputPrimitiveCount(ZelShader shader, ZelMesh_ElementAssemblyMethod method) {
  if (!shader) return false;
  ZelShaderLock lock(shader);
  return ZelShader_programForMethod(shader, method)->mayChangeOutputPrimitiveCount;
}

void ZelShader_setTransparent(ZelShader shader, bool isTransparent) {
  if (shader) shader->isTransparent = isTransparent;
}

// The test reads the names of compiled stages, not the sources. Those names are 0 until
// compilation, so a shader that has not been compiled yet also answers true.
bool ZelShader_isTransformFeedback(ZelShader shader) {
  if (!shader) return false;
  ZelShaderLock lock(shader);
  return !shader->pointProgram.fragmentShaderName && !shader->lineProgram.fragmentShaderName &&
         !shader->triangleProgram.fragmentShaderName;
}

bool ZelShader_isOpaque(ZelShader shader) {
  if (!shader) return true;
  // These flags settle the answer before the lock is taken, so a flagged shader answers without
  // waiting for a draw in progress.
  if (shader->isTransparent || shader->useAlphaAsCoverage) return false;
  ZelShaderLock lock(shader);
  // The first uniform that may let something show through ends the search. Types not tested here,
  // such as points, integers and matrices, have no influence.
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZelShaderUniform &u = shader->uniforms[i];
    if (strcmp(u.type, "ZelColor") == 0) {
      // Premultiplying changes red, green and blue but not alpha, so the stored fourth float can
      // be compared directly: 1 is opaque, 0.99 is not.
      if (u.value.floats[3] < 1) return false;
    } else if (strcmp(u.type, "ZelList_ZelColor") == 0) {
      if (!ZelColor_areAllOpaque(static_cast<ZelList_ZelColor>(u.value.reference))) return false;
    } else if (strcmp(u.type, "ZelReal") == 0) {
      // Only the exact name "alpha" counts; a real called "opacity" at 0.5 leaves the shader
      // opaque.
      if (strcmp(u.name, "alpha") == 0 && u.value.real < 1) return false;
    } else if (strcmp(u.type, "ZelImage") == 0) {
      auto image = static_cast<ZelImage>(u.value.reference);
      // The format decides, not the pixels: an image with an alpha channel counts as not opaque
      // even if every pixel is solid. A null image is passed over.
      if (image && ZelGlTexture_formatHasAlphaChannel(image->glInternalFormat)) return false;
    }
  }
  return true;
}

// Compares addresses, so another shader that happens to share the default's name still counts as
// populated.
bool ZelShader_isPopulated(ZelShader shader) { return shader && shader != ZelShader_makeDefaultShader(); }

ZelShader ZelShader_make_ZelShader(ZelShader shader) { return shader ? shader : ZelShader_makeDefaultShader(); }

ZelPoint2d ZelShader_samplerCoordinatesFromZelCoordinates(ZelPoint2d zelCoordinates, ZelImage image) {
  // The casts keep the division from being done in integers, where 100 / 200 would give 0. For an
  // image 200 wide and 100 high the aspect is 0.5, so the point (1, 0.5) maps to (1, 1), the
  // corner of the image. Without an image a square is assumed.
  double aspect = image ? static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide) : 1;
  return ZelPoint2d{static_cast<float>(zelCoordinates.x * 0.5 + 0.5),
                    static_cast<float>(zelCoordinates.y * 0.5 / aspect + 0.5)};
}

// Scene units span 2 across and sampler units span 1, hence the half. A size has no origin, so the
// 0.5 offset used for coordinates is left out.
ZelReal ZelShader_samplerSizeFromZelSize(ZelReal zelSize) { return zelSize * 0.5; }

// Scales to texel units, as rectangle textures expect: (0.5, 0.25) in a 640 by 480 image gives
// (320, 120).
ZelPoint2d ZelShader_samplerRectCoordinatesFromNormalizedCoordinates(ZelPoint2d normalizedCoordinates,
                                                                      unsigned long imageWidth,
                                                                      unsigned long imageHeight) {
  return ZelPoint2d{static_cast<float>(normalizedCoordinates.x * static_cast<double>(imageWidth)),
                    static_cast<float>(normalizedCoordinates.y * static_cast<double>(imageHeight))};
}

struct json_object *ZelShader_getJson(ZelShader shader) {
  if (!shader) return nullptr;
  struct json_object *js = json_object_new_object();
  // The address does not keep the shader alive. Someone must hold a reference for as long as the
  // JSON is to be turned back into a shader.
  json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(shader))));
  return js;
}

struct json_object *ZelShader_getInterprocessJson(ZelShader shader) { return ZelShader_getJson(shader); }

ZelShader ZelShader_makeFromJson(struct json_object *js) {
  if (!js) return nullptr;
  struct json_object *pointer = nullptr;
  if (json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, "pointer", &pointer)) {
    // Only the integer address of a shader that someone holds is taken (a shader is held only once it
    // is built); any other address, and a "pointer" of another JSON type, names nothing.
    if (!json_object_is_type(pointer, json_type_int)) return nullptr;
    // The number is only cast here, and the heap is asked about it before anything reads through
    // it. The destructor passed along makes a live value of another kind fail the check.
    auto shader = reinterpret_cast<ZelShader>(static_cast<intptr_t>(json_object_get_int64(pointer)));
    return ZelHeap_isLive(shader, ZelShader_free) ? shader : nullptr;
  }
  // Reached by an object without "pointer", such as {}, and by JSON that is no object, such as 5.
  return ZelShader_makeDefaultShader();
}

ZelShader ZelShader_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelShader_makeFromJson); }

char *ZelShader_getString(ZelShader shader) { return ZelJson_takeCompactString(ZelShader_getJson(shader)); }

char *ZelShader_getInterprocessString(ZelShader shader) {
  return ZelJson_takeCompactString(ZelShader_getInterprocessJson(shader));
}

char *ZelShader_getSummary(ZelShader shader) {
  if (!shader) return strdup("No shader");
  // Both branches return memory from strdup, which the caller must free, so the fixed text is
  // copied as well.
  return strdup(shader->name ? shader->name : "");
}

void ZelShader_retain(ZelShader shader) { ZelRetain(shader); }

void ZelShader_release(ZelShader shader) { ZelRelease(shader); }

}  // extern "C"
