#version 120

uniform vec4 color;
@shape@
void main()
{
	float diameter;
	float dist = roundedRectangleDistance(fragmentTextureCoordinate, diameter);
	float delta = fwidth(fragmentTextureCoordinate.y) / diameter / 2.;
	gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness / 2. - delta, 1. - sharpness / 2. + delta, dist));
}
