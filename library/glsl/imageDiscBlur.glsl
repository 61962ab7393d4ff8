#version 120

// A blur over a disc of `radius` pixels with a soft edge one pixel wide: every pixel of the square
// around the output pixel that the disc covers counts by its coverage. The output may be larger than
// the image by `inset` pixels on every side; samples beyond the image are then transparent. A mask's
// lightness scales the radius per pixel. Below quality 1 the samples spread over the disc 1/quality
// pixels apart, jittered below quality 0.75.

#include "ZelGlslAlpha.glsl"
#include "ZelGlslRandom.glsl"
#include "ZelGlslHsl.glsl"

uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform float radius;
uniform float quality;
uniform float inset;
uniform float width;
uniform float height;
varying vec2 fragmentTextureCoordinate;

vec4 sampleImage(vec2 p)
{
	if (inset > 0. && (p.x < 0. || p.x > 1. || p.y < 0. || p.y > 1.))
		return vec4(0.);
	return ZelGlsl_sample(texture, p);
}

// smoothstep from 1 at `inner` to 0 at `outer`, written out because smoothstep() leaves edges given
// in falling order undefined.
float coverage(float outer, float inner, float x)
{
	float t = clamp((x - outer) / (inner - outer), 0., 1.);
	return t * t * (3. - 2. * t);
}

void main()
{
	vec2 uv = fragmentTextureCoordinate;
	vec2 p = vec2((uv.x - inset / width) * width / (width - 2. * inset),
	              (uv.y - inset / height) * height / (height - 2. * inset));
	float delta = fwidth(uv.x) * width / 2.;

	float r = radius;
	if (hasMask)
		r *= ZelGlsl_rgbToHsl(ZelGlsl_sample(mask, p).rgb).z;

	vec2 fuzz = vec2(0.);
	if (quality < 0.75)
		fuzz = (ZelGlsl_random2D2D(p) - vec2(0.5)) * (0.75 - quality) * r / vec2(width, height) / 0.75;

	int n = int(ceil(r * quality));
	vec4 sum = vec4(0.);
	float total = 0.;
	for (int y = 0; y <= n; ++y)
	{
		for (int x = 0; x <= n; ++x)
		{
			vec2 spot = vec2(float(x), float(y)) / quality;
			float f = coverage(r + delta, r - delta, length(spot));
			vec2 o = spot / vec2(width, height);
			sum += sampleImage(p + o + fuzz) * f;
			total += f;
			if (x > 0)
			{
				sum += sampleImage(p + vec2(-o.x, o.y) + fuzz) * f;
				total += f;
			}
			if (y > 0)
			{
				sum += sampleImage(p + vec2(o.x, -o.y) + fuzz) * f;
				total += f;
			}
			if (x > 0 && y > 0)
			{
				sum += sampleImage(p - o + fuzz) * f;
				total += f;
			}
		}
	}

	gl_FragColor = sum / total;
}
