#version 120

#include "ZelGlslTangent.glsl"

uniform mat4 modelviewMatrix;
ZelGlslTangent_In
ZelGlslTangent_Out

void main()
{
	vec3 tangent;
	vec3 bitangent;
	ZelGlsl_calculateTangent(geometryPosition[0], geometryPosition[1], geometryPosition[2],
	                         geometryNormal[0], geometryNormal[1], geometryNormal[2],
	                         geometryTextureCoordinate[0], geometryTextureCoordinate[1], geometryTextureCoordinate[2],
	                         tangent, bitangent);
	vec3 worldTangent = normalize((modelviewMatrix * vec4(tangent, 0.)).xyz);
	vec3 worldBitangent = normalize((modelviewMatrix * vec4(-bitangent, 0.)).xyz);
	for (int i = 0; i < 3; ++i)
	{
		gl_Position = gl_PositionIn[i];
		fragmentPosition = geometryPosition[i];
		fragmentNormal = geometryNormal[i];
		fragmentTextureCoordinate = geometryTextureCoordinate[i];
		fragmentVertexColor = geometryVertexColor[i];
		vertexPlaneToWorld = mat3(worldTangent, worldBitangent,
		                          normalize((modelviewMatrix * vec4(geometryNormal[i], 0.)).xyz));
		EmitVertex();
	}
	EndPrimitive();
}
