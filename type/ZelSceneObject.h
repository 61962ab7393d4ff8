// Scene objects: the nodes of a 3D scene tree. An object is an empty placeholder, a group of child
// objects, a mesh drawn with a shader, a camera (perspective, stereo, orthographic, fisheye), a light
// (ambient, point, spot) or a run of text. Each has an identifier, an optional name and a transform
// that places it relative to its parent; a model matrix is the object's own transform applied first,
// then its parent's, and so on up to the root.
//
// Objects are reference counted through the runtime heap. Every reference field (name, mesh, shader,
// child list, text, the font's name) holds one reference; setters retain the new value before
// releasing the old one. Getters hand out borrowed values (nothing retained for the caller).
//
// The null object is a valid value meaning "no object": getters answer their defaults (0, null, false,
// the identity transform, the default font) and setters do nothing. Objects are values in the
// dataflow: once handed on they are shared and not changed; setters, `apply` and the recursive setters
// are for objects that the caller has just made or copied. Only ZelSceneObject_getNextId may be called
// from several threads at once; a tree must not change while another thread reads it.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelBlendMode.h"
#include "ZelColor.h"
#include "ZelFont.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelListFamily.h"
#include "ZelMesh.h"
#include "ZelPoint3d.h"
#include "ZelReal.h"
#include "ZelShader.h"
#include "ZelText.h"
#include "ZelTransform.h"

#ifdef __cplusplus
#include <memory>
#include <type_traits>
extern "C" {
#endif

// The subtype: a plain 32-bit code. Codes outside the table below can be stored (setType) and count as
// nothing to draw.
typedef uint32_t ZelSceneObjectSubType;
enum {
  ZelSceneObjectSubType_Empty = 0,               // "empty"
  ZelSceneObjectSubType_Group = 1,               // "group"
  ZelSceneObjectSubType_Mesh = 2,                // "mesh"
  ZelSceneObjectSubType_PerspectiveCamera = 3,   // "camera-perspective"
  ZelSceneObjectSubType_StereoCamera = 4,        // "camera-stereo"
  ZelSceneObjectSubType_OrthographicCamera = 5,  // "camera-orthographic"
  ZelSceneObjectSubType_FisheyeCamera = 6,       // "camera-fisheye"
  ZelSceneObjectSubType_AmbientLight = 7,        // "light-ambient"
  ZelSceneObjectSubType_PointLight = 8,          // "light-point"
  ZelSceneObjectSubType_Spotlight = 9,           // "light-spot"
  ZelSceneObjectSubType_Text = 10,               // "text"
};

ZEL_LIST_TYPEDEF(ZelSceneObject)

// The record. Zero-filled at creation. Only the part of the union that belongs to the object's subtype
// is meaningful.
struct _ZelSceneObject {
  ZelSceneObjectSubType type;
  uint64_t id;                // 0 unless set
  ZelText name;               // may be null
  ZelTransform transform;     // placement relative to the parent
  ZelMesh mesh;               // may be null
  ZelShader shader;           // may be null
  bool isRealSize;            // drawn at the image's pixel size, facing the viewer
  bool preservePhysicalSize;  // real-size objects: scaled by backing scale factor / image scale factor
  ZelBlendMode blendMode;
  union {
    // Group.
    struct {
      ZelList_ZelSceneObject childObjects;  // may be null
    };
    // Cameras.
    struct {
      float cameraFieldOfView;  // degrees
      float cameraWidth;        // orthographic view width, in scene units
      float cameraDistanceMin;
      float cameraDistanceMax;
      float cameraConfocalDistance;     // stereo
      float cameraIntraocularDistance;  // stereo
      float cameraVignetteWidth;        // fisheye
      float cameraVignetteSharpness;    // fisheye
    };
    // Lights.
    struct {
      ZelColor lightColor;
      float lightBrightness;
      float lightRange;
      float lightCone;       // spotlights, radians
      float lightSharpness;  // 0 to 1
    };
    // Text.
    struct {
      ZelText text;
      ZelFont textFont;
      bool textScaleWithScene;
      float textWrapWidth;
    };
  };
};
typedef struct _ZelSceneObject *ZelSceneObject;

// The type's module details (JSON text): title and description.
extern const char ZelSceneObject_moduleDetails[];

// ---- Lifetime and identifiers

// The deallocator: releases the name, mesh and shader, then a group's child list or a text object's
// text and font, and frees the record.
void ZelSceneObject_free(ZelSceneObject object);
void ZelSceneObject_retain(ZelSceneObject object);
void ZelSceneObject_release(ZelSceneObject object);

// A fresh process-wide identifier: 1, 2, 3 … Safe from any thread. Constructors leave ids at 0.
uint64_t ZelSceneObject_getNextId(void);

// ---- Constructors (each a new object with a count of 0)

// Subtype empty, id 0, no name, identity transform, no mesh or shader, both size flags false, blend
// mode normal, subtype part zero.
ZelSceneObject ZelSceneObject_makeEmpty(void);
ZelSceneObject ZelSceneObject_makeGroup(ZelList_ZelSceneObject childObjects, ZelTransform transform);
// A mesh with no shader is drawn with the default shader.
ZelSceneObject ZelSceneObject_makeMesh(ZelMesh mesh, ZelShader shader, ZelTransform transform);
// On the shared unit quad without normals (makeQuad) or with them (makeQuadWithNormals), centred on
// `center`, rotated by `rotation` (degrees, about X, then Y, then Z) and scaled to width × height.
ZelSceneObject ZelSceneObject_makeQuad(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation, ZelReal width,
                                       ZelReal height);
ZelSceneObject ZelSceneObject_makeQuadWithNormals(ZelShader shader, ZelPoint3d center, ZelPoint3d rotation,
                                                  ZelReal width, ZelReal height);
// A quad showing the image, keeping its aspect ratio: with `fixedDimension` 0 the width is `size`,
// otherwise the height is. Null for a null image.
ZelSceneObject ZelSceneObject_makeImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation, ZelReal size,
                                        ZelInteger fixedDimension, ZelReal alpha);
