// Cube maps: the six images of a cube's faces, held together as one reference-counted value, and the
// cube scene object that wears them.
//
// A cube map owns one reference on each of its images; any face may be null. Made cube maps start at
// reference count 0 (the receiver retains them) and never change.
//
// JSON form: {"front": image, "left": image, "right": image, "back": image, "top": image,
// "bottom": image}, each member an image's JSON (ZelImage.h; null for a missing face). Reading takes
// any of the image's forms (in-process, interprocess, color); writing gives the in-process form, which
// is meaningful only in this process while the cube map lives.
#pragma once

#include <json-c/json.h>

#include "ZelImage.h"
#include "ZelSceneObject.h"
#include "ZelTransform.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZelCubemap {
  ZelImage front;
  ZelImage left;
  ZelImage right;
  ZelImage back;
  ZelImage top;
  ZelImage bottom;
};
typedef struct _ZelCubemap *ZelCubemap;

// A new cube map holding the six images (each may be null), retaining each.
ZelCubemap ZelCubemap_makeFromImages(ZelImage front, ZelImage left, ZelImage right, ZelImage back, ZelImage top,
                                     ZelImage bottom);
// The heap's deallocator: releases the six images in order and frees the record.
void ZelCubemap_free(void *cubemap);

// The faces, not retained for the caller; null for a null cube map.
ZelImage ZelCubemap_getFront(ZelCubemap cubemap);
ZelImage ZelCubemap_getLeft(ZelCubemap cubemap);
ZelImage ZelCubemap_getRight(ZelCubemap cubemap);
ZelImage ZelCubemap_getBack(ZelCubemap cubemap);
ZelImage ZelCubemap_getTop(ZelCubemap cubemap);
ZelImage ZelCubemap_getBottom(ZelCubemap cubemap);

// Never null: JSON that is not an object, or lacks the keys, gives a cube map of null images.
ZelCubemap ZelCubemap_makeFromJson(struct json_object *js);
// The JSON object of the six faces; null for a null cube map.
struct json_object *ZelCubemap_getJson(ZelCubemap cubemap);
ZelCubemap ZelCubemap_makeFromString(const char *text);
char *ZelCubemap_getString(ZelCubemap cubemap);  // newly allocated; "null" for a null cube map
// An HTML table of the faces' sizes ("Front" 1920×1080 …; 0×0 for a missing face), newly allocated;
// a null cube map is summarised as six missing faces.
char *ZelCubemap_getSummary(ZelCubemap cubemap);
void ZelCubemap_retain(ZelCubemap cubemap);
void ZelCubemap_release(ZelCubemap cubemap);

// A unit cube of six planes, each subdivided 2 × 2, dressed with the cube map's faces through lit
// image shaders (ZelShader_make_ZelImage; a missing face is drawn with the default shader).
ZelSceneObject ZelSceneObject_makeCube_ZelCubemap(ZelTransform transform, ZelCubemap cubemap);

#ifdef __cplusplus
}
#endif
