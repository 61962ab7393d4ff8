#include "ZelInteger.h"

#include <math.h>
#include <stdlib.h>

#include <utility>

#include "ZelJsonUtil.h"
#include "ZelListAggregates.h"
#include "ZelList_ZelInteger.h"
#include "ZelText.h"

namespace {

// Truncates toward zero, saturating at the ends of the range; NaN gives 0.
ZelInteger truncateToInteger(long double v) {
  // NaN must be caught first: it fails both comparisons below, and converting it to an integer is
  // undefined.
  if (isnan(v)) return 0;
  if (v >= 9223372036854775807.0L) return INT64_MAX;
  if (v <= -9223372036854775808.0L) return INT64_MIN;
  return static_cast<ZelInteger>(v);
}

// A uniform draw in [0, count) from 64-bit draws, for ranges wider than 32 bits.
uint64_t uniform64(uint64_t count, uint64_t (*draw)(void *), void *context) {
  if (count == 0) return draw(context);  // the whole 64-bit range
  // Redrawing the highest 2^64 mod count values leaves a multiple of count, so each remainder is
  // equally likely. For count 10, 2^64 mod 10 is 6, so the six highest draws are refused.
  uint64_t limit = UINT64_MAX - (UINT64_MAX % count + 1) % count;
  uint64_t d;
  do d = draw(context);
  while (d > limit);
  return d % count;
}

uint64_t arc4random64(void *) { return (static_cast<uint64_t>(arc4random()) << 32) | arc4random(); }

// Takes the high half first, so a given state repeats the same values. The casts through uint32_t
// stop a negative jrand48 result from sign-extending, which would fill the high half with ones.
uint64_t jrand64(void *state) {
  auto *s = static_cast<unsigned short *>(state);
  uint64_t hi = static_cast<uint32_t>(jrand48(s));
  uint64_t lo = static_cast<uint32_t>(jrand48(s));
  return (hi << 32) | lo;
}

// Built at compile time and indexed by the byte itself. Bytes that are not hex digits keep the
// zero of value-initialisation, so they read the same as '0'.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<signed char>(c - 'A' + 10);
  }
};
constexpr HexTable hexTable;

}  // namespace

extern "C" {

ZelInteger ZelInteger_makeFromJson(struct json_object *js) {
  switch (json_object_get_type(js)) {
    case json_type_null:
      return 0;
    case json_type_int:
      return json_object_get_int64(js);
    default:
      // Doubles, strings and the remaining kinds go through their text: "12.9" gives 12, and text
      // without a leading number gives 0.
      return truncateToInteger(strtold(json_object_get_string(js), nullptr));
  }
}

struct json_object *ZelInteger_getJson(ZelInteger value) { return json_object_new_int64(value); }

ZelInteger ZelInteger_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelInteger_makeFromJson);
}

char *ZelInteger_getString(ZelInteger value) { return ZelJson_takeCompactString(ZelInteger_getJson(value)); }

char *ZelInteger_getSummary(ZelInteger value) { return ZelInteger_getString(value); }

void ZelInteger_retain(ZelInteger) {}

void ZelInteger_release(ZelInteger) {}

bool ZelInteger_areEqual(ZelInteger a, ZelInteger b) { return a == b; }

bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b) { return a < b; }

bool ZelInteger_isWithinRange(ZelInteger value, ZelInteger minimum, ZelInteger maximum) {
  return minimum <= value && value <= maximum;
}

ZelInteger ZelInteger_clamp(ZelInteger value, ZelInteger minimum, ZelInteger maximum) {
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

// Steps past an end re-enter at the other. For 1 to 3, value 5 gives 1 + (5 - 3 - 1) % 3 = 2, and
// -1 gives 3 + (-1 - 1 + 1) % 3 = 2, because a C++ remainder takes the sign of its dividend.
ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger minimum, ZelInteger maximum) {
  if (minimum > maximum) std::swap(minimum, maximum);
  // Computed in 128 bits so that ranges near the ends of the 64-bit range cannot overflow.
  __int128 size = static_cast<__int128>(maximum) - minimum + 1;
  __int128 v = value, lo = minimum, hi = maximum;
  if (v > hi) return static_cast<ZelInteger>(lo + (v - hi - 1) % size);
  if (v >= lo) return value;
  return static_cast<ZelInteger>(hi + (v - lo + 1) % size);
}

