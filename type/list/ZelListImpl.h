// The typed list family, written once over its element type.
//
// Each member is defined in its unit's .cc by
//
//   ZEL_LIST_DEFINE(T, Traits)          // the operations every member has
//   ZEL_LIST_DEFINE_COMPARISONS(T)      // for ordered element types
//   ZEL_LIST_DEFINE_INTERPROCESS(T)     // for element types with an interprocess JSON form
//
// ZEL_LIST_DEFINE(T, Traits) is ZEL_LIST_DEFINE_WITHOUT_JSON(T, Traits) followed by
// ZEL_LIST_DEFINE_JSON(T), matching the declarations in ZelListFamily.h. Without the JSON members,
// Traits needs only Value, retain, release and emptyValue (and the comparisons if ordered).
//
// where Traits says what the family needs of the element type:
//
//   using Value = T;
//   static T makeFromJson(json_object *); static json_object *getJson(T); static char *getSummary(T);
//   static void retain(T); static void release(T);
//   static T emptyValue();                         // what reading a null or empty list answers
//   static bool areEqual(T, T); static bool isLessThan(T, T);   (ordered types only)
//   static json_object *getInterprocessJson(T);                  (interprocess types only)
//
// ValueTraits, ReferenceCounted, Ordered and Interprocess below build such a struct from the element
// type's functions; ZEL_LIST_VALUE_TRAITS(T) and ZEL_LIST_ORDERED_TRAITS(T) name the usual ones.
//
// Adding an element type T is two files, type/list/ZelList_T.{h,cc}:
//
//   ZelList_T.h:   #pragma once / #include "T.h" / #include "ZelListFamily.h"
//                  ZEL_LIST_DECLARE(T)  [ZEL_LIST_DECLARE_COMPARISONS(T)]  [ZEL_LIST_DECLARE_INTERPROCESS(T)]
//   ZelList_T.cc:  #include "ZelList_T.h" / #include "ZelListImpl.h"
//                  ZEL_LIST_DEFINE(T, <traits>)  [ZEL_LIST_DEFINE_COMPARISONS(T)]  [ZEL_LIST_DEFINE_INTERPROCESS(T)]
//
// with <traits> ZEL_LIST_VALUE_TRAITS(T) (plain, unordered), ZEL_LIST_ORDERED_TRAITS(T) (plain,
// ordered), or for a reference-counted T, e.g.
//   zel::list::Ordered<zel::list::ReferenceCounted<ZEL_LIST_VALUE_TRAITS(T), ZelRetain, ZelRelease>,
//                      T_areEqual, T_isLessThan>
// wrapped in zel::list::Interprocess<..., T_getInterprocessJson> when T has an interprocess form.
// Operations of T over its lists are declared in T.h after ZEL_LIST_TYPEDEF(T) and defined in T.cc,
// which includes ZelList_T.h.
#pragma once

#include <ctype.h>
#include <json-c/json.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "ZelHeap.h"
#include "ZelInteger.h"
#include "ZelJsonUtil.h"
#include "ZelListFamily.h"

namespace zel::list {

// A growable array of trivially copyable elements. (std::vector<bool> packs its elements into bits
// and has no contiguous data, which ZelListGetData_ZelBoolean must hand out.) The capacity doubles
// when full, starting at 4.
template <typename T>
class Array {
  // Elements are moved with realloc and memmove, which copy bytes and run no constructors. Nothing
  // here touches reference counts; that is left to Family.
  static_assert(std::is_trivially_copyable_v<T>, "list elements are plain values or pointers");

