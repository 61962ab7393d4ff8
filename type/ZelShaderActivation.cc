// Compiling a shader's programs on demand, activating them with their uniforms, textures and built-in
// inputs, and deactivating them.
#include <string.h>

#include <string>
#include <vector>

#include "ZelGlPixelStore.h"
#include "ZelGlTexturePool.h"
#include "ZelHeap.h"
#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelList_ZelReal.h"
#include "ZelShaderContextMap.h"
#include "ZelShaderInternal.h"
#include "ZelTime.h"

namespace {

// A name of 0 stands for a program that is not linked; compileOnDemand and useProgram's callers
// rely on that.
GLuint programNameOf(const ZelGlProgram &program) { return program.programName; }

// ---- The program in use per context (the map is the graphics library's; this semaphore makes a
// look-up and the update that follows it one step)

dispatch_once_t contextMapOnce;
dispatch_semaphore_t contextMapSemaphore;

// Runs when the binary is loaded, so the semaphore normally exists before the first activation.
__attribute__((constructor)) void initializeAtLoad() { ZelShaderContext_init(); }

class ContextMapLock {
 public:
  // The order in which load-time code of different sources runs is not fixed, so the lock calls
  // the initializer itself. dispatch_once makes the repeated call harmless.
  ContextMapLock() {
    ZelShaderContext_init();
    dispatch_semaphore_wait(contextMapSemaphore, DISPATCH_TIME_FOREVER);
  }
  ~ContextMapLock() { dispatch_semaphore_signal(contextMapSemaphore); }
};

// ---- Compiling

const char *methodName(ZelMesh_ElementAssemblyMethod method) {
  const char *name = ZelMesh_cStringForElementAssemblyMethod(method);
  // Passing null to a %s format is undefined, so a missing name is replaced before it reaches the
  // log.
  return name ? name : "unknown";
}

// Whether some image that a program's sources were rewritten for now has another texture target.
bool imageTargetsChanged(ZelShader shader, const ZelShaderProgram &p) {
  // Null until the first compile attempt, when there are no rewritten sources to compare with.
  if (!p.compiledImageTargets) return false;
  for (const auto &[name, target] : p.compiledImageTargets->targets) {
    ZelShaderUniform *u = ZelShader_findUniform(shader, name.c_str());
    // A uniform that is gone, or that now holds another type, does not force a recompile; neither
    // does an image entry whose reference is null. For example, a name recorded with GL_TEXTURE_2D
    // that now holds a GL_TEXTURE_RECTANGLE image gives true.
    if (!u || strcmp(u->type, "ZelImage") != 0) continue;
    auto image = static_cast<ZelImage>(u->value.reference);
    if (image && image->glTextureTarget != target) return true;
  }
  return false;
}

// Rewrites the image macros of a stage and compiles it; 0 on failure.
GLuint compileStage(ZelShader shader, ZelShaderProgram &p, CGLContextObj cgl_ctx, GLenum type, ZelText source,
                    int stage, ZelShaderIssues *issues) {
  // The rewriting works on a copy, so the stored source keeps its macros and can be rewritten
  // again when an image's target changes.
  std::string text = source;
  for (const auto &[name, target] : ZelShader_rewriteImageMacros(shader, text, stage, issues))
    p.compiledImageTargets->targets.emplace(name, target);
  return ZelGlShader_use(cgl_ctx, type, text.c_str(), issues);
}

// Makes sure the program for `method` is linked. Runs with the shader's lock held.
bool compileOnDemand(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                     ZelShaderIssues *issues) {
  if (!shader) return false;
  ZelShaderProgram &p = *ZelShader_programForMethod(shader, method);

  // This test comes before the one for a linked program: a program that linked well is still of no
  // use once its samplers were declared for another target.
  if (imageTargetsChanged(shader, p)) {
    // An image now has another texture target than the sources were rewritten for: forget the old
    // program (the graphics library owns its GL objects) and compile anew for the new targets.
    p.vertexShaderName = p.geometryShaderName = p.fragmentShaderName = 0;
    p.program = ZelGlProgram{};
    // Without this reset the check below would refuse the recompile, since the attempt for the old
    // targets has been recorded.
    p.compilationAttempted = false;
  } else if (programNameOf(p.program)) {
    return true;
  }

  // A method without a vertex source has no program. A failed attempt is not repeated on later
  // calls, which return false at once and add nothing to `issues`; only a change of an image's
  // target allows another try.
  if (!p.vertexSource || p.compilationAttempted) return false;
  p.compilationAttempted = true;
  // The record must describe this attempt alone, so targets left from the previous one are dropped
  // before the stages add theirs.
  if (p.compiledImageTargets)
    p.compiledImageTargets->targets.clear();
  else
    p.compiledImageTargets = new ZelShaderImageTargets;

  // The numbers 0, 1 and 2 tell the macro rewriting which stage it works on: vertex, geometry,
  // fragment. A stage that fails ends the attempt before anything is linked.
  p.vertexShaderName = compileStage(shader, p, cgl_ctx, GL_VERTEX_SHADER, p.vertexSource, 0, issues);
  if (!p.vertexShaderName) return false;
  if (p.geometrySource) {
    p.geometryShaderName = compileStage(shader, p, cgl_ctx, GL_GEOMETRY_SHADER_EXT, p.geometrySource, 1, issues);
    if (!p.geometryShaderName) return false;
  }
  if (p.fragmentSource) {
    p.fragmentShaderName = compileStage(shader, p, cgl_ctx, GL_FRAGMENT_SHADER, p.fragmentSource, 2, issues);
    if (!p.fragmentShaderName) return false;
  }
  // The program is linked for one assembly method, with its expected output count; the point and
  // line programs of the ready-made shaders set that count to 2.
  p.program = ZelGlProgram_use(cgl_ctx, shader->name, p.vertexShaderName, p.geometryShaderName,
                               p.fragmentShaderName, method, p.expectedOutputPrimitiveCount, issues);
  return programNameOf(p.program) != 0;
}

// ---- Noise textures

GLuint makeNoiseTexture(CGLContextObj cgl_ctx, ZelShaderNoise noise) {
  // No storage is asked of the pool because glTexImage2D below supplies both the storage and the
  // texels.
  GLuint texture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_NoAllocation, GL_TEXTURE_2D, GL_RGBA, 256, 256,
                                        GL_BGRA, nullptr);
  if (!texture) return 0;
  ZelGlTexture_retain(texture, nullptr, nullptr);  // held for the life of the process
  std::vector<unsigned char> texels = ZelShader_makeNoiseTexels(noise);
  // The rows are 256 texels of 4 bytes, 1024 bytes in all, so an alignment of 4 adds no padding
  // between them.
  ZelGlPixelStore store(ZelGlPixelStore::Unpack, 4);
  glBindTexture(GL_TEXTURE_2D, texture);
  // On a little-endian machine GL_BGRA with this packed type reads the bytes in the order blue,
  // green, red, alpha, which is the order ZelShader_makeNoiseTexels writes.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels.data());
  // Repeating matches the table, whose indexes wrap at 256: a coordinate beyond the edge continues
  // the pattern without a seam.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // The texels are encoded gradients and table values, not colors, so blending neighbours would
  // give vectors that are not in the table. GL's default minifying filter would also need mipmaps,
  // which are not made here.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return texture;
}

