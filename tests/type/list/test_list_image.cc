// Lists of images: the list holds one reference to each image, and orders and compares images as
// the image type does.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelList_ZelImage.h"

namespace {

// Reads the count without changing it: the retain adds one and returns the new count, and the
// release takes it back. For an image held by a test and one list, the retain gives 3 and the
// result is 2.
int references(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// A pool texture the images of a test share (it goes back to the pool with the last of them).
GLuint sharedTexture() {
  // The block fills this by reference, so the result depends on ZelGlContext_perform having run
  // the block by the time it returns.
  GLuint name = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    name = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 4, 4, GL_BGRA, nullptr);
  });
  return name;
}

// An image the test holds one reference to.
struct Image {
  Image(GLuint texture, unsigned long width, unsigned long height)
      : image(ZelImage_make(texture, GL_RGBA, width, height)) {
    // This is the wrapper's own reference, paired with the release in the destructor, so refs()
    // reads 1 while no list holds the image.
    ZelImage_retain(image);
  }
  ~Image() { ZelImage_release(image); }
  // A copied wrapper would release the same single reference a second time.
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  int refs() const { return references(image); }
  ZelImage image;
};

// Collects the widths in list order. The block returns true for each image so that the walk
// reaches the end, and a null item shows as 0.
std::vector<unsigned long> widths(ZelList_ZelImage list) {
  std::vector<unsigned long> out;
  ZelListForeach_ZelImage(list, [&](ZelImage image) {
    out.push_back(image ? image->pixelsWide : 0);
    return true;
  });
  return out;
}

}  // namespace

TEST(ImageList, EachRemovalDropsExactlyOneReference) {
  const GLuint texture = sharedTexture();
  struct Case {
    const char *name;
    unsigned long removed;  // 1-based position of the image that goes
    std::function<void(ZelList_ZelImage)> remove;
  } cases[] = {
      {"by index", 2, [](ZelList_ZelImage list) { ZelListRemoveValue_ZelImage(list, 2); }},
      {"first", 1, ZelListRemoveFirstValue_ZelImage},
      {"last", 3, ZelListRemoveLastValue_ZelImage},
  };
  // Images and list are made anew for each case, so the counts always start from the wrappers'
  // single reference.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Image a(texture, 1, 1), b(texture, 2, 2), d(texture, 3, 3);
    const Image *images[] = {&a, &b, &d};
    ZelList_ZelImage list = ZelListCreate_ZelImage();
    ZelList_ZelImage_retain(list);
    for (const Image *image : images) ZelListAppendValue_ZelImage(list, image->image);
    // One reference is the wrapper's and one is the list's.
    for (const Image *image : images) EXPECT_EQ(image->refs(), 2);
    c.remove(list);
    // Positions count from 1 and the array from 0. In the "last" case removed is 3, so a and b
    // must still read 2 while d reads 1.
    for (unsigned long i = 1; i <= 3; ++i) EXPECT_EQ(images[i - 1]->refs(), i == c.removed ? 1 : 2) << i;
    EXPECT_EQ(ZelListGetCount_ZelImage(list), 2u);
    ZelList_ZelImage_release(list);  // destroying drops one reference to each image left
    for (const Image *image : images) EXPECT_EQ(image->refs(), 1);
  }
  // The wrappers die at the end of each pass, so by now no image is left to hold the texture.
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 0);
}

TEST(ImageList, TheListKeepsItsImagesAlive) {
  const GLuint texture = sharedTexture();
  ZelList_ZelImage list = ZelListCreate_ZelImage();
  ZelList_ZelImage_retain(list);
  // No wrapper retains these two images, so the list's references alone keep them alive.
  ZelListAppendValue_ZelImage(list, ZelImage_make(texture, GL_RGBA, 4, 4));
  ZelListAppendValue_ZelImage(list, ZelImage_make(texture, GL_RGBA, 4, 4));
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 2);
  // The copy must take references of its own. Otherwise emptying the original would free both
  // images and the texture count would fall from 2 to 0.
  ZelList_ZelImage copy = ZelListCopy_ZelImage(list);
  ZelList_ZelImage_retain(copy);
  ZelListRemoveAll_ZelImage(list);
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 2) << "the copy holds them";
  ZelList_ZelImage_release(copy);
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 0) << "freed with the last list";
  // The list is empty but still held, so this reads a missing item and not a dead list.
  EXPECT_EQ(ZelListGetValue_ZelImage(list, 1), nullptr);
  EXPECT_EQ(ZelListGetValue_ZelImage(nullptr, 1), nullptr);
  ZelList_ZelImage_release(list);
}

TEST(ImageList, OrderedAndComparedAsImages) {
  const GLuint texture = sharedTexture();
  // The sizes separate the sort keys: wide has the smallest area but must come last, so width
  // decides first, and height then puts 10 by 5 before 10 by 40.
  Image wide(texture, 30, 1), tall(texture, 10, 40), small(texture, 10, 5), sameAsSmall(texture, 10, 5);
  ZelList_ZelImage list = ZelListCreate_ZelImage();
  ZelList_ZelImage_retain(list);
  for (ZelImage image : {wide.image, tall.image, small.image, sameAsSmall.image})
    ZelListAppendValue_ZelImage(list, image);

  ZelListSort_ZelImage(list);
  EXPECT_EQ(widths(list), (std::vector<unsigned long>{10, 10, 10, 30}));
  EXPECT_EQ(ZelListGetValue_ZelImage(list, 3), tall.image);
  EXPECT_EQ(ZelListGetValue_ZelImage(list, 4), wide.image);

  // Images of one size on one texture are equal: the duplicate goes.
  ZelList_ZelImage unique = ZelListRemoveDuplicates_ZelImage(list);
  ZelList_ZelImage_retain(unique);
  EXPECT_EQ(ZelListGetCount_ZelImage(unique), 3u);
  EXPECT_FALSE(ZelList_ZelImage_areEqual(list, unique));
  // At position 2 unique has the 10 by 40 image against 10 by 5 in list, so comparing items would
  // put unique later. It is less because it is shorter, 3 items against 4.
  EXPECT_TRUE(ZelList_ZelImage_isLessThan(unique, list));

  ZelList_ZelImage copy = ZelListCopy_ZelImage(list);
  ZelList_ZelImage_retain(copy);
  EXPECT_TRUE(ZelList_ZelImage_areEqual(list, copy));
  ZelListSetValue_ZelImage(copy, 1, ZelListGetValue_ZelImage(copy, 2), false);
  EXPECT_TRUE(ZelList_ZelImage_areEqual(list, copy)) << "another record, equal as an image";
  ZelListSetValue_ZelImage(copy, 1, tall.image, false);
  EXPECT_FALSE(ZelList_ZelImage_areEqual(list, copy));

  ZelList_ZelImage_release(copy);
  ZelList_ZelImage_release(unique);
  ZelList_ZelImage_release(list);
  // This must follow the three releases. It also shows that both replacements in copy gave back
  // the reference to the image they displaced.
  for (const Image *image : {&wide, &tall, &small, &sameAsSmall}) EXPECT_EQ(image->refs(), 1);
}
