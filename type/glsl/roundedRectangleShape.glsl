uniform float sharpness;
uniform float roundness;
uniform float aspect;
varying vec2 fragmentTextureCoordinate;

float roundedRectangleDistance(vec2 uv, out float diameter)
{
	float roundness2 = min(aspect, max(1. - sharpness, roundness));
	diameter = max(roundness2 / 2., 0.001);
	float radius = diameter / 2.;
	vec2 r = vec2(radius / aspect, radius);

	bool right = uv.x > 0.75 - r.x;
	bool left = uv.x < 0.25 + r.x;
	bool top = uv.y > 0.75 - r.y;
	bool bottom = uv.y < 0.25 + radius;
	if ((right || left) && (top || bottom))
	{
		vec2 c = vec2(right ? 0.75 - r.x : 0.25 + r.x, top ? 0.75 - r.y : 0.25 + r.y);
		return length((uv - c) * vec2(aspect, 1.)) / diameter;
	}

	// The diagonals split the rectangle into four sides; f skews them towards the long sides as
	// the edge softens (for a mesh higher than wide, f divides instead of multiplying).
	float f = 1. - (1. - sharpness) * (1. - sharpness);
	vec2 d = uv - 0.5;
	bool leftOrRight = aspect < 1. ? abs(d.x) > abs(d.y) * f : abs(d.x) * f > abs(d.y);
	float dist;
	if (leftOrRight)
		dist = d.x > 0. ? (uv.x - (0.75 - r.x)) * aspect : ((0.25 + r.x) - uv.x) * aspect;
	else
		dist = d.y > 0. ? uv.y - (0.75 - r.y) : (0.25 + r.y) - uv.y;
	return dist / diameter;
}