// Both textures are made on first use in the caller's context, and later calls from any context
// get the same name. That name means the same texture only in contexts that share their objects.
// The first result is kept, even if it is 0.
GLuint noiseTexture(CGLContextObj cgl_ctx, ZelShaderNoise noise) {
  static dispatch_once_t perlinOnce, gradientOnce;
  static GLuint perlin, gradient;
  if (noise == ZelShaderNoise::Perlin) {
    dispatch_once(&perlinOnce, [&] { perlin = makeNoiseTexture(cgl_ctx, noise); });
    return perlin;
  }
  dispatch_once(&gradientOnce, [&] { gradient = makeNoiseTexture(cgl_ctx, noise); });
  return gradient;
}

// ---- Activation

bool isListType(const char *type) { return strncmp(type, "ZelList_", 8) == 0; }

// Gives -1 for a name the linked program does not have; callers take that as "skip this input".
GLint location(const ZelGlProgram &program, const std::string &name) {
  return ZelGlProgram_getUniformLocation(program, name.c_str());
}

// GLSL compilers drop uniforms that do not affect the output, so a missing location can be
// ordinary. That is why this is a warning for debugging and not a failure.
void warnMissingUniform(ZelShader shader, const ZelShaderUniform &u) {
  if (ZelIsDebugEnabled())
    ZEL_LOG("Warning: Shader '%s' has a value for '%s', but the linked program has no uniform by that name.",
            shader->name, u.name);
}

