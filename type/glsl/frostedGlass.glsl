#version 120

#include "ZelGlslAlpha.glsl"
#include "noise3D.glsl"

uniform sampler2D colorBuffer;
uniform vec2 viewportSize;
uniform float aspectRatio;
uniform vec4 color;
uniform vec2 noisePosition;
uniform float noiseTime;
uniform float noiseAmount;
uniform float noiseScale;
uniform float chromaticAberration;
uniform int iterations;
uniform int levels;
uniform float roughness;
uniform float spacing;
varying vec2 fragmentTextureCoordinate;
@declaration@
void main()
{
	vec2 t = gl_FragCoord.xy / viewportSize;
	vec2 uv = fragmentTextureCoordinate;
	vec4 sum = vec4(0.);
	int count = iterations > 1 ? iterations : 1;
	for (int i = 0; i < count; ++i)
	{
		vec3 n = vec3(uv.x - 0.5 - noisePosition.x + float(i), (uv.y - 0.5 - noisePosition.y) / aspectRatio, noiseTime);
		n.xy *= noiseScale;
		vec2 o = snoise3D2DFractal(n, levels, roughness, spacing);
		sum += ZelGlsl_sample(colorBuffer, t + o * noiseAmount * (1. - chromaticAberration / 3.)) * vec4(1., 0., 0., 1. / 3.);
		sum += ZelGlsl_sample(colorBuffer, t + o * noiseAmount) * vec4(0., 1., 0., 1. / 3.);
		sum += ZelGlsl_sample(colorBuffer, t + o * noiseAmount * (1. + chromaticAberration / 3.)) * vec4(0., 0., 1., 1. / 3.);
	}
	vec4 c = sum / float(count);
	if (c.a > 0.)
		c.rgb /= c.a;
	c *= @tint@;
	c.rgb = clamp(c.rgb, 0., 1.);
	c.rgb *= c.a;
	gl_FragColor = c;
}