 public:
  Array() = default;
  // The members' initial values are in place before assign runs, so it starts from an empty
  // buffer.
  Array(const Array &other) { assign(other.begin(), other.end()); }
  Array &operator=(const Array &other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  // Frees the buffer alone. References held by the elements must be released before, as
  // Family::destroy does.
  ~Array() { free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *data() { return data_; }
  const T *data() const { return data_; }
  T *begin() { return data_; }
  T *end() { return data_ + size_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }
  T &operator[](size_t i) { return data_[i]; }
  const T &operator[](size_t i) const { return data_[i]; }

  // Only ever grows the buffer. It may move the elements, after which earlier pointers, iterators
  // and references into the array are invalid.
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    // Keeps the byte count in the next line from wrapping around to a small allocation.
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    T *grown = static_cast<T *>(realloc(data_, capacity * sizeof(T)));
    // The old buffer is still owned by data_ here, because a failed realloc leaves it untouched.
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
  }

  // `position` may be 0 to size_, the last meaning an append. `value` is a copy, so it stays valid
  // when growing moves the buffer.
  void insert(size_t position, T value) {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 4);
    // Shifts the tail up by one; the regions overlap, which memmove allows and memcpy does not.
    // With 5 elements and position 2, three elements move.
    memmove(data_ + position + 1, data_ + position, (size_ - position) * sizeof(T));
    data_[position] = value;
    ++size_;
  }

  // `position` must be below size_. The capacity stays, and the removed element is simply
  // overwritten, so the caller reads it first if it has to release it.
  void erase(size_t position) {
    memmove(data_ + position, data_ + position + 1, (size_ - position - 1) * sizeof(T));
    --size_;
  }

  // Grows to `count` elements, the new ones holding `fill`.
  void resize(size_t count, T fill) {
    // Reserves exactly `count`, without the doubling that insert uses.
    reserve(count);
    for (size_t i = size_; i < count; ++i) data_[i] = fill;
    size_ = count;
  }

  void assign(size_t count, T value) {
    // Setting the size to 0 first makes resize write `value` into every slot, not just the new
    // ones.
    size_ = 0;
    resize(count, value);
  }

  void assign(const T *first, const T *last) {
    size_t count = static_cast<size_t>(last - first);
    reserve(count);
    // An empty source may have a null pointer, which must not be passed to memmove even for zero
    // bytes.
    if (count) memmove(data_, first, count * sizeof(T));
    size_ = count;
  }

 private:
  T *data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// The record behind every list.
template <typename T>
struct Storage {
  Array<T> items;
};

// A plain element type: no references held, no comparisons.
template <typename T, auto MakeFromJson, auto GetJson, auto GetSummary>
struct ValueTraits {
  using Value = T;
  static T makeFromJson(struct json_object *js) { return MakeFromJson(js); }
  static struct json_object *getJson(T value) { return GetJson(value); }
  static char *getSummary(T value) { return GetSummary(value); }
  // Empty on purpose: Family calls retain and release for every element type, and plain values
  // have nothing to count.
  static void retain(T) {}
  static void release(T) {}
  // A plain type's default is whatever its own function makes of a null JSON object.
  static T emptyValue() { return MakeFromJson(nullptr); }
};

// Elements the list holds one reference to. Reading a null or empty list answers null.
template <typename Base, auto Retain, auto Release>
struct ReferenceCounted : Base {
  using Value = typename Base::Value;
  // These hide the functions of the same name in Base. Family calls them through the outermost
  // traits type, so a wrapper's version wins without any virtual call.
  static void retain(Value value) { Retain(value); }
  static void release(Value value) { Release(value); }
  // Null instead of a value made from null JSON, so that reading an empty list creates no object
  // that someone would have to free.
  static Value emptyValue() { return Value{}; }
};

// Adds the two comparisons that sort, removeDuplicates, areEqual and isLessThan need, and passes
// everything else through from Base.
template <typename Base, auto AreEqual, auto IsLessThan>
struct Ordered : Base {
  using Value = typename Base::Value;
  static bool areEqual(Value a, Value b) { return AreEqual(a, b); }
  static bool isLessThan(Value a, Value b) { return IsLessThan(a, b); }
};

// Adds the one function that Family::getInterprocessJson needs; like Ordered, it can wrap any
// other traits.
template <typename Base, auto GetInterprocessJson>
struct Interprocess : Base {
  using Value = typename Base::Value;
  static struct json_object *getInterprocessJson(Value value) { return GetInterprocessJson(value); }
};

// A summary that shows nothing when rendered: empty, or only white space.
inline bool isBlank(const char *text) {
  if (!text) return true;
  // The cast matters: isspace is undefined for negative values, which bytes from 0x80 up have
  // where char is signed.
  for (const char *c = text; *c; ++c)
    if (!isspace(static_cast<unsigned char>(*c))) return false;
  return true;
}

// The operations on a list record L, all static. A member of a class template is compiled only
// when used, so Traits may lack comparisons or JSON functions as long as the macros that call them
// are not used. The rule kept throughout is one retained reference for each stored element:
// whatever puts an element in retains it, and whatever takes one out releases it. Changing
// operations ignore a null list.
template <typename L, void (*Destroy)(L *), typename Traits>
struct Family {
  using T = typename Traits::Value;
  static constexpr size_t summaryItemLimit = 20;
  static constexpr size_t summaryByteLimit = 401;