// ---- Uniform upload by type

// A list type's upload: the list's elements to the array uniform at `location`; gives their count.
struct ListUpload {
  // The full type name as it stands in the uniform entry, such as "ZelList_ZelReal"; uploadFor
  // compares it exactly.
  const char *type;
  unsigned long (*upload)(GLint location, void *list);
};

// The elements of a list as the GL type that glUniform*v takes.
template <typename GlType, typename Element>
std::vector<GlType> converted(const Element *data, unsigned long count) {
  // GL wants its own element sizes, so the elements cannot be passed in place. Booleans are copied
  // to GLint as well, because glUniform1iv reads ints.
  std::vector<GlType> values(count);
  for (unsigned long i = 0; i < count; ++i) values[i] = static_cast<GlType>(data[i]);
  return values;
}

// Builds one table entry: the type name and a function without captures, which converts to a plain
// function pointer. `call` may use location, size, data and count. A vector returned by
// converted() is a temporary that lives until the end of the call's full expression, long enough
// for glUniform*v to copy from it.
#define ZEL_LIST_UPLOAD(Element, call)                                          \
  {                                                                             \
    "ZelList_" #Element, [](GLint location, void *reference) -> unsigned long { \
      auto list = static_cast<ZelList_##Element>(reference);                    \
      unsigned long count = ZelListGetCount_##Element(list);                    \
      const Element *data = ZelListGetData_##Element(list);                     \
      auto size = static_cast<GLsizei>(count);                                  \
      call;                                                                     \
      return count;                                                             \
    }                                                                           \
  }

// Points and colors go to GL without a copy, which requires their elements to be tightly packed
// floats. Three ZelPoint3d values, for instance, are sent with size 3 and read as 9 consecutive
// floats. An element with padding or doubles would need converted() instead.
const ListUpload listUploads[] = {
    ZEL_LIST_UPLOAD(ZelBoolean, glUniform1iv(location, size, converted<GLint>(data, count).data())),
    ZEL_LIST_UPLOAD(ZelInteger, glUniform1iv(location, size, converted<GLint>(data, count).data())),
    ZEL_LIST_UPLOAD(ZelReal, glUniform1fv(location, size, converted<GLfloat>(data, count).data())),
    ZEL_LIST_UPLOAD(ZelPoint2d, glUniform2fv(location, size, reinterpret_cast<const GLfloat *>(data))),
    ZEL_LIST_UPLOAD(ZelPoint3d, glUniform3fv(location, size, reinterpret_cast<const GLfloat *>(data))),
    ZEL_LIST_UPLOAD(ZelPoint4d, glUniform4fv(location, size, reinterpret_cast<const GLfloat *>(data))),
    ZEL_LIST_UPLOAD(ZelColor, glUniform4fv(location, size, reinterpret_cast<const GLfloat *>(data))),
};

#undef ZEL_LIST_UPLOAD

// A plain type's upload: the entry's value to the uniform at `location`.
struct ValueUpload {
  const char *type;
  // Called only with a location that was found; uploadUniform returns earlier on -1.
  void (*upload)(GLint location, const ZelShaderUniformValue &value);
};

// Scalars are narrowed to GL's 32-bit types, while points and colors are read from the entry's own
// floats. A type missing here ends in uploadUniform's error message.
const ValueUpload valueUploads[] = {
    {"ZelBoolean", [](GLint l, const ZelShaderUniformValue &v) { glUniform1i(l, static_cast<GLint>(v.integer)); }},
    {"ZelInteger", [](GLint l, const ZelShaderUniformValue &v) { glUniform1i(l, static_cast<GLint>(v.integer)); }},
    {"ZelReal", [](GLint l, const ZelShaderUniformValue &v) { glUniform1f(l, static_cast<GLfloat>(v.real)); }},
    {"ZelPoint2d", [](GLint l, const ZelShaderUniformValue &v) { glUniform2fv(l, 1, v.floats); }},
    {"ZelPoint3d", [](GLint l, const ZelShaderUniformValue &v) { glUniform3fv(l, 1, v.floats); }},
    {"ZelPoint4d", [](GLint l, const ZelShaderUniformValue &v) { glUniform4fv(l, 1, v.floats); }},
    {"ZelColor", [](GLint l, const ZelShaderUniformValue &v) { glUniform4fv(l, 1, v.floats); }},
    {"mat2",
     [](GLint l, const ZelShaderUniformValue &v) {
       // Matrices are held by reference: 4 floats here, 9 for mat3 and 16 for mat4, column by
       // column since GL_FALSE asks for no transposing. With a null reference the uniform keeps
       // the value it had in the program.
       if (v.reference) glUniformMatrix2fv(l, 1, GL_FALSE, static_cast<const GLfloat *>(v.reference));
     }},
    {"mat3",
     [](GLint l, const ZelShaderUniformValue &v) {
       if (v.reference) glUniformMatrix3fv(l, 1, GL_FALSE, static_cast<const GLfloat *>(v.reference));
     }},
    {"mat4",
     [](GLint l, const ZelShaderUniformValue &v) {
       if (v.reference) glUniformMatrix4fv(l, 1, GL_FALSE, static_cast<const GLfloat *>(v.reference));
     }},
};

