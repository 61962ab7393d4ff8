#version 120

#include "ZelGlslAlpha.glsl"

uniform sampler2DRect texture;
uniform vec2 textureSize;
varying vec2 fragmentTextureCoordinate;

void main()
{
	vec4 color = ZelGlsl_sampleRect(texture, @coordinate@ * textureSize);
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