ZelInteger ZelInteger_random(ZelInteger minimum, ZelInteger maximum) {
  if (minimum == maximum) return minimum;
  ZelInteger lo = minimum < maximum ? minimum : maximum;
  ZelInteger hi = minimum < maximum ? maximum : minimum;
  uint64_t wide = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;  // 0 means all 2^64 values
  if (wide == 0 || wide > UINT32_MAX)
    return static_cast<ZelInteger>(static_cast<uint64_t>(lo) + uniform64(wide, arc4random64, nullptr));
  uint32_t count = static_cast<uint32_t>(wide);
  if (count < 2) return lo;
  // Refusing draws below 2^32 mod count leaves a multiple of count. For 1 to 6, count is 6 and low
  // is 4.
  uint32_t low = static_cast<uint32_t>((1ULL << 32) % count);
  uint32_t draw;
  do draw = arc4random();
  while (draw < low);
  return lo + draw % count;
}

// Only the low 48 bits of the seed are used, so seeds that differ only in the top 16 bits start
// the same sequence.
void ZelInteger_setRandomState(unsigned short state[3], ZelInteger seed) {
  uint64_t s = static_cast<uint64_t>(seed);
  state[0] = static_cast<unsigned short>(s & 0xffff);
  state[1] = static_cast<unsigned short>((s >> 16) & 0xffff);
  state[2] = static_cast<unsigned short>((s >> 32) & 0xffff);
}

ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger minimum, ZelInteger maximum) {
  // Equal ends return without a draw, so the state does not advance.
  if (minimum == maximum) return minimum;
  ZelInteger lo = minimum < maximum ? minimum : maximum;
  ZelInteger hi = minimum < maximum ? maximum : minimum;
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  if (span >= (1ULL << 31)) {
    // One 31-bit draw cannot cover the range: draw 64 bits instead of looping forever.
    return static_cast<ZelInteger>(static_cast<uint64_t>(lo) + uniform64(span + 1, jrand64, state));
  }
  int64_t modulus = static_cast<int64_t>(span) + 1;
  // The largest multiple of modulus up to 2^31: for modulus 6 it is 2147483646. Negative jrand48
  // results are redrawn too.
  int64_t bound = (1LL << 31) - ((1LL << 31) % modulus);
  int64_t d;
  do d = jrand48(state);
  while (!(d >= 0 && d < bound));
  return lo + d % modulus;
}

ZelInteger ZelInteger_makeFromHexByte(unsigned char byte) { return hexTable.value[byte]; }

// Judges the spread of the whole list, not neighbours: 1, 2, 3 with tolerance 1 gives false.
bool ZelInteger_areEqualListWithinTolerance(ZelList_ZelInteger list, ZelInteger tolerance) {
  unsigned long count = ZelListGetCount_ZelInteger(list);
  if (count < 2) return true;
  ZelInteger smallest, largest;
  zel::list::range(ZelListGetData_ZelInteger(list), count, [](ZelInteger v) { return v; }, smallest, largest);
  // In 128 bits: the spread of two 64-bit values can exceed the 64-bit range.
  return static_cast<__int128>(largest) - smallest <= tolerance;
}

ZelInteger ZelInteger_minList(ZelList_ZelInteger list, unsigned long *index) {
  return zel::list::pickExtreme(ZelListGetData_ZelInteger(list), ZelListGetCount_ZelInteger(list), INT64_MAX,
                                ZelInteger{0}, [](ZelInteger a, ZelInteger b) { return a < b; }, index);
}

ZelInteger ZelInteger_maxList(ZelList_ZelInteger list, unsigned long *index) {
  return zel::list::pickExtreme(ZelListGetData_ZelInteger(list), ZelListGetCount_ZelInteger(list), INT64_MIN,
                                ZelInteger{0}, [](ZelInteger a, ZelInteger b) { return a > b; }, index);
}

ZelInteger ZelInteger_average(ZelList_ZelInteger list) {
  unsigned long count = ZelListGetCount_ZelInteger(list);
  if (count == 0) return 0;
  const ZelInteger *items = ZelListGetData_ZelInteger(list);
  // Summed in 128 bits so that large items cannot overflow; the quotient truncates toward zero.
  __int128 sum = 0;
  for (unsigned long i = 0; i < count; ++i) sum += items[i];
  // Items -1 and -2 give -3 / 2 = -1. The quotient lies between the smallest and largest item, so
  // the cast loses nothing.
  return static_cast<ZelInteger>(sum / static_cast<__int128>(count));
}

}  // extern "C"