// The table's entry for `type`, or null.
template <typename Upload, size_t count>
const Upload *uploadFor(const Upload (&table)[count], const char *type) {
  for (const Upload &entry : table)
    if (strcmp(entry.type, type) == 0) return &entry;
  return nullptr;
}

void uploadList(ZelShader shader, const ZelGlProgram &program, const ZelShaderUniform &u) {
  // An array is looked up by its first element, and its count goes to a companion uniform. For a
  // uniform named "points" the names are "points[0]" and "_points_length".
  GLint loc = location(program, std::string(u.name) + "[0]");
  if (loc == -1) {
    warnMissingUniform(shader, u);
    return;
  }
  // Stays 0 for an unknown list type, so the program is told that the array is empty.
  unsigned long count = 0;
  if (const ListUpload *upload = uploadFor(listUploads, u.type))
    count = upload->upload(loc, u.value.reference);
  else if (ZelIsDebugEnabled())
    ZEL_LOG("Warning: Shader '%s' has unknown type '%s' for uniform '%s'.", shader->name, u.type, u.name);
  // The upload overwrites just the elements it is given, so values from a longer, earlier list
  // stay in the array. The length tells the program where the current list ends; a program that
  // does not declare it is left alone.
  GLint lengthLocation = location(program, std::string("_") + u.name + "_length");
  if (lengthLocation != -1) glUniform1i(lengthLocation, static_cast<GLint>(count));
}

