// Uniform values of a shader: the setters, kept in first-set order and replaced in place, and the
// image getters.
#include <stdlib.h>
#include <string.h>

#include "ZelHeap.h"
#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelList_ZelReal.h"
#include "ZelShaderInternal.h"

// Keeps a shader's uniform values in one growing array of entries, each with a name, a type text
// and a value. The setters pack their argument into a value and hand it with a type text to
// setUniform, which overwrites or appends under the shader's lock; the image getters search the
// same array under that lock. The type text tells which member of the value is in use and, through
// this test, whether the entry owns a reference: images, names starting with the 8 characters
// "ZelList_" and the three matrix types do. A reference type not matched here would be neither
// retained nor released.
bool ZelShader_isReferenceType(const char *type) {
  return type && (strcmp(type, "ZelImage") == 0 || strncmp(type, "ZelList_", 8) == 0 || strcmp(type, "mat2") == 0 ||
                  strcmp(type, "mat3") == 0 || strcmp(type, "mat4") == 0);
}

// Linear search by exact name; null means not found. It takes no lock itself, so the callers here
// hold one. The pointer is good only until the array next grows, since realloc may move the
// entries.
ZelShaderUniform *ZelShader_findUniform(ZelShader shader, const char *name) {
  for (unsigned int i = 0; i < shader->uniformsCount; ++i)
    if (strcmp(shader->uniforms[i].name, name) == 0) return &shader->uniforms[i];
  return nullptr;
}

namespace {

ZelText retainedText(const char *text) {
  ZelText t = ZelText_make(text);
  ZelRetain(t);
  return t;
}

// Stores `value` of type `type` under `name`: in place if the name exists, else in a new last entry.
// A reference value is retained here (the caller's reference stays the caller's).
void setUniform(ZelShader shader, ZelText name, const char *type, ZelShaderUniformValue value) {
  if (!shader || !name) return;
  bool isReference = ZelShader_isReferenceType(type);
  // Held until return, so that the search, a possible move of the array and the write are one step
  // for other holders of the lock.
  ZelShaderLock lock(shader);
  ZelShaderUniform *u = ZelShader_findUniform(shader, name);
  if (u) {
    // Read before the type is replaced: the old type alone tells whether the old value has a
    // reference to give back, as when a ZelReal takes the place of an image.
    bool wasReference = ZelShader_isReferenceType(u->type);
    ZelText oldType = u->type;
    u->type = retainedText(type);
    ZelRelease(oldType);
    // The new value is retained before the old one is released. Setting the same object again thus
    // goes from count 1 to 2 and back to 1, instead of reaching 0 and being freed while still in
    // use.
    if (isReference) ZelRetain(value.reference);
    if (wasReference) ZelRelease(u->value.reference);
    u->value = value;
    return;
  }
  auto *grown = static_cast<ZelShaderUniform *>(
      realloc(shader->uniforms, sizeof(ZelShaderUniform) * (shader->uniformsCount + 1)));
  // On failure realloc leaves the old array as it was, so the existing uniforms stay and the new
  // value is dropped without a retain.
  if (!grown) return;
  shader->uniforms = grown;
  // The count goes up only once the room exists: with 2 entries the array grows to 3, the new one
  // gets index 2 and the count becomes 3.
  u = &shader->uniforms[shader->uniformsCount++];
  // realloc leaves the added bytes undefined.
  memset(u, 0, sizeof(*u));
  u->name = retainedText(name);
  u->type = retainedText(type);
  if (isReference) ZelRetain(value.reference);
  u->value = value;
  u->compiledTextureTarget = 0;
}

ZelShaderUniformValue reference(const void *p) {
  ZelShaderUniformValue v = {};
  v.reference = const_cast<void *>(p);
  return v;
}

ZelShaderUniformValue integer(int64_t i) {
  ZelShaderUniformValue v = {};
  v.integer = i;
  return v;
}

// Unused components stay 0: a 2D point (3, 4) is stored as 3, 4, 0, 0.
ZelShaderUniformValue floats(float a, float b, float c = 0, float d = 0) {
  ZelShaderUniformValue v = {};
  v.floats[0] = a;
  v.floats[1] = b;
  v.floats[2] = c;
  v.floats[3] = d;
  return v;
}

// A matrix is the caller's heap array of floats (registered with the heap), which the uniform entry
// retains as it is: nothing is copied, and a later change to the array is what the next activation sets.
void setMatrix(ZelShader shader, ZelText name, const char *type, const float *value) {
  setUniform(shader, name, type, reference(value));
}

}  // namespace

