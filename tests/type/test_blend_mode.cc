// Blend modes: keys, titles, JSON and text forms, allowed values.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "ZelBlendMode.h"
#include "ZelList_ZelBlendMode.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

// A row's place in the table is its code, so moving or inserting a row changes which code is
// expected to have that key and title.
struct Row {
  const char *key;
  const char *title;
};

// Every code, its key and its title.
const Row table[] = {
    {"normal", "Normal \u2014 Alpha"},
    {"multiply", "Multiply \u2014 b\u2022f"},
    {"darker-components", "Darker Components \u2014 min(b,f)"},
    {"darker-color", "Darker Color \u2014 min(b,f)"},
    {"linear-burn", "Linear Burn \u2014 b+f-1"},
    {"color-burn", "Color Burn \u2014 1-(1-b)/f"},
    {"screen", "Screen \u2014 1-(1-b)\u2022(1-f)"},
    {"lighter-components", "Lighter Components \u2014 max(b,f)"},
    {"lighter-color", "Lighter Color \u2014 max(b,f)"},
    {"linear-dodge", "Linear Dodge (Add) \u2014 b+f"},
    {"color-dodge", "Color Dodge \u2014 b/(1-f)"},
    {"overlay", "Overlay"},
    {"soft-light", "Soft Light"},
    {"hard-light", "Hard Light"},
    {"vivid-light", "Vivid Light"},
    {"linear-light", "Linear Light"},
    {"pin-light", "Pin Light"},
    {"hard-mix", "Hard Mix"},
    {"difference", "Difference \u2014 abs(b-f)"},
    {"exclusion", "Exclusion \u2014 b+f-2\u2022b\u2022f"},
    {"subtract", "Subtract \u2014 b-f"},
    {"divide", "Divide \u2014 b/f"},
    {"hue", "Hue"},
    {"saturation", "Saturation"},
    {"color", "Color"},
    {"luminosity", "Luminosity"},
    {"power", "Power \u2014 b^f"},
};

}  // namespace

// Checks each code in three directions: code to JSON, code to title, and JSON back to code.
TEST(BlendMode, EveryCodeKeyAndTitle) {
  // Stops the test if the table and the loop bound disagree, before the loop indexes the table by
  // code.
  ASSERT_EQ(sizeof table / sizeof table[0], 27u);
  for (uint32_t code = 0; code < 27; ++code) {
    auto mode = static_cast<ZelBlendMode>(code);
    std::string json = std::string("\"") + table[code].key + "\"";
    EXPECT_EQ(take(ZelBlendMode_getString(mode)), json) << code;
    EXPECT_EQ(take(ZelBlendMode_getSummary(mode)), table[code].title) << code;
    EXPECT_EQ(ZelBlendMode_makeFromString(json.c_str()), mode) << code;
  }
  // The loop above only casts numbers, so these two checks tie named constants to their codes:
  // linear-dodge is the tenth row, code 9, and power the last, code 26.
  EXPECT_EQ(ZelBlendMode_Power, 26);
  EXPECT_EQ(ZelBlendMode_LinearDodge, 9);
}

TEST(BlendMode, ReadingOtherValues) {
  struct {
    // The text as the parser gets it, quotes included: 7 is a JSON number here, not a string. Keys
    // must match exactly, so a capital letter or a leading space already leads to Normal, as do
    // other JSON types and text that is not JSON.
    const char *json;
    ZelBlendMode expected;
  } cases[] = {
      {"\"darker-component\"", ZelBlendMode_DarkerComponents},
      {"\"lighter-component\"", ZelBlendMode_LighterComponents},
      {"\"Multiply\"", ZelBlendMode_Normal},
      {"\" multiply\"", ZelBlendMode_Normal},
      {"7", ZelBlendMode_Normal},
      {"\"\"", ZelBlendMode_Normal},
      {"null", ZelBlendMode_Normal},
      {"[\"multiply\"]", ZelBlendMode_Normal},
      {"not json", ZelBlendMode_Normal},
  };
  for (const auto &c : cases) EXPECT_EQ(ZelBlendMode_makeFromString(c.json), c.expected) << c.json;
  // The alias writes back as the main key.
  EXPECT_EQ(take(ZelBlendMode_getString(ZelBlendMode_makeFromString("\"darker-component\""))),
            "\"darker-components\"");
}

TEST(BlendMode, CodesOutsideTheTable) {
  // 27 is the first code past the table and 0xffffffff the largest 32-bit value. Such a code is
  // written as an empty JSON string, which reads back as Normal, so it does not survive a round
  // trip.
  for (uint32_t code : {27u, 30u, 0xffffffffu}) {
    auto mode = static_cast<ZelBlendMode>(code);
    EXPECT_EQ(take(ZelBlendMode_getSummary(mode)), "") << code;
    EXPECT_EQ(take(ZelBlendMode_getString(mode)), "\"\"") << code;
  }
}

TEST(BlendMode, AllowedValuesAndLists) {
  ZelList_ZelBlendMode allowed = ZelBlendMode_getAllowedValues();
  ZelList_ZelBlendMode_retain(allowed);
  ASSERT_EQ(ZelListGetCount_ZelBlendMode(allowed), 27u);
  // Normal, code 0, is at position 1 and Power, code 26, at position 27.
  for (unsigned long i = 1; i <= 27; ++i) EXPECT_EQ(static_cast<uint32_t>(ZelListGetValue_ZelBlendMode(allowed, i)), i - 1);

  std::string json = take(ZelList_ZelBlendMode_getString(allowed));
  // The first 32 characters end inside the third key, which is enough to show the order and that
  // no space follows a comma.
  EXPECT_EQ(json.substr(0, 32), "[\"normal\",\"multiply\",\"darker-com");
  ZelList_ZelBlendMode back = ZelList_ZelBlendMode_makeFromString(json.c_str());
  ZelList_ZelBlendMode_retain(back);
  // Each code has its own key, so equal JSON means that the list read back holds the same modes in
  // the same order.
  EXPECT_EQ(take(ZelList_ZelBlendMode_getString(back)), json);
  ZelList_ZelBlendMode_release(back);

  // The space after the comma is accepted on reading. The summary shows the titles, not the keys.
  ZelList_ZelBlendMode two = ZelList_ZelBlendMode_makeFromString("[\"screen\", \"power\"]");
  ZelList_ZelBlendMode_retain(two);
  EXPECT_EQ(take(ZelList_ZelBlendMode_getSummary(two)),
            "List containing 2 items: <ul><li>Screen \u2014 1-(1-b)\u2022(1-f)</li><li>Power \u2014 b^f</li></ul>");
  // There is no item to return from a null list, so the result is Normal, the same fallback as for
  // unreadable JSON.
  EXPECT_EQ(ZelListGetValue_ZelBlendMode(nullptr, 1), ZelBlendMode_Normal);
  ZelList_ZelBlendMode_release(two);
  ZelList_ZelBlendMode_release(allowed);
}
