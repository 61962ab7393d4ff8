// ZelGlslAlpha.glsl: sampling images and dropping invisible fragments.
//
// Provides
//   vec4 ZelGlsl_sample(sampler2D image, vec2 coordinate)
//       The image's color at a normalized coordinate (0 to 1 across the image), as stored: colors in
//       our textures are premultiplied by alpha, so the result is too.
//   vec4 ZelGlsl_sampleRect(sampler2DRect image, vec2 coordinate)
//       The same for a rectangle texture, at a coordinate in pixels (0 to width, 0 to height).
//   void ZelGlsl_discardInvisible(float alpha)      (fragment stages only)
//       Discards the fragment when its alpha is below ZelGlsl_invisibleAlpha, half a step of an
//       8-bit channel: such a fragment would round to nothing in an 8-bit image, and discarding it
//       keeps it from writing depth over what lies behind it.
//   const float ZelGlsl_invisibleAlpha

const float ZelGlsl_invisibleAlpha = 1.0 / 510.0;

vec4 ZelGlsl_sample(sampler2D image, vec2 coordinate)
{
    return texture2D(image, coordinate);
}

vec4 ZelGlsl_sampleRect(sampler2DRect image, vec2 coordinate)
{
    return texture2DRect(image, coordinate);
}

#ifdef ZEL_GLSL_FRAGMENT_STAGE
void ZelGlsl_discardInvisible(float alpha)
{
    if (alpha < ZelGlsl_invisibleAlpha)
        discard;
}
#endif
