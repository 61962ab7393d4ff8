/*
 * Forwards the published inputs to their outputs, one event-guarded copy per port, and gives the
 * published output an empty function; no state is kept between calls.
 */
#include "ZelPublishedPortNodes.h"

extern "C" const char
    zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__moduleDetails[] = "{}";
extern "C" const char zel_out_1_outputImage_ZelImage__moduleDetails[] = "{}";

extern "C" {

void zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__nodeEvent(
    bool timeEvent, ZelImage image, bool imageEvent, bool ImagePositionEvent, bool ImageRotationEvent,
    ZelReal *timeOut, ZelReal time, ZelPoint2d ImagePosition, ZelReal ImageRotation, bool *timeOutEvent,
    ZelImage *imageOut, bool *imageOutEvent, ZelPoint2d *ImagePositionOut, bool *ImagePositionOutEvent,
    ZelReal *ImageRotationOut, bool *ImageRotationOutEvent) {
  // The four tests are independent, so one call can pass on several ports. Output pointers are not
  // checked for null: both pointers of a port must be valid whenever its event is set.
  if (timeEvent) {
    *timeOutEvent = true;
    *timeOut = time;
  }
  if (imageEvent) {
    *imageOutEvent = true;
    *imageOut = image;
  }
  if (ImagePositionEvent) {
    *ImagePositionOutEvent = true;
    *ImagePositionOut = ImagePosition;
  }
  if (ImageRotationEvent) {
    *ImageRotationOutEvent = true;
    *ImageRotationOut = ImageRotation;
  }
}

void zel_out_1_outputImage_ZelImage__nodeEvent(ZelImage, bool, bool) {}

}  // extern "C"
