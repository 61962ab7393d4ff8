// The texels of the two noise lookup textures that activation gives programs as perlinTexture and
// gradTexture.
//
// For the texel in row i, column j, v = perm[(perm[i] + j) mod 256] picks a gradient: perlinTexture
// holds grad3[v mod 16] in red, green and blue and v in alpha; gradTexture holds grad4[v mod 32] in
// red, green, blue and alpha. A gradient component g of −1, 0 or 1 is stored as the byte 64·g + 64.
#include "ZelShaderInternal.h"

const unsigned char ZelShader_permutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

namespace {

const signed char grad3[16][3] = {
    {0, 1, 1},  {0, 1, -1},  {0, -1, 1},  {0, -1, -1}, {1, 0, 1},  {1, 0, -1},  {-1, 0, 1}, {-1, 0, -1},
    {1, 1, 0},  {1, -1, 0},  {-1, 1, 0},  {-1, -1, 0}, {1, 0, -1}, {-1, 0, -1}, {0, -1, 1}, {0, 1, 1},
};

// The 32 vectors with one zero component and ±1 in the others: zero first, second, third, then fourth;
// within each group the other three run through (1,1,1), (1,1,−1), (1,−1,1), …, (−1,−1,−1).
struct Grad4 {
  signed char v[32][4];
  constexpr Grad4() : v() {
    for (int zero = 0; zero < 4; ++zero)
      for (int k = 0; k < 8; ++k) {
        const signed char signs[3] = {static_cast<signed char>(k & 4 ? -1 : 1),
                                      static_cast<signed char>(k & 2 ? -1 : 1),
                                      static_cast<signed char>(k & 1 ? -1 : 1)};
        for (int c = 0, s = 0; c < 4; ++c) v[zero * 8 + k][c] = c == zero ? 0 : signs[s++];
      }
  }
};
constexpr Grad4 grad4;

unsigned char encode(signed char g) { return static_cast<unsigned char>(64 * g + 64); }

}  // namespace

std::vector<unsigned char> ZelShader_makeNoiseTexels(ZelShaderNoise noise) {
  std::vector<unsigned char> texels(256 * 256 * 4);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) {
      unsigned char v = ZelShader_permutation[(ZelShader_permutation[i] + j) % 256];
      unsigned char red, green, blue, alpha;
      if (noise == ZelShaderNoise::Perlin) {
        const signed char *g = grad3[v % 16];
        red = encode(g[0]), green = encode(g[1]), blue = encode(g[2]), alpha = v;
      } else {
        const signed char *g = grad4.v[v % 32];
        red = encode(g[0]), green = encode(g[1]), blue = encode(g[2]), alpha = encode(g[3]);
      }
      unsigned char *texel = &texels[(i * 256 + j) * 4];
      texel[0] = blue;
      texel[1] = green;
      texel[2] = red;
      texel[3] = alpha;
    }
  return texels;
}
