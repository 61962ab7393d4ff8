// ZelGlslIsf.glsl: sampling image inputs in ISF-style fragment stages.
//
// Shader files (ZelShaderFile) put this after the #version line of their fragment stage; image macros
// in the source are rewritten into calls of these functions (IMG_PIXEL, IMG_NORM_PIXEL) and uses of
// isf_FragNormCoord (IMG_THIS_PIXEL, IMG_THIS_NORM_PIXEL).
//
// Provides
//   varying vec2 isf_FragNormCoord
//       The fragment's position on the drawn quad, 0 to 1 across it (set by the shader file's vertex
//       stage, see ZelGlslIsfVertex.glsl).
//   vec4 VVSAMPLER_2DBYPIXEL(sampler2D image, vec4 imageRect, vec2 imageSize, bool flip, vec2 pixel)
//   vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect image, vec4 imageRect, vec2 imageSize, bool flip, vec2 pixel)
//       The image's color at a position in the image's pixels (0 to imageSize; pixel centres at
//       half-integers, (0, 0) at the lower left).
//   vec4 VVSAMPLER_2DBYNORM(sampler2D image, vec4 imageRect, vec2 imageSize, bool flip, vec2 normalized)
//   vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect image, vec4 imageRect, vec2 imageSize, bool flip, vec2 normalized)
//       The same at a normalized position (0 to 1 across the image).
// imageRect is where the image lies in its texture, in the texture's own coordinates (origin, size):
// (0, 0, 1, 1) for a 2D texture, (0, 0, width, height) for a rectangle texture; imageSize is the
// image's size in pixels; flip turns the image upside down. These are the uniforms _N_imgRect,
// _N_imgSize and _N_flip that activation fills for an image uniform N.

varying vec2 isf_FragNormCoord;

vec2 ZelGlslIsf_texturePosition(vec4 imageRect, bool flip, vec2 normalized)
{
    vec2 n = flip ? vec2(normalized.x, 1.0 - normalized.y) : normalized;
    return imageRect.xy + n * imageRect.zw;
}

vec4 VVSAMPLER_2DBYNORM(sampler2D image, vec4 imageRect, vec2 imageSize, bool flip, vec2 normalized)
{
    return texture2D(image, ZelGlslIsf_texturePosition(imageRect, flip, normalized));
}

vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect image, vec4 imageRect, vec2 imageSize, bool flip, vec2 normalized)
{
    return texture2DRect(image, ZelGlslIsf_texturePosition(imageRect, flip, normalized));
}

vec4 VVSAMPLER_2DBYPIXEL(sampler2D image, vec4 imageRect, vec2 imageSize, bool flip, vec2 pixel)
{
    return VVSAMPLER_2DBYNORM(image, imageRect, imageSize, flip, pixel / max(imageSize, vec2(1e-6)));
}

vec4 VVSAMPLER_2DRECTBYPIXEL(sampler2DRect image, vec4 imageRect, vec2 imageSize, bool flip, vec2 pixel)
{
    return VVSAMPLER_2DRECTBYNORM(image, imageRect, imageSize, flip, pixel / max(imageSize, vec2(1e-6)));
}
