// Scene objects: the constructors.

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectInternal.h"
#include "ZelShaderShaders.h"

namespace {

// Builds scene objects of each supported subtype: meshes, quads, images, cubes, text, cameras and
// lights. Control runs from the public constructors through small shared helpers down to
// ZelSceneObject_makeEmpty, which does the allocation and leaves unset fields at zero; the callers
// then fill in the fields their subtype uses. Quads and images end in ZelSceneObject_makeMesh,
// while a six-sided cube becomes a group of six mesh objects. Rotations given to the quad and
// image constructors are in degrees and are converted to radians before a transform is made from
// them.
constexpr ZelPoint3d kOrigin = {0, 0, 0};
constexpr ZelPoint3d kUnitScale = {1, 1, 1};

// Limits a value to the range 0 to 1, so 1.5 gives 1 and -0.2 gives 0. With the arguments in this
// order a NaN also gives 0, because std::max keeps its first argument when the comparison fails.
float clampUnit(float value) { return std::min(1.f, std::max(0.f, value)); }

// Shared by the quad constructors, which differ just in the mesh they pass. The size is carried by
// the transform's scale and not by the mesh, so one mesh can serve quads of any size.
ZelSceneObject makeQuadOn(ZelMesh mesh, ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, ZelReal width,
                          ZelReal height) {
  // The caller's angles are in degrees but ZelTransform_makeEuler is given radians here: 90
  // becomes about 1.5708.
  const ZelPoint3d radians = {static_cast<float>(rotation.x * M_PI / 180.), static_cast<float>(rotation.y * M_PI / 180.),
                              static_cast<float>(rotation.z * M_PI / 180.)};
  // A quad is flat, so the z scale stays 1.
  const ZelPoint3d scale = {static_cast<float>(width), static_cast<float>(height), 1};
  return ZelSceneObject_makeMesh(mesh, shader, ZelTransform_makeEuler(center, radians, scale));
}

// The quad's width and height for an image of the given pixel size, keeping its aspect ratio.
void imageQuadSize(ZelImage image, ZelReal size, ZelInteger fixedDimension, ZelReal *width, ZelReal *height) {
  // Working in double keeps the fraction of the aspect ratio whatever the type of the pixel
  // counts.
  const double wide = static_cast<double>(image->pixelsWide), high = static_cast<double>(image->pixelsHigh);
  // With 0 the size is the width, with any other value it is the height. An image of 400 by 200
  // pixels and size 2 gives 2 by 1 for fixedDimension 0, and 4 by 2 otherwise.
  if (fixedDimension == 0) {
    *width = size;
    *height = static_cast<float>(size * high / wide);
  } else {
    *height = size;
    *width = static_cast<float>(size * wide / high);
  }
}

// The cube's faces in the order front, left, right, back, top, bottom: where each one sits and how it
// is turned (radians) to face outwards.
struct Face {
  ZelPoint3d translation, rotation;
};
// The faces sit half a unit from the origin, so the cube spans -0.5 to 0.5 on each axis. The front
// face needs no turn, which means that an unrotated quad faces +z; the right face turns it by a
// quarter about y towards +x. The order must match the shader and mesh arrays built by the callers
// of makeCubeGroup, since the three are paired by index.
const Face kCubeFaces[6] = {
    {{0, 0, 0.5f}, {0, 0, 0}},
    {{-0.5f, 0, 0}, {0, static_cast<float>(-M_PI / 2), 0}},
    {{0.5f, 0, 0}, {0, static_cast<float>(M_PI / 2), 0}},
    {{0, 0, -0.5f}, {0, static_cast<float>(M_PI), 0}},
    {{0, 0.5f, 0}, {static_cast<float>(-M_PI / 2), 0, 0}},
    {{0, -0.5f, 0}, {static_cast<float>(M_PI / 2), 0, 0}},
};

// A group of the six faces, face i drawn with meshes[i] and shaders[i].
ZelSceneObject makeCubeGroup(ZelTransform transform, const ZelMesh meshes[6], const ZelShader shaders[6]) {
  // The list is filled completely before the group takes it, and the group's transform then places
  // all six faces together.
  ZelList_ZelSceneObject faces = ZelListCreate_ZelSceneObject();
  // The table already holds radians, so the faces go straight to ZelSceneObject_makeMesh and not
  // through makeQuadOn, which would convert the angles again.
  for (int i = 0; i < 6; ++i)
    ZelListAppendValue_ZelSceneObject(
        faces, ZelSceneObject_makeMesh(meshes[i], shaders[i],
                                       ZelTransform_makeEuler(kCubeFaces[i].translation, kCubeFaces[i].rotation,
                                                              kUnitScale)));
  return ZelSceneObject_makeGroup(faces, transform);
}

// Sets what the camera subtypes have in common. The lens fields are still zero on return, so each
// caller has to fill in those its subtype uses.
ZelSceneObject makeCamera(ZelSceneObjectSubType type, ZelText name, ZelTransform transform) {
  ZelSceneObject camera = ZelSceneObject_makeEmpty();
  camera->type = type;
  ZelSceneObject_setName(camera, name);
  camera->transform = transform;
  return camera;
}

// Sets what the light subtypes have in common. Range, sharpness and cone remain zero unless the
// caller sets them, as for an ambient light, which has no use for them.
ZelSceneObject makeLight(ZelSceneObjectSubType type, const char *name, ZelTransform transform, ZelColor color,
                         float brightness) {
  ZelSceneObject light = ZelSceneObject_makeEmpty();
  light->type = type;
  ZelSceneObject_setName(light, ZelText_make(name));
  light->transform = transform;
  light->lightColor = color;
  light->lightBrightness = brightness;
  return light;
}

}  // namespace

