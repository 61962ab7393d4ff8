// The graphics library's shader compiler and linker (libZelGlShader).
//
// ZelGlShader_use compiles one stage of a shader program: it expands the source's #include lines from
// our GLSL library (ZelGlslExpander.h, ZelGlslLibrary.h), defines ZEL_GLSL_VERTEX_STAGE,
// ZEL_GLSL_GEOMETRY_STAGE or ZEL_GLSL_FRAGMENT_STAGE after the #version line (the library uses it to
// offer fragment-only functions in fragment stages only), rewrites a geometry stage for GLSL 1.50
// (ZelGlslGeometry.h) and compiles it. ZelGlProgram_use links the stages, giving a geometry stage the
// primitive types and vertex count of the program's element assembly method. Both report problems to
// the issues collector (ZelShaderIssues.h) per stage and source line; without a collector they log
// them. Both run on the calling thread in the GL context `ctx`, which must be current (inside a
// ZelGlContext_perform block).
//
// Compiled shaders are cached per context, type and source text, linked programs per context and
// stages: the same source gives the same GL shader name, the same stages the same program. The library
// owns every shader and program it gives out; they live as long as the process (callers never delete
// them). Failures are not cached: compiling a broken source again reports its problems again.
//
// Geometry stages: the shader that ZelGlShader_use gives for a geometry stage is compiled for
// triangle input with room for one triangle. When a program needs other primitive types or more
// vertices, ZelGlProgram_use compiles the same prepared source again with that layout (cached per
// layout) and links that instead; problems of that compile are reported for the geometry stage.
#pragma once

#include <stdbool.h>

#include "ZelCgl.h"
#include "ZelShaderIssues.h"

#ifdef __cplusplus
#include "ZelShaderContextMap.h"
#include "ZelShaderFile.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The library's per-program data: the cache of uniform locations. Opaque.
typedef struct ZelGlProgramUniforms ZelGlProgramUniforms;

// A linked program: its GL name (0 if none) and the library's data for it.
typedef struct ZelGlProgram {
  GLuint programName;
  ZelGlProgramUniforms *uniforms;
} ZelGlProgram;

// Compiles a stage: type GL_VERTEX_SHADER, GL_GEOMETRY_SHADER_EXT (GL_GEOMETRY_SHADER) or
// GL_FRAGMENT_SHADER. The GL shader name, or 0 with the problems in `issues` (may be null).
GLuint ZelGlShader_use(CGLContextObj ctx, GLenum type, const char *source, ZelShaderIssues *issues);

// Links a program from compiled stages (0 for an absent geometry or fragment stage; the vertex stage
// is required). `description` names the program in messages. `assemblyMethod` (0 to 2 triangles,
// 3 and 4 lines, 5 points) and `expectedOutputPrimitiveCount` (triangles made per input primitive)
// matter only with a geometry stage. A program with programName 0 on failure.
ZelGlProgram ZelGlProgram_use(CGLContextObj ctx, const char *description, GLuint vertexShader, GLuint geometryShader,
                              GLuint fragmentShader, unsigned int assemblyMethod,
                              unsigned int expectedOutputPrimitiveCount, ZelShaderIssues *issues);

// The location of a uniform of the program, or -1 if the program has none by that name (or no
// program). Looked up in GL once per program and name, then answered from the program's cache; a
// cache miss calls GL, so call it in the program's context.
GLint ZelGlProgram_getUniformLocation(ZelGlProgram program, const char *uniformName);

#ifdef __cplusplus
}
#endif
