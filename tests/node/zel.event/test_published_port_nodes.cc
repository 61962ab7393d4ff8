// The published-port pseudo-nodes: which outputs the published-input node changes for which events.

#include <gtest/gtest.h>

#include "ZelPublishedPortNodes.h"

namespace {

struct Outputs {
  ZelReal timeOut = -1;
  bool timeOutEvent = false;
  ZelImage imageOut = nullptr;
  bool imageOutEvent = false;
  ZelPoint2d ImagePositionOut = {-1, -1};
  bool ImagePositionOutEvent = false;
  ZelReal ImageRotationOut = -1;
  bool ImageRotationOutEvent = false;
};

// The node only passes the image handle on, never touching it, so any distinct address serves.
ZelImage const kImage = reinterpret_cast<ZelImage>(0x5eed0);

void run(bool timeEvent, bool imageEvent, bool positionEvent, bool rotationEvent, Outputs &out) {
  zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__nodeEvent(
      timeEvent, kImage, imageEvent, positionEvent, rotationEvent, &out.timeOut, 2.5, ZelPoint2d{0.25f, 0.75f}, 90,
      &out.timeOutEvent, &out.imageOut, &out.imageOutEvent, &out.ImagePositionOut, &out.ImagePositionOutEvent,
      &out.ImageRotationOut, &out.ImageRotationOutEvent);
}

}  // namespace

TEST(PublishedInputsNode, EachEventPassesOnlyItsOwnInput) {
  struct Case {
    bool time, image, position, rotation;
  };
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, false}, {false, true, false, false},
      {false, false, true, false},  {false, false, false, true}, {true, true, true, true},
      {false, true, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << c.image << c.position << c.rotation);
    Outputs out;
    run(c.time, c.image, c.position, c.rotation, out);
    EXPECT_EQ(out.timeOutEvent, c.time);
    EXPECT_EQ(out.timeOut, c.time ? 2.5 : -1);
    EXPECT_EQ(out.imageOutEvent, c.image);
    EXPECT_EQ(out.imageOut, c.image ? kImage : nullptr);
    EXPECT_EQ(out.ImagePositionOutEvent, c.position);
    EXPECT_EQ(out.ImagePositionOut.x, c.position ? 0.25f : -1);
    EXPECT_EQ(out.ImagePositionOut.y, c.position ? 0.75f : -1);
    EXPECT_EQ(out.ImageRotationOutEvent, c.rotation);
    EXPECT_EQ(out.ImageRotationOut, c.rotation ? 90 : -1);
  }
}

TEST(PublishedInputsNode, LeavesAnEventAlreadySetBySomeoneElse) {
  // An output whose input has no event keeps whatever event and value it had.
  Outputs out;
  out.timeOutEvent = true;
  out.timeOut = 7;
  run(false, false, false, true, out);
  EXPECT_TRUE(out.timeOutEvent);
  EXPECT_EQ(out.timeOut, 7);
  EXPECT_TRUE(out.ImageRotationOutEvent);
}

TEST(PublishedPortNodes, ModuleDetails) {
  EXPECT_STREQ(zel_in_4_time_image_ImagePosition_ImageRotation_ZelReal_ZelImage_ZelPoint2d_ZelReal__moduleDetails,
               "{}");
  EXPECT_STREQ(zel_out_1_outputImage_ZelImage__moduleDetails, "{}");
}