extern "C" {

// The one place here that allocates an object; the other constructors reach it directly or through
// a helper. It zeroes the memory, so pointer fields start as null and numbers as 0, and a
// constructor needs to set just the fields that differ.
ZelSceneObject ZelSceneObject_makeEmpty(void) {
  auto *object = static_cast<ZelSceneObject>(calloc(1, sizeof(struct _ZelSceneObject)));
  // Running out of memory ends the program, which is why the callers use the result without a null
  // check.
  if (!object) abort();
  // An all-zero transform would not be an identity, so it is set explicitly. Constructors without
  // a transform parameter, such as ZelSceneObject_makeText, rely on this.
  object->transform = ZelTransform_makeIdentity();
  // Pairs the new object with the function that frees it, so this must happen before the object is
  // handed out and retained or released.
  ZelRegister(object, ZelSceneObject_free);
  return object;
}

// The children keep their own transforms, which are relative to the group; the traversals combine
// them with the group's transform.
ZelSceneObject ZelSceneObject_makeGroup(ZelList_ZelSceneObject childObjects, ZelTransform transform) {
  ZelSceneObject group = ZelSceneObject_makeEmpty();
  group->type = ZelSceneObjectSubType_Group;
  ZelSceneObject_setChildObjects(group, childObjects);
  group->transform = transform;
  return group;
}

ZelSceneObject ZelSceneObject_makeMesh(ZelMesh mesh, ZelShader shader, ZelTransform transform) {
  ZelSceneObject object = ZelSceneObject_makeEmpty();
  object->type = ZelSceneObjectSubType_Mesh;
  ZelSceneObject_setMesh(object, mesh);
  // A mesh without a shader gets the default one. If the mesh is null as well, the shader stays
  // null, so an object with nothing to draw does not get a shader.
  ZelSceneObject_setShader(object, mesh && !shader ? ZelShader_makeDefaultShader() : shader);
  object->transform = transform;
  return object;
}

// Uses a mesh without normals, which suits shaders that do no lighting, such as the unlit image
// shader. The rotation is in degrees.
ZelSceneObject ZelSceneObject_makeQuad(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, ZelReal width,
                                       ZelReal height) {
  return makeQuadOn(ZelMesh_makeQuadWithoutNormals(), shader, center, rotation, width, height);
}

// Same as ZelSceneObject_makeQuad except that the mesh carries normals, which lighting
// calculations need.
ZelSceneObject ZelSceneObject_makeQuadWithNormals(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
                                                  ZelReal width, ZelReal height) {
  return makeQuadOn(ZelMesh_makeQuad(), shader, center, rotation, width, height);
}

ZelSceneObject ZelSceneObject_makeImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation, ZelReal size,
                                        ZelInteger fixedDimension, ZelReal alpha) {
  // The result is null for a missing image, so callers must be ready for that. The check has to
  // come before imageQuadSize, which reads the image's pixel counts.
  if (!image) return nullptr;
  ZelReal width, height;
  imageQuadSize(image, size, fixedDimension, &width, &height);
  return ZelSceneObject_makeQuad(ZelShader_makeUnlitImageShader(image, alpha), center, rotation, width, height);
}

