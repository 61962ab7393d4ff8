// Lights through the scene renderer: a lit color shader on a plane facing the camera, checked against
// the lighting formula (ambient color × brightness + light color × brightness × cos of the incidence,
// colors and brightnesses in linear light: raised to 2.2) at a few pixels.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelShaderShaders.h"

using namespace zeltest;

namespace {

[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

constexpr unsigned int W = 64, H = 32;

ZelSceneObject group(std::vector<ZelSceneObject> children) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject child : children) ZelListAppendValue_ZelSceneObject(list, child);
  return ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity());
}

// A white plane at z = 0 across the whole output, lit, without highlights.
ZelSceneObject litPlane() {
  return ZelSceneObject_makeQuadWithNormals(ZelShader_makeLitColorShader({1, 1, 1, 1}, {1, 1, 1, 0}, 0.5),
                                            ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 4, 4);
}

Bytes render(ZelSceneObject scene) {
  Held<ZelSceneRenderer> renderer(ZelSceneRenderer_make(1));
  ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, W, H);
  ZelSceneRenderer_setRootSceneObject(renderer.value, scene);
  ZelImage image = nullptr;
  ZelSceneRenderer_renderToImage(renderer.value, &image, ZelImageColorDepth_8, 0, nullptr, false);
  Held<ZelImage> held(image);
  return pixelsOf(image);
}

// The plane's point under pixel (x, y) through the default camera (at z = 1, 90° across).
ZelPoint3d planePoint(unsigned int x, unsigned int y) {
  return {(x + 0.5f) / W * 2 - 1, ((y + 0.5f) / H * 2 - 1) * H / W, 0};
}

float linear(float v) { return powf(v, 2.2f); }

const float ambientBrightness = 0.1f, lightBrightness = 0.5f;
const ZelPoint3d lightPosition = {0, 0, 0.5f};

// What the shader adds for a light at lightPosition shining on the plane point.
float diffuseAt(ZelPoint3d p) {
  const float dx = lightPosition.x - p.x, dy = lightPosition.y - p.y, dz = lightPosition.z - p.z;
  return linear(lightBrightness) * dz / sqrtf(dx * dx + dy * dy + dz * dz);
}

TEST(SceneRendererLights, PointLightFollowsTheLightingFormula) {
  Bytes pixels = render(group({ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, ambientBrightness),
                               ZelSceneObject_makePointLight({1, 1, 1, 1}, lightBrightness, lightPosition, 10, 1),
                               litPlane()}));
  ASSERT_EQ(pixels.size(), W * H * 4u);
  for (auto [x, y] : std::vector<std::pair<unsigned, unsigned>>{{32, 16}, {48, 16}, {60, 30}, {5, 3}}) {
    const float expected = linear(ambientBrightness) + diffuseAt(planePoint(x, y));
    const Bytes got = pixelAt(pixels, W, x, y);
    EXPECT_NEAR(got[2], expected * 255, 2) << x << ", " << y;
    EXPECT_NEAR(got[1], expected * 255, 2) << x << ", " << y;
    EXPECT_EQ(got[3], 255);
  }
}

TEST(SceneRendererLights, SpotlightLightsInsideItsCone) {
  // Pointing down −z from above the plane's centre: the x axis turned a quarter about y.
  const ZelTransform transform =
      ZelTransform_makeEuler(lightPosition, ZelPoint3d{0, float(M_PI / 2), 0}, ZelPoint3d{1, 1, 1});
  const ZelPoint3d direction = ZelTransform_getDirection(transform);
  ASSERT_NEAR(direction.z, -1, 1e-5);
  // A full opening of 60 (the lighting code reads it in degrees) with a hard edge: lit within 30° of the
  // axis, that is within 0.5 · tan 30° = 0.289 of the centre on the plane.
  Bytes pixels = render(group({ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, ambientBrightness),
                               ZelSceneObject_makeSpotlight({1, 1, 1, 1}, lightBrightness, transform, 60, 10, 1),
                               litPlane()}));
  ASSERT_EQ(pixels.size(), W * H * 4u);
  for (unsigned int x : {32u, 36u, 40u, 44u, 50u, 60u}) {
    const ZelPoint3d p = planePoint(x, 16);
    const bool inside = hypotf(p.x, p.y) < 0.5f * tanf(float(M_PI / 6));
    const float expected = linear(ambientBrightness) + (inside ? diffuseAt(p) : 0);
    EXPECT_NEAR(pixelAt(pixels, W, x, 16)[2], expected * 255, 2) << x;
  }
}

TEST(SceneRendererLights, SceneWithoutLightsGetsTheDefaultLighting) {
  // White ambient at 0.05 and three white point lights: brighter than the ambient alone, and lit the
  // same way twice.
  Bytes once = render(group({litPlane()}));
  Bytes again = render(group({litPlane()}));
  ASSERT_EQ(once.size(), W * H * 4u);
  EXPECT_EQ(once, again);
  EXPECT_GT(pixelAt(once, W, 32, 16)[2], lroundf(linear(0.05f) * 255) + 5);
}

TEST(SceneRendererLights, OnlyTheFirstTwentyLightsOfEachListGetUniforms) {
  // 22 lights of one kind: the count reaches the shader whole, light 19 (the last with uniforms) its
  // value, light 20 nothing (its uniform keeps GL's initial 0). Blue = count / 255, green = light 19's
  // value, red = light 20's.
  struct Case {
    const char *name;
    const char *fragmentSource;
    std::function<ZelSceneObject(int)> light;
    int light19;  // the 8-bit green expected
  };
  const ZelColor white = {1, 1, 1, 1};
  for (const Case &c : {
           Case{"point lights",
                "#version 120\nstruct PointLight { vec4 color; float brightness; vec3 position; float range; float "
                "sharpness; };\nuniform PointLight pointLights[22];\nuniform int pointLightCount;\nvoid main() { "
                "gl_FragColor = vec4(pointLights[20].brightness, pointLights[19].brightness, "
                "float(pointLightCount) / 255., 1.); }",
                [&](int i) {
                  return ZelSceneObject_makePointLight(white, (i + 1) / 40.f, ZelPoint3d{0, 0, 1}, 10, 1);
                },
                (int)lroundf(linear(0.5f) * 255)},
           Case{"spotlights",
                "#version 120\nstruct SpotLight { vec4 color; float brightness; vec3 position; vec3 direction; float "
                "cone; float range; float sharpness; };\nuniform SpotLight spotLights[22];\nuniform int "
                "spotLightCount;\nvoid main() { gl_FragColor = vec4(spotLights[20].cone / 255., spotLights[19].cone "
                "/ 255., float(spotLightCount) / 255., 1.); }",
                [&](int i) {
                  return ZelSceneObject_makeSpotlight(white, 1, ZelTransform_makeIdentity(), float(i + 1), 10, 1);
                },
                20},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<ZelSceneObject> objects;
    for (int i = 0; i < 22; ++i) objects.push_back(c.light(i));
    objects.push_back(ZelSceneObject_makeQuad(fragmentShader(c.name, c.fragmentSource), ZelPoint3d{0, 0, 0},
                                              ZelPoint3d{0, 0, 0}, 4, 4));
    Bytes pixels = render(group(objects));
    ASSERT_EQ(pixels.size(), W * H * 4u);
    const Bytes got = pixelAt(pixels, W, 32, 16);
    EXPECT_EQ(got[0], 22);
    EXPECT_NEAR(got[1], c.light19, 1);
    EXPECT_EQ(got[2], 0);
  }
}

}  // namespace
