// ZelGlslIsfVertex.glsl: the vertex side of ISF-style shader files.
//
// Shader files (ZelShaderFile) put this after the #version line of their vertex stage; a shader file
// without a vertex stage gets one whose main() only calls isf_vertShaderInit().
//
// Provides
//   void isf_vertShaderInit(void)
//       Places the vertex as the default vertex stage does (gl_Position =
//       ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.))) and passes its texture
//       coordinate on as isf_FragNormCoord and fragmentTextureCoordinate.
// Declares (a shader file's vertex stage uses them and must not declare them again):
//   uniform mat4 modelviewMatrix; attribute vec3 position; attribute vec2 textureCoordinate;
//   varying vec2 isf_FragNormCoord; varying vec2 fragmentTextureCoordinate;
// and everything ZelGlslProjection.glsl declares.

#include "ZelGlslProjection.glsl"

uniform mat4 modelviewMatrix;
attribute vec3 position;
attribute vec2 textureCoordinate;
varying vec2 isf_FragNormCoord;
varying vec2 fragmentTextureCoordinate;

void isf_vertShaderInit(void)
{
    gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.0));
    isf_FragNormCoord = textureCoordinate;
    fragmentTextureCoordinate = textureCoordinate;
}