  static size_t count(const L *list) { return list ? list->items.size() : 0; }

  // The 0-based position of a 1-based index, clamped to the list; the list must not be empty.
  static size_t clamp(const L *list, unsigned long index) {
    // For a list of 3, the indices 0 and 1 give position 0, 3 gives 2, and 9 gives 2 as well. With
    // no elements n - 1 would wrap around, hence the callers' check for an empty list.
    size_t n = list->items.size();
    if (index == 0) return 0;
    if (index > n) return n - 1;
    return index - 1;
  }

  static L *create() {
    L *list = new L;
    // Hands the heap the function that will destroy this list, the exported ZelListDestroy of the
    // element type.
    ZelRegister(list, Destroy);
    return list;
  }

  static L *createWithCount(unsigned long n, T value) {
    L *list = create();
    list->items.assign(n, value);
    // One reference for each slot, though all of them hold the same value; a count of 0 retains
    // nothing.
    for (unsigned long i = 0; i < n; ++i) Traits::retain(value);
    return list;
  }

  // A shallow copy: both lists share the elements, and the new one takes its own reference to
  // each. A null list gives null, not an empty list.
  static L *copy(const L *list) {
    if (!list) return nullptr;
    L *out = create();
    out->items = list->items;
    for (const T &item : out->items) Traits::retain(item);
    return out;
  }

  static void destroy(L *list) {
    if (!list) return;
    // The elements' references go first, since deleting the record only frees the array's memory.
    removeAll(list);
    delete list;
  }

  static T getValue(const L *list, unsigned long index) {
    // Must precede clamp, which needs at least one element; this covers the null list too.
    if (count(list) == 0) return Traits::emptyValue();
    return list->items[clamp(list, index)];
  }

  // The pointer goes straight into the list's storage, so it holds only until the list grows or is
  // destroyed. An empty list gives null even when it still has a buffer.
  static T *getData(L *list) { return count(list) ? list->items.data() : nullptr; }

  static void foreach(const L *list, bool (*block)(T, void *), void *context) {
    if (!block) return;
    // By position, re-reading the count, so that a block that changes the list stays in bounds.
    for (size_t i = 0; i < count(list); ++i) {
      T item = list->items[i];
      // A block ends the walk early by returning false.
      if (!block(item, context)) break;
    }
  }

  // The one place where single elements enter by insertion, so append, prepend and insert need no
  // retain of their own. The position must not exceed the size.
  static void insertAt(L *list, size_t position, T value) {
    Traits::retain(value);
    list->items.insert(position, value);
  }

  static void append(L *list, T value) {
    if (list) insertAt(list, list->items.size(), value);
  }

  static void prepend(L *list, T value) {
    if (list) insertAt(list, 0, value);
  }

  static void insert(L *list, unsigned long index, T value) {
    if (!list) return;
    size_t n = list->items.size();
    // An index from 1 to n puts the value before that element, 0 acts like 1, and anything larger
    // appends. In [a, b, c], index 3 gives [a, b, x, c] and index 4 gives [a, b, c, x].
    if (index <= n)
      insertAt(list, index == 0 ? 0 : index - 1, value);
    else
      insertAt(list, n, value);
  }

