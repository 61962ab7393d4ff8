/*
 * Checks the functions that turn a time unit into its JSON text, its display name and its length
 * in seconds, and back from JSON. A unit is a plain integer, so one table drives the forward
 * checks for the units 0 to 13 and for numbers outside that range. The parsing tests then show
 * that text which names no unit falls back to the millennium, and the last test covers the
 * ordering, which runs opposite to the numbers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ZelTimeUnit.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::take;

struct UnitRow {
  ZelTimeUnit unit;
  const char *json;
  const char *summary;
  ZelInteger seconds;
};

// Lengths are fixed, with no calendar behind them: a year is 365 days (365 * 86400 = 31536000) and
// a month 30 days. The longest value, 31536000000, does not fit in 32 bits.
const UnitRow unitRows[] = {
    {0, "\"millennium\"", "Millennium", 31536000000},
    {1, "\"century\"", "Century", 3153600000},
    {2, "\"decade\"", "Decade", 315360000},
    {3, "\"year\"", "Year", 31536000},
    {4, "\"quarter\"", "Quarter", 10454400},
    {5, "\"month\"", "Month", 2592000},
    {6, "\"week-sunday\"", "Week (Sunday\xE2\x80\x93Saturday)", 604800},
    {7, "\"week-monday\"", "Week (Monday\xE2\x80\x93Sunday)", 604800},
    {8, "\"day\"", "Day", 86400},
    {9, "\"hour\"", "Hour", 3600},
    {10, "\"half-hour\"", "Half Hour", 1800},
    {11, "\"quarter-hour\"", "Quarter Hour", 900},
    {12, "\"minute\"", "Minute", 60},
    {13, "\"second\"", "Second", 1},
    // Out of range: the first unit's names, one second long.
    {14, "\"millennium\"", "Millennium", 1},
    {-1, "\"millennium\"", "Millennium", 1},
    {1000, "\"millennium\"", "Millennium", 1},
};

TEST(ZelTimeUnit, KeysSummariesAndLengths) {
  for (const UnitRow &row : unitRows) {
    SCOPED_TRACE(row.unit);
    EXPECT_EQ(take(ZelTimeUnit_getString(row.unit)), row.json);
    EXPECT_EQ(take(ZelTimeUnit_getSummary(row.unit)), row.summary);
    EXPECT_EQ(ZelTimeUnit_getSeconds(row.unit), row.seconds);
  }
}

TEST(ZelTimeUnit, JsonRoundTripsEveryUnit) {
  for (ZelTimeUnit unit = 0; unit <= 13; ++unit) {
    char *text = ZelTimeUnit_getString(unit);
    EXPECT_EQ(ZelTimeUnit_makeFromString(text), unit) << text;
    // The text belongs to the caller, and is freed only after the check because a failure message
    // prints it.
    free(text);
  }
}

TEST(ZelTimeUnit, UnusableJsonGivesMillennium) {
  // Matching is exact: a capital letter or a plural is enough to miss. The first entry is a real
  // key, so a caller cannot tell a parsed millennium from the fallback.
  const char *texts[] = {"\"millennium\"", "\"Second\"", "\"seconds\"",        "\"\"",      "3",
                         "null",           "true",       "{\"unit\":\"day\"}", "[\"day\"]", "not json"};
  for (const char *text : texts) EXPECT_EQ(ZelTimeUnit_makeFromString(text), ZelTimeUnit_Millennium) << text;
  EXPECT_EQ(ZelTimeUnit_makeFromString(nullptr), ZelTimeUnit_Millennium);
  EXPECT_EQ(ZelTimeUnit_makeFromJson(nullptr), ZelTimeUnit_Millennium);
}

TEST(ZelTimeUnit, ShorterUnitsAreLess) {
  EXPECT_TRUE(ZelTimeUnit_isLessThan(ZelTimeUnit_Second, ZelTimeUnit_Minute));
  EXPECT_FALSE(ZelTimeUnit_isLessThan(ZelTimeUnit_Minute, ZelTimeUnit_Second));
  // Both weeks last 604800 seconds, yet they are not equal: the order follows the unit number, and
  // the higher number (7 against 6) is the lesser unit.
  EXPECT_TRUE(ZelTimeUnit_isLessThan(ZelTimeUnit_WeekMonday, ZelTimeUnit_WeekSunday));
  EXPECT_FALSE(ZelTimeUnit_isLessThan(ZelTimeUnit_Day, ZelTimeUnit_Day));
  for (ZelTimeUnit unit = 1; unit <= 13; ++unit) {
    EXPECT_TRUE(ZelTimeUnit_isLessThan(unit, ZelTimeUnit_Millennium)) << unit;
    EXPECT_FALSE(ZelTimeUnit_isLessThan(ZelTimeUnit_Millennium, unit)) << unit;
  }
  // Compared as unsigned numbers: a negative value is the least of all.
  EXPECT_TRUE(ZelTimeUnit_isLessThan(-1, ZelTimeUnit_Second));
  EXPECT_TRUE(ZelTimeUnit_areEqual(ZelTimeUnit_Hour, 9));
  EXPECT_FALSE(ZelTimeUnit_areEqual(ZelTimeUnit_Hour, ZelTimeUnit_HalfHour));
}

}  // namespace