extern "C" {

void ZelShader_setUniform_ZelImage(ZelShader shader, ZelText name, ZelImage value) {
  setUniform(shader, name, "ZelImage", reference(value));
}

void ZelShader_setUniform_ZelBoolean(ZelShader shader, ZelText name, ZelBoolean value) {
  setUniform(shader, name, "ZelBoolean", integer(value ? 1 : 0));
}

void ZelShader_setUniform_ZelInteger(ZelShader shader, ZelText name, ZelInteger value) {
  setUniform(shader, name, "ZelInteger", integer(value));
}

void ZelShader_setUniform_ZelReal(ZelShader shader, ZelText name, ZelReal value) {
  ZelShaderUniformValue v = {};
  v.real = value;
  setUniform(shader, name, "ZelReal", v);
}

void ZelShader_setUniform_ZelPoint2d(ZelShader shader, ZelText name, ZelPoint2d value) {
  setUniform(shader, name, "ZelPoint2d", floats(value.x, value.y));
}

void ZelShader_setUniform_ZelPoint3d(ZelShader shader, ZelText name, ZelPoint3d value) {
  setUniform(shader, name, "ZelPoint3d", floats(value.x, value.y, value.z));
}

void ZelShader_setUniform_ZelPoint4d(ZelShader shader, ZelText name, ZelPoint4d value) {
  setUniform(shader, name, "ZelPoint4d", floats(value.x, value.y, value.z, value.w));
}

void ZelShader_setUniform_ZelColor(ZelShader shader, ZelText name, ZelColor value) {
  // Callers pass straight colors, and the entry holds the premultiplied one: red 1 with alpha 0.5
  // is stored as red 0.5, alpha 0.5.
  ZelColor c = ZelColor_premultiply(value);
  setUniform(shader, name, "ZelColor", floats(c.r, c.g, c.b, c.a));
}

void ZelShader_setUniform_ZelList_ZelBoolean(ZelShader shader, ZelText name, ZelList_ZelBoolean value) {
  setUniform(shader, name, "ZelList_ZelBoolean", reference(value));
}

void ZelShader_setUniform_ZelList_ZelInteger(ZelShader shader, ZelText name, ZelList_ZelInteger value) {
  setUniform(shader, name, "ZelList_ZelInteger", reference(value));
}

void ZelShader_setUniform_ZelList_ZelReal(ZelShader shader, ZelText name, ZelList_ZelReal value) {
  setUniform(shader, name, "ZelList_ZelReal", reference(value));
}

void ZelShader_setUniform_ZelList_ZelPoint2d(ZelShader shader, ZelText name, ZelList_ZelPoint2d value) {
  setUniform(shader, name, "ZelList_ZelPoint2d", reference(value));
}

void ZelShader_setUniform_ZelList_ZelPoint3d(ZelShader shader, ZelText name, ZelList_ZelPoint3d value) {
  setUniform(shader, name, "ZelList_ZelPoint3d", reference(value));
}

void ZelShader_setUniform_ZelList_ZelPoint4d(ZelShader shader, ZelText name, ZelList_ZelPoint4d value) {
  setUniform(shader, name, "ZelList_ZelPoint4d", reference(value));
}

void ZelShader_setUniform_ZelList_ZelColor(ZelShader shader, ZelText name, ZelList_ZelColor value) {
  // Tested here as well as in setUniform, so that no list is made when there is nowhere to store
  // it.
  if (!shader || !name) return;
  // The copy is made before the lock is taken; the entry owns it.
  ZelList_ZelColor premultiplied = ZelColor_premultiplyList(value);
  // This function's own reference keeps the new list alive during the call. setUniform adds the
  // entry's reference, and the release below drops this one, leaving the entry as owner, or
  // freeing the list if it could not be stored.
  ZelRetain(premultiplied);
  setUniform(shader, name, "ZelList_ZelColor", reference(premultiplied));
  ZelRelease(premultiplied);
}

void ZelShader_setUniform_mat2(ZelShader shader, ZelText name, const float *value) {
  setMatrix(shader, name, "mat2", value);
}

void ZelShader_setUniform_mat3(ZelShader shader, ZelText name, const float *value) {
  setMatrix(shader, name, "mat3", value);
}

void ZelShader_setUniform_mat4(ZelShader shader, ZelText name, const float *value) {
  setMatrix(shader, name, "mat4", value);
}

// Gives null for an unknown name and also for a uniform of another type, whose value must not be
// read as an image. The image comes back without an added retain: the reference remains the
// entry's, and replacing the uniform releases it.
ZelImage ZelShader_getUniform_ZelImage(ZelShader shader, ZelText name) {
  if (!shader || !name) return nullptr;
  ZelShaderLock lock(shader);
  ZelShaderUniform *u = ZelShader_findUniform(shader, name);
  if (!u || strcmp(u->type, "ZelImage") != 0) return nullptr;
  return static_cast<ZelImage>(u->value.reference);
}

ZelImage ZelShader_getFirstImage(ZelShader shader) {
  if (!shader) return nullptr;
  ZelShaderLock lock(shader);
  // Entries keep their first-set order, and replacing a value does not move it, so "first" means
  // the image name set earliest. Image uniforms holding null are passed over.
  for (unsigned int i = 0; i < shader->uniformsCount; ++i) {
    const ZelShaderUniform &u = shader->uniforms[i];
    if (strcmp(u.type, "ZelImage") == 0 && u.value.reference) return static_cast<ZelImage>(u.value.reference);
  }
  return nullptr;
}

}  // extern "C"
