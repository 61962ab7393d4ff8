// ZelGlslTangent.glsl: tangent frames for geometry stages of triangle programs (normal mapping).
//
// Provides
//   ZelGlslTangent_In
//       A macro declaring the geometry stage's inputs from the vertex stage, for triangles:
//       geometryPosition, geometryNormal (vec3), geometryTextureCoordinate (vec2),
//       geometryVertexColor (vec4), one per corner.
//   ZelGlslTangent_Out
//       A macro declaring the stage's outputs: fragmentPosition, fragmentNormal (vec3),
//       fragmentTextureCoordinate (vec2), fragmentVertexColor (vec4) and vertexPlaneToWorld (mat3,
//       the columns tangent, bitangent and normal, turning a normal-map direction into the world).
//   void ZelGlsl_calculateTangent(vec3 position0, vec3 position1, vec3 position2,
//                                 vec3 normal0, vec3 normal1, vec3 normal2,
//                                 vec2 textureCoordinate0, vec2 textureCoordinate1,
//                                 vec2 textureCoordinate2,
//                                 out vec3 tangent, out vec3 bitangent)
//       The unit directions across the triangle in which the texture coordinate's x (tangent) and y
//       (bitangent) grow, made perpendicular to the triangle's normal (the mean of the three
//       normals, or the face normal if they cancel out) and to each other; the bitangent keeps the
//       side on which the texture's y lies, so mirrored texture mappings stay mirrored. A triangle
//       whose texture coordinates do not span an area gets some tangent perpendicular to the normal.
//
// Written in the GLSL 1.20 geometry-stage style; the shader compiler turns it into GLSL 1.50.

#define ZelGlslTangent_In varying in vec3 geometryPosition[3]; varying in vec3 geometryNormal[3]; varying in vec2 geometryTextureCoordinate[3]; varying in vec4 geometryVertexColor[3];
#define ZelGlslTangent_Out varying out vec3 fragmentPosition; varying out vec3 fragmentNormal; varying out vec2 fragmentTextureCoordinate; varying out vec4 fragmentVertexColor; varying out mat3 vertexPlaneToWorld;

// Some unit vector perpendicular to n (n of unit length).
vec3 ZelGlslTangent_perpendicular(vec3 n)
{
    vec3 helper = abs(n.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    return normalize(cross(helper, n));
}

void ZelGlsl_calculateTangent(vec3 position0, vec3 position1, vec3 position2,
                              vec3 normal0, vec3 normal1, vec3 normal2,
                              vec2 textureCoordinate0, vec2 textureCoordinate1, vec2 textureCoordinate2,
                              out vec3 tangent, out vec3 bitangent)
{
    vec3 edge1 = position1 - position0;
    vec3 edge2 = position2 - position0;
    vec2 step1 = textureCoordinate1 - textureCoordinate0;
    vec2 step2 = textureCoordinate2 - textureCoordinate0;

    vec3 normal = normal0 + normal1 + normal2;
    if (length(normal) < 1e-12)
        normal = cross(edge1, edge2);
    normal = length(normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);

    // Solve edge = dU * T + dV * B for the two edges: T and B are the position's derivatives with
    // respect to the texture coordinate.
    float determinant = step1.x * step2.y - step2.x * step1.y;
    if (abs(determinant) < 1e-12)
    {
        tangent = ZelGlslTangent_perpendicular(normal);
        bitangent = cross(normal, tangent);
        return;
    }
    vec3 uDirection = (edge1 * step2.y - edge2 * step1.y) / determinant;
    vec3 vDirection = (edge2 * step1.x - edge1 * step2.x) / determinant;

    tangent = uDirection - normal * dot(normal, uDirection);
    tangent = length(tangent) > 1e-12 ? normalize(tangent) : ZelGlslTangent_perpendicular(normal);
    bitangent = cross(normal, tangent);
    if (dot(bitangent, vDirection) < 0.0)
        bitangent = -bitangent;
}
