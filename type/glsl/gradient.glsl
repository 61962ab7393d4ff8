#include "ZelGlslAlpha.glsl"
#include "ZelGlslRandom.glsl"

uniform sampler2D gradientStrip;
uniform float inputColorCount;
uniform float stripColorCount;
uniform float noiseAmount;
varying vec2 fragmentTextureCoordinate;

vec4 gradientColor(float x)
{
	x = min(x, 1.);
	if (inputColorCount > 1.)
	{
		x *= inputColorCount - 1.;
		x = floor(x) + smoothstep(0., 1., fract(x));
		x /= inputColorCount - 1.;
	}
	else
		x = 0.;
	float w = (1. / stripColorCount) / 2.;
	x = x * (1. - 2. * w) + w;
	return ZelGlsl_sample(gradientStrip, vec2(clamp(x, w, 1. - w), 0.5));
}

void finishGradient(vec4 color)
{
	ZelGlsl_discardInvisible(color.a);
	color.rgb += (ZelGlsl_random2D3D(fragmentTextureCoordinate) - 0.5) * noiseAmount;
	gl_FragColor = color;
}