ZelSceneObject ZelSceneObject_makeLitImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation, ZelReal size,
                                           ZelInteger fixedDimension, ZelReal alpha, ZelColor highlightColor,
                                           ZelReal shininess) {
  if (!image) return nullptr;
  ZelReal width, height;
  imageQuadSize(image, size, fixedDimension, &width, &height);
  // The lit shader needs surface normals, hence the quad variant that has them.
  return ZelSceneObject_makeQuadWithNormals(ZelShader_makeLitImageShader(image, alpha, highlightColor, shininess),
                                            center, rotation, width, height);
}

// Makes a group with one child per face, so each face can have its own shader. A null shader is
// replaced by the default one in ZelSceneObject_makeMesh.
ZelSceneObject ZelSceneObject_makeCube(ZelTransform transform, ZelShader frontShader, ZelShader leftShader,
                                       ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                       ZelShader bottomShader) {
  const ZelMesh quad = ZelMesh_makeQuad();
  // All six faces share a single quad mesh; they differ in transform and shader.
  const ZelMesh meshes[6] = {quad, quad, quad, quad, quad, quad};
  // The order has to be that of kCubeFaces: front, left, right, back, top, bottom.
  const ZelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
  return makeCubeGroup(transform, meshes, shaders);
}

// Makes one mesh object and not a group, because a single shader covers all sides. The result
// therefore has no child objects to look up, unlike that of ZelSceneObject_makeCube.
ZelSceneObject ZelSceneObject_makeCube1(ZelTransform transform, ZelShader shader) {
  return ZelSceneObject_makeMesh(ZelMesh_makeCube(), shader, transform);
}

ZelSceneObject ZelSceneObject_makeCube_ZelShader(ZelTransform transform, ZelShader shader) {
  return ZelSceneObject_makeCube1(transform, shader);
}

ZelSceneObject ZelSceneObject_makeCube_ZelImage(ZelTransform transform, ZelImage image) {
  return ZelSceneObject_makeCube1(transform, ZelShader_make_ZelImage(image));
}

ZelSceneObject ZelSceneObject_makeCube_ZelColor(ZelTransform transform, ZelColor color) {
  return ZelSceneObject_makeCube1(transform, ZelShader_make_ZelColor(color));
}

// Like ZelSceneObject_makeCube, but with subdivided faces. Opposite faces share a plane, so three
// meshes serve six faces.
ZelSceneObject ZelSceneObject_makeCubeMulti(ZelTransform transform, ZelInteger columns, ZelInteger rows,
                                            ZelInteger slices, ZelShader frontShader, ZelShader leftShader,
                                            ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                            ZelShader bottomShader) {
  // Out-of-range counts are adjusted silently: 1, 600 and 10 become 2, 512 and 10. This bounds the
  // size of the meshes built below.
  columns = std::clamp<ZelInteger>(columns, 2, 512);
  rows = std::clamp<ZelInteger>(rows, 2, 512);
  slices = std::clamp<ZelInteger>(slices, 2, 512);
  // Each plane is made here with a count of 0; the faces that use it hold it, and the extra
  // retain/release pair frees it should no face take it.
  const ZelMesh frontBack = ZelMesh_makePlane(columns, rows);
  // The side faces extend along the depth, so slices take the place of columns. Choosing the
  // counts per axis gives two faces that meet at an edge the same division along it.
  const ZelMesh leftRight = ZelMesh_makePlane(slices, rows);
  const ZelMesh topBottom = ZelMesh_makePlane(columns, slices);
  // These holds must be in place before the group is built and last until it is done.
  ZelMesh_retain(frontBack);
  ZelMesh_retain(leftRight);
  ZelMesh_retain(topBottom);
  const ZelMesh meshes[6] = {frontBack, leftRight, leftRight, frontBack, topBottom, topBottom};
  const ZelShader shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
  ZelSceneObject cube = makeCubeGroup(transform, meshes, shaders);
  // The faces now have their own holds on the planes, so dropping these leaves the meshes alive
  // for as long as a face uses them.
  ZelMesh_release(frontBack);
  ZelMesh_release(leftRight);
  ZelMesh_release(topBottom);
  return cube;
}

// There is no transform parameter: the text starts at the identity transform from
// ZelSceneObject_makeEmpty, and the caller moves it afterwards if needed.
ZelSceneObject ZelSceneObject_makeText(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth) {
  ZelSceneObject object = ZelSceneObject_makeEmpty();
  object->type = ZelSceneObjectSubType_Text;
  ZelSceneObject_setText(object, text);
  ZelSceneObject_setTextFont(object, font);
  object->textScaleWithScene = scaleWithScene;
  object->textWrapWidth = wrapWidth;
  return object;
}

