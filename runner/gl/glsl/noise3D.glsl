// noise3D.glsl: simplex noise over 3D space.
//
// Provides
//   float snoise3D(vec3 position)
//       Simplex noise: a smooth pseudo-random field, 0 at every lattice corner, about -1 to 1.
//   vec2 snoise3D2D(vec3 position)
//       Two independent simplex noise fields at the same position (the second is the first field
//       sampled at a fixed far-away offset), e.g. a 2D displacement.
//   vec2 snoise3D2DFractal(vec3 position, int levels, float roughness, float spacing)
//   vec2 snoise3D2DFractal(vec3 position, float levels, float roughness, float spacing)
//       A sum of `levels` octaves of snoise3D2D (at most 16, at least 1): octave k is sampled at
//       position * spacing^k and weighted by roughness^k; the sum is divided by the sum of the
//       weights, so the result stays within about -1 to 1.
//
// The method is simplex noise as published by its inventor: space is cut into tetrahedra by skewing
// the cubic lattice along its main diagonal; each of the 4 corners of the tetrahedron around a point
// gets a pseudo-random gradient, and contributes (0.5 - r^2)^4 * dot(gradient, offset), r being the
// point's distance from the corner (a radius that keeps the field continuous across cells); the sum is
// scaled by 76 to span about -1 to 1. Corners are hashed without tables by a permutation polynomial of
// 0 to 288, 51x^2 + 7x (mod 289), chained over the three coordinates; the gradient is one of the 12
// edge midpoints of a cube. The lattice repeats every 289 units along each axis.

const float ZelGlslNoise_scale = 76.0;

// x is reduced first so that the polynomial stays below 2^24, where floats hold integers exactly.
float ZelGlslNoise_permute(float x)
{
    x = mod(x, 289.0);
    return mod((51.0 * x + 7.0) * x, 289.0);
}

float ZelGlslNoise_hash(vec3 corner)
{
    vec3 c = mod(corner, 289.0);
    return ZelGlslNoise_permute(ZelGlslNoise_permute(ZelGlslNoise_permute(c.z) + c.y) + c.x);
}

// One of the 12 vectors from the centre of a cube to the midpoints of its edges.
vec3 ZelGlslNoise_gradient(float hash)
{
    float k = mod(hash, 12.0);
    float signs = mod(k, 4.0);
    vec2 s = vec2(signs < 2.0 ? 1.0 : -1.0, mod(signs, 2.0) < 1.0 ? 1.0 : -1.0);
    if (k < 4.0)
        return vec3(s, 0.0);
    if (k < 8.0)
        return vec3(s.x, 0.0, s.y);
    return vec3(0.0, s);
}

float ZelGlslNoise_corner(vec3 cell, vec3 step, vec3 offset)
{
    float falloff = 0.5 - dot(offset, offset);
    if (falloff <= 0.0)
        return 0.0;
    falloff *= falloff;
    return falloff * falloff * dot(ZelGlslNoise_gradient(ZelGlslNoise_hash(cell + step)), offset);
}

float snoise3D(vec3 position)
{
    const float skew = 1.0 / 3.0;
    const float unskew = 1.0 / 6.0;

    // The skewed cell that holds the point, and the point's offset from the cell's first corner.
    vec3 cell = floor(position + dot(position, vec3(skew)));
    vec3 offset0 = position - cell + dot(cell, vec3(unskew));

    // Walk from corner (0,0,0) to (1,1,1) along the axes in order of the offset's components, largest
    // first: that path bounds the tetrahedron that holds the point.
    vec3 first;
    vec3 second;
    if (offset0.x >= offset0.y)
    {
        if (offset0.y >= offset0.z)      { first = vec3(1.0, 0.0, 0.0); second = vec3(1.0, 1.0, 0.0); }
        else if (offset0.x >= offset0.z) { first = vec3(1.0, 0.0, 0.0); second = vec3(1.0, 0.0, 1.0); }
        else                             { first = vec3(0.0, 0.0, 1.0); second = vec3(1.0, 0.0, 1.0); }
    }
    else
    {
        if (offset0.y < offset0.z)       { first = vec3(0.0, 0.0, 1.0); second = vec3(0.0, 1.0, 1.0); }
        else if (offset0.x < offset0.z)  { first = vec3(0.0, 1.0, 0.0); second = vec3(0.0, 1.0, 1.0); }
        else                             { first = vec3(0.0, 1.0, 0.0); second = vec3(1.0, 1.0, 0.0); }
    }
    vec3 offset1 = offset0 - first + unskew;
    vec3 offset2 = offset0 - second + 2.0 * unskew;
    vec3 offset3 = offset0 - 1.0 + 3.0 * unskew;

    float sum = ZelGlslNoise_corner(cell, vec3(0.0), offset0) + ZelGlslNoise_corner(cell, first, offset1)
        + ZelGlslNoise_corner(cell, second, offset2) + ZelGlslNoise_corner(cell, vec3(1.0), offset3);
    return clamp(sum * ZelGlslNoise_scale, -1.0, 1.0);
}

vec2 snoise3D2D(vec3 position)
{
    return vec2(snoise3D(position), snoise3D(position + vec3(113.5, -71.25, 37.75)));
}

vec2 snoise3D2DFractal(vec3 position, int levels, float roughness, float spacing)
{
    vec2 sum = vec2(0.0);
    float totalWeight = 0.0;
    float weight = 1.0;
    vec3 p = position;
    for (int level = 0; level < 16; ++level)
    {
        if (level > 0 && level >= levels)
            break;
        sum += weight * snoise3D2D(p);
        totalWeight += weight;
        weight *= roughness;
        p *= spacing;
    }
    return totalWeight != 0.0 ? sum / totalWeight : vec2(0.0);
}

vec2 snoise3D2DFractal(vec3 position, float levels, float roughness, float spacing)
{
    return snoise3D2DFractal(position, int(levels), roughness, spacing);
}