// The same, lit, on the quad with normals.
ZelSceneObject ZelSceneObject_makeLitImage(ZelImage image, ZelPoint3d center, ZelPoint3d rotation, ZelReal size,
                                           ZelInteger fixedDimension, ZelReal alpha, ZelColor highlightColor,
                                           ZelReal shininess);
// A unit cube as a group of six quads (front, left, right, back, top, bottom) on one shared quad mesh.
ZelSceneObject ZelSceneObject_makeCube(ZelTransform transform, ZelShader frontShader, ZelShader leftShader,
                                       ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                       ZelShader bottomShader);
// A unit cube as one mesh object on the shared cube mesh.
ZelSceneObject ZelSceneObject_makeCube1(ZelTransform transform, ZelShader shader);
ZelSceneObject ZelSceneObject_makeCube_ZelShader(ZelTransform transform, ZelShader shader);
ZelSceneObject ZelSceneObject_makeCube_ZelImage(ZelTransform transform, ZelImage image);
ZelSceneObject ZelSceneObject_makeCube_ZelColor(ZelTransform transform, ZelColor color);
// A unit cube as a group of six subdivided planes; each count is clamped to 2 … 512.
ZelSceneObject ZelSceneObject_makeCubeMulti(ZelTransform transform, ZelInteger columns, ZelInteger rows,
                                            ZelInteger slices, ZelShader frontShader, ZelShader leftShader,
                                            ZelShader rightShader, ZelShader backShader, ZelShader topShader,
                                            ZelShader bottomShader);
ZelSceneObject ZelSceneObject_makeText(ZelText text, ZelFont font, bool scaleWithScene, float wrapWidth);
ZelSceneObject ZelSceneObject_makePerspectiveCamera(ZelText name, ZelTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax);
ZelSceneObject ZelSceneObject_makeStereoCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
                                               ZelReal distanceMin, ZelReal distanceMax, ZelReal confocalDistance,
                                               ZelReal intraocularDistance);
ZelSceneObject ZelSceneObject_makeOrthographicCamera(ZelText name, ZelTransform transform, float width,
                                                     float distanceMin, float distanceMax);
// Distances 0 and 1000.
ZelSceneObject ZelSceneObject_makeFisheyeCamera(ZelText name, ZelTransform transform, ZelReal fieldOfView,
                                                ZelReal vignetteWidth, ZelReal vignetteSharpness);
// "default camera": perspective, at (0, 0, 1) looking down −Z, 90° field of view, distances 0.1 and 10.
ZelSceneObject ZelSceneObject_makeDefaultCamera(void);
// "Ambient Light", identity transform.
ZelSceneObject ZelSceneObject_makeAmbientLight(ZelColor color, float brightness);
// "Point Light" at `position`; the sharpness is clamped to 0 … 1.
ZelSceneObject ZelSceneObject_makePointLight(ZelColor color, float brightness, ZelPoint3d position, float range,
                                             float sharpness);
// "Spot Light"; the cone is in radians; the sharpness is clamped to 0 … 1.
ZelSceneObject ZelSceneObject_makeSpotlight(ZelColor color, float brightness, ZelTransform transform, float cone,
                                            float range, float sharpness);

