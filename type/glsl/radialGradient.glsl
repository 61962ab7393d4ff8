#version 120

@gradient@
uniform vec2 center;
uniform float radius;
uniform vec2 scale;

void main()
{
	float d = distance(center * scale, fragmentTextureCoordinate * scale);
	// A radius of 0 puts every point but the center beyond the last color.
	float x = radius > 0. ? d / radius : (d > 0. ? 1. : 0.);
	finishGradient(gradientColor(x));
}
