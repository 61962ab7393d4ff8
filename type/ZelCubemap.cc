/*
 * Six images are kept as one heap record, and each operation walks the faces by index in the
 * single order front, left, right, back, top, bottom. The faces helper turns the record into an
 * array, and kKeys gives the JSON name at the same index, so record, keys and argument order must
 * change together. Making a cube map takes one reference per face and freeing it gives each back;
 * reading JSON ends in that same constructor.
 */
#include "ZelCubemap.h"

#include <stdlib.h>

#include "ZelHeap.h"
#include "ZelJsonUtil.h"
#include "ZelShaderShaders.h"
#include "ZelText.h"

namespace {

// The faces in the order of the record, the JSON members and the summary's rows.
constexpr const char *kKeys[6] = {"front", "left", "right", "back", "top", "bottom"};

// Treats the six members as an array starting at front. This relies on the record holding six
// consecutive fields of the same type, so nothing may be inserted between them.
ZelImage *faces(ZelCubemap cubemap) { return &cubemap->front; }

}  // namespace

ZelCubemap ZelCubemap_makeFromImages(ZelImage front, ZelImage left, ZelImage right, ZelImage back, ZelImage top,
                                     ZelImage bottom) {
  auto *cubemap = static_cast<ZelCubemap>(calloc(1, sizeof(struct _ZelCubemap)));
  ZelRegisterF(cubemap, ZelCubemap_free, __FILE__, __LINE__, __func__, "c");
  const ZelImage images[6] = {front, left, right, back, top, bottom};
  for (int i = 0; i < 6; ++i) {
    // Retained once per slot: an image used for three faces gains three references, matching the
    // three releases in ZelCubemap_free.
    ZelRetain(images[i]);
    faces(cubemap)[i] = images[i];
  }
  return cubemap;
}

void ZelCubemap_free(void *record) {
  auto *cubemap = static_cast<ZelCubemap>(record);
  if (!cubemap) return;
  for (int i = 0; i < 6; ++i) ZelRelease(faces(cubemap)[i]);
  free(cubemap);
}

ZelImage ZelCubemap_getFront(ZelCubemap cubemap) { return cubemap ? cubemap->front : nullptr; }
ZelImage ZelCubemap_getLeft(ZelCubemap cubemap) { return cubemap ? cubemap->left : nullptr; }
ZelImage ZelCubemap_getRight(ZelCubemap cubemap) { return cubemap ? cubemap->right : nullptr; }
ZelImage ZelCubemap_getBack(ZelCubemap cubemap) { return cubemap ? cubemap->back : nullptr; }
ZelImage ZelCubemap_getTop(ZelCubemap cubemap) { return cubemap ? cubemap->top : nullptr; }
ZelImage ZelCubemap_getBottom(ZelCubemap cubemap) { return cubemap ? cubemap->bottom : nullptr; }

ZelCubemap ZelCubemap_makeFromJson(struct json_object *js) {
  ZelImage images[6] = {};
  for (int i = 0; i < 6; ++i) {
    json_object *member = nullptr;
    // A missing key leaves its slot null, which the constructor accepts.
    if (json_object_object_get_ex(js, kKeys[i], &member)) images[i] = ZelImage_makeFromJson(member);
  }
  // Images read from another process's form are new (count 0): the cube map takes the only reference.
  return ZelCubemap_makeFromImages(images[0], images[1], images[2], images[3], images[4], images[5]);
}

struct json_object *ZelCubemap_getJson(ZelCubemap cubemap) {
  if (!cubemap) return nullptr;
  json_object *js = json_object_new_object();
  for (int i = 0; i < 6; ++i) json_object_object_add(js, kKeys[i], ZelImage_getJson(faces(cubemap)[i]));
  return js;
}

ZelCubemap ZelCubemap_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelCubemap_makeFromJson);
}

char *ZelCubemap_getString(ZelCubemap cubemap) { return ZelJson_takeCompactString(ZelCubemap_getJson(cubemap)); }

char *ZelCubemap_getSummary(ZelCubemap cubemap) {
  // Width and height pairs by face index: left is face 1, so its size is in sizes[2] and sizes[3].
  // Faces that are missing keep the zeros.
  unsigned long sizes[12] = {};
  if (cubemap)
    for (int i = 0; i < 6; ++i)
      if (ZelImage image = faces(cubemap)[i]) {
        sizes[2 * i] = static_cast<unsigned long>(image->pixelsWide);
        sizes[2 * i + 1] = static_cast<unsigned long>(image->pixelsHigh);
      }
  return ZelText_format(
      "<table><tr><th>Front</th><td>%lu×%lu</td></tr><tr><th>Left</th><td>%lu×%lu</td></tr>"
      "<tr><th>Right</th><td>%lu×%lu</td></tr><tr><th>Back</th><td>%lu×%lu</td></tr>"
      "<tr><th>Top</th><td>%lu×%lu</td></tr><tr><th>Bottom</th><td>%lu×%lu</td></tr>",
      sizes[0], sizes[1], sizes[2], sizes[3], sizes[4], sizes[5], sizes[6], sizes[7], sizes[8], sizes[9], sizes[10],
      sizes[11]);
}

void ZelCubemap_retain(ZelCubemap cubemap) { ZelRetain(cubemap); }

void ZelCubemap_release(ZelCubemap cubemap) { ZelRelease(cubemap); }

ZelSceneObject ZelSceneObject_makeCube_ZelCubemap(ZelTransform transform, ZelCubemap cubemap) {
  // Made one after the other, front first.
  ZelShader shaders[6];
  // A null cube map takes the same path as one with six null faces, so six shaders are still made
  // and passed on.
  for (int i = 0; i < 6; ++i) shaders[i] = ZelShader_make_ZelImage(cubemap ? faces(cubemap)[i] : nullptr);
  return ZelSceneObject_makeCubeMulti(transform, 2, 2, 2, shaders[0], shaders[1], shaders[2], shaders[3], shaders[4],
                                      shaders[5]);
}
