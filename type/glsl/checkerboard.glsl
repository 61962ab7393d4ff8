#version 120

uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;

void main()
{
	gl_FragColor = blah;

	float frequency = 8.;
	vec2 uv = fragmentTextureCoordinate;
@facingDeclaration@	vec3 color0 = vec3(1. - uv.x, uv.y, 1.)@facing@;
	vec3 color1 = vec3(0.75 - uv.x, uv.y - 0.25, 0.75)@facing@;
	vec2 filterWidth = fwidth(uv) * frequency;
	vec2 checkPos = fract(uv * frequency);
	vec2 p = smoothstep(vec2(0.5), filterWidth + 0.5, checkPos)
	       + (1. - smoothstep(vec2(0.), filterWidth, checkPos@offset@));
	gl_FragColor = vec4(mix(color0, color1, p.x * p.y + (1. - p.x) * (1. - p.y)), 1.);
}