// The field of view is in degrees, as the summary prints it with a degree sign unconverted. The
// values are stored as given, without a range check.
ZelSceneObject ZelSceneObject_makePerspectiveCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax) {
  ZelSceneObject camera = makeCamera(ZelSceneObjectSubType_PerspectiveCamera, name, transform);
  camera->cameraFieldOfView = fieldOfView;
  camera->cameraDistanceMin = distanceMin;
  camera->cameraDistanceMax = distanceMax;
  return camera;
}

// Adds the two stereo distances to the perspective settings. The ZelReal parameters are narrowed
// to float because the object is filled with float values.
ZelSceneObject ZelSceneObject_makeStereoCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
                                               ZelReal distanceMin, ZelReal distanceMax, ZelReal confocalDistance,
                                               ZelReal intraocularDistance) {
  ZelSceneObject camera = makeCamera(ZelSceneObjectSubType_StereoCamera, name, transform);
  camera->cameraFieldOfView = static_cast<float>(fieldOfView);
  camera->cameraDistanceMin = static_cast<float>(distanceMin);
  camera->cameraDistanceMax = static_cast<float>(distanceMax);
  camera->cameraConfocalDistance = static_cast<float>(confocalDistance);
  camera->cameraIntraocularDistance = static_cast<float>(intraocularDistance);
  return camera;
}

// The visible extent is given by a width in units, so cameraFieldOfView stays 0 and the summary
// shows the width instead.
ZelSceneObject ZelSceneObject_makeOrthographicCamera(ZelText name, ZelTransform transform, float width,
                                                     float distanceMin, float distanceMax) {
  ZelSceneObject camera = makeCamera(ZelSceneObjectSubType_OrthographicCamera, name, transform);
  camera->cameraWidth = width;
  camera->cameraDistanceMin = distanceMin;
  camera->cameraDistanceMax = distanceMax;
  return camera;
}

ZelSceneObject ZelSceneObject_makeFisheyeCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
                                                ZelReal vignetteWidth, ZelReal vignetteSharpness) {
  ZelSceneObject camera = makeCamera(ZelSceneObjectSubType_FisheyeCamera, name, transform);
  camera->cameraFieldOfView = static_cast<float>(fieldOfView);
  camera->cameraVignetteWidth = static_cast<float>(vignetteWidth);
  camera->cameraVignetteSharpness = static_cast<float>(vignetteSharpness);
  // The depth range is not a parameter for this camera, so it is fixed here at 0 to 1000.
  camera->cameraDistanceMin = 0;
  camera->cameraDistanceMax = 1000;
  return camera;
}

// Stands one unit from the origin on the +z axis without rotation. Content around the origin is
// then about 1 unit away, well inside the depth range of 0.1 to 10.
ZelSceneObject ZelSceneObject_makeDefaultCamera(void) {
  return ZelSceneObject_makePerspectiveCamera(ZelText_make("default camera"),
                                              ZelTransform_makeEuler({0, 0, 1}, kOrigin, kUnitScale), 90, 0.1f, 10);
}

// Ambient light has no place or direction, so the transform is left as the identity.
ZelSceneObject ZelSceneObject_makeAmbientLight(ZelColor color, float brightness) {
  return makeLight(ZelSceneObjectSubType_AmbientLight, "Ambient Light", ZelTransform_makeIdentity(), color,
                   brightness);
}

// Takes a position in place of a transform because a point light has no direction. The sharpness
// is limited to 0 to 1, while range and brightness are stored as given.
ZelSceneObject ZelSceneObject_makePointLight(ZelColor color, float brightness, ZelPoint3d position, float range,
                                             float sharpness) {
  ZelSceneObject light = makeLight(ZelSceneObjectSubType_PointLight, "Point Light",
                                   ZelTransform_makeEuler(position, kOrigin, kUnitScale), color, brightness);
  light->lightRange = range;
  light->lightSharpness = clampUnit(sharpness);
  return light;
}

// Needs a whole transform, since both the position and the direction are derived from it. The cone
// is an angle in radians; the summary converts it to degrees.
ZelSceneObject ZelSceneObject_makeSpotlight(ZelColor color, float brightness, ZelTransform transform, float cone,
                                            float range, float sharpness) {
  ZelSceneObject light = makeLight(ZelSceneObjectSubType_Spotlight, "Spot Light", transform, color, brightness);
  light->lightCone = cone;
  light->lightRange = range;
  light->lightSharpness = clampUnit(sharpness);
  return light;
}

}  // extern "C"
