// The one CPU copy that 8-bit pixels take between zel-runner's rows (top to bottom, R G B A) and a
// shared surface's (bottom to top, as the composition's textures hold them, and B G R A): the rows'
// order turned around and the first and third byte of every pixel swapped in one pass.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelhost::pixels {

namespace detail {

// Swaps bytes 0 and 2 of each 4-byte pixel, one at a time; the tail of the vector loops.
inline void swapRedBlueScalar(uint8_t *to, const uint8_t *from, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t r = from[i * 4], g = from[i * 4 + 1], b = from[i * 4 + 2], a = from[i * 4 + 3];
    to[i * 4] = b;
    to[i * 4 + 1] = g;
    to[i * 4 + 2] = r;
    to[i * 4 + 3] = a;
  }
}

#if defined(__x86_64__)
// 32 pixels at a time with AVX2's byte shuffle: as fast as a plain copy of pixels that come from memory.
__attribute__((target("avx2"))) inline void swapRedBlueAvx2(uint8_t *to, const uint8_t *from, size_t count) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                         10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const auto *in = reinterpret_cast<const __m256i *>(from + i * 4);
    auto *out = reinterpret_cast<__m256i *>(to + i * 4);
    const __m256i p0 = _mm256_loadu_si256(in), p1 = _mm256_loadu_si256(in + 1), p2 = _mm256_loadu_si256(in + 2),
                  p3 = _mm256_loadu_si256(in + 3);
    _mm256_storeu_si256(out, _mm256_shuffle_epi8(p0, order));
    _mm256_storeu_si256(out + 1, _mm256_shuffle_epi8(p1, order));
    _mm256_storeu_si256(out + 2, _mm256_shuffle_epi8(p2, order));
    _mm256_storeu_si256(out + 3, _mm256_shuffle_epi8(p3, order));
  }
  swapRedBlueScalar(to + i * 4, from + i * 4, count - i);
}

// 4 pixels at a time with the shifts and masks of SSE2, which every x86-64 processor has.
inline void swapRedBlueSse2(uint8_t *to, const uint8_t *from, size_t count) {
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xff00ff00u)), low = _mm_set1_epi32(0xff);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i * 4));
    const __m128i swapped = _mm_or_si128(
        _mm_and_si128(p, keep),
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), low), _mm_slli_epi32(_mm_and_si128(p, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i * 4), swapped);
  }
  swapRedBlueScalar(to + i * 4, from + i * 4, count - i);
}
#endif

}  // namespace detail

// Swaps bytes 0 and 2 of each of `count` 4-byte pixels from `from` into `to` (which may be `from` itself,
// but must not overlap it otherwise).
inline void swapRedBlue(uint8_t *to, const uint8_t *from, size_t count) {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2)
    detail::swapRedBlueAvx2(to, from, count);
  else
    detail::swapRedBlueSse2(to, from, count);
#else
  detail::swapRedBlueScalar(to, from, count);
#endif
}

// Copies `height` rows of `width` 4-byte pixels, rows `fromStride` and `toStride` bytes apart, with the
// last row of `from` first in `to` when `reverseRows`, and bytes 0 and 2 of every pixel swapped when
// `swapRB`. `to` and `from` must not overlap.
inline void copyRows(uint8_t *to, size_t toStride, const uint8_t *from, size_t fromStride, size_t width, size_t height,
                     bool reverseRows, bool swapRB) {
  for (size_t row = 0; row < height; ++row) {
    const uint8_t *source = from + (reverseRows ? height - 1 - row : row) * fromStride;
    uint8_t *target = to + row * toStride;
    if (swapRB)
      swapRedBlue(target, source, width);
    else
      memcpy(target, source, width * 4);
  }
}

}  // namespace zelhost::pixels
