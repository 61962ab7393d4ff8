#version 120

@gradient@
uniform vec2 start;
uniform vec2 end;
uniform float aspect;

void main()
{
	vec2 p = vec2(fragmentTextureCoordinate.x, (fragmentTextureCoordinate.y - 0.5) * aspect + 0.5);
	vec2 line = end - start;
	float lineLength = length(line);
	float x;
	if (lineLength > 0.)
	{
		// The point's projection onto the line; positions before start give the first color.
		float t = dot(p - start, line) / (lineLength * lineLength);
		vec2 pol = start + line * t;
		x = t > 0. ? distance(pol, start) / lineLength : 0.;
	}
	else
		// No line: every point but start itself lies infinitely far along it.
		x = distance(p, start) > 0. ? 1. : 0.;
	finishGradient(gradientColor(x));
}
