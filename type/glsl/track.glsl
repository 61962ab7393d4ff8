#version 120

uniform vec4 backgroundColor;
uniform vec4 activeColor;
uniform bool isHorizontal;
uniform float progress;
@shape@
void main()
{
	float diameter;
	float dist = roundedRectangleDistance(fragmentTextureCoordinate, diameter);
	float delta = fwidth(dist) / 2.;
	if (delta > 0.1)
		delta = 0.;
	float along = isHorizontal ? fragmentTextureCoordinate.x : fragmentTextureCoordinate.y;
	float val = (clamp(along, .25, .75) - .25) / .5;
	vec4 color = val < progress ? activeColor : backgroundColor;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));
}
