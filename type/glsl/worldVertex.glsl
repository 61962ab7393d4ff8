@declarations@
void main()
{
	geometryPosition = (modelviewMatrix * vec4(position, 1.)).xyz;
	geometryNormal = @normal@;
	geometryTextureCoordinate = textureCoordinate;
	geometryVertexColor = hasVertexColors ? vertexColor : vec4(1.);
	gl_Position = ZelGlsl_projectPosition(geometryPosition);
}