  static void set(L *list, unsigned long index, T value, bool expand) {
    if (!list) return;
    // Index 0 means the first element here too, so expanding an empty list with index 0 gives one
    // element.
    unsigned long target = index == 0 ? 1 : index;
    if (expand && target > list->items.size()) {
      // The gap is filled with T{}, which is null for pointer types, and is not retained. Setting
      // index 5 in a list of 2 gives 5 elements, of which the third and fourth are T{}.
      list->items.resize(target, T{});
      Traits::retain(value);
      list->items[target - 1] = value;
      return;
    }
    // Without `expand` there is no slot to write in an empty list; in others an index past the end
    // replaces the last element.
    if (list->items.empty()) return;
    T &slot = list->items[clamp(list, index)];
    // Retaining the new value before releasing the old one matters when both are the same object:
    // the other order could free it in between. The release comes last, once the slot no longer
    // refers to the old value.
    Traits::retain(value);
    T replaced = slot;
    slot = value;
    Traits::release(replaced);
  }

  static void exchange(L *list, unsigned long index1, unsigned long index2) {
    if (count(list) == 0) return;
    // Both indices clamp separately and may meet at the same element, which leaves the list as it
    // was. The references only change places, so no retain or release is needed.
    std::swap(list->items[clamp(list, index1)], list->items[clamp(list, index2)]);
  }

  static void sort(L *list) {
    // Fewer than two elements are in order already; this also catches a null list.
    if (count(list) < 2) return;
    // Heap sort: unstable, and it stays within the array even when the element order is not a
    // strict weak order (NaN components), where an introsort may run past the ends.
    auto less = [](const T &a, const T &b) { return Traits::isLessThan(a, b); };
    // Builds a heap with the largest element in front; sort_heap then moves the largest to the end
    // again and again, which leaves ascending order.
    std::make_heap(list->items.begin(), list->items.end(), less);
    std::sort_heap(list->items.begin(), list->items.end(), less);
  }

  static void shuffle(L *list, double chaos) {
    size_t n = count(list);
    if (n == 0) return;
    // A NaN passes through both comparisons unchanged; the limit is then NaN too, the loop
    // condition is false at once, and nothing moves.
    chaos = chaos < 0 ? 0 : (chaos > 1 ? 1 : chaos);
    double limit = static_cast<double>(n) * chaos;
    // A Fisher-Yates shuffle that stops early: `chaos` is the share of leading positions that get
    // a drawn element. With 10 elements and 0.25 the limit is 2.5, so positions 0, 1 and 2 are
    // drawn.
    for (size_t i = 0; static_cast<double>(i) < limit; ++i) {
      // The partner is drawn from i to the end, so positions already drawn are not disturbed.
      auto j = static_cast<size_t>(ZelInteger_random(static_cast<ZelInteger>(i), static_cast<ZelInteger>(n - 1)));
      std::swap(list->items[i], list->items[j]);
    }
  }

  static void reverse(L *list) {
    if (list) std::reverse(list->items.begin(), list->items.end());
  }

  static void removeAt(L *list, size_t position) {
    // Copied out before erase overwrites the slot, and released only after the list is consistent
    // again. The position must exist.
    T removed = list->items[position];
    list->items.erase(position);
    Traits::release(removed);
  }

  static void removeFirst(L *list) {
    if (count(list)) removeAt(list, 0);
  }

  static void removeLast(L *list) {
    if (count(list)) removeAt(list, list->items.size() - 1);
  }

  static void remove(L *list, unsigned long index) {
    // Unlike reads and set, removal does not clamp: an index of 0 or past the end removes nothing,
    // rather than a neighbouring element.
    if (index == 0 || index > count(list)) return;
    removeAt(list, index - 1);
  }

  // Works from the end, so no removal has to shift other elements. The buffer is kept for reuse.
  static void removeAll(L *list) {
    while (count(list)) removeLast(list);
  }

