#version 120

// One pass of a weighted blur along `direction`: straight (separable and directional blurs), scaled by
// the distance from `center` (zoom), or turned around `center` (radial). The weights for offsets
// 0, 1, 2 … are the texels of `gaussianWeights`, one row of gaussianWeightCount floats. The output may
// be larger than the image by `inset` pixels on every side; samples beyond the image are then
// transparent. A mask's lightness scales the blur per pixel.

#include "ZelGlslAlpha.glsl"
#include "ZelGlslRandom.glsl"
#include "ZelGlslHsl.glsl"

uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform sampler2D gaussianWeights;
uniform int gaussianWeightCount;
uniform float quality;
uniform float inset;
uniform float width;
uniform float height;
uniform vec2 direction;
uniform bool radial;
uniform int symmetry;
uniform bool zoom;
uniform vec2 center;
uniform float aspectRatio;
varying vec2 fragmentTextureCoordinate;

vec4 sampleImage(vec2 p)
{
	if (inset > 0. && (p.x < 0. || p.x > 1. || p.y < 0. || p.y > 1.))
		return vec4(0.);
	return ZelGlsl_sample(texture, p);
}

float weight(int i)
{
	return ZelGlsl_sample(gaussianWeights, vec2((float(i) + 0.5) / float(gaussianWeightCount), 0.5)).r;
}

vec2 rotated(vec2 n, float angle)
{
	float c = cos(angle);
	float s = sin(angle);
	vec2 r = vec2(n.x * c - n.y * s, n.x * s + n.y * c);
	r.y *= aspectRatio;
	return r;
}

void main()
{
	vec2 uv = fragmentTextureCoordinate;
	vec2 p = vec2((uv.x - inset / width) * width / (width - 2. * inset),
	              (uv.y - inset / height) * height / (height - 2. * inset));

	vec2 dir = direction;
	if (zoom)
		dir *= p - center;

	float scale = 1.;
	if (hasMask)
	{
		scale = ZelGlsl_rgbToHsl(ZelGlsl_sample(mask, p).rgb).z;
		dir *= scale;
	}

	int iterations = int(ceil(float(gaussianWeightCount) * quality));

	vec2 fuzz = vec2(0.);
	if (quality < 0.75)
	{
		fuzz = ZelGlsl_random2D2D(p);
		if (symmetry == 0)
			fuzz *= 0.5;
		else if (symmetry == 1)
			fuzz *= -0.5;
		else if (symmetry == 2)
			fuzz -= vec2(0.5);
		fuzz *= dir * float(gaussianWeightCount) * 2. / (1. + float(iterations));
	}

	bool forward = symmetry == 0 || symmetry == 2;
	bool backward = symmetry == 1 || symmetry == 2;
	float w0 = weight(0);
	vec4 sum = sampleImage(p + fuzz) * w0;
	float total = w0;

	if (!radial)
	{
		for (int i = 1; i < iterations; ++i)
		{
			int s = int(float(i) / quality);
			float w = weight(s);
			vec2 offset = dir * float(s);
			if (forward)
			{
				sum += sampleImage(p + offset + fuzz) * w;
				total += w;
			}
			if (backward)
			{
				sum += sampleImage(p - offset + fuzz) * w;
				total += w;
			}
		}
	}
	else
	{
		vec2 n = p - center;
		n.y /= aspectRatio;
		float d = distance(p, center) * direction.x * scale;
		for (int i = 1; i < iterations; ++i)
		{
			int s = int(float(i) / quality);
			float w = weight(s);
			float angle = float(s) * d;
			if (forward)
			{
				sum += sampleImage(rotated(n, angle) + center + fuzz) * w;
				total += w;
			}
			if (backward)
			{
				sum += sampleImage(rotated(n, -angle) + center + fuzz) * w;
				total += w;
			}
		}
	}

	gl_FragColor = sum / total;
}
