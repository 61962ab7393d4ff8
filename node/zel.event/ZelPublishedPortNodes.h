// The pseudo-node classes that carry the composition's published ports:
// zel.in.4.time.image.ImagePosition.ImageRotation.ZelReal.ZelImage.ZelPoint2d.ZelReal (the published
// inputs time, image, ImagePosition, ImageRotation, each an input data and event port passed on to an
// output of the same name with "Out" appended) and zel.out.1.outputImage.ZelImage (the published output
// outputImage plus the event-only input gather).
//
// Their port declarations are not held here: the compiled graph fixes the ports itself and nothing
// reads them from the classes.
#pragma once

#include <stdbool.h>

#include "ZelImage.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__moduleDetails[];
extern const char zel_out_1_outputImage_ZelImage__moduleDetails[];

// For each input in the order time, image, ImagePosition, ImageRotation whose event is set: sets the
// matching output event and copies the value. Inputs without an event leave their outputs untouched
// (the caller starts every output event as false). Images are neither retained nor released here.
void zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__nodeEvent(
    bool timeEvent, ZelImage image, bool imageEvent, bool ImagePositionEvent, bool ImageRotationEvent,
    ZelReal *timeOut, ZelReal time, ZelPoint2d ImagePosition, ZelReal ImageRotation, bool *timeOutEvent,
    ZelImage *imageOut, bool *imageOutEvent, ZelPoint2d *ImagePositionOut, bool *ImagePositionOutEvent,
    ZelReal *ImageRotationOut, bool *ImageRotationOutEvent);

// Does nothing: the compiled graph's chain code reports the published output itself.
void zel_out_1_outputImage_ZelImage__nodeEvent(ZelImage outputImage, bool outputImageEvent, bool gatherEvent);

#ifdef __cplusplus
}
#endif
