#version 120

#include "ZelGlslAlpha.glsl"

uniform sampler2D texture;
uniform float alpha;
uniform vec4 blah;
@positionDeclaration@varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;

void main()
{
	gl_FragColor = blah;
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * fragmentVertexColor * alpha;
	ZelGlsl_discardInvisible(color.a);
	gl_FragColor = color;
}
