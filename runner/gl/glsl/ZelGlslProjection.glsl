// ZelGlslProjection.glsl: from world space to clip space, with an optional fisheye bend.
//
// Provides
//   vec4 ZelGlsl_projectPosition(vec4 worldPosition)
//   vec4 ZelGlsl_projectPosition(vec3 worldPosition)    (the point (worldPosition, 1))
//       The clip-space position of a world-space point: projectionMatrix * cameraMatrixInverse * p,
//       or, with useFisheyeProjection, the fisheye position below.
//   vec2 ZelGlsl_clipScale(vec4 clipPosition)
//       How far one scene unit, measured across the view at that point, reaches in clip space in x
//       and in y. Adding (dx * s.x, dy * s.y, 0, 0) to a clip position moves it by (dx, dy) scene
//       units across the screen. The point and line geometry stages size their quads with it.
//
// Declares the uniforms it reads, which the renderers set; a source that includes this file uses them
// and must not declare them again:
//   uniform mat4 projectionMatrix;      camera space to clip space
//   uniform mat4 cameraMatrixInverse;   world space to camera space
//   uniform bool useFisheyeProjection;  bend positions into a fisheye image
// modelviewMatrix (model to world space) belongs to the sources: they apply it before calling
// ZelGlsl_projectPosition.
//
// The fisheye is equidistant: a point's distance from the image centre grows in proportion to its
// angle from the camera's view axis (the camera looks down -z). With v the camera-space point,
// theta = its angle from the axis (0 to pi) and phi its direction around the axis, the position
// handed to projectionMatrix is
//     ((theta / (pi / 2)) * (cos phi, sin phi), -length(v), 1),
// and the fisheye camera's projection matrix (x scaled by 180 / field of view, y also by the aspect
// ratio, z mapped orthographically from near to far) turns it into clip space: a point at half the
// field of view off the axis lands on the left or right edge, the view axis at the centre, and depth
// is the distance from the camera, so points behind the camera still sort correctly. Only vertices
// are bent; edges between them stay straight, so meshes drawn through a fisheye need enough vertices.
// A fisheye position expects a point (w = 1) or a homogeneous point with w != 0.

uniform mat4 projectionMatrix;
uniform mat4 cameraMatrixInverse;
uniform bool useFisheyeProjection;

const float ZelGlslProjection_halfPi = 1.5707963267948966;

vec4 ZelGlslProjection_fisheye(vec4 worldPosition)
{
    vec4 cameraPosition = cameraMatrixInverse * worldPosition;
    vec3 v = cameraPosition.w != 0.0 ? cameraPosition.xyz / cameraPosition.w : cameraPosition.xyz;
    float offAxis = length(v.xy);
    float theta = atan(offAxis, -v.z);
    vec2 around = offAxis > 0.0 ? v.xy / offAxis : vec2(0.0);
    return projectionMatrix * vec4(around * (theta / ZelGlslProjection_halfPi), -length(v), 1.0);
}

vec4 ZelGlsl_projectPosition(vec4 worldPosition)
{
    if (useFisheyeProjection)
        return ZelGlslProjection_fisheye(worldPosition);
    return projectionMatrix * (cameraMatrixInverse * worldPosition);
}

vec4 ZelGlsl_projectPosition(vec3 worldPosition)
{
    return ZelGlsl_projectPosition(vec4(worldPosition, 1.0));
}

vec2 ZelGlsl_clipScale(vec4 clipPosition)
{
    vec2 scale = vec2(projectionMatrix[0][0], projectionMatrix[1][1]);
    if (!useFisheyeProjection)
        return scale;
    // Recover the distance from the camera from the orthographic depth mapping, then take the angle
    // that one scene unit spans at that distance.
    float cameraDistance = projectionMatrix[2][2] != 0.0
        ? (projectionMatrix[3][2] - clipPosition.z) / projectionMatrix[2][2]
        : 1.0;
    return scale / (max(cameraDistance, 1e-6) * ZelGlslProjection_halfPi);
}
