#version 120

#include "ZelGlslAlpha.glsl" uniform sampler2D texture; varying vec2 fragmentTextureCoordinate; void main() { vec4 color = ZelGlsl_sample(texture, @coordinate@); ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }