#include "ZelTypeMetadata.h"

#include <json-c/json.h>
#include <string.h>

#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

// Every value type that has module details, one line each, sorted by name. A type listed here exports
// `<Type>_moduleDetails` from its own unit.
#define ZEL_TYPES_WITH_MODULE_DETAILS(X) \
  X(ZelBlendMode)                        \
  X(ZelColor)                            \
  X(ZelFont)                             \
  X(ZelHorizontalAlignment)              \
  X(ZelImage)                            \
  X(ZelImageColorDepth)                  \
  X(ZelImageWrapMode)                    \
  X(ZelMesh)                             \
  X(ZelSceneObject)                      \
  X(ZelShader)                           \
  X(ZelTransform)                        \
  X(ZelTransform2d)

#define ZEL_DECLARE_MODULE_DETAILS(Type) extern "C" const char Type##_moduleDetails[];
ZEL_TYPES_WITH_MODULE_DETAILS(ZEL_DECLARE_MODULE_DETAILS)
#undef ZEL_DECLARE_MODULE_DETAILS

namespace {

struct Entry {
  const char *typeName;
  const char *moduleDetails;
};

#define ZEL_MODULE_DETAILS_ENTRY(Type) {#Type, Type##_moduleDetails},
constexpr Entry kEntries[] = {ZEL_TYPES_WITH_MODULE_DETAILS(ZEL_MODULE_DETAILS_ENTRY)};
#undef ZEL_MODULE_DETAILS_ENTRY

constexpr unsigned int kCount = std::size(kEntries);

// Sorted and without duplicates, so that the listing's order is the names' order.
constexpr bool strictlySorted() {
  for (unsigned int i = 1; i < kCount; ++i)
    if (!(std::string_view(kEntries[i - 1].typeName) < std::string_view(kEntries[i].typeName))) return false;
  return true;
}
static_assert(strictlySorted(), "list each type once, in the order of the names");

const Entry *find(const char *typeName) {
  if (!typeName) return nullptr;
  for (const Entry &entry : kEntries)
    if (strcmp(entry.typeName, typeName) == 0) return &entry;
  return nullptr;
}

// The titles, read from the texts once, by index into kEntries. An entry whose text has no string
// "title" gets none (null).
struct Titles {
  std::string text[kCount];
  bool present[kCount] = {};
};

const Titles &titles() {
  static std::once_flag once;
  static Titles *read = new Titles;  // never destroyed: hosts may ask during exit
  std::call_once(once, [] {
    for (unsigned int i = 0; i < kCount; ++i) {
      struct json_object *details = json_tokener_parse(kEntries[i].moduleDetails);
      struct json_object *title = nullptr;
      if (json_object_object_get_ex(details, "title", &title) && json_object_is_type(title, json_type_string)) {
        read->text[i] = json_object_get_string(title);
        read->present[i] = true;
      }
      json_object_put(details);
    }
  });
  return *read;
}

}  // namespace

extern "C" {

const char *ZelTypeMetadata_getModuleDetails(const char *typeName) {
  const Entry *entry = find(typeName);
  return entry ? entry->moduleDetails : nullptr;
}

const char *ZelTypeMetadata_getTitle(const char *typeName) {
  const Entry *entry = find(typeName);
  if (!entry) return nullptr;
  const Titles &all = titles();
  size_t index = static_cast<size_t>(entry - kEntries);
  return all.present[index] ? all.text[index].c_str() : nullptr;
}

unsigned int ZelTypeMetadata_getTypeCount(void) { return kCount; }

const char *ZelTypeMetadata_getTypeName(unsigned int index) {
  return index < kCount ? kEntries[index].typeName : nullptr;
}

}  // extern "C"