void bindImage(ZelImage image, GLint unit) {
  glActiveTexture(GL_TEXTURE0 + unit);
  if (image) {
    glBindTexture(static_cast<GLenum>(image->glTextureTarget), image->glTextureName);
  } else {
    // Without an image there is no target to go by, so both targets of the unit are cleared and no
    // earlier texture shows through.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  }
}

// Undoes bindImage for the same image and unit; the image must still have the target it was bound
// with.
void unbindImage(ZelImage image, GLint unit) {
  glActiveTexture(GL_TEXTURE0 + unit);
  if (image) {
    glBindTexture(static_cast<GLenum>(image->glTextureTarget), 0);
  } else {
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  }
}

// Pushes one uniform entry; image uniforms take unit `unit` and advance it.
void uploadUniform(ZelShader shader, const ZelGlProgram &program, const ZelShaderUniform &u, GLint &unit,
                   bool &callerSuppliedColorBuffer) {
  // Lists never take a texture unit, so they are done before the image handling.
  if (isListType(u.type)) {
    uploadList(shader, program, u);
    return;
  }
  bool isImage = strcmp(u.type, "ZelImage") == 0;
  // These companions need the image's size and target, so a null image leaves them at their
  // earlier values. They are set even when the program does not use the image uniform itself.
  if (isImage && u.value.reference) {
    auto image = static_cast<ZelImage>(u.value.reference);
    float w = static_cast<float>(image->pixelsWide), h = static_cast<float>(image->pixelsHigh);
    GLint loc = location(program, std::string("_") + u.name + "_imgRect");
    if (loc != -1) {
      // Gives the image's extent in its own texture coordinates: a 640 by 480 image gets (0, 0, 1,
      // 1) as GL_TEXTURE_2D and (0, 0, 640, 480) otherwise. _imgSize is (640, 480) in both cases.
      if (image->glTextureTarget == GL_TEXTURE_2D)
        glUniform4f(loc, 0, 0, 1, 1);
      else
        glUniform4f(loc, 0, 0, w, h);
    }
    loc = location(program, std::string("_") + u.name + "_imgSize");
    if (loc != -1) glUniform2f(loc, w, h);
    loc = location(program, std::string("_") + u.name + "_flip");
    if (loc != -1) glUniform1i(loc, 0);
  }

  GLint loc = location(program, u.name);
  // Returning before `unit` advances matters: ZelShader_deactivate skips images by the same test,
  // and the two must number the units alike.
  if (loc == -1) {
    warnMissingUniform(shader, u);
    return;
  }
  if (isImage) {
    bindImage(static_cast<ZelImage>(u.value.reference), unit);
    glUniform1i(loc, unit);
    // Set for a null image too: an entry of this name is enough to keep the framebuffer copy from
    // replacing it.
    if (strcmp(u.name, "colorBuffer") == 0) callerSuppliedColorBuffer = true;
    ++unit;
  } else if (const ValueUpload *upload = uploadFor(valueUploads, u.type)) {
    upload->upload(loc, u.value);
  } else {
    ZEL_LOG("Error: Unknown type %s for '%s'", u.type, u.name);
  }
}

// Copies the framebuffer's color into a new pool texture bound to the active unit; resolves a
// multisampled framebuffer with a blit.
ZelImage copyColorBuffer(CGLContextObj cgl_ctx, GLsizei width, GLsizei height) {
  // Storage is allocated up front because the blit path attaches the texture to a framebuffer,
  // which is not complete without it.
  GLuint texture =
      ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA,
                           static_cast<unsigned short>(width), static_cast<unsigned short>(height), GL_BGRA, nullptr);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint sampleBuffers = 0, framebuffer = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  // glCopyTexImage2D cannot read from a multisampled framebuffer object. The window's own
  // framebuffer, number 0, goes through the direct copy.
  if (sampleBuffers && framebuffer) {
    GLuint resolve = 0;
    glGenFramebuffers(1, &resolve);
    // Only the draw side moves to the temporary framebuffer; the read side is pointed at the
    // caller's below, so the blit resolves from one to the other.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    // Drawing must return to the caller's framebuffer, or the mesh would be drawn into the
    // temporary one.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    glDeleteFramebuffers(1, &resolve);
  } else {
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, width, height, 0);
  }
  return ZelImage_make(texture, GL_RGBA, static_cast<unsigned long>(width), static_cast<unsigned long>(height));
}

// Like copyColorBuffer, leaves the new texture bound to the active unit, so the caller selects the
// unit first and need not bind again.
ZelImage copyDepthBuffer(CGLContextObj cgl_ctx, GLsizei width, GLsizei height) {
  GLuint texture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_DEPTH_COMPONENT16,
                                        static_cast<unsigned short>(width), static_cast<unsigned short>(height),
                                        GL_DEPTH_COMPONENT, nullptr);
  glBindTexture(GL_TEXTURE_2D, texture);
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 0, 0, width, height, 0);
  return ZelImage_make(texture, GL_DEPTH_COMPONENT16, static_cast<unsigned long>(width),
                       static_cast<unsigned long>(height));
}

// Makes the program current in the context unless the context already uses it.
void useProgram(CGLContextObj cgl_ctx, GLuint programName) {
  {
    // The lock covers the look-up and the update, and is released before the GL calls.
    ContextMapLock lock;
    ZelShaderContextMap &map = ZelShaderContextMap::shared();
    // The map, not GL, is asked what is in use. Code that calls glUseProgram itself must call
    // ZelShader_resetContext, or this test may skip a switch that is needed.
    if (map.contains(cgl_ctx) && map.programInUse(cgl_ctx) == programName) return;
    map.setProgramInUse(cgl_ctx, programName);
  }
  if (ZelIsDebugEnabled()) {
    glValidateProgram(programName);
    GLint length = 0;
    glGetProgramiv(programName, GL_INFO_LOG_LENGTH, &length);
    if (length > 0) {
      std::string log(static_cast<size_t>(length), '\0');
      glGetProgramInfoLog(programName, length, nullptr, log.data());
      // GL's length counts the terminating null, so the string is cut at the first null before it
      // is tested for being empty.
      log.resize(strlen(log.c_str()));
      if (!log.empty()) ZEL_LOG("%s", log.c_str());
    }
  }
  glUseProgram(programName);
}

}  // namespace

