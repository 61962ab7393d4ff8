/*
 * Converts a color depth to and from JSON and text, describes it, and picks the OpenGL internal
 * format for a pixel format at that depth. The enumerators' values 0, 1 and 2 index the name and
 * bit tables, so both tables must keep the enumeration's order. The string functions go through
 * the JSON ones, so both forms share one spelling. No state is kept between calls.
 */
#include "ZelImageColorDepth.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZelGlConstant.h"
#include "ZelHeap.h"
#include "ZelJsonUtil.h"
#include "ZelList_ZelImageColorDepth.h"

extern "C" const char ZelImageColorDepth_moduleDetails[] =
    "{\"title\":\"Image Color Depth\",\"description\":\"An image's color "
    "bit-depth\",\"keywords\":[],\"version\":\"1.0.0\"}";

namespace {

// ZelImageColorDepth_makeFromJson compares with its own literals, so a spelling changed here must
// change there too.
constexpr const char *kJsonNames[] = {"8bpc", "16bpc", "32bpc"};
constexpr int kBits[] = {8, 16, 32};

// The cast makes a negative value huge, so one comparison guards both ends of the tables: -1
// becomes 4294967295, above 2.
bool inRange(ZelImageColorDepth value) { return static_cast<unsigned>(value) <= ZelImageColorDepth_32; }

}  // namespace

extern "C" {

GLuint ZelImageColorDepth_getGlInternalFormat(GLuint baseFormat, ZelImageColorDepth colorDepth) {
  // Columns: 8, 16 and 32 bits per channel.
  static constexpr GLuint rgb[] = {GL_RGB, GL_RGB16F_ARB, GL_RGB32F_ARB};
  static constexpr GLuint rgba[] = {GL_RGBA, GL_RGBA16F_ARB, GL_RGBA32F_ARB};
  static constexpr GLuint luminance[] = {GL_LUMINANCE8, GL_LUMINANCE16F_ARB, GL_LUMINANCE32F_ARB};
  static constexpr GLuint luminanceAlpha[] = {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA16F_ARB,
                                              GL_LUMINANCE_ALPHA32F_ARB};
  // The depth is compared, not used as an index, so an odd value can't read past a table. GL_BGR
  // at 32 bits takes rgb[2], GL_RGB32F_ARB.
  const int column = colorDepth == ZelImageColorDepth_16 ? 1 : colorDepth == ZelImageColorDepth_32 ? 2 : 0;
  switch (baseFormat) {
    case GL_RGB:
    case GL_BGR:
    case GL_YCBCR_422_APPLE:
      return rgb[column];
    case GL_RGBA:
    case GL_BGRA:
      return rgba[column];
    case GL_LUMINANCE:
      return luminance[column];
    case GL_LUMINANCE_ALPHA:
      return luminanceAlpha[column];
  }
  char *name = ZelGl_stringForConstant(baseFormat);
  ZEL_LOG("Error: Unknown baseFormat %x (%s)", baseFormat, name);
  free(name);
  return GL_RGB;
}

ZelImageColorDepth ZelImageColorDepth_makeFromJson(struct json_object *js) {
  // A null `js` has the type json_type_null, so it skips the comparisons and gives 8 bits.
  if (json_object_get_type(js) == json_type_string) {
    // The text belongs to `js` and must not be freed here.
    const char *s = json_object_get_string(js);
    if (strcmp(s, "16bpc") == 0) return ZelImageColorDepth_16;
    if (strcmp(s, "32bpc") == 0) return ZelImageColorDepth_32;
  }
  return ZelImageColorDepth_8;
}

struct json_object *ZelImageColorDepth_getJson(ZelImageColorDepth value) {
  return json_object_new_string(inRange(value) ? kJsonNames[value] : "");
}

ZelImageColorDepth ZelImageColorDepth_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelImageColorDepth_makeFromJson);
}

char *ZelImageColorDepth_getString(ZelImageColorDepth value) {
  return ZelJson_takeCompactString(ZelImageColorDepth_getJson(value));
}

char *ZelImageColorDepth_getSummary(ZelImageColorDepth value) {
  char *summary = nullptr;
  // asprintf leaves the pointer undefined when it fails, hence the explicit null. Otherwise the
  // caller frees the string.
  if (asprintf(&summary, "%d bits per channel", inRange(value) ? kBits[value] : 0) < 0) return nullptr;
  return summary;
}

void ZelImageColorDepth_retain(ZelImageColorDepth) {}

void ZelImageColorDepth_release(ZelImageColorDepth) {}

ZelList_ZelImageColorDepth ZelImageColorDepth_getAllowedValues(void) {
  ZelList_ZelImageColorDepth list = ZelListCreate_ZelImageColorDepth();
  // Counting up works because the enumerators are consecutive.
  for (int value = ZelImageColorDepth_8; value <= ZelImageColorDepth_32; ++value)
    ZelListAppendValue_ZelImageColorDepth(list, static_cast<ZelImageColorDepth>(value));
  return list;
}

}  // extern "C"
