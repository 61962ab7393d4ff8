// The copy between zel-runner's RGBA rows and a shared surface's BGRA rows: for widths around every
// vector width (so that each loop's tail is reached) and rows with padding, each way of the copy and
// each variant of the red-blue swap against the byte-by-byte one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelHostPixels.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t bytes, unsigned seed) {
  Bytes out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + i / 7) % 256);
  return out;
}

// What the copy must give, one byte at a time: padding (0xEE in `to`) left alone.
Bytes expected(const Bytes &from, size_t fromStride, size_t toStride, size_t width, size_t height, bool reverse,
               bool swap) {
  Bytes out(toStride * height, 0xEE);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      for (size_t c = 0; c < 4; ++c) {
        const size_t sourceChannel = swap && c != 1 && c != 3 ? 2 - c : c;
        out[y * toStride + x * 4 + c] = from[(reverse ? height - 1 - y : y) * fromStride + x * 4 + sourceChannel];
      }
  return out;
}

TEST(HostPixels, CopiesRowsTurnedAndSwappedAsByteByByte) {
  for (size_t width : {1, 3, 4, 5, 7, 8, 31, 32, 33, 63, 64, 65, 97, 130})
    for (size_t height : {1, 2, 5})
      for (size_t padding : {0, 8})
        for (bool reverse : {false, true})
          for (bool swap : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " padding " + std::to_string(padding) +
                         (reverse ? " reversed" : "") + (swap ? " swapped" : ""));
            const size_t fromStride = width * 4 + padding, toStride = width * 4 + 2 * padding;
            const Bytes from = pattern(fromStride * height, unsigned(width + height));
            Bytes to(toStride * height, 0xEE);
            zelhost::pixels::copyRows(to.data(), toStride, from.data(), fromStride, width, height, reverse, swap);
            ASSERT_EQ(to, expected(from, fromStride, toStride, width, height, reverse, swap));
          }
}

TEST(HostPixels, EverySwapVariantAgreesAlsoInPlace) {
  using Swap = void (*)(uint8_t *, const uint8_t *, size_t);
  std::vector<std::pair<const char *, Swap>> variants = {{"scalar", zelhost::pixels::detail::swapRedBlueScalar},
                                                          {"dispatched", zelhost::pixels::swapRedBlue}};
#if defined(__x86_64__)
  variants.push_back({"sse2", zelhost::pixels::detail::swapRedBlueSse2});
  if (__builtin_cpu_supports("avx2")) variants.push_back({"avx2", zelhost::pixels::detail::swapRedBlueAvx2});
#endif
  for (size_t count : {0, 1, 3, 4, 5, 31, 32, 33, 100, 1920}) {
    const Bytes from = pattern(count * 4, unsigned(count));
    const Bytes want = expected(from, count * 4, count * 4, count, 1, false, true);
    for (const auto &[name, swap] : variants) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(count) + " pixels");
      Bytes to(count * 4, 0xEE);
      swap(to.data(), from.data(), count);
      EXPECT_EQ(to, want);
      Bytes inPlace = from;
      swap(inPlace.data(), inPlace.data(), count);
      EXPECT_EQ(inPlace, want);
    }
  }
}

}  // namespace
