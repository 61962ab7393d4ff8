// Scene objects: the HTML summaries and the debug dump.

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectInternal.h"

namespace {

// A malloc'd text that frees itself.
struct Owned {
  // May be null. lightSummary creates some of these empty and assigns the text later, which must
  // happen at most once per instance, since assigning does not free an earlier text.
  char *text;
  explicit Owned(char *t) : text(t) {}
  // free accepts null, so an instance that never got a text needs no special case.
  ~Owned() { free(text); }
  // Two copies would free the same text twice, so copying is ruled out.
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  // Turns null into an empty text, so an absent part can be passed to a %s format and prints
  // nothing. The pointer is valid only while the owner lives.
  const char *c() const { return text ? text : ""; }
};

// The subtype text with its first letter in upper case.
std::string titleOf(ZelSceneObjectSubType type) {
  std::string t = ZelSceneObject_cStringForType(type);
  // toupper is defined only for unsigned char values and EOF, so a char that may be negative has
  // to be converted first.
  if (!t.empty()) t[0] = static_cast<char>(toupper(static_cast<unsigned char>(t[0])));
  return t;
}

// Just 1 is singular, so a count of 0 reads "0 child objects".
const char *plural(unsigned long n) { return n == 1 ? "" : "s"; }

// The returned text is malloc'd and belongs to the caller. The partial texts are freed on return,
// after the final format has copied them.
char *cameraSummary(ZelSceneObject o) {
  const ZelTransform &t = o->transform;
  Owned at(ZelPoint3d_getSummary(t.translation));
  const char *orientationLabel;
  ZelPoint3d orientation;
  // A target transform shows the point it aims at; the other kinds show angles.
  if (t.kind == ZelTransformKind_Target) {
    orientationLabel = "Target";
    orientation = t.target;
  } else {
    // Quaternion transforms show the Euler angles they amount to.
    const ZelPoint3d e = t.kind == ZelTransformKind_Euler ? t.eulerRotation : ZelTransform_getEuler(t);
    orientationLabel = "Rotated";
    // The factor is 180 / pi with the sign reversed, so a stored angle of pi / 2 is shown as about
    // -90.
    orientation = {e.x * -57.29578f, e.y * -57.29578f, e.z * -57.29578f};
  }
  Owned orientationText(ZelPoint3d_getSummary(orientation));
  // The perspective wording is the starting point, and the checks that follow replace it for the
  // other camera types.
  float amount = o->cameraFieldOfView;
  const char *unit = "° field of view";
  if (o->type == ZelSceneObjectSubType_StereoCamera) unit = "° field of view (stereoscopic)";
  if (o->type == ZelSceneObjectSubType_FisheyeCamera) unit = "° field of view (fisheye)";
  // An orthographic camera is described by its width; its constructor leaves the field of view at
  // 0.
  if (o->type == ZelSceneObjectSubType_OrthographicCamera) {
    amount = o->cameraWidth;
    unit = " unit width";
  }
  return ZelText_format(
      "<div>%s named \"%s\"</div><div>At (%s)</div><div>%s (%s)</div><div>%g%s</div><div>Shows objects between "
      "depth %g and %g</div>",
      titleOf(o->type).c_str(), o->name ? o->name : "", at.c(), orientationLabel, orientationText.c(),
      static_cast<double>(amount), unit, static_cast<double>(o->cameraDistanceMin),
      static_cast<double>(o->cameraDistanceMax));
}

char *lightSummary(ZelSceneObject o) {
  Owned color(ZelColor_getShortSummary(o->lightColor));
  // Both parts start out null and print as nothing, so an ambient light shows just its color and
  // brightness.
  Owned position(nullptr), direction(nullptr);
  if (o->type == ZelSceneObjectSubType_PointLight || o->type == ZelSceneObjectSubType_Spotlight) {
    Owned at(ZelPoint3d_getSummary(o->transform.translation));
    position.text = ZelText_format("<div>Position (%s)</div><div>Range %g units (%g sharpness)</div>", at.c(),
                                   static_cast<double>(o->lightRange), static_cast<double>(o->lightSharpness));
  }
  // A separate check and not an else branch, because a spotlight shows the position part as well
  // as this one.
  if (o->type == ZelSceneObjectSubType_Spotlight) {
    Owned towards(ZelPoint3d_getSummary(ZelTransform_getDirection(o->transform)));
    // The cone is stored in radians: pi / 4 is printed as 45°.
    direction.text = ZelText_format("<div>Direction (%s)</div><div>Cone %g°</div>", towards.c(),
                                    static_cast<double>(o->lightCone) * 180 / M_PI);
  }
  return ZelText_format("<div>%s</div><div>Color %s</div><div>Brightness %g</div>%s%s", titleOf(o->type).c_str(),
                        color.c(), static_cast<double>(o->lightBrightness), position.c(), direction.c());
}

char *textSummary(ZelSceneObject o) {
  // The font summary is printed directly before "at", with no space between them in the format, so
  // any separator has to come from the summary itself.
  Owned font(ZelFont_getSummary(o->textFont));
  return ZelText_format("<div>\"%s\"</div><div>%sat (%g,%g)</div><div>ID %llu</div>", o->text ? o->text : "",
                        font.c(), static_cast<double>(o->transform.translation.x),
                        static_cast<double>(o->transform.translation.y), static_cast<unsigned long long>(o->id));
}

char *objectSummary(ZelSceneObject o) {
  // An unnamed object gets no name line at all, rather than one with empty quotes.
  Owned name(o->name ? ZelText_format("<div>Object named \"%s\"</div>", o->name) : nullptr);
  Owned transform(ZelTransform_getSummary(o->transform));
  // Child objects are counted for groups only; everything else reports 0.
  const unsigned long childCount = zel::scene::isGroup(o) ? ZelListGetCount_ZelSceneObject(o->childObjects) : 0;

  Owned totals(nullptr);
  // An object without children has nothing to add up, so the totals are left out, also for an
  // empty group.
  if (childCount) {
    unsigned long descendants = 0, vertices = 0, elements = 0;
    ZelSceneObject_getStatistics(o, &descendants, &vertices, &elements);
    totals.text = ZelText_format(
        "<div>%ld descendant%s</div><div>Total, including descendants:</div><div>%ld vertices, %ld elements</div>",
        static_cast<long>(descendants), plural(descendants), static_cast<long>(vertices),
        static_cast<long>(elements));
  }

  // The distinct shader names of the tree, in order of first appearance.
  std::vector<std::string> shaderNames;
  // The traversal starts with the object itself, so its own shader is listed too. The order is
  // that of ZelSceneObject_visit, which handles a whole row of siblings before their children.
  ZelSceneObject_visit(o, [&](ZelSceneObject each, const float *) {
    if (each->shader) {
      std::string shaderName = each->shader->name ? each->shader->name : "";
      bool seen = false;
      // Shaders are compared by name and not by pointer, so two shaders with the same name give
      // one entry. Unnamed ones share a single empty entry.
      for (const std::string &known : shaderNames) seen = seen || known == shaderName;
      if (!seen) shaderNames.push_back(std::move(shaderName));
    }
    // Returning false would end the traversal and leave later shaders out.
    return true;
  });
  std::string shaders;
  if (!shaderNames.empty()) {
    shaders = "<div>Shaders:<ul>";
    for (const std::string &shaderName : shaderNames) shaders += "<li>" + shaderName + "</li>";
    shaders += "</ul></div>";
  }

  return ZelText_format(
      "%s<div>%ld vertices, %ld elements</div><div>%s</div><div>ID %lld</div><div>%ld child object%s</div>%s%s",
      name.c(), static_cast<long>(ZelSceneObject_getVertexCount(o)), static_cast<long>(ZelSceneObject_getElementCount(o)),
      transform.c(), static_cast<long long>(o->id), static_cast<long>(childCount), plural(childCount), totals.c(),
      shaders.c_str());
}

}  // namespace

