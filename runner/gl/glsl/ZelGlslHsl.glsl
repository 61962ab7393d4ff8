// ZelGlslHsl.glsl: hue, saturation and lightness.
//
// Provides
//   vec3 ZelGlsl_rgbToHsl(vec3 rgb)
//       (hue, saturation, lightness), each 0 to 1 for components 0 to 1: lightness is the mean of the
//       largest and smallest component; saturation their difference relative to the largest that
//       lightness allows (0 for greys); hue the angle around the color wheel as a fraction of a turn
//       (0 red, 1/3 green, 2/3 blue; 0 for greys).
//   vec3 ZelGlsl_hslToRgb(vec3 hsl)
//       The inverse.
// Colors are taken as they are given; un-premultiply a premultiplied color first if its alpha is
// not 1.

vec3 ZelGlsl_rgbToHsl(vec3 rgb)
{
    float largest = max(rgb.r, max(rgb.g, rgb.b));
    float smallest = min(rgb.r, min(rgb.g, rgb.b));
    float lightness = (largest + smallest) * 0.5;
    float spread = largest - smallest;
    if (spread <= 0.0)
        return vec3(0.0, 0.0, lightness);

    float saturation = spread / (1.0 - abs(2.0 * lightness - 1.0));
    float sector;
    if (largest == rgb.r)
        sector = (rgb.g - rgb.b) / spread;          // between magenta and yellow
    else if (largest == rgb.g)
        sector = (rgb.b - rgb.r) / spread + 2.0;    // between yellow and cyan
    else
        sector = (rgb.r - rgb.g) / spread + 4.0;    // between cyan and magenta
    return vec3(fract(sector / 6.0), saturation, lightness);
}

vec3 ZelGlsl_hslToRgb(vec3 hsl)
{
    float chroma = (1.0 - abs(2.0 * hsl.z - 1.0)) * hsl.y;
    // Distance of each channel's peak from the hue, in sixths of a turn: red at 0, green at 2, blue at 4.
    vec3 offset = mod(hsl.x * 6.0 - vec3(0.0, 2.0, 4.0) + 3.0, 6.0) - 3.0;
    vec3 level = clamp(2.0 - abs(offset), 0.0, 1.0);
    return hsl.z + chroma * (level - 0.5);
}