// ---- Getters (all accept null)

ZelSceneObjectSubType ZelSceneObject_getType(ZelSceneObject object);
uint64_t ZelSceneObject_getId(ZelSceneObject object);
ZelText ZelSceneObject_getName(ZelSceneObject object);
ZelTransform ZelSceneObject_getTransform(ZelSceneObject object);
ZelPoint3d ZelSceneObject_getTranslation(ZelSceneObject object);
ZelMesh ZelSceneObject_getMesh(ZelSceneObject object);
ZelShader ZelSceneObject_getShader(ZelSceneObject object);
bool ZelSceneObject_isRealSize(ZelSceneObject object);
bool ZelSceneObject_shouldPreservePhysicalSize(ZelSceneObject object);
ZelBlendMode ZelSceneObject_getBlendMode(ZelSceneObject object);
// True for a non-null object whose subtype is not empty.
bool ZelSceneObject_isPopulated(ZelSceneObject object);
// Null unless the object is a group.
ZelList_ZelSceneObject ZelSceneObject_getChildObjects(ZelSceneObject object);
// Text objects only: the text (else null), the font (else the default font; its name not retained),
// the scale-with-scene flag and wrap width (else false and 0).
ZelText ZelSceneObject_getText(ZelSceneObject object);
ZelFont ZelSceneObject_getTextFont(ZelSceneObject object);
bool ZelSceneObject_shouldTextScaleWithScene(ZelSceneObject object);
float ZelSceneObject_getTextWrapWidth(ZelSceneObject object);
// Cameras only (0 for any other object).
float ZelSceneObject_getCameraFieldOfView(ZelSceneObject object);
float ZelSceneObject_getCameraWidth(ZelSceneObject object);
float ZelSceneObject_getCameraDistanceMin(ZelSceneObject object);
float ZelSceneObject_getCameraDistanceMax(ZelSceneObject object);
float ZelSceneObject_getCameraConfocalDistance(ZelSceneObject object);
float ZelSceneObject_getCameraIntraocularDistance(ZelSceneObject object);
float ZelSceneObject_getCameraVignetteWidth(ZelSceneObject object);
float ZelSceneObject_getCameraVignetteSharpness(ZelSceneObject object);
// Lights only (0 for any other object).
ZelColor ZelSceneObject_getLightColor(ZelSceneObject object);
float ZelSceneObject_getLightBrightness(ZelSceneObject object);
float ZelSceneObject_getLightRange(ZelSceneObject object);
float ZelSceneObject_getLightCone(ZelSceneObject object);
float ZelSceneObject_getLightSharpness(ZelSceneObject object);

// ---- Setters (all ignore null; each changes the object in place)

// Changes the tag. Between subtypes that keep the same kind of subtype part (two cameras, two lights)
// the part is kept; otherwise the old part's references are released and the part is cleared.
void ZelSceneObject_setType(ZelSceneObject object, ZelSceneObjectSubType type);
void ZelSceneObject_setId(ZelSceneObject object, uint64_t id);
void ZelSceneObject_setName(ZelSceneObject object, ZelText name);
void ZelSceneObject_setTransform(ZelSceneObject object, ZelTransform transform);
// The transform's translation or scale only.
void ZelSceneObject_setTranslation(ZelSceneObject object, ZelPoint3d translation);
void ZelSceneObject_setScale(ZelSceneObject object, ZelPoint3d scale);
void ZelSceneObject_setMesh(ZelSceneObject object, ZelMesh mesh);
void ZelSceneObject_setShader(ZelSceneObject object, ZelShader shader);
void ZelSceneObject_setRealSize(ZelSceneObject object, bool isRealSize);
void ZelSceneObject_setPreservePhysicalSize(ZelSceneObject object, bool preservePhysicalSize);
// Cameras only; other objects are left unchanged.
void ZelSceneObject_setCameraFieldOfView(ZelSceneObject object, float fieldOfView);
void ZelSceneObject_setCameraDistanceMin(ZelSceneObject object, float distanceMin);
void ZelSceneObject_setCameraDistanceMax(ZelSceneObject object, float distanceMax);
// Groups only; other objects are left unchanged.
void ZelSceneObject_setChildObjects(ZelSceneObject object, ZelList_ZelSceneObject childObjects);
// Text objects only; other objects are left unchanged.
void ZelSceneObject_setText(ZelSceneObject object, ZelText text);
void ZelSceneObject_setTextFont(ZelSceneObject object, ZelFont font);

