// Image wrap modes: JSON and text forms, summaries and allowed values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ZelImageWrapMode.h"
#include "ZelList_ZelImageWrapMode.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

}  // namespace

// Each row ties an enum value to its JSON text, quotes included, and its display name. The fifth
// row forces 4 in by a cast: it expects an empty JSON string and an empty summary rather than a
// failure.
TEST(ImageWrapMode, Forms) {
  struct Row {
    ZelImageWrapMode value;
    const char *json;
    const char *summary;
  } rows[] = {
      {ZelImageWrapMode_None, "\"none\"", "None"},
      {ZelImageWrapMode_ClampEdge, "\"clamp\"", "Clamp Edge"},
      {ZelImageWrapMode_Repeat, "\"repeat\"", "Repeat"},
      {ZelImageWrapMode_MirroredRepeat, "\"mirror\"", "Mirror Repeat"},
      {static_cast<ZelImageWrapMode>(4), "\"\"", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(take(ZelImageWrapMode_getString(row.value)), row.json);
    EXPECT_EQ(take(ZelImageWrapMode_getSummary(row.value)), row.summary);
    // Reading back is checked for values 0 to 3; the row for 4 stops at its two text forms.
    if (static_cast<unsigned>(row.value) <= 3) {
      EXPECT_EQ(ZelImageWrapMode_makeFromString(row.json), row.value);
    }
  }
}

// Matching is exact: a capital letter, a trailing space, a number, malformed text and a null
// pointer alike read as None.
TEST(ImageWrapMode, ReadingOtherValues) {
  for (const char *text : {"\"Repeat\"", "\"clamp \"", "2", "null", "[]", "not json"})
    EXPECT_EQ(ZelImageWrapMode_makeFromString(text), ZelImageWrapMode_None) << text;
  EXPECT_EQ(ZelImageWrapMode_makeFromString(nullptr), ZelImageWrapMode_None);
}

TEST(ImageWrapMode, AllowedValuesInOrder) {
  ZelList_ZelImageWrapMode list = ZelImageWrapMode_getAllowedValues();
  // Retained before use and released once at the end, so the list outlives both text calls.
  ZelList_ZelImageWrapMode_retain(list);
  EXPECT_EQ(take(ZelList_ZelImageWrapMode_getString(list)), "[\"none\",\"clamp\",\"repeat\",\"mirror\"]");
  EXPECT_EQ(take(ZelList_ZelImageWrapMode_getSummary(list)),
            "List containing 4 items: <ul><li>None</li><li>Clamp Edge</li><li>Repeat</li><li>Mirror Repeat</li></ul>");
  ZelList_ZelImageWrapMode_release(list);
}