  static L *subset(const L *list, unsigned long start, unsigned long n) {
    size_t size = count(list);
    if (size == 0) return nullptr;
    // Wide arithmetic: start + n - 1 is -1 for start 0 and count 0.
    __int128 last = static_cast<__int128>(start) + n - 1;
    // A count reaching past the end is cut off. In a list of 4, start 2 and count 5 give a last
    // index of 6, cut to 4, so elements 2 to 4 are taken.
    if (last > static_cast<__int128>(size)) last = size;
    // Positions before the first element use up part of the count: start 0 and count 3 give a last
    // index of 2, hence only elements 1 and 2.
    __int128 first = start < 1 ? 1 : start;
    // Reached for a count of 0 and for a start past the end. An empty selection is null, not an
    // empty list.
    if (last < first) return nullptr;
    L *out = create();
    // first and last are 1-based and inclusive, while the range wants a 0-based start and an
    // exclusive end, so only first is lowered by one.
    out->items.assign(list->items.begin() + static_cast<size_t>(first - 1),
                      list->items.begin() + static_cast<size_t>(last));
    for (const T &item : out->items) Traits::retain(item);
    return out;
  }

  // Compares each element with those kept so far, so the first of equal elements stays, in the
  // original order. The time grows with the square of the count, but only equality is needed, no
  // sorting. The given list is unchanged; an empty one gives null.
  static L *removeDuplicates(const L *list) {
    if (count(list) == 0) return nullptr;
    L *out = create();
    for (const T &item : list->items) {
      bool seen = std::any_of(out->items.begin(), out->items.end(),
                              [&](const T &kept) { return Traits::areEqual(kept, item); });
      if (!seen) append(out, item);
    }
    return out;
  }

  static bool areEqual(const L *a, const L *b) {
    // The same list is equal to itself without comparing elements, even if one of them is not
    // equal to itself, such as NaN.
    if (a == b) return true;
    // Null differs from an empty list here, although both read as empty elsewhere.
    if (!a || !b) return false;
    if (a->items.size() != b->items.size()) return false;
    for (size_t i = 0; i < a->items.size(); ++i)
      if (!Traits::areEqual(a->items[i], b->items[i])) return false;
    return true;
  }

  static bool isLessThan(const L *a, const L *b) {
    // Null comes before any list, and two nulls are not less than each other.
    if (!a || !b) return !a && b;
    size_t na = a->items.size(), nb = b->items.size();
    // The length decides before any element does: [9] is less than [1, 2]. Only lists of equal
    // length are compared element by element, and the first difference decides.
    if (na != nb) return na < nb;
    for (size_t i = 0; i < na; ++i) {
      if (Traits::isLessThan(a->items[i], b->items[i])) return true;
      if (Traits::isLessThan(b->items[i], a->items[i])) return false;
    }
    return false;
  }

  static L *makeFromJson(struct json_object *js) {
    if (!js) return nullptr;
    L *list = create();
    // JSON that is present but not an array gives an empty list, while a null object above gives
    // null.
    if (json_object_get_type(js) != json_type_array) return list;
    size_t n = json_object_array_length(js);
    // Allocates once for all elements, which spares append its repeated doubling.
    list->items.reserve(n);
    for (size_t i = 0; i < n; ++i) append(list, Traits::makeFromJson(json_object_array_get_idx(js, i)));
    return list;
  }

  static struct json_object *getJson(const L *list) {
    if (!list) return nullptr;
    struct json_object *array = json_object_new_array();
    // json_object_array_add takes over the reference to the element's JSON, so it is not released
    // here.
    for (const T &item : list->items) json_object_array_add(array, Traits::getJson(item));
    return array;
  }

  // Differs from getJson for null: the result is an empty array, not null.
  static struct json_object *getInterprocessJson(const L *list) {
    struct json_object *array = json_object_new_array();
    for (size_t i = 0; i < count(list); ++i)
      json_object_array_add(array, Traits::getInterprocessJson(list->items[i]));
    return array;
  }

  // Builds an HTML list; the caller frees the returned text.
  static char *getSummary(const L *list) {
    size_t n = count(list);
    if (n == 0) return strdup("Empty list");
    std::string out = "List containing " + std::to_string(n) + " item" + (n == 1 ? "" : "s") + ": <ul>";
    size_t shown = 0, summedBytes = 0;
    while (shown < n) {
      char *summary = Traits::getSummary(list->items[shown]);
      // A blank summary gets a non-breaking space, so that its list item still shows as a line.
      if (isBlank(summary)) {
        out += "<li>&nbsp;</li>";
      } else {
        out += "<li>";
        out += summary;
        out += "</li>";
      }
      summedBytes += summary ? strlen(summary) : 0;
      free(summary);
      ++shown;
      // Checked after adding an item, so at least one is shown, and the item that crosses the byte
      // limit is shown whole. Summaries of 150 bytes stop after three, at 450; short ones stop
      // after 20.
      if (shown == summaryItemLimit || summedBytes >= summaryByteLimit) break;
    }
    // The ellipsis appears only when items were left out: a list of exactly 20 short items ends
    // without it.
    if (shown < n) out += "<li>\u2026</li>";
    out += "</ul>";
    return strdup(out.c_str());
  }
};

}  // namespace zel::list

// Pastes names together, so T must be a single identifier, and its three functions must be
// declared before the traits are used.
#define ZEL_LIST_VALUE_TRAITS(T) zel::list::ValueTraits<T, T##_makeFromJson, T##_getJson, T##_getSummary>
#define ZEL_LIST_ORDERED_TRAITS(T) zel::list::Ordered<ZEL_LIST_VALUE_TRAITS(T), T##_areEqual, T##_isLessThan>

#define ZEL_LIST_FAMILY(T) ZelListFamily_##T

// The traits are taken as variadic arguments because the preprocessor splits at the commas of a
// template argument list; __VA_ARGS__ puts them together again.
#define ZEL_LIST_DEFINE(T, ...)          \
  ZEL_LIST_DEFINE_WITHOUT_JSON(T, __VA_ARGS__) \
  ZEL_LIST_DEFINE_JSON(T)

// Defines the record behind the opaque pointer, then the ZelListFamily alias that the other macros
// rely on, so it comes first in a unit. ZelListDestroy must already be declared by the unit's
// header, since it is a template argument before its definition follows. The exported functions
// have C linkage and only forward to Family.
#define ZEL_LIST_DEFINE_WITHOUT_JSON(T, ...)                                                                        \
  struct ZelList_##T##_s : zel::list::Storage<T> {};                                                               \
  using ZelListFamily_##T = zel::list::Family<struct ZelList_##T##_s, ZelListDestroy_##T, __VA_ARGS__>;            \
  extern "C" {                                                                                                     \
  ZelList_##T ZelListCreate_##T(void) { return ZelListFamily_##T::create(); }                                      \
  ZelList_##T ZelListCreateWithCount_##T(unsigned long count, T value) {                                           \
    return ZelListFamily_##T::createWithCount(count, value);                                                       \
  }                                                                                                                \
  ZelList_##T ZelListCopy_##T(ZelList_##T list) { return ZelListFamily_##T::copy(list); }                          \
  void ZelListDestroy_##T(ZelList_##T list) { ZelListFamily_##T::destroy(list); }                                  \
  unsigned long ZelListGetCount_##T(ZelList_##T list) { return ZelListFamily_##T::count(list); }                   \
  T ZelListGetValue_##T(ZelList_##T list, unsigned long index) { return ZelListFamily_##T::getValue(list, index); } \
  T *ZelListGetData_##T(ZelList_##T list) { return ZelListFamily_##T::getData(list); }                             \
  void ZelListForeach_##T(ZelList_##T list, bool (*block)(T value, void *context), void *context) {                \
    ZelListFamily_##T::foreach(list, block, context);                                                              \
  }                                                                                                                \
  void ZelListAppendValue_##T(ZelList_##T list, T value) { ZelListFamily_##T::append(list, value); }               \
  void ZelListPrependValue_##T(ZelList_##T list, T value) { ZelListFamily_##T::prepend(list, value); }             \
  void ZelListInsertValue_##T(ZelList_##T list, unsigned long index, T value) {                                    \
    ZelListFamily_##T::insert(list, index, value);                                                                 \
  }                                                                                                                \
  void ZelListSetValue_##T(ZelList_##T list, unsigned long index, T value, bool expand) {                          \
    ZelListFamily_##T::set(list, index, value, expand);                                                            \
  }                                                                                                                \
  void ZelListExchangeValues_##T(ZelList_##T list, unsigned long index1, unsigned long index2) {                   \
    ZelListFamily_##T::exchange(list, index1, index2);                                                             \
  }                                                                                                                \
  void ZelListShuffle_##T(ZelList_##T list, double chaos) { ZelListFamily_##T::shuffle(list, chaos); }             \
  void ZelListReverse_##T(ZelList_##T list) { ZelListFamily_##T::reverse(list); }                                  \
  void ZelListRemoveFirstValue_##T(ZelList_##T list) { ZelListFamily_##T::removeFirst(list); }                     \
  void ZelListRemoveLastValue_##T(ZelList_##T list) { ZelListFamily_##T::removeLast(list); }                       \
  void ZelListRemoveValue_##T(ZelList_##T list, unsigned long index) { ZelListFamily_##T::remove(list, index); }   \
  void ZelListRemoveAll_##T(ZelList_##T list) { ZelListFamily_##T::removeAll(list); }                              \
  ZelList_##T ZelListSubset_##T(ZelList_##T list, unsigned long start, unsigned long count) {                      \
    return ZelListFamily_##T::subset(list, start, count);                                                          \
  }                                                                                                                \
  void ZelList_##T##_retain(ZelList_##T list) { ZelRetain(list); }                                                 \
  void ZelList_##T##_release(ZelList_##T list) { ZelRelease(list); }                                               \
  }

// Kept apart because using these functions is what makes the compiler demand makeFromJson, getJson
// and getSummary of the traits.
#define ZEL_LIST_DEFINE_JSON(T)                                                                                     \
  extern "C" {                                                                                                     \
  ZelList_##T ZelList_##T##_makeFromJson(struct json_object *js) { return ZelListFamily_##T::makeFromJson(js); }   \
  struct json_object *ZelList_##T##_getJson(ZelList_##T list) { return ZelListFamily_##T::getJson(list); }         \
  ZelList_##T ZelList_##T##_makeFromString(const char *text) {                                                     \
    return ZelJson_makeFromString(text, ZelList_##T##_makeFromJson);                                               \
  }                                                                                                                \
  char *ZelList_##T##_getString(ZelList_##T list) { return ZelJson_takeCompactString(ZelList_##T##_getJson(list)); } \
  char *ZelList_##T##_getSummary(ZelList_##T list) { return ZelListFamily_##T::getSummary(list); }                 \
  }

// Needs traits with areEqual and isLessThan, usually through Ordered; otherwise the calls into
// Family do not compile.
#define ZEL_LIST_DEFINE_COMPARISONS(T)                                                                        \
  extern "C" {                                                                                               \
  void ZelListSort_##T(ZelList_##T list) { ZelListFamily_##T::sort(list); }                                  \
  ZelList_##T ZelListRemoveDuplicates_##T(ZelList_##T list) { return ZelListFamily_##T::removeDuplicates(list); } \
  bool ZelList_##T##_areEqual(ZelList_##T a, ZelList_##T b) { return ZelListFamily_##T::areEqual(a, b); }    \
  bool ZelList_##T##_isLessThan(ZelList_##T a, ZelList_##T b) { return ZelListFamily_##T::isLessThan(a, b); } \
  }

// Needs traits wrapped in Interprocess. The string form is the compact text of the JSON form, so a
// null list is written as an empty array.
#define ZEL_LIST_DEFINE_INTERPROCESS(T)                                                  \
  extern "C" {                                                                          \
  struct json_object *ZelList_##T##_getInterprocessJson(ZelList_##T list) {             \
    return ZelListFamily_##T::getInterprocessJson(list);                                \
  }                                                                                     \
  char *ZelList_##T##_getInterprocessString(ZelList_##T list) {                         \
    return ZelJson_takeCompactString(ZelList_##T##_getInterprocessJson(list));          \
  }                                                                                     \
  }
