#version 120

#include "ZelGlslAlpha.glsl"
#include "lighting.glsl"

uniform sampler2D texture;
uniform float alpha;
uniform sampler2D specularImage;
uniform sampler2D normalImage;
uniform vec4 blah;
varying vec2 fragmentTextureCoordinate;
varying vec4 fragmentVertexColor;
varying mat3 vertexPlaneToWorld;

void main()
{
	gl_FragColor = blah;
	vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate) * alpha;
	ZelGlsl_discardInvisible(color.a);

	vec4 specularColor = texture2D(specularImage, fragmentTextureCoordinate);
	float specularPower = 1. / (1.0001 - specularColor.a);
	vec4 normalTexel = texture2D(normalImage, fragmentTextureCoordinate);
	vec3 normal = normalize(vec3(2. * normalTexel.r - 1., 2. * normalTexel.g - 1., normalTexel.b));

	vec3 ambient = vec3(0.);
	vec3 diffuse = vec3(0.);
	vec3 specular = vec3(0.);
	calculateLighting(specularPower, vertexPlaneToWorld * normal, ambient, diffuse, specular);
	ambient *= color.rgb * fragmentVertexColor.rgb;
	diffuse *= color.rgb * fragmentVertexColor.rgb;
	specular *= specularColor.rgb * specularColor.a;
	gl_FragColor = vec4(ambient + diffuse + specular, color.a * fragmentVertexColor.a);
}
