// Module details of the value types: each type's own text and the registry that finds it by name.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelBlendMode.h"
#include "ZelColor.h"
#include "ZelFont.h"
#include "ZelHorizontalAlignment.h"
#include "ZelImage.h"
#include "ZelImageColorDepth.h"
#include "ZelImageWrapMode.h"
#include "ZelMesh.h"
#include "ZelSceneObject.h"
#include "ZelShader.h"
#include "ZelTransform.h"
#include "ZelTransform2d.h"
#include "ZelTypeMetadata.h"

namespace {

// Expected details of one type, written out by hand here, so a change to a type's JSON text has to
// be repeated in this table. The order of the rows carries no meaning: the listing test sorts the
// names before it compares them.
struct Row {
  const char *typeName;
  const char *symbol;  // the type's exported <Type>_moduleDetails
  const char *title;
  const char *description;
  std::vector<std::string> keywords;
  const char *version;  // null: the type gives none
};

// The table is built on the first call and lives until the program ends, so both tests can hold
// references into it.
const std::vector<Row> &rows() {
  static const std::vector<Row> table = {
      {"ZelImage",
       ZelImage_moduleDetails,
       "Image",
       "An image residing in GPU memory (GL Texture Object).",
       {},
       "1.0.0"},
      {"ZelImageColorDepth",
       ZelImageColorDepth_moduleDetails,
       "Image Color Depth",
       "An image's color bit-depth",
       {},
       "1.0.0"},
      {"ZelImageWrapMode",
       ZelImageWrapMode_moduleDetails,
       "Image Wrap Mode",
       "Controls what an image displays when the pixels requested are out of range.",
       {"overlap", "repeat", "clamp", "tile"},
       "1.0.0"},
      {"ZelShader",
       ZelShader_moduleDetails,
       "Graphics Shader",
       "A graphics shader program, specifying how to render a 3D object.",
       {"glsl", "fragment", "vertex"},
       "1.0.0"},
      {"ZelMesh",
       ZelMesh_moduleDetails,
       "Mesh",
       "A 3D shape represented by a set of vertices with associated normals and other per-vertex data.",
       {"mesh", "vertex"},
       "1.0.0"},
      {"ZelColor",
       ZelColor_moduleDetails,
       "Color",
       "A color, with component values specifying red, green, blue, and alpha (opacity).",
       {"rgba"},
       nullptr},
      // One keyword holding a comma, as the type gives it.
      {"ZelBlendMode", ZelBlendMode_moduleDetails, "Blend Mode", "Blend Mode Enum.", {"blend, mix"}, nullptr},
      {"ZelHorizontalAlignment",
       ZelHorizontalAlignment_moduleDetails,
       "Horizontal Alignment",
       "Horizontal alignment.",
       {},
       nullptr},
      {"ZelFont",
       ZelFont_moduleDetails,
       "Font",
       "A font description: family, style, point size, underline.",
       {"text", "style", "bold", "italic", "sans", "serif", "monospace", "kerning", "spacing", "double-space",
        "alignment", "left", "center", "right"},
       nullptr},
      {"ZelTransform",
       ZelTransform_moduleDetails,
       "3D Transform",
       "A 3D transformation (scale, rotation, translation).",
       {},
       nullptr},
      {"ZelTransform2d",
       ZelTransform2d_moduleDetails,
       "2D Transform",
       "A 2D transformation (scale, rotation, translation).",
       {},
       nullptr},
      {"ZelSceneObject",
       ZelSceneObject_moduleDetails,
       "Scene Object",
       "A 3D Object: visible (mesh), or virtual (group, light, camera).",
       {},
       nullptr},
  };
  return table;
}

// json-c objects keep their members in insertion order, so the vector also records the order in
// which the keys stood in the parsed text.
std::vector<std::string> keysOf(struct json_object *object) {
  std::vector<std::string> keys;
  json_object_object_foreach(object, key, value) {
    (void)value;
    keys.push_back(key);
  }
  return keys;
}

// Failures come back as marker texts, so a comparison shows what went wrong and an expected
// absence can be written as "(absent)". The type is checked first because json_object_get_string
// would also turn a number or an array into text. A member that is JSON null counts as "(wrong
// type)".
std::string member(struct json_object *object, const char *key, json_type type) {
  struct json_object *value = nullptr;
  if (!json_object_object_get_ex(object, key, &value)) return "(absent)";
  if (!json_object_is_type(value, type)) return "(wrong type)";
  return json_object_get_string(value);
}

}  // namespace

TEST(TypeMetadata, EveryTypeThroughRegistryAndSymbol) {
  for (const Row &row : rows()) {
    SCOPED_TRACE(row.typeName);
    const char *text = ZelTypeMetadata_getModuleDetails(row.typeName);
    ASSERT_NE(text, nullptr);
    // Both sides are char pointers, so this compares addresses: a copy with the same characters
    // would fail.
    EXPECT_EQ(text, row.symbol) << "the registry hands out the type's own text";

    // Malformed text parses to null, which is not of object type, so the assertion stops the test
    // before details is used.
    struct json_object *details = json_tokener_parse(text);
    ASSERT_TRUE(json_object_is_type(details, json_type_object)) << text;
    // Compact, in the key order of every type's text.
    EXPECT_STREQ(json_object_to_json_string_ext(details, JSON_C_TO_STRING_PLAIN), text);
    // The vectors are compared in order, so version has to be the last key where a type gives one,
    // and an unexpected extra key fails too.
    std::vector<std::string> expectedKeys = {"title", "description", "keywords"};
    if (row.version) expectedKeys.push_back("version");
    EXPECT_EQ(keysOf(details), expectedKeys);

    EXPECT_EQ(member(details, "title", json_type_string), row.title);
    EXPECT_EQ(member(details, "description", json_type_string), row.description);
    EXPECT_EQ(member(details, "version", json_type_string), row.version ? row.version : "(absent)");

    struct json_object *keywords = nullptr;
    // A type without keywords still needs the key with an empty array, as for ZelImage: an absent
    // key stops the test here.
    ASSERT_TRUE(json_object_object_get_ex(details, "keywords", &keywords));
    ASSERT_TRUE(json_object_is_type(keywords, json_type_array));
    std::vector<std::string> found;
    for (size_t i = 0; i < json_object_array_length(keywords); ++i) {
      struct json_object *keyword = json_object_array_get_idx(keywords, i);
      EXPECT_TRUE(json_object_is_type(keyword, json_type_string));
      found.push_back(json_object_get_string(keyword));
    }
    EXPECT_EQ(found, row.keywords);
    // Releases the whole parsed tree. keywords and keyword are borrowed from it and need no
    // release of their own, and found holds copies of the strings.
    json_object_put(details);

    EXPECT_STREQ(ZelTypeMetadata_getTitle(row.typeName), row.title);
  }
}

// Comparing whole vectors catches a type missing from the registry, one that has no row here, and
// a name listed twice.
TEST(TypeMetadata, ListingHoldsExactlyTheTypesWithDetails) {
  std::vector<std::string> listed;
  for (unsigned int i = 0; i < ZelTypeMetadata_getTypeCount(); ++i) {
    const char *name = ZelTypeMetadata_getTypeName(i);
    ASSERT_NE(name, nullptr);
    listed.push_back(name);
  }
  // The count itself is the first index out of range and has to give null.
  EXPECT_EQ(ZelTypeMetadata_getTypeName(ZelTypeMetadata_getTypeCount()), nullptr);
  // Checked on the names as listed, before any sorting here, so the registry itself has to supply
  // byte order, in which "ZelImage" comes before "ZelImageColorDepth".
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));

  std::vector<std::string> expected;
  for (const Row &row : rows()) expected.push_back(row.typeName);
  // The rows stand in no alphabetical order, so the expected names are sorted to match the
  // listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

// The lookup is exact: a different case, a trailing space or a missing prefix finds nothing, and
// an empty or null name gives null as well. The cast on the last entry lets the braced list deduce
// one element type, const char *.
TEST(TypeMetadata, NamesWithoutDetails) {
  // Types without module details, near misses of listed names, and no name at all.
  for (const char *name : {"ZelReal", "ZelPoint2d", "ZelText", "zelimage", "ZelImage ", "Image", "ZelList_ZelImage", "",
                           static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(name ? name : "(null)");
    EXPECT_EQ(ZelTypeMetadata_getModuleDetails(name), nullptr);
    EXPECT_EQ(ZelTypeMetadata_getTitle(name), nullptr);
  }
}
