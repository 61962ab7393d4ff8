// Helpers for the operations of element types over their lists (minimum, maximum, spread).
#pragma once

#include <stddef.h>

namespace zel::list {

// The item that no other item is `better` than, scanning from the first item and starting from
// `start`: an item replaces the current best only when strictly better, so the first of equal items
// wins. Writes the item's 1-based index (0 for an empty list, which answers `empty`).
//
// When no item beats `start` (every item equals the starting extreme, is infinite or NaN), the scan
// is repeated from the first item, so that a non-empty list always answers one of its own items.
template <typename T, typename Better>
T pickExtreme(const T *items, size_t count, T start, T empty, Better better, unsigned long *index) {
  if (count == 0) {
    if (index) *index = 0;
    return empty;
  }
  T best = start;
  unsigned long at = 0;
  for (size_t i = 0; i < count; ++i)
    if (better(items[i], best)) {
      best = items[i];
      at = static_cast<unsigned long>(i + 1);
    }
  if (at == 0) {
    best = items[0];
    at = 1;
    for (size_t i = 1; i < count; ++i)
      if (better(items[i], best)) {
        best = items[i];
        at = static_cast<unsigned long>(i + 1);
      }
  }
  if (index) *index = at;
  return best;
}

// Smallest and largest of the values that `component` reads from each item (count must be > 0).
template <typename T, typename V, typename Component>
void range(const T *items, size_t count, Component component, V &smallest, V &largest) {
  smallest = largest = component(items[0]);
  for (size_t i = 1; i < count; ++i) {
    V v = component(items[i]);
    if (v < smallest) smallest = v;
    if (v > largest) largest = v;
  }
}

}  // namespace zel::list