extern "C" {

void ZelShaderContext_init(void) {
  // A count of 1 makes the semaphore a mutex that starts out free.
  dispatch_once(&contextMapOnce, [] { contextMapSemaphore = dispatch_semaphore_create(1); });
}

// Forgets the program recorded for a context and makes none current, so the next activation there
// calls glUseProgram again. A context without an entry needs nothing, as useProgram switches for
// it anyway.
void ZelShader_resetContext(CGLContextObj cgl_ctx) {
  ContextMapLock lock;
  ZelShaderContextMap &map = ZelShaderContextMap::shared();
  if (!map.contains(cgl_ctx)) return;
  map.setProgramInUse(cgl_ctx, 0);
  glUseProgram(0);
}

// Compiles ahead of activation and hands the problems to the caller. ZelShader_activate and
// ZelShader_getAttributeLocations pass no `issues`, and a failed attempt is not repeated, so call
// this first when the messages are wanted.
bool ZelShader_upload(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                      ZelShaderIssues *issues) {
  if (!shader) return false;
  ZelShaderLock lock(shader);
  return compileOnDemand(shader, method, cgl_ctx, issues);
}

// Any of the four outputs may be null. On false none is written; on true, an attribute the program
// does not use gives -1, as GL reports it.
bool ZelShader_getAttributeLocations(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                                     int *positionAttribute, int *normalAttribute, int *textureCoordinateAttribute,
                                     int *colorAttribute) {
  if (!shader) return false;
  ZelShaderLock lock(shader);
  if (!compileOnDemand(shader, method, cgl_ctx, nullptr)) return false;
  GLuint program = programNameOf(ZelShader_programForMethod(shader, method)->program);
  if (positionAttribute) *positionAttribute = glGetAttribLocation(program, "position");
  if (normalAttribute) *normalAttribute = glGetAttribLocation(program, "normal");
  if (textureCoordinateAttribute) *textureCoordinateAttribute = glGetAttribLocation(program, "textureCoordinate");
  if (colorAttribute) *colorAttribute = glGetAttribLocation(program, "vertexColor");
  return true;
}

// On success this returns with the shader's lock still held, and ZelShader_deactivate must release
// it, with the same method. The semaphore is not recursive: activating the same shader again
// before that blocks, even on the same thread. On false the lock is not held, so do not
// deactivate.
bool ZelShader_activate(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx,
                        ZelGlProgram *outProgram) {
  if (!shader) return false;
  // Waits directly instead of using a scoped lock, because the lock has to outlive this function.
  dispatch_semaphore_wait(shader->lock, DISPATCH_TIME_FOREVER);

  if (!compileOnDemand(shader, method, cgl_ctx, nullptr)) {
    ZEL_LOG("Error: '%s' doesn't have a program for inputPrimitiveMode '%s'.", shader->name, methodName(method));
    dispatch_semaphore_signal(shader->lock);
    return false;
  }
  const ZelGlProgram &program = ZelShader_programForMethod(shader, method)->program;
  // glUniform calls act on the current program, so it must be in use before the uploads below.
  useProgram(cgl_ctx, programNameOf(program));

  GLint previousUnit = GL_TEXTURE0;
  // The query gives GL_TEXTURE0 plus the unit, so the value can go straight back to
  // glActiveTexture.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);

  // Units are handed out in a fixed order: images, noise, color copy, depth copy. With two images,
  // perlinTexture and both copies in use, the images get 0 and 1, the noise 2, color 3 and depth
  // 4. ZelShader_deactivate repeats this count, so a change here needs the same change there.
  GLint unit = 0;
  bool callerSuppliedColorBuffer = false;
  for (unsigned int i = 0; i < shader->uniformsCount; ++i)
    uploadUniform(shader, program, shader->uniforms[i], unit, callerSuppliedColorBuffer);

  for (ZelShaderNoise noise : {ZelShaderNoise::Perlin, ZelShaderNoise::Gradient}) {
    GLint loc = location(program, noise == ZelShaderNoise::Perlin ? "perlinTexture" : "gradTexture");
    if (loc == -1) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    // On first use noiseTexture binds the texture while making it; since the unit is selected
    // beforehand, no other unit is disturbed.
    glBindTexture(GL_TEXTURE_2D, noiseTexture(cgl_ctx, noise));
    glUniform1i(loc, unit);
    ++unit;
  }

  GLint colorLocation = location(program, "colorBuffer");
  GLint depthLocation = location(program, "depthBuffer");
  // A copy is made if the program reads colorBuffer and the caller's own entry has not filled it.
  bool wantColor = colorLocation != -1 && !callerSuppliedColorBuffer;
  if (wantColor || depthLocation != -1) {
    GLint viewport[4] = {0, 0, 0, 0};
    // Elements 2 and 3 are the viewport's width and height, which set the size of the copies.
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (wantColor) {
      glActiveTexture(GL_TEXTURE0 + unit);
      ZelImage copy = copyColorBuffer(cgl_ctx, viewport[2], viewport[3]);
      // The shader holds the copy while it is active; the reference is given up in
      // ZelShader_deactivate.
      ZelRetain(copy);
      ZelRelease(shader->colorBuffer);
      shader->colorBuffer = copy;
      glUniform1i(colorLocation, unit);
      ++unit;
    }
    if (depthLocation != -1) {
      glActiveTexture(GL_TEXTURE0 + unit);
      ZelImage copy = copyDepthBuffer(cgl_ctx, viewport[2], viewport[3]);
      ZelRetain(copy);
      ZelRelease(shader->depthBuffer);
      shader->depthBuffer = copy;
      glUniform1i(depthLocation, unit);
    }
  }
  glActiveTexture(static_cast<GLenum>(previousUnit));

  double now = ZelLogGetElapsedTime();
  GLint loc = location(program, "TIMEDELTA");
  if (loc != -1) glUniform1f(loc, static_cast<GLfloat>(now - shader->lastActivationTime));
  // Updated even if the program has no TIMEDELTA, so the time always runs from the shader's
  // previous successful activation, whichever method that used.
  shader->lastActivationTime = now;

  loc = location(program, "DATE");
  ZelInteger year, month, day, hour, minute;
  ZelReal seconds;
  // The components are read only if the call filled them; otherwise DATE keeps its earlier value.
  // The fourth number is the seconds since midnight: 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5.
  if (loc != -1 && ZelTime_getComponents(ZelTime_getCurrent(), &year, nullptr, &month, &day, nullptr, nullptr, &hour,
                                         &minute, &seconds))
    glUniform4f(loc, static_cast<GLfloat>(year), static_cast<GLfloat>(month), static_cast<GLfloat>(day),
                static_cast<GLfloat>(hour * 3600 + minute * 60 + seconds));

  loc = location(program, "FRAMEINDEX");
  // The count is sent before it goes up, so it is the number of activations before this one.
  if (loc != -1) glUniform1i(loc, static_cast<GLint>(shader->activationCount));
  ++shader->activationCount;

  if (outProgram) *outProgram = program;
  return true;
}

// Call once after each successful ZelShader_activate, with the same method and with the uniform
// entries unchanged. The program stays current, so activating it again in this context can skip
// glUseProgram.
void ZelShader_deactivate(ZelShader shader, ZelMesh_ElementAssemblyMethod method, CGLContextObj cgl_ctx) {
  if (!shader) return;
  (void)cgl_ctx;
  const ZelGlProgram &program = ZelShader_programForMethod(shader, method)->program;
  GLint previousUnit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);

  GLint unit = 0;
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZelShaderUniform &u = shader->uniforms[i];
    // Counts just the images that uploadUniform gave a unit, which includes null ones.
    if (strcmp(u.type, "ZelImage") != 0 || location(program, u.name) == -1) continue;
    unbindImage(static_cast<ZelImage>(u.value.reference), unit++);
  }
  for (const char *name : {"perlinTexture", "gradTexture"}) {
    if (location(program, name) == -1) continue;
    glActiveTexture(GL_TEXTURE0 + unit++);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  for (ZelImage *copy : {&shader->colorBuffer, &shader->depthBuffer}) {
    // A copy that activation did not make took no unit, so it must not advance the count here.
    if (!*copy) continue;
    glActiveTexture(GL_TEXTURE0 + unit++);
    glBindTexture(GL_TEXTURE_2D, 0);
    ZelRelease(*copy);
    *copy = nullptr;
  }
  glActiveTexture(static_cast<GLenum>(previousUnit));
  // Pairs with the wait in ZelShader_activate. It comes last because the steps above still use the
  // shader's entries and copies.
  dispatch_semaphore_signal(shader->lock);
}

}  // extern "C"
