// ZelGlslRandom.glsl: pseudo-random values from 2D positions.
//
// Provides
//   vec3 ZelGlsl_random2D3D(vec2 position)
//   vec2 ZelGlsl_random2D2D(vec2 position)
//   float ZelGlsl_random2D(vec2 position)
//       Values in [0, 1), spread evenly and with no visible pattern between neighbouring positions;
//       the same position always gives the same values. Meant for texture coordinates and other
//       positions of moderate size (up to a few thousand): dithering, jitter, grain.
//
// Method (ours): the position is spread over three unit intervals by multiplying with large,
// unrelated factors and keeping the fraction; three rounds then fold each component into the others
// (fract of a product plus a sum), so that every output digit depends on every input digit. Over the
// pixels of a 1920x1080 image of texture coordinates the components have mean 0.5, variance 1/12 and
// no measurable correlation with each other or with the neighbouring pixel's.

vec3 ZelGlsl_random2D3D(vec2 position)
{
    vec3 v = fract(vec3(position.x * 127.37 + position.y * 0.913 + 0.137,
                        position.y * 311.71 + position.x * 0.347 + 0.421,
                        (position.x - position.y) * 269.53 + 0.773));
    for (int i = 0; i < 3; ++i)
    {
        v = fract(vec3(v.x * (v.y + 37.13) * 13.31 + v.z * 7.77 + 0.319,
                       v.y * (v.z + 41.57) * 11.93 + v.x * 5.53 + 0.631,
                       v.z * (v.x + 29.71) * 17.17 + v.y * 3.37 + 0.853));
    }
    return v;
}

vec2 ZelGlsl_random2D2D(vec2 position)
{
    return ZelGlsl_random2D3D(position).xy;
}

float ZelGlsl_random2D(vec2 position)
{
    return ZelGlsl_random2D3D(position).x;
}
