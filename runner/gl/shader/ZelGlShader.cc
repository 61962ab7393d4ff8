/*
 * Compiles shader stages and links programs, and keeps the results in process-wide caches keyed by
 * GL context, so that a repeated request gives the same GL name without new GL work.
 * ZelGlShader_use expands includes and compiles; ZelGlProgram_use takes those names, swaps the
 * geometry shader for a variant fitting the requested layout, and links. The program handle
 * carries a table of uniform locations that ZelGlProgram_getUniformLocation fills as names are
 * asked for. One lock covers all caches, also during compiling and linking. Failures are reported
 * to the caller's issues or the log and are not cached.
 */
#include "ZelGlShader.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ZelGlslExpander.h"
#include "ZelGlslGeometry.h"
#include "ZelHeap.h"

// Shared by all handles to one linked program. It has its own lock, so looking up a uniform
// doesn't wait for a compile that holds the caches' lock.
struct ZelGlProgramUniforms {
  struct Hash {
    using is_transparent = void;
    // Together with is_transparent and std::equal_to<>, this lets a lookup use a string_view, so
    // finding a known name builds no std::string.
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::mutex lock;
  std::unordered_map<std::string, GLint, Hash, std::equal_to<>> locations;
};

namespace {

// The source is the caller's text before includes are expanded, so a hit skips the expansion too.
// A change in an included text alone therefore doesn't lead to a new compile.
struct ShaderKey {
  CGLContextObj ctx;
  GLenum type;
  std::string source;
  bool operator==(const ShaderKey &) const = default;
};

struct ShaderKeyHash {
  size_t operator()(const ShaderKey &key) const {
    size_t h = std::hash<std::string>()(key.source);
    h ^= std::hash<const void *>()(key.ctx) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h ^ (static_cast<size_t>(key.type) << 1);
  }
};

// A geometry stage as ZelGlShader_use prepared it: include-expanded, not yet rewritten.
struct GeometryStage {
  // Kept without a layout, because each variant is rewritten from it afresh.
  ZelGlslSource source;
};

using GeometryVariantKey = std::tuple<CGLContextObj, GLuint, int, int>;  // ctx, shader, input, max vertices
using ProgramKey = std::tuple<CGLContextObj, GLuint, GLuint, GLuint>;   // ctx, vertex, geometry, fragment

// The table is held by pointer because handles given to callers point to it; it must live as long
// as the program's entry.
struct LinkedProgram {
  GLuint name;
  std::unique_ptr<ZelGlProgramUniforms> uniforms;
};

struct Caches {
  std::mutex lock;
  std::unordered_map<ShaderKey, GLuint, ShaderKeyHash> shaders;
  // Holds just the geometry shaders made by ZelGlShader_use. A name not found here is taken as the
  // caller's own shader.
  std::map<std::pair<CGLContextObj, GLuint>, GeometryStage> geometryStages;
  std::map<GeometryVariantKey, GLuint> geometryVariants;
  std::map<ProgramKey, LinkedProgram> programs;
};

// GL names outlive every user, so the caches are never destroyed.
Caches &caches() {
  static Caches *instance = new Caches;
  return *instance;
}

// The layout for assembly method 0 and one output primitive. ZelGlShader_use compiles geometry
// shaders with it, before it is known which program will use them.
const ZelGlslGeometryLayout defaultGeometryLayout = ZelGlslGeometry_layoutFor(0, 1);

int stageFor(GLenum type) {
  switch (type) {
    case GL_VERTEX_SHADER:
      return ZelShaderFile::Vertex;
    case GL_GEOMETRY_SHADER:
      return ZelShaderFile::Geometry;
    case GL_FRAGMENT_SHADER:
      return ZelShaderFile::Fragment;
    default:
      // Marks an unsupported type, which ZelGlShader_use rejects before anything is compiled.
      return -1;
  }
}

const char *stageDefine(int stage) {
  switch (stage) {
    case ZelShaderFile::Vertex:
      return "#define ZEL_GLSL_VERTEX_STAGE 1";
    case ZelShaderFile::Geometry:
      return "#define ZEL_GLSL_GEOMETRY_STAGE 1";
    default:
      return "#define ZEL_GLSL_FRAGMENT_STAGE 1";
  }
}

std::string shaderInfoLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // The length includes the terminating zero, so 1 means an empty log.
  if (length <= 1) return {};
  std::string log(static_cast<size_t>(length), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  // Cuts at the first zero byte: a reported length of 12 for 11 characters gives a string of 11,
  // so log.empty() and appended text work as expected.
  log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
  return log;
}

std::string programInfoLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 1) return {};
  std::string log(static_cast<size_t>(length), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
  return log;
}

// Sends the problems to the caller's collector, or to the log when the caller gave none.
class IssueSink {
 public:
  explicit IssueSink(ZelShaderIssues *issues) : caller_(issues) {}
  // Gives a collector in both cases, so the code that reports need not check for null. The pointer
  // may lead into this object, so don't keep it longer than the sink.
  ZelShaderIssues *get() { return caller_ ? caller_ : &local_; }
  // Logs the problems as "Error: <headline>:" and one line each, when the caller collects none.
  void logIfUncollected(const std::string &headline) {
    if (caller_ || local_.isEmpty()) return;
    std::string text = local_.getText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ZEL_LOG("Error: %s:\n%s", headline.c_str(), text.c_str());
    // Cleared so that a second call doesn't log the same problems again.
    local_.clear();
  }