// On the object and every descendant.
void ZelSceneObject_setBlendMode(ZelSceneObject object, ZelBlendMode blendMode);
// On the object and every descendant: each mesh is replaced by a shallow copy with that culling, so a
// mesh shared with other objects is never changed.
void ZelSceneObject_setFaceCulling(ZelSceneObject object, ZelMesh_FaceCulling faceCulling);

// The object's transform followed by `transform` (the result is a quaternion transform).
void ZelSceneObject_transform(ZelSceneObject object, ZelTransform transform);
// Adds to the translation / multiplies the scale component-wise; rotation and kind unchanged.
void ZelSceneObject_translate(ZelSceneObject object, ZelPoint3d translation);
void ZelSceneObject_scale(ZelSceneObject object, ZelPoint3d scale);

// ---- Search

// Depth-first, pre-order, children in list order. On success `*foundObject` is the tree's own object
// (not retained) and `ancestorObjects` ends with the chain of groups from `object` down to the found
// object's parent; on failure both are as they were. The name test is ZelText_areEqual.
bool ZelSceneObject_find(ZelSceneObject object, ZelText name, ZelList_ZelSceneObject ancestorObjects,
                         ZelSceneObject *foundObject);
bool ZelSceneObject_findById(ZelSceneObject object, uint64_t id, ZelList_ZelSceneObject ancestorObjects,
                             ZelSceneObject *foundObject);
bool ZelSceneObject_findWithType(ZelSceneObject object, ZelSceneObjectSubType type,
                                 ZelList_ZelSceneObject ancestorObjects, ZelSceneObject *foundObject);
// The first camera in `visit` order whose name contains `nameFragment` (any camera for null). On success
// `*foundCamera` is a new copy of it (count 0) placed in world space (a quaternion transform made from
// its model matrix); otherwise `*foundCamera` is untouched.
bool ZelSceneObject_findCamera(ZelSceneObject root, ZelText nameFragment, ZelSceneObject *foundCamera);
// Gathers the lights of the tree: ambient lights into one colour (the average) and brightness (the sum);
// point lights and spotlights as copies placed in world space, in two new lists (count 0). A tree
// without any light gets the default lighting: white ambient at 0.05 and three white point lights.
void ZelSceneObject_findLights(ZelSceneObject root, ZelColor *ambientColor, float *ambientBrightness,
                               ZelList_ZelSceneObject *pointLights, ZelList_ZelSceneObject *spotLights);

// ---- Traversals
//
// Both hand the visitor each object with its model matrix (16 floats, column-major, valid during the
// call). Null children are skipped.

// Breadth of one group before depth: an object's children are visited together as a run, and among the
// waiting runs the most recently found comes first. Stops as soon as the visitor answers false. The
// visitor must not change any child list while the visit runs.
typedef bool (*ZelSceneObject_visitor)(ZelSceneObject object, const float modelviewMatrix[16], void *context);
void ZelSceneObject_visit(ZelSceneObject object, ZelSceneObject_visitor visitor, void *context);

// Plain depth-first pre-order over the whole tree; the visitor may change the object it is given
// (children are visited after their parent's visitor has run).
typedef void (*ZelSceneObject_applier)(ZelSceneObject object, const float modelviewMatrix[16], void *context);
void ZelSceneObject_apply(ZelSceneObject object, ZelSceneObject_applier visitor, void *context);

// ---- Copy

// A deep copy: a new object with the same fields (name, mesh, shader, text and font shared and
// retained; ids kept) and, for a group, a new child list holding a copy of each child. Null for null.
ZelSceneObject ZelSceneObject_copy(ZelSceneObject object);

#ifdef __cplusplus
}

// In C++, the traversals also take any callable: `bool (ZelSceneObject, const float *)` for visit and
// `void (ZelSceneObject, const float *)` for apply.
template <typename Visitor>
inline void ZelSceneObject_visit(ZelSceneObject object, Visitor &&visitor) {
  using VisitorType = std::remove_reference_t<Visitor>;
  ZelSceneObject_visit(
      object,
      [](ZelSceneObject o, const float m[16], void *context) -> bool {
        return (*static_cast<VisitorType *>(context))(o, m);
      },
      const_cast<void *>(static_cast<const void *>(std::addressof(visitor))));
}

template <typename Visitor>
inline void ZelSceneObject_apply(ZelSceneObject object, Visitor &&visitor) {
  using VisitorType = std::remove_reference_t<Visitor>;
  ZelSceneObject_apply(
      object, [](ZelSceneObject o, const float m[16], void *context) { (*static_cast<VisitorType *>(context))(o, m); },
      const_cast<void *>(static_cast<const void *>(std::addressof(visitor))));
}
#endif
