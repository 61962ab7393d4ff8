#version 120

uniform vec4 color;
uniform vec4 lineColor;
uniform float thickness;
varying vec2 fragmentTextureCoordinate;

// Whether the segments a0–a1 and b0–b1 meet (both segment parameters within 0 to 1).
bool segmentsIntersect(vec2 a0, vec2 a1, vec2 b0, vec2 b1)
{
	vec2 r = a1 - a0;
	vec2 q = b1 - b0;
	float denominator = r.x * q.y - r.y * q.x;
	if (denominator == 0.)
		return false;
	vec2 w = b0 - a0;
	float t = (w.x * q.y - w.y * q.x) / denominator;
	float s = (w.x * r.y - w.y * r.x) / denominator;
	return t >= 0. && t <= 1. && s >= 0. && s <= 1.;
}

// 1 on the edge p1–p2, fading out from half a thickness to one and a half thicknesses away; 0 where
// the point lies beyond either end (farther from one end than the edge is long).
float edgeLine(vec2 uv, vec2 p1, vec2 p2)
{
	float a = distance(p1, uv);
	float b = distance(p2, uv);
	float c = distance(p1, p2);
	if (a >= c || b >= c)
		return 0.;
	float s = (a + b + c) / 2.;
	float h = 2. / c * sqrt(max(s * (s - a) * (s - b) * (s - c), 0.));
	return mix(1., 0., smoothstep(0.5 * thickness, 1.5 * thickness, h));
}

void main()
{
	vec2 check[6];
	check[0] = vec2(0., .47);
	check[1] = vec2(.175, .66);
	check[2] = vec2(.37, .46);
	check[3] = vec2(.82, .9);
	check[4] = vec2(1., .72);
	check[5] = vec2(.37, .1);

	vec2 uv = fragmentTextureCoordinate;
	int crossings = 0;
	float line = 0.;
	for (int i = 0; i < 6; ++i)
	{
		vec2 p1 = check[i];
		vec2 p2 = check[i == 5 ? 0 : i + 1];
		if (segmentsIntersect(vec2(0., .5), uv, p1, p2))
			++crossings;
		line = max(line, edgeLine(uv, p1, p2));
	}
	bool inside = mod(float(crossings), 2.) > .5;
	gl_FragColor = mix(inside ? color : vec4(0.), lineColor, line);
}
