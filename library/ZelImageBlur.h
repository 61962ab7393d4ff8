// Image filters drawn with the image renderer (ZelImageRenderer.h): blurs with four kernel shapes, an
// optional mask whose lightness scales the blur per pixel, an optional border that lets the blur spread
// beyond the image, and directional, radial and zoom variants; and a color mapper that replaces each
// pixel's color by the color at its brightness along a gradient.
//
// Results are new images with reference count 0 (the receiver retains them) or null when the image
// renderer fails, except where a function below gives back the input image itself. A result has the
// input's color depth and wrap mode; the renderer carries the first image uniform's scale factor over,
// which is the input's.
//
// Sizes. A radius is in points: the image's scaleFactor turns it into pixels. With expand bounds the
// output is larger than the input by (weight count − 1) pixels on every side, transparent where the
// spread image does not reach, and drawn with alpha.
//
// Masks are sampled over the input image's area; their HSL lightness (of the stored, premultiplied
// color, so transparent areas count as black) scales the blur: 1 blurs fully, 0 leaves the pixel as
// it is. Images and masks are sampled as GL_TEXTURE_2D textures.
//
// Threads: a blur record's shaders hold the settings of the blur in progress, so one record serves one
// thread at a time; different records and ZelImage_blur may run on any threads at once.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelList_ZelColor.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelShader.h"

#ifdef __cplusplus
extern "C" {
#endif

// The libraries' module details (JSON texts).
extern const char ZelImageBlur_moduleDetails[];
extern const char ZelImageMapColors_moduleDetails[];

// Kernel shapes.
typedef int32_t ZelImageBlurShape;
enum {
  ZelImageBlurShape_Gaussian = 0,  // a bell curve, σ = 0.6 × the radius, cut where its weights vanish
  ZelImageBlurShape_Linear = 1,    // a triangle falling from the centre to 0 at 1.4 × the radius + 1
  ZelImageBlurShape_Box = 2,       // flat to the radius; any other code but the disc's is a box too
  ZelImageBlurShape_Disc = 3,      // two-dimensional: a disc of the radius
};

// The record: the two shaders every blur of this record draws with.
struct _ZelImageBlur {
  ZelShader blurShader;  // "Blur Shader": one weighted pass along a direction
  ZelShader discShader;  // "Disc Blur Shader": the two-dimensional disc
};
typedef struct _ZelImageBlur *ZelImageBlur;

// A new blur record (count 0). Its shaders are compiled at the first blur and kept with the record.
ZelImageBlur ZelImageBlur_make(void);

// The kernel's weights for offsets 0, 1, 2 … from the centre at `radius` pixels, as a one-row image of
// 32-bit float luminance, one texel per weight (at most 16384). Null when there is no weight.
//   Gaussian: 0.5 (erf(k (i + ½)) − erf(k (i − ½))) with k = 1 / (r · 0.6 · √2), up to and with the
//     first weight at or below 1/2550 of the whole; never shorter than the radius (r + 1 weights), so
//     that a wide Gaussian, whose weights are each small, still reaches as far as asked.
//   Linear: 1 − i / s for i below s = 1.4 r + 1.
//   Box and disc: ceil(r + 1) weights of 1, the last the fraction of r (1 for a whole r).
ZelImage ZelImageBlur_calculateWeights(ZelImageBlurShape shape, double radius);

// Blurs `image` in both directions: two passes (horizontal, then vertical) for the Gaussian, linear
// and box kernels, one pass for the disc. `mask` may be null. `quality` (0 to 1) thins the samples out:
// below 1 only that share of the weights is sampled, spread over the whole kernel, and below 0.75 the
// samples are jittered per pixel. Null image: null. A radius below 1e-4 (or not a number): the input
// image itself, without rendering.
ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlurShape shape,
                           bool expandBounds, double radius, double quality);

// Blurs along one direction, `angle` degrees from the image's x axis toward its y axis (90: along the
// columns): both ways when `symmetric`; otherwise each pixel gathers only from behind it (against the
// angle), so the image smears one way, toward the angle. Null and small radii as ZelImageBlur_blur.
ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlurShape shape,
                                        bool symmetric, bool expandBounds, double radius, double quality,
                                        double angle);

// Blurs around `center` (in the image's scene coordinates, ZelImage_getRectangle): dispersion 0 zooms
// (along the lines from the center, more with distance), 1 turns (along circles around the center, by
// the kernel of twice the radius). Symmetry 0 gathers outward (or anticlockwise), 1 inward (or
// clockwise), 2 both. Null and small radii as ZelImageBlur_blur.
ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlurShape shape,
                                   int32_t dispersion, int32_t symmetry, ZelPoint2d center, double radius,
                                   double quality, bool expandBounds);

// A one-off Gaussian blur at quality 1 without mask or border, with a blur record made for it.
ZelImage ZelImage_blur(ZelImage image, double radius);

// Replaces each pixel's color by the color of the gradient through `colors` at the pixel's brightness
// (0.299 R + 0.587 G + 0.114 B of its straight color): brightness 0 takes the first color, 1 the last,
// linearly between neighbours. `amount` 0 keeps the pixel's color, 1 takes the gradient's; the result
// keeps the pixel's alpha (times the gradient color's where that is translucent). A null image, a null
// list or an empty list gives the input image itself.
ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, double amount);

#ifdef __cplusplus
}
#endif
