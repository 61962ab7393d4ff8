// Declarations of the typed list family, one member per element type.
//
// A list of T is `ZelList_T`, an opaque reference-counted pointer (null acts as an empty list
// for reading). Indices are 1-based; reads clamp (0 means the first element, past the end means
// the last). Lists of reference-counted elements hold one reference to each element they store;
// values that a list hands out (ZelListGetValue_T, the foreach block, ZelListGetData_T) are
// borrowed, not retained.
//
// A unit's header declares its member with
//
//   ZEL_LIST_DECLARE(T)                 // the operations every member has
//   ZEL_LIST_DECLARE_COMPARISONS(T)     // areEqual, isLessThan, Sort, RemoveDuplicates (ordered types)
//   ZEL_LIST_DECLARE_INTERPROCESS(T)    // getInterprocessJson / getInterprocessString (images)
//
// ZEL_LIST_DECLARE(T) is ZEL_LIST_DECLARE_WITHOUT_JSON(T) followed by ZEL_LIST_DECLARE_JSON(T) (the
// JSON, text and summary members); a member whose element type has no JSON form yet uses the first
// alone.
//
// and an element type's own header can name its list type before the list header exists with
// ZEL_LIST_TYPEDEF(T). Definitions are in ZelListImpl.h.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#ifdef __cplusplus
#include <memory>
#include <type_traits>
#define ZEL_LIST_EXTERN_C_BEGIN extern "C" {
#define ZEL_LIST_EXTERN_C_END }
#else
#define ZEL_LIST_EXTERN_C_BEGIN
#define ZEL_LIST_EXTERN_C_END
#endif

#define ZEL_LIST_TYPEDEF(T) typedef struct ZelList_##T##_s *ZelList_##T;

#define ZEL_LIST_DECLARE(T) \
  ZEL_LIST_DECLARE_WITHOUT_JSON(T) \
  ZEL_LIST_DECLARE_JSON(T)

#define ZEL_LIST_DECLARE_WITHOUT_JSON(T)                                                                     \
  ZEL_LIST_EXTERN_C_BEGIN                                                                                    \
  ZEL_LIST_TYPEDEF(T)                                                                                        \
  ZelList_##T ZelListCreate_##T(void);                                                                       \
  ZelList_##T ZelListCreateWithCount_##T(unsigned long count, T value);                                      \
  ZelList_##T ZelListCopy_##T(ZelList_##T list);                                                             \
  void ZelListDestroy_##T(ZelList_##T list);                                                                 \
  unsigned long ZelListGetCount_##T(ZelList_##T list);                                                       \
  T ZelListGetValue_##T(ZelList_##T list, unsigned long index);                                              \
  T *ZelListGetData_##T(ZelList_##T list);                                                                   \
  void ZelListForeach_##T(ZelList_##T list, bool (*block)(T value, void *context), void *context);           \
  void ZelListAppendValue_##T(ZelList_##T list, T value);                                                    \
  void ZelListPrependValue_##T(ZelList_##T list, T value);                                                   \
  void ZelListInsertValue_##T(ZelList_##T list, unsigned long index, T value);                               \
  void ZelListSetValue_##T(ZelList_##T list, unsigned long index, T value, bool expand);                     \
  void ZelListExchangeValues_##T(ZelList_##T list, unsigned long index1, unsigned long index2);              \
  void ZelListShuffle_##T(ZelList_##T list, double chaos);                                                   \
  void ZelListReverse_##T(ZelList_##T list);                                                                 \
  void ZelListRemoveFirstValue_##T(ZelList_##T list);                                                        \
  void ZelListRemoveLastValue_##T(ZelList_##T list);                                                         \
  void ZelListRemoveValue_##T(ZelList_##T list, unsigned long index);                                        \
  void ZelListRemoveAll_##T(ZelList_##T list);                                                               \
  ZelList_##T ZelListSubset_##T(ZelList_##T list, unsigned long start, unsigned long count);                 \
  void ZelList_##T##_retain(ZelList_##T list);                                                               \
  void ZelList_##T##_release(ZelList_##T list);                                                              \
  ZEL_LIST_EXTERN_C_END                                                                                      \
  ZEL_LIST_DECLARE_FOREACH_CXX(T)

#define ZEL_LIST_DECLARE_JSON(T)                                            \
  ZEL_LIST_EXTERN_C_BEGIN                                                   \
  ZelList_##T ZelList_##T##_makeFromJson(struct json_object *js);           \
  struct json_object *ZelList_##T##_getJson(ZelList_##T list);              \
  ZelList_##T ZelList_##T##_makeFromString(const char *text);               \
  char *ZelList_##T##_getString(ZelList_##T list);                          \
  char *ZelList_##T##_getSummary(ZelList_##T list);                         \
  ZEL_LIST_EXTERN_C_END

#define ZEL_LIST_DECLARE_COMPARISONS(T)                        \
  ZEL_LIST_EXTERN_C_BEGIN                                      \
  void ZelListSort_##T(ZelList_##T list);                      \
  ZelList_##T ZelListRemoveDuplicates_##T(ZelList_##T list);   \
  bool ZelList_##T##_areEqual(ZelList_##T a, ZelList_##T b);   \
  bool ZelList_##T##_isLessThan(ZelList_##T a, ZelList_##T b); \
  ZEL_LIST_EXTERN_C_END

#define ZEL_LIST_DECLARE_INTERPROCESS(T)                                   \
  ZEL_LIST_EXTERN_C_BEGIN                                                  \
  struct json_object *ZelList_##T##_getInterprocessJson(ZelList_##T list); \
  char *ZelList_##T##_getInterprocessString(ZelList_##T list);             \
  ZEL_LIST_EXTERN_C_END

// In C++, ZelListForeach_T also takes any callable `bool (T value)` (a lambda with captures, say).
#ifdef __cplusplus
#define ZEL_LIST_DECLARE_FOREACH_CXX(T)                                                                   \
  template <typename Block>                                                                               \
  inline void ZelListForeach_##T(ZelList_##T list, Block &&block) {                                       \
    using BlockType = std::remove_reference_t<Block>;                                                     \
    ZelListForeach_##T(                                                                                   \
        list, [](T value, void *context) -> bool { return (*static_cast<BlockType *>(context))(value); }, \
        const_cast<void *>(static_cast<const void *>(std::addressof(block))));                            \
  }
#else
#define ZEL_LIST_DECLARE_FOREACH_CXX(T)
#endif