 private:
  ZelShaderIssues *caller_;
  ZelShaderIssues local_;
};

std::string programHeadline(const char *what, const char *description) {
  // For "link" and "blur" this gives: Couldn't link the program 'blur'. A null description leaves
  // the quotes empty.
  return std::string("Couldn't ") + what + " the program '" + (description ? description : "") + "'";
}

// Whether ctx is usable here: given, and current on this thread.
const char *contextProblem(CGLContextObj ctx) {
  if (!ctx) return "error: no GL context";
  if (CGLGetCurrentContext() != ctx) return "error: the GL context is not current on this thread";
  return nullptr;
}

// Compiles a prepared stage; 0 on failure, with the compiler's messages mapped to source lines.
GLuint compile(GLenum type, int stage, ZelGlslSource source, ZelShaderIssues *issues) {
  // Goes after the #version line because GLSL allows no other directive before it. The source is
  // taken by value, so the caller's copy doesn't get the define.
  source.insertAfterVersion(stageDefine(stage));
  GLuint shader = glCreateShader(type);
  if (!shader) {
    issues->addIssue(stage, ZelShaderIssues::NoLine, "error: the GL could not create a shader object");
    return 0;
  }
  const GLchar *text = source.text.c_str();
  // With an explicit length the GL doesn't look for a terminating zero.
  GLint length = static_cast<GLint>(source.text.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  std::string log = shaderInfoLog(shader);
  if (compiled != GL_TRUE) {
    // Some text is needed even if the driver gives none, or the failure would reach the caller
    // without an issue.
    if (log.empty()) log = "error: compilation failed";
    source.reportCompilerLog(issues, stage, log);
    glDeleteShader(shader);
    return 0;
  }
  if (!log.empty() && ZelIsDebugEnabled()) ZEL_LOG("Shader compiler messages:\n%s", log.c_str());
  return shader;
}

// The geometry shader to link for a layout: the one ZelGlShader_use made, or a recompile of its
// prepared source for this layout. 0 on failure.
GLuint geometryVariant(Caches &c, CGLContextObj ctx, GLuint geometryShader, const ZelGlslGeometryLayout &layout,
                       ZelShaderIssues *issues) {
  auto stage = c.geometryStages.find({ctx, geometryShader});
  if (stage == c.geometryStages.end()) return geometryShader;  // not ours: linked as it is
  // The key holds the input and vertex limit of the layout, not the arguments it came from, so
  // requests that lead to the same two values share one variant.
  GeometryVariantKey key{ctx, geometryShader, static_cast<int>(layout.input), layout.maxVertices};
  auto found = c.geometryVariants.find(key);
  if (found != c.geometryVariants.end()) return found->second;
  // A copy, since rewriting changes the text in place and the stored one is needed for other
  // layouts.
  ZelGlslSource source = stage->second.source;
  ZelGlslGeometry_rewrite(source, layout);
  GLuint variant = compile(GL_GEOMETRY_SHADER, ZelShaderFile::Geometry, std::move(source), issues);
  // A failed variant isn't stored, so the next request compiles it and reports its problems again.
  if (variant) c.geometryVariants.emplace(key, variant);
  return variant;
}

}  // namespace

GLuint ZelGlShader_use(CGLContextObj ctx, GLenum type, const char *source, ZelShaderIssues *issues) {
  IssueSink sink(issues);
  int stage = stageFor(type);
  const char *problem = contextProblem(ctx);
  if (problem || !source || stage < 0) {
    // An issue needs a stage, so an unsupported type is filed under Vertex. If several things are
    // wrong, the context is named first, then the source, then the type.
    sink.get()->addIssue(stage < 0 ? ZelShaderFile::Vertex : stage, ZelShaderIssues::NoLine,
                         problem   ? problem
                         : !source ? "error: no source"
                                   : "error: unsupported shader type 0x" + [type] {
                                       char hex[16];
                                       snprintf(hex, sizeof hex, "%X", type);
                                       return std::string(hex);
                                     }());
    sink.logIfUncollected("Couldn't compile a shader");
    return 0;
  }

  Caches &c = caches();
  // Held until the end, so two threads asking for the same new source compile it once: the second
  // waits and then finds it.
  std::lock_guard<std::mutex> guard(c.lock);
  ShaderKey key{ctx, type, source};
  auto found = c.shaders.find(key);
  if (found != c.shaders.end()) return found->second;

  ZelGlslExpansion expansion = ZelGlsl_expandIncludes(source, stage, sink.get());
  GLuint shader = 0;
  if (stage == ZelShaderFile::Geometry) {
    // Only this copy is rewritten; the expanded source stays as it is for the geometryStages entry
    // below.
    ZelGlslSource rewritten = expansion.source;
    ZelGlslGeometry_rewrite(rewritten, defaultGeometryLayout);
    shader = compile(type, stage, std::move(rewritten), sink.get());
  } else {
    shader = compile(type, stage, expansion.source, sink.get());
  }
  if (shader && !expansion.complete) {
    // The GL accepted a source with a missing include (its functions unused): still a broken source.
    glDeleteShader(shader);
    // Treated as a failure from here on, so it isn't cached and the issues found by the expansion
    // are logged or left with the caller.
    shader = 0;
  }
  if (!shader) {
    sink.logIfUncollected("Couldn't compile a " + ZelShaderIssues::stageName(stage) + " shader");
    return 0;
  }
  c.shaders.emplace(std::move(key), shader);
  if (stage == ZelShaderFile::Geometry) {
    c.geometryStages.emplace(std::make_pair(ctx, shader), GeometryStage{std::move(expansion.source)});
    // Registers the shader as its own variant for the default layout, so a program that needs just
    // that layout links it without a second compile.
    c.geometryVariants.emplace(GeometryVariantKey{ctx, shader, static_cast<int>(defaultGeometryLayout.input),
                                                  defaultGeometryLayout.maxVertices},
                               shader);
  }
  return shader;
}

ZelGlProgram ZelGlProgram_use(CGLContextObj ctx, const char *description, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, unsigned int assemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, ZelShaderIssues *issues) {
  IssueSink sink(issues);
  ZelGlProgram none{0, nullptr};
  const char *problem = contextProblem(ctx);
  if (problem || !vertexShader) {
    sink.get()->addIssue(ZelShaderFile::Link, ZelShaderIssues::NoLine,
                         problem ? problem : "error: a program needs a vertex stage");
    sink.logIfUncollected(programHeadline("link", description));
    return none;
  }

  Caches &c = caches();
  std::lock_guard<std::mutex> guard(c.lock);
  GLuint geometry = 0;
  if (geometryShader) {
    // Must come before the program lookup, since the key holds the variant's name. Two calls with
    // the same shaders but different layouts thus get different programs.
    geometry = geometryVariant(c, ctx, geometryShader,
                               ZelGlslGeometry_layoutFor(assemblyMethod, expectedOutputPrimitiveCount), sink.get());
    if (!geometry) {
      sink.logIfUncollected(programHeadline("compile the geometry stage of", description));
      return none;
    }
  }

  ProgramKey key{ctx, vertexShader, geometry, fragmentShader};
  auto found = c.programs.find(key);
  // A hit returns the same uniform table as before, with the locations already found. The
  // description isn't part of the key; it only serves messages.
  if (found != c.programs.end()) return {found->second.name, found->second.uniforms.get()};

  GLuint program = glCreateProgram();
  if (!program) {
    sink.get()->addIssue(ZelShaderFile::Link, ZelShaderIssues::NoLine,
                         "error: the GL could not create a program object");
    sink.logIfUncollected(programHeadline("link", description));
    return none;
  }
  // A stage of 0 is absent and skipped. Only the vertex stage is required.
  for (GLuint shader : {vertexShader, geometry, fragmentShader})
    if (shader) glAttachShader(program, shader);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  std::string log = programInfoLog(program);
  // The linked program keeps its executable without the shaders attached. They are detached on
  // failure too, and stay in the caches for use in other programs.
  for (GLuint shader : {vertexShader, geometry, fragmentShader})
    if (shader) glDetachShader(program, shader);
  if (linked != GL_TRUE) {
    if (log.empty()) log = "error: linking failed";
    // Uses an empty source, because a linker message concerns the program and not the text of one
    // stage.
    ZelGlslSource().reportCompilerLog(sink.get(), ZelShaderFile::Link, log);
    glDeleteProgram(program);
    sink.logIfUncollected(programHeadline("link", description));
    return none;
  }
  if (!log.empty() && ZelIsDebugEnabled())
    ZEL_LOG("Linker messages for '%s':\n%s", description ? description : "", log.c_str());

  // Creates the entry: the lookup above found none and the lock has been held since.
  LinkedProgram &linkedProgram = c.programs[key];
  linkedProgram.name = program;
  linkedProgram.uniforms = std::make_unique<ZelGlProgramUniforms>();
  return {program, linkedProgram.uniforms.get()};
}

GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName) {
  if (!program.programName || !program.uniforms || !uniformName) return -1;
  ZelGlProgramUniforms &cache = *program.uniforms;
  std::lock_guard<std::mutex> guard(cache.lock);
  auto found = cache.locations.find(std::string_view(uniformName));
  if (found != cache.locations.end()) return found->second;
  // Reached only for a name not asked for before, and needs the program's context to be current. A
  // hit makes no GL call.
  GLint location = glGetUniformLocation(program.programName, uniformName);
  // Stores -1 as well, so a name the program doesn't have is also asked for only once. Locations
  // stay fixed after linking, and programs here are linked once.
  cache.locations.emplace(uniformName, location);
  return location;
}
