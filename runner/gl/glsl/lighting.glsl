// lighting.glsl: the scene's lights, for fragment stages.
//
// Provides
//   void calculateLighting(float specularPower, vec3 normal,
//                          inout vec3 ambient, inout vec3 diffuse, inout vec3 specular)
//       Adds the light that reaches the current fragment to the three contributions; the caller
//       starts them at zero and multiplies ambient and diffuse by the surface color and specular by
//       the highlight color. `normal` need not be of unit length; it is turned towards the viewer on
//       back faces, so two-sided surfaces are lit on both sides.
//
//       ambient  += ambientColor.rgb * ambientBrightness
//       for each point light and spotlight, with L the direction from the fragment to the light,
//       d its distance, V the direction to the camera and H = normalize(L + V):
//         reach     = 1 at distances up to range * sharpness, easing smoothly to 0 at range (no
//                     light at or beyond range; sharpness 1 is a hard edge at range)
//         cone      (spotlights only) = 1 inside cone * sharpness / 2 degrees of the spot's axis,
//                     easing to 0 at cone / 2 degrees (the cone is the full opening angle)
//         strength  = color.rgb * brightness * reach * cone
//         diffuse  += strength * max(dot(N, L), 0)
//         specular += strength * max(dot(N, H), 0) ^ specularPower   (only where dot(N, L) > 0)
//       Only the first pointLightCount / spotLightCount entries count, and at most
//       ZelGlsl_maximumLights of each.
//
// Declares what it reads; a source that includes this file uses these names and must not declare
// them again:
//   varying vec3 fragmentPosition;   the fragment's world-space position (from the vertex stage)
//   uniform vec3 cameraPosition;     the camera's world-space position
//   uniform vec4 ambientColor; uniform float ambientBrightness;
//   uniform int pointLightCount; uniform ZelGlslPointLight pointLights[ZelGlsl_maximumLights];
//   uniform int spotLightCount;  uniform ZelGlslSpotLight spotLights[ZelGlsl_maximumLights];
// with the fields of each light: color (vec4), brightness, position (vec3), range, sharpness
// (floats), and for spotlights also direction (vec3, where the spot points) and cone (degrees).
// Colors and brightnesses arrive in linear light, as the scene renderer converts them.

#define ZelGlsl_maximumLights 20

struct ZelGlslPointLight
{
    vec4 color;
    float brightness;
    vec3 position;
    float range;
    float sharpness;
};

struct ZelGlslSpotLight
{
    vec4 color;
    float brightness;
    vec3 position;
    vec3 direction;
    float cone;
    float range;
    float sharpness;
};

varying vec3 fragmentPosition;
uniform vec3 cameraPosition;
uniform vec4 ambientColor;
uniform float ambientBrightness;
uniform int pointLightCount;
uniform ZelGlslPointLight pointLights[ZelGlsl_maximumLights];
uniform int spotLightCount;
uniform ZelGlslSpotLight spotLights[ZelGlsl_maximumLights];

// 1 up to `full`, 0 from `none` on, a smooth cubic step between (also when full >= none).
float ZelGlslLighting_fade(float value, float full, float none)
{
    if (value <= full)
        return 1.0;
    if (value >= none)
        return 0.0;
    float t = (value - full) / (none - full);
    return 1.0 - t * t * (3.0 - 2.0 * t);
}

void ZelGlslLighting_addLight(vec3 strength, vec3 toLight, vec3 normal, vec3 toCamera, float specularPower,
                              inout vec3 diffuse, inout vec3 specular)
{
    float facing = dot(normal, toLight);
    if (facing <= 0.0)
        return;
    diffuse += strength * facing;
    vec3 halfway = normalize(toLight + toCamera);
    specular += strength * pow(max(dot(normal, halfway), 0.0), specularPower);
}

void calculateLighting(float specularPower, vec3 normal, inout vec3 ambient, inout vec3 diffuse, inout vec3 specular)
{
    vec3 n = length(normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
    if (!gl_FrontFacing)
        n = -n;
    vec3 toCamera = cameraPosition - fragmentPosition;
    toCamera = length(toCamera) > 0.0 ? normalize(toCamera) : n;

    ambient += ambientColor.rgb * ambientBrightness;

    for (int i = 0; i < ZelGlsl_maximumLights; ++i)
    {
        if (i >= pointLightCount)
            break;
        vec3 offset = pointLights[i].position - fragmentPosition;
        float lightDistance = length(offset);
        float reach = ZelGlslLighting_fade(lightDistance, pointLights[i].range * pointLights[i].sharpness, pointLights[i].range);
        if (reach <= 0.0 || lightDistance <= 0.0)
            continue;
        vec3 strength = pointLights[i].color.rgb * pointLights[i].brightness * reach;
        ZelGlslLighting_addLight(strength, offset / lightDistance, n, toCamera, specularPower, diffuse, specular);
    }

    for (int i = 0; i < ZelGlsl_maximumLights; ++i)
    {
        if (i >= spotLightCount)
            break;
        vec3 offset = spotLights[i].position - fragmentPosition;
        float lightDistance = length(offset);
        float reach = ZelGlslLighting_fade(lightDistance, spotLights[i].range * spotLights[i].sharpness, spotLights[i].range);
        if (reach <= 0.0 || lightDistance <= 0.0)
            continue;
        vec3 toLight = offset / lightDistance;
        vec3 axis = length(spotLights[i].direction) > 0.0 ? normalize(spotLights[i].direction) : vec3(0.0, 0.0, -1.0);
        float angle = degrees(acos(clamp(dot(-toLight, axis), -1.0, 1.0)));
        float halfCone = spotLights[i].cone * 0.5;
        float cone = ZelGlslLighting_fade(angle, halfCone * spotLights[i].sharpness, halfCone);
        if (cone <= 0.0)
            continue;
        vec3 strength = spotLights[i].color.rgb * spotLights[i].brightness * reach * cone;
        ZelGlslLighting_addLight(strength, toLight, n, toCamera, specularPower, diffuse, specular);
    }
}