extern "C" {

// Picks the summary by the kind of object; groups and meshes fall to the default case. The result
// is a newly formatted text in each case, including "No object" for null, so the caller can free
// it without distinguishing them.
char *ZelSceneObject_getSummary(ZelSceneObject object) {
  if (!object || object->type == ZelSceneObjectSubType_Empty) return ZelText_format("No object");
  switch (zel::scene::partOf(object->type)) {
    case zel::scene::Part::Camera:
      return cameraSummary(object);
    case zel::scene::Part::Light:
      return lightSummary(object);
    case zel::scene::Part::Text:
      return textSummary(object);
    default:
      return objectSummary(object);
  }
}

// Writes one line per object to stderr, indented by one tab per level. Null objects are printed as
// well, which makes gaps in a child list visible.
void ZelSceneObject_dump(ZelSceneObject object) {
  // Depth-first pre-order with an explicit stack of (object, depth).
  std::vector<std::pair<ZelSceneObject, unsigned long>> stack{{object, 0}};
  while (!stack.empty()) {
    // The entry is copied because pop_back destroys the original; a reference to it would dangle.
    const auto [o, depth] = stack.back();
    stack.pop_back();
    for (unsigned long i = 0; i < depth; ++i) fputc('\t', stderr);
    if (!o) {
      fputs("no object\n", stderr);
      continue;
    }
    Owned transform(ZelTransform_getSummary(o->transform));
    fprintf(stderr, "%s (%s) ", ZelSceneObject_cStringForType(o->type), transform.c());
    if (o->type == ZelSceneObjectSubType_Mesh)
      fprintf(stderr, "%lu vertices, %lu elements, shader '%s' (%p)", ZelSceneObject_getVertexCount(o),
              ZelSceneObject_getElementCount(o), o->shader && o->shader->name ? o->shader->name : "",
              static_cast<void *>(o->shader));
    fputc('\n', stderr);
    // Pushed from last to first, as the stack returns the newest entry first: for three children
    // the pushes are 3, 2, 1 and the first one is printed first. List positions start at 1, so the
    // unsigned counter can stop at 0 without wrapping.
    if (zel::scene::isGroup(o))
      for (unsigned long i = ZelListGetCount_ZelSceneObject(o->childObjects); i > 0; --i)
        stack.push_back({ZelListGetValue_ZelSceneObject(o->childObjects, i), depth + 1});
  }
}

}  // extern "C"
