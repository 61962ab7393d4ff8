/*
 * Exercises the date-time functions of ZelTime.h in the order text and JSON, splitting, making,
 * rounding, formatting and parsing. A ZelTime is a double that counts seconds from 2001-01-01
 * 00:00 UTC, and NAN stands for no date-time. The tests are mainly tables of rows whose expected
 * times come from literals or from the helpers utc and local, which go through the C library.
 * Local results depend on TZ and locale-dependent ones on the environment or setlocale, which
 * belong to the whole process, so scoped objects set them and put them back. Such an object must
 * exist before local() or the tested call runs.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZelHeap.h"
#include "ZelTestSupport.h"
#include "ZelTime.h"

namespace {

using zeltest::take;

// --- Helpers ---

// Sets an environment variable (null unsets it) and restores it when destroyed.
class ScopedEnv {
 public:
  // The old value is copied into a string before anything is changed, because the pointer from
  // getenv may no longer be valid once setenv or unsetenv has run.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Nested objects for the same variable unwind correctly, since the inner one is destroyed first
  // and puts back what the outer one had set.
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  // An own copy, so the destructor does not depend on the caller's pointer still being valid.
  std::string name_;
  // Empty means that the variable did not exist. A variable that was set to an empty text is held
  // as a present, empty string, so the destructor sets it again instead of removing it.
  std::optional<std::string> old_;
};

// Runs the process in a time zone (TZ) until destroyed.
class ScopedTimeZone {
 public:
  // env_ is constructed before this body runs, so tzset already reads the new TZ. Without the
  // call, C library functions that are not required to reread TZ, such as localtime_r, could go on
  // using the previous zone.
  explicit ScopedTimeZone(const char *zone) : env_("TZ", zone) { tzset(); }

 private:
  struct Retzset {
    // Runs as a member's destructor on purpose: the body of a destructor of ScopedTimeZone itself
    // would run before env_ is destroyed, and would reread the zone that is about to go away.
    ~Retzset() { tzset(); }
  };
  Retzset retzset_;  // members go in reverse order: env_ restores TZ, then this rereads it
  ScopedEnv env_;
};

// Sets the process's own locale (setlocale) and restores it when destroyed.
class ScopedProcessLocale {
 public:
  // Called with a null name, setlocale only reports the current locale. The result is copied at
  // once, because a later setlocale may overwrite the storage it points to.
  explicit ScopedProcessLocale(const char *name) : old_(setlocale(LC_ALL, nullptr)) {
    ok_ = setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedProcessLocale() { setlocale(LC_ALL, old_.c_str()); }
  // When setlocale fails it leaves the locale as it was, so a test must check this first;
  // otherwise it would run in the old locale and prove nothing about the wanted one.
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_;
};

// Seconds from 1970-01-01 to 2001-01-01 UTC: 31 years with 8 leap days are 11,323 days, times
// 86,400. Subtracting it turns a Unix time into a ZelTime.
constexpr double unixOffset = 978307200;

// The date-time of UTC components (independent of the code under test).
ZelTime utc(int year, int month, int day, int hour, int minute, double seconds) {
  // struct tm counts years from 1900 and months from 0, so March 2021 becomes tm_year 121 and
  // tm_mon 2. timegm reads the fields as UTC whatever TZ says, which lets tables call this before
  // their rows' zones are set. The seconds are added afterwards as a double because tm_sec is an
  // integer: utc(2001, 1, 1, 0, 0, 7.5) gives 7.5.
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<double>(timegm(&tm)) - unixOffset + seconds;
}

// The date-time of local components, through the C library's mktime.
ZelTime local(int year, int month, int day, int hour, int minute, double seconds) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Asks mktime to find out whether daylight-saving time applies. The 0 left by the initialisation
  // would claim standard time, so noon on 4 July 2021 in New York would come out as 17:00 UTC
  // instead of 16:00. Since mktime uses the current TZ, the result holds just for the zone in
  // force at the call.
  tm.tm_isdst = -1;
  return static_cast<double>(mktime(&tm)) - unixOffset + seconds;
}

// The content of a registered text, which is disposed of.
std::string takeText(ZelText text) {
  // Gives a null text a printable form, so that rows can expect "(null)" like any other result.
  if (!text) return "(null)";
  // The retain has to report 1, which pins that the text arrives with no holder yet. The content
  // is copied before the release, after which the text may be gone.
  EXPECT_EQ(ZelRetain(text), 1);
  std::string s = text;
  ZelRelease(text);
  return s;
}

// --- JSON, summaries, comparisons ---

TEST(ZelTime, JsonRoundTrips) {
  // Each value is exactly representable in binary, so the round trip is compared with == and no
  // tolerance. The text from getString belongs to the caller, who frees it.
  const double values[] = {0, 0.5, -0.25, 637398000.25, -3e10, 1e15};
  for (double value : values) {
    char *text = ZelTime_getString(value);
    EXPECT_EQ(ZelTime_makeFromString(text), value) << text;
    free(text);
  }
  EXPECT_EQ(take(ZelTime_getString(0.5)), "0.5");
  // No date-time survives the trip too.
  EXPECT_TRUE(isnan(ZelTime_makeFromString(take(ZelTime_getString(NAN)).c_str())));
}

// What cannot be read as a number gives 0, which is the reference instant 2001-01-01 and not NAN;
// the parsers further down report failure with NAN instead. A JSON string that holds a number is
// converted ("12.5" in quotes gives 12.5) and true counts as 1, while objects, arrays, null and
// malformed text give 0.
TEST(ZelTime, MakeFromJsonUsesDoubleConversion) {
  const struct {
    const char *json;
    double expected;
  } rows[] = {
      {"12", 12},        {"-7.5", -7.5}, {"\"12.5\"", 12.5}, {"true", 1}, {"null", 0},
      {"{\"t\": 5}", 0}, {"[5]", 0},     {"not json", 0},    {"", 0},
  };
  for (const auto &row : rows) EXPECT_EQ(ZelTime_makeFromString(row.json), row.expected) << row.json;
  EXPECT_EQ(ZelTime_makeFromString(nullptr), 0);
  EXPECT_EQ(ZelTime_makeFromJson(nullptr), 0);
}

// Summaries are in local time with two decimals of a second. Negative times need flooring: -0.5 is
// 23:59:59.50 on the last day of 2000, not half a second before zero within 2001. NAN, infinities
// and times too far away to split give "Unknown". 1e17 seconds is finite but more than 3 billion
// years, beyond what the int tm_year holds.
TEST(ZelTime, Summaries) {
  const struct {
    const char *zone;
    ZelTime time;
    const char *expected;
  } rows[] = {
      {"UTC", 0, "2001-01-01 00:00:00.00"},
      {"Etc/GMT-1", 0, "2001-01-01 01:00:00.00"},  // UTC+1 without daylight-saving time
      {"UTC", 7.891, "2001-01-01 00:00:07.89"},
      {"UTC", -0.5, "2000-12-31 23:59:59.50"},
      {"America/New_York", utc(2021, 7, 4, 16, 5, 9.25), "2021-07-04 12:05:09.25"},
      {"America/New_York", utc(2021, 1, 4, 16, 5, 9.25), "2021-01-04 11:05:09.25"},
      // A fraction before 1970 stays in its own second.
      {"UTC", utc(1969, 12, 31, 23, 59, 59.5), "1969-12-31 23:59:59.50"},
      {"UTC", utc(1900, 3, 1, 0, 0, 0), "1900-03-01 00:00:00.00"},
      {"UTC", NAN, "Unknown"},
      {"UTC", INFINITY, "Unknown"},
      {"UTC", 1e300, "Unknown"},
      {"UTC", 1e17, "Unknown"},  // past the years a split can hold
  };
  for (const auto &row : rows) {
    // Lives for one iteration, so the row's zone is undone before the next row sets its own.
    ScopedTimeZone zone(row.zone);
    EXPECT_EQ(take(ZelTime_getSummary(row.time)), row.expected) << row.zone << " " << row.time;
  }
}

// Equality is exact, with no tolerance for small differences. NAN follows the floating-point
// rules: it equals nothing, itself included, and is not less than anything.
TEST(ZelTime, EqualityAndOrder) {
  EXPECT_TRUE(ZelTime_areEqual(5, 5));
  EXPECT_FALSE(ZelTime_areEqual(5, 5.000001));
  EXPECT_FALSE(ZelTime_areEqual(NAN, NAN));
  EXPECT_TRUE(ZelTime_isLessThan(-1, 0));
  EXPECT_FALSE(ZelTime_isLessThan(0, 0));
  EXPECT_FALSE(ZelTime_isLessThan(NAN, 0));
}

TEST(ZelTime, CurrentFollowsTheSystemClock) {
  // The precise real-time clock: time() reads a coarse one that may lag behind it by a tick.
  auto realTime = [] {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9 - unixOffset;
  };
  // Reading the clock on both sides of the call brackets the result, so the test does not depend
  // on how long the call takes.
  double before = realTime();
  ZelTime now = ZelTime_getCurrent();
  double after = realTime();
  // The slack absorbs rounding. Unix times of this size lie in doubles about 2.4e-7 seconds apart,
  // so two conversions of nearly the same instant can differ by such a step.
  EXPECT_GE(now, before - 1e-6);
  EXPECT_LE(now, after + 1e-6);
  EXPECT_GT(now, 600000000);  // later than 2020
}

// --- Splitting ---

struct ComponentsRow {
  const char *zone;
  ZelTime time;
  // Days of the year, months and days of the month count from 1. week is the ISO week while year
  // stays the calendar year, so the two can belong to different years: 2021-01-01 is in week 53
  // and 2024-12-30 in week 1.
  ZelInteger year, dayOfYear, month, day, week;
  // 0 is Sunday and 6 Saturday; the reference instant, a Monday, has 1.
  uint32_t dayOfWeek;
  ZelInteger hour, minute;
  double seconds;
};

TEST(ZelTime, ComponentsAcrossDaylightSavingAndYears) {
  // Pairs of rows sit on either side of a change. In New York 06:59:59 UTC on 2021-03-14 is
  // 01:59:59, and one second later the clock shows 03:00:00. In November 05:30 and 06:30 UTC both
  // split to 01:30, so a split does not tell which of the two hours it came from.
  const ComponentsRow rows[] = {
      // New York springs forward at 02:00 on 2021-03-14, a Sunday of ISO week 10.
      {"America/New_York", utc(2021, 3, 14, 6, 59, 59), 2021, 73, 3, 14, 10, 0, 1, 59, 59},
      {"America/New_York", utc(2021, 3, 14, 7, 0, 0), 2021, 73, 3, 14, 10, 0, 3, 0, 0},
      // ... and falls back at 02:00 on 2021-11-07: 01:30 happens twice.
      {"America/New_York", utc(2021, 11, 7, 5, 30, 0), 2021, 311, 11, 7, 44, 0, 1, 30, 0},
      {"America/New_York", utc(2021, 11, 7, 6, 30, 0), 2021, 311, 11, 7, 44, 0, 1, 30, 0},
      // New Year in Berlin (UTC+1 in winter); 2020 is a leap year with 53 ISO weeks.
      {"Europe/Berlin", utc(2020, 12, 31, 22, 59, 59.75), 2020, 366, 12, 31, 53, 4, 23, 59, 59.75},
      {"Europe/Berlin", utc(2020, 12, 31, 23, 0, 0), 2021, 1, 1, 1, 53, 5, 0, 0, 0},
      {"Europe/Berlin", utc(2021, 7, 1, 10, 0, 0), 2021, 182, 7, 1, 26, 4, 12, 0, 0},  // summer: UTC+2
      // Leap day and the days around it.
      {"UTC", utc(2024, 2, 29, 12, 0, 0), 2024, 60, 2, 29, 9, 4, 12, 0, 0},
      {"UTC", utc(2024, 3, 1, 0, 0, 0), 2024, 61, 3, 1, 9, 5, 0, 0, 0},
      {"UTC", utc(2023, 3, 1, 0, 0, 0), 2023, 60, 3, 1, 9, 3, 0, 0, 0},
      {"UTC", utc(2027, 1, 1, 0, 0, 0), 2027, 1, 1, 1, 53, 5, 0, 0, 0},
      {"UTC", utc(2024, 12, 30, 0, 0, 0), 2024, 365, 12, 30, 1, 1, 0, 0, 0},
      // The reference instant, and just before it (seconds keep the fraction).
      {"UTC", 0, 2001, 1, 1, 1, 1, 1, 0, 0, 0},
      {"UTC", -0.5, 2000, 366, 12, 31, 52, 0, 23, 59, 59.5},
      {"Etc/GMT-1", 0, 2001, 1, 1, 1, 1, 1, 1, 0, 0},
      {"UTC", utc(1969, 12, 31, 23, 59, 59.25), 1969, 365, 12, 31, 1, 3, 23, 59, 59.25},
  };
  for (const ComponentsRow &row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.time));
    // Has to be in place before the split, which reads the local zone; the row's time itself came
    // from utc and does not depend on it.
    ScopedTimeZone zone(row.zone);
    ZelInteger year, dayOfYear, month, day, week, hour, minute;
    uint32_t dayOfWeek;
    double seconds;
    ASSERT_TRUE(
        ZelTime_getComponents(row.time, &year, &dayOfYear, &month, &day, &week, &dayOfWeek, &hour, &minute, &seconds));
    EXPECT_EQ(year, row.year);
    EXPECT_EQ(dayOfYear, row.dayOfYear);
    EXPECT_EQ(month, row.month);
    EXPECT_EQ(day, row.day);
    EXPECT_EQ(week, row.week);
    EXPECT_EQ(dayOfWeek, row.dayOfWeek);
    EXPECT_EQ(hour, row.hour);
    EXPECT_EQ(minute, row.minute);
    EXPECT_DOUBLE_EQ(seconds, row.seconds);
  }
}

TEST(ZelTime, ComponentsSkipNullPointersAndFailWithoutWriting) {
  ScopedTimeZone zone("UTC");
  // With each output pointer null the call still reports whether the time can be split, so a
  // caller may ask for just the components it needs.
  EXPECT_TRUE(
      ZelTime_getComponents(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ZelInteger month = -99;
  EXPECT_TRUE(ZelTime_getComponents(utc(2021, 5, 6, 0, 0, 0), nullptr, nullptr, &month, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(month, 5);

  // These times are not finite or lie beyond the years a split can hold. The call must return
  // false before it writes anything, so the caller's variables keep the values that they had.
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, 1e17}) {
    ZelInteger year = -99, dayOfYear = -99, day = -99, week = -99, hour = -99, minute = -99;
    uint32_t dayOfWeek = 99;
    double seconds = -99;
    // month is declared outside the loop and still holds 5 from the call above, so it needs its
    // marker value back before the first failing call.
    month = -99;
    EXPECT_FALSE(
        ZelTime_getComponents(bad, &year, &dayOfYear, &month, &day, &week, &dayOfWeek, &hour, &minute, &seconds))
        << bad;
    EXPECT_EQ(year, -99);
    EXPECT_EQ(dayOfYear, -99);
    EXPECT_EQ(month, -99);
    EXPECT_EQ(day, -99);
    EXPECT_EQ(week, -99);
    EXPECT_EQ(dayOfWeek, 99u);
    EXPECT_EQ(hour, -99);
    EXPECT_EQ(minute, -99);
    EXPECT_EQ(seconds, -99);
  }
}

// Splitting must not share a result buffer between threads.
TEST(ZelTime, ConcurrentSplitsKeepTheirOwnResults) {
  // Set once, before the threads start, and undone after they are joined: changing TZ touches
  // state of the whole process, and here only the splits are meant to run at the same time.
  ScopedTimeZone zone("Europe/Berlin");
  std::vector<std::thread> threads;
  // Each thread counts in its own element and the vector is not resized meanwhile, so no lock is
  // needed. The counts are read after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      // Each thread has a year and month of its own, from January 2000 for t = 0 to April 2015 for
      // t = 3. If the splits shared one buffer, a thread could see another's values and count an
      // error.
      ZelTime time = utc(2000 + t * 5, 1 + t, 10 + t, 12, t, 0);
      for (int i = 0; i < 2000; ++i) {
        ZelInteger year, month;
        if (!ZelTime_getComponents(time, &year, nullptr, &month, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr) ||
            year != 2000 + t * 5 || month != 1 + t)
          ++wrong[t];
      }
    });
  }
  for (auto &thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

// --- Making ---

TEST(ZelTime, MakeFromLocalComponents) {
  // The components are local to the row's zone. Those out of range are carried rather than
  // refused: month 0 of 2021 is December 2020 and month -11 is January 2020, day 0 of March is the
  // last day of February, and 61.5 seconds become one minute and 1.5 seconds. Negative seconds
  // borrow from the minute before.
  const struct {
    const char *zone;
    ZelInteger year, month, day, hour, minute;
    double seconds;
    ZelTime expected;
  } rows[] = {
      {"UTC", 2021, 3, 4, 5, 6, 7.5, utc(2021, 3, 4, 5, 6, 7.5)},
      {"UTC", 2001, 1, 1, 0, 0, 0, 0},
      {"Etc/GMT-1", 2001, 1, 1, 1, 0, 0, 0},
      {"America/New_York", 2021, 7, 4, 12, 5, 9.25, utc(2021, 7, 4, 16, 5, 9.25)},  // EDT
      {"America/New_York", 2021, 1, 4, 12, 0, 0, utc(2021, 1, 4, 17, 0, 0)},        // EST
      {"America/New_York", 2021, 3, 14, 3, 0, 0, utc(2021, 3, 14, 7, 0, 0)},        // first hour of EDT
      {"Europe/Berlin", 1965, 6, 1, 12, 0, 0, utc(1965, 6, 1, 11, 0, 0)},           // before 1970
      {"UTC", 1900, 2, 28, 0, 0, 0, utc(1900, 2, 28, 0, 0, 0)},
      // Out-of-range components carry over.
      {"UTC", 2021, 13, 1, 0, 0, 0, utc(2022, 1, 1, 0, 0, 0)},
      {"UTC", 2021, 0, 15, 0, 0, 0, utc(2020, 12, 15, 0, 0, 0)},
      {"UTC", 2021, -11, 1, 0, 0, 0, utc(2020, 1, 1, 0, 0, 0)},
      {"UTC", 2021, 3, 0, 0, 0, 0, utc(2021, 2, 28, 0, 0, 0)},
      {"UTC", 2024, 3, 0, 0, 0, 0, utc(2024, 2, 29, 0, 0, 0)},
      {"UTC", 2021, 1, 32, 0, 0, 0, utc(2021, 2, 1, 0, 0, 0)},
      {"UTC", 2021, 12, 31, 24, 0, 0, utc(2022, 1, 1, 0, 0, 0)},
      {"UTC", 2021, 1, 1, 0, -1, 0, utc(2020, 12, 31, 23, 59, 0)},
      {"UTC", 2021, 1, 1, 0, 0, 61.5, utc(2021, 1, 1, 0, 1, 1.5)},
      {"UTC", 2021, 1, 1, 0, 0, -0.5, utc(2020, 12, 31, 23, 59, 59.5)},
  };
  for (const auto &row : rows) {
    ScopedTimeZone zone(row.zone);
    EXPECT_EQ(ZelTime_make(row.year, row.month, row.day, row.hour, row.minute, row.seconds), row.expected)
        << row.zone << " " << row.year << "-" << row.month << "-" << row.day << " " << row.hour << ":" << row.minute
        << ":" << row.seconds;
  }
}

TEST(ZelTime, MakeAndSplitAgree) {
  ScopedTimeZone zone("America/New_York");
  // These local times each name a single instant. 02:30 on 2021-03-14 does not exist and 01:30 on
  // 2021-11-07 occurs twice, so such times could not be relied on to come back unchanged; the rows
  // stay just outside both.
  const ZelInteger dates[][5] = {{2021, 3, 14, 1, 59}, {2021, 3, 14, 3, 0},   {2021, 11, 7, 0, 30},
                                 {2021, 11, 7, 2, 30}, {2024, 2, 29, 23, 59}, {1950, 6, 30, 8, 15}};
  for (const auto &d : dates) {
    ZelTime time = ZelTime_make(d[0], d[1], d[2], d[3], d[4], 12.5);
    ZelInteger year, month, day, hour, minute;
    double seconds;
    ASSERT_TRUE(ZelTime_getComponents(time, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &seconds));
    EXPECT_EQ((std::vector<ZelInteger>{year, month, day, hour, minute}),
              (std::vector<ZelInteger>{d[0], d[1], d[2], d[3], d[4]}));
    EXPECT_DOUBLE_EQ(seconds, 12.5);
  }
  // Two local hours apart across the spring change are one hour of real time.
  EXPECT_EQ(ZelTime_make(2021, 3, 14, 3, 0, 0) - ZelTime_make(2021, 3, 14, 1, 0, 0), 3600);
}

// Years that the platform's conversion cannot hold are made by calendar arithmetic.
TEST(ZelTime, MakeBeyondThePlatformsYears) {
  // UTC has no daylight-saving changes, so each calendar day is exactly 86,400 seconds long and
  // the differences below can be stated as whole days.
  ScopedTimeZone zone("UTC");
  const double day = 86400;
  // The earliest year that mktime takes, and the year before it, which takes the arithmetic.
  const ZelInteger first = -2147481748;
  // tm_year is an int that counts from 1900, so the smallest year it holds is 1900 - 2,147,483,648
  // = -2,147,481,748. The two sides of this subtraction therefore take different roads, and a
  // difference of one day shows that the roads meet without a gap.
  EXPECT_EQ(ZelTime_make(first, 1, 1, 0, 0, 0) - ZelTime_make(first - 1, 12, 31, 0, 0, 0), day);
  // December 32 of the earlier year has to carry over into the new year and land on the very value
  // that the other road gives for January 1.
  EXPECT_EQ(ZelTime_make(first - 1, 12, 32, 0, 0, 0), ZelTime_make(first, 1, 1, 0, 0, 0));

  // -3,000,000,000 is divisible by 400, so a leap year: February 29 is a day of its own.
  const ZelInteger leap = -3000000000;
  // These times are near 9.5e16 seconds, where neighbouring doubles are 16 apart. Midnights are
  // still exact, because 86,400 is 16 × 5,400, so == is sound here; single seconds would be lost.
  EXPECT_EQ(ZelTime_make(leap, 2, 29, 0, 0, 0) - ZelTime_make(leap, 2, 28, 0, 0, 0), day);
  EXPECT_EQ(ZelTime_make(leap, 3, 1, 0, 0, 0) - ZelTime_make(leap, 2, 29, 0, 0, 0), day);
  EXPECT_EQ(ZelTime_make(leap + 1, 1, 1, 0, 0, 0) - ZelTime_make(leap, 1, 1, 0, 0, 0), 366 * day);
  // 400 Gregorian years hold 97 leap days: 400 × 365 + 97 = 146,097 days.
  EXPECT_EQ(ZelTime_make(leap + 400, 1, 1, 0, 0, 0) - ZelTime_make(leap, 1, 1, 0, 0, 0), 146097 * day);
  // The arithmetic road carries as the ordinary one does: month 14 is February of the next year,
  // and 48 hours are two days.
  EXPECT_EQ(ZelTime_make(leap, 14, 1, 0, 0, 0), ZelTime_make(leap + 1, 2, 1, 0, 0, 0));
  EXPECT_EQ(ZelTime_make(leap, 1, 1, 48, 0, 0), ZelTime_make(leap, 1, 3, 0, 0, 0));

  // Late years too.
  const ZelInteger late = 3000000001;
  EXPECT_EQ(ZelTime_make(late + 1, 1, 1, 0, 0, 0) - ZelTime_make(late, 1, 1, 0, 0, 0), 365 * day);
  // No exact value is pinned for the extremes, just that the result is finite. Adding to or
  // multiplying components of this size in 64-bit integers would overflow.
  EXPECT_TRUE(isfinite(ZelTime_make(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, 0)));
  EXPECT_TRUE(isfinite(ZelTime_make(INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, 0)));
  // Components that overflow the platform's fields in an ordinary year.
  EXPECT_EQ(ZelTime_make(2021, 1, 1, 0, 5000000000LL, 0), utc(2021, 1, 1, 0, 0, 0) + 5000000000.0 * 60);
}

TEST(ZelTime, LeapYears) {
  // The Gregorian rule extended to year 0 and to negative years: divisible by 4, except for
  // centuries that are not divisible by 400. So -4 and -400 are leap years and -100 is not.
  const struct {
    ZelInteger year;
    bool leap;
  } rows[] = {{1900, false}, {2000, true},  {2023, false}, {2024, true}, {0, true},
              {-4, true},    {-100, false}, {-400, true},  {2100, false}};
  for (const auto &row : rows) EXPECT_EQ(ZelTime_isLeapYear(row.year), row.leap) << row.year;
}

// --- Times of day and tolerances ---

TEST(ZelTime, RemoveDate) {
  EXPECT_EQ(ZelTime_removeDate(utc(2021, 3, 4, 5, 6, 7.5)), 5 * 3600 + 6 * 60 + 7.5);
  // The remainder keeps the sign of the time: one minute before the reference instant gives -60,
  // not 86,340. Code that compares times of day across 2001 therefore has to bring negative
  // remainders into the same day, which the tests below check with mixed dates.
  EXPECT_EQ(ZelTime_removeDate(-60), -60);
  EXPECT_EQ(ZelTime_removeDate(86400 * 3), 0);
}

TEST(ZelTime, TimeOfDayOrderOnAShiftedClock) {
  // Both times are ordered by how long after the start's time of day they come, going round
  // midnight, and the dates are ignored. With a start of 23:53:20, 00:06:40 comes 800 seconds
  // later and 23:54:00 only 40, so 23:54:00 is the lesser. Equal times of day are not less than
  // each other.
  const struct {
    ZelTime a, b, start;
    bool less;
  } rows[] = {
      {utc(2021, 1, 1, 1, 0, 0), utc(2020, 1, 1, 2, 0, 0), utc(2010, 1, 1, 0, 0, 0), true},
      {utc(2021, 1, 1, 2, 0, 0), utc(2020, 1, 1, 1, 0, 0), utc(2010, 1, 1, 0, 0, 0), false},
      // The clock starts at 01:30: 02:00 comes first and 01:00 last.
      {utc(2021, 1, 1, 1, 0, 0), utc(2020, 1, 1, 2, 0, 0), utc(2010, 1, 1, 1, 30, 0), false},
      {utc(2021, 1, 1, 2, 0, 0), utc(2020, 1, 1, 1, 0, 0), utc(2010, 1, 1, 1, 30, 0), true},
      {utc(2021, 1, 1, 1, 30, 0), utc(2020, 1, 1, 1, 29, 0), utc(2010, 1, 1, 1, 30, 0), true},
      {utc(2021, 1, 1, 5, 0, 0), utc(2020, 1, 1, 5, 0, 0), 0, false},
      // Dates before and after 2001 mixed: 00:06:40 lies after 23:54 on a clock starting at 23:53:20.
      {utc(2000, 12, 31, 0, 6, 40), utc(2021, 1, 1, 23, 54, 0), utc(2021, 1, 1, 23, 53, 20), false},
      {utc(2021, 1, 1, 23, 54, 0), utc(2000, 12, 31, 0, 6, 40), utc(2021, 1, 1, 23, 53, 20), true},
      {utc(1999, 6, 1, 10, 0, 0), utc(2021, 6, 1, 11, 0, 0), utc(1980, 1, 1, 9, 0, 0), true},
  };
  for (const auto &row : rows)
    EXPECT_EQ(ZelTime_isTimeOfDayLessThan(row.a, row.b, row.start), row.less) << row.a << " " << row.b;
}

TEST(ZelTime, EqualWithinTolerance) {
  const ZelTime t = utc(2021, 3, 4, 5, 6, 7);
  // The allowed distance is tolerance × unit, limit included: 5 minutes accept 300 seconds and
  // refuse 301. No times, or one finite time, count as equal, but NAN makes the answer false even
  // when it stands alone or the tolerance is huge.
  const struct {
    std::vector<ZelTime> times;
    double tolerance;
    ZelTimeUnit unit;
    bool equal;
  } rows[] = {
      {{}, 0, ZelTimeUnit_Second, true},
      {{t}, 0, ZelTimeUnit_Second, true},
      {{t, t}, 0, ZelTimeUnit_Second, true},
      {{t + 300, t, t + 100}, 5, ZelTimeUnit_Minute, true},
      {{t + 301, t, t + 100}, 5, ZelTimeUnit_Minute, false},
      {{t, t + 43200}, 0.5, ZelTimeUnit_Day, true},
      {{t, t + 43201}, 0.5, ZelTimeUnit_Day, false},
      {{t, t + 1}, 1, 14, true},  // out-of-range units last one second
      {{t, t + 2}, 1, 14, false},
      {{t, NAN}, 1e9, ZelTimeUnit_Millennium, false},
      {{NAN}, 1, ZelTimeUnit_Second, false},
  };
  // data() of an empty vector may be null, so a count of 0 must be accepted whatever the pointer
  // is.
  for (const auto &row : rows)
    EXPECT_EQ(ZelTime_areEqualWithinToleranceArray(row.times.data(), row.times.size(), row.tolerance, row.unit),
              row.equal)
        << row.times.size() << " items, " << row.tolerance << " x unit " << row.unit;
}

TEST(ZelTime, TimesOfDayEqualWithinTolerance) {
  // Distances go round a 24-hour clock, so 23:59 and 00:01 are 2 minutes apart and not 1,438. Two
  // times of day are at most 12 hours apart, which is why half a day accepts 06:00 and 18:00. NAN
  // and infinity have no time of day and make the answer false, even alone.
  const struct {
    std::vector<ZelTime> times;
    double tolerance;
    ZelTimeUnit unit;
    bool equal;
  } rows[] = {
      {{}, 0, ZelTimeUnit_Second, true},
      // Either side of midnight, on different days.
      {{utc(2021, 3, 4, 23, 59, 0), utc(2021, 3, 9, 0, 1, 0)}, 5, ZelTimeUnit_Minute, true},
      {{utc(2021, 3, 4, 23, 59, 0), utc(2021, 3, 9, 0, 1, 0)}, 1, ZelTimeUnit_Minute, false},
      {{utc(2021, 3, 4, 12, 0, 0), utc(2019, 3, 9, 12, 3, 0), utc(2030, 1, 1, 11, 58, 0)}, 5, ZelTimeUnit_Minute, true},
      {{utc(2021, 3, 4, 12, 0, 0), utc(2019, 3, 9, 12, 6, 0)}, 5, ZelTimeUnit_Minute, false},
      {{utc(2021, 3, 4, 6, 0, 0), utc(2021, 3, 4, 18, 0, 0)}, 0.5, ZelTimeUnit_Day, true},
      // Dates before and after 2001 mixed.
      {{utc(2000, 12, 30, 0, 1, 0), utc(2021, 3, 4, 23, 59, 0)}, 5, ZelTimeUnit_Minute, true},
      {{utc(1990, 5, 5, 12, 0, 0), utc(2021, 3, 4, 12, 2, 0)}, 5, ZelTimeUnit_Minute, true},
      {{utc(2021, 3, 4, 23, 59, 0), NAN}, 1, ZelTimeUnit_Day, false},
      {{INFINITY}, 1, ZelTimeUnit_Day, false},
  };
  for (const auto &row : rows)
    EXPECT_EQ(
        ZelTime_areTimesOfDayEqualWithinToleranceArray(row.times.data(), row.times.size(), row.tolerance, row.unit),
        row.equal)
        << row.times.size() << " items, " << row.tolerance << " x unit " << row.unit;
}

// --- Rounding ---

struct Local {
  int year, month, day, hour, minute;
  double seconds;
  // Converts at the call and not when the table is built, so it takes the zone that is in force
  // then.
  ZelTime time() const { return local(year, month, day, hour, minute, seconds); }
};

// Lets a failing row print its calendar fields instead of a bare number of seconds.
std::ostream &operator<<(std::ostream &out, const Local &l) {
  return out << l.year << "-" << l.month << "-" << l.day << " " << l.hour << ":" << l.minute << ":" << l.seconds;
}

TEST(ZelTime, RoundToCalendarUnits) {
  ScopedTimeZone zone("America/New_York");
  // Nearest often turns on a single component and ignores the smaller ones: to the hour, 10:30:59
  // goes down and 10:31:00 up; to the day, 12:59 goes down and 13:00 up; to the month, day 15 goes
  // down and day 16 up. Both kinds of week turn at the start of their fifth day, Thursday or
  // Friday. Up leaves a time that is already on a boundary alone, but half a second past it is
  // enough to reach the next one.
  constexpr int N = ZelTimeRounding_Nearest, D = ZelTimeRounding_Down, U = ZelTimeRounding_Up;
  const struct {
    ZelTimeUnit unit;
    int method;
    Local from, to;
  } rows[] = {
      {ZelTimeUnit_Millennium, D, {2021, 6, 7, 8, 9, 10}, {2000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Millennium, N, {2500, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Millennium, N, {2501, 1, 1, 0, 0, 0}, {3000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Millennium, U, {2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Millennium, U, {2000, 1, 1, 0, 0, 1}, {3000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Century, N, {2050, 12, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Century, N, {2051, 1, 1, 0, 0, 0}, {2100, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Century, D, {1999, 12, 31, 23, 59, 59}, {1900, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Century, U, {1901, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Decade, N, {2025, 12, 31, 0, 0, 0}, {2020, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Decade, N, {2026, 1, 1, 0, 0, 0}, {2030, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Decade, D, {2029, 5, 5, 5, 5, 5}, {2020, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Decade, U, {2020, 1, 1, 0, 0, 0}, {2020, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Decade, U, {2020, 1, 2, 0, 0, 0}, {2030, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Year, N, {2021, 6, 30, 23, 59, 59}, {2021, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Year, N, {2021, 7, 1, 0, 0, 0}, {2022, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Year, D, {2021, 12, 31, 23, 59, 59.9}, {2021, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Year, U, {2021, 1, 1, 0, 0, 0}, {2021, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Year, U, {2021, 1, 1, 0, 0, 0.5}, {2022, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Year, U, {2021, 1, 1, 0, 1, 0}, {2022, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Quarter, N, {2021, 3, 10, 0, 0, 0}, {2021, 4, 1, 0, 0, 0}},
      {ZelTimeUnit_Quarter, N, {2021, 2, 20, 0, 0, 0}, {2021, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Quarter, N, {2021, 12, 1, 0, 0, 0}, {2022, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Quarter, D, {2021, 11, 5, 0, 0, 0}, {2021, 10, 1, 0, 0, 0}},
      {ZelTimeUnit_Quarter, U, {2021, 10, 1, 0, 0, 0}, {2021, 10, 1, 0, 0, 0}},
      {ZelTimeUnit_Quarter, U, {2021, 10, 1, 0, 1, 0}, {2022, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Month, N, {2021, 3, 15, 23, 59, 0}, {2021, 3, 1, 0, 0, 0}},
      {ZelTimeUnit_Month, N, {2021, 3, 16, 0, 0, 0}, {2021, 4, 1, 0, 0, 0}},
      {ZelTimeUnit_Month, N, {2021, 12, 20, 0, 0, 0}, {2022, 1, 1, 0, 0, 0}},
      {ZelTimeUnit_Month, D, {2021, 2, 28, 23, 0, 0}, {2021, 2, 1, 0, 0, 0}},
      {ZelTimeUnit_Month, U, {2021, 1, 31, 0, 0, 0}, {2021, 2, 1, 0, 0, 0}},
      {ZelTimeUnit_Month, U, {2021, 2, 1, 0, 0, 0}, {2021, 2, 1, 0, 0, 0}},
      // 2021-09-01 is a Wednesday, 2021-09-05 a Sunday.
      {ZelTimeUnit_WeekSunday, N, {2021, 9, 1, 23, 0, 0}, {2021, 8, 29, 0, 0, 0}},
      {ZelTimeUnit_WeekSunday, N, {2021, 9, 2, 0, 0, 0}, {2021, 9, 5, 0, 0, 0}},
      {ZelTimeUnit_WeekSunday, D, {2021, 9, 4, 23, 0, 0}, {2021, 8, 29, 0, 0, 0}},
      {ZelTimeUnit_WeekSunday, U, {2021, 9, 5, 0, 0, 0}, {2021, 9, 5, 0, 0, 0}},
      {ZelTimeUnit_WeekSunday, U, {2021, 9, 5, 0, 1, 0}, {2021, 9, 12, 0, 0, 0}},
      {ZelTimeUnit_WeekSunday, U, {2021, 12, 30, 0, 0, 0}, {2022, 1, 2, 0, 0, 0}},
      {ZelTimeUnit_WeekMonday, D, {2021, 9, 5, 12, 0, 0}, {2021, 8, 30, 0, 0, 0}},  // a Sunday goes back six days
      {ZelTimeUnit_WeekMonday, D, {2021, 9, 6, 12, 0, 0}, {2021, 9, 6, 0, 0, 0}},
      {ZelTimeUnit_WeekMonday, N, {2021, 9, 2, 23, 0, 0}, {2021, 8, 30, 0, 0, 0}},  // Thursday
      {ZelTimeUnit_WeekMonday, N, {2021, 9, 3, 0, 0, 0}, {2021, 9, 6, 0, 0, 0}},    // Friday
      {ZelTimeUnit_WeekMonday, N, {2021, 9, 5, 0, 0, 0}, {2021, 9, 6, 0, 0, 0}},    // Sunday
      {ZelTimeUnit_WeekMonday, U, {2021, 9, 6, 0, 0, 0}, {2021, 9, 6, 0, 0, 0}},
      {ZelTimeUnit_WeekMonday, U, {2021, 9, 5, 0, 0, 0}, {2021, 9, 6, 0, 0, 0}},
      {ZelTimeUnit_Day, N, {2021, 6, 7, 12, 0, 0}, {2021, 6, 7, 0, 0, 0}},
      {ZelTimeUnit_Day, N, {2021, 6, 7, 12, 59, 0}, {2021, 6, 7, 0, 0, 0}},
      {ZelTimeUnit_Day, N, {2021, 6, 7, 13, 0, 0}, {2021, 6, 8, 0, 0, 0}},
      {ZelTimeUnit_Day, N, {2021, 6, 30, 13, 0, 0}, {2021, 7, 1, 0, 0, 0}},
      {ZelTimeUnit_Day, D, {2021, 6, 7, 23, 59, 59}, {2021, 6, 7, 0, 0, 0}},
      {ZelTimeUnit_Day, U, {2021, 6, 7, 0, 0, 0}, {2021, 6, 7, 0, 0, 0}},
      {ZelTimeUnit_Day, U, {2021, 6, 7, 0, 0, 1}, {2021, 6, 8, 0, 0, 0}},
      {ZelTimeUnit_Hour, N, {2021, 6, 7, 10, 30, 59}, {2021, 6, 7, 10, 0, 0}},
      {ZelTimeUnit_Hour, N, {2021, 6, 7, 10, 31, 0}, {2021, 6, 7, 11, 0, 0}},
      {ZelTimeUnit_Hour, N, {2021, 6, 7, 23, 45, 0}, {2021, 6, 8, 0, 0, 0}},
      {ZelTimeUnit_Hour, U, {2021, 6, 7, 10, 0, 0}, {2021, 6, 7, 10, 0, 0}},
      {ZelTimeUnit_Hour, U, {2021, 6, 7, 10, 0, 0.5}, {2021, 6, 7, 11, 0, 0}},
      {ZelTimeUnit_HalfHour, N, {2021, 6, 7, 10, 45, 59}, {2021, 6, 7, 10, 30, 0}},
      {ZelTimeUnit_HalfHour, N, {2021, 6, 7, 10, 46, 0}, {2021, 6, 7, 11, 0, 0}},
      {ZelTimeUnit_HalfHour, D, {2021, 6, 7, 10, 59, 0}, {2021, 6, 7, 10, 30, 0}},
      {ZelTimeUnit_HalfHour, U, {2021, 6, 7, 10, 30, 0}, {2021, 6, 7, 10, 30, 0}},
      {ZelTimeUnit_HalfHour, U, {2021, 6, 7, 10, 30, 1}, {2021, 6, 7, 11, 0, 0}},
      {ZelTimeUnit_QuarterHour, N, {2021, 6, 7, 10, 7, 59}, {2021, 6, 7, 10, 0, 0}},
      {ZelTimeUnit_QuarterHour, N, {2021, 6, 7, 10, 8, 0}, {2021, 6, 7, 10, 15, 0}},
      {ZelTimeUnit_QuarterHour, D, {2021, 6, 7, 10, 29, 0}, {2021, 6, 7, 10, 15, 0}},
      {ZelTimeUnit_QuarterHour, U, {2021, 6, 7, 10, 14, 0}, {2021, 6, 7, 10, 15, 0}},
      {ZelTimeUnit_QuarterHour, U, {2021, 6, 7, 10, 45, 0}, {2021, 6, 7, 10, 45, 0}},
      {ZelTimeUnit_Minute, N, {2021, 6, 7, 10, 5, 30}, {2021, 6, 7, 10, 5, 0}},
      {ZelTimeUnit_Minute, N, {2021, 6, 7, 10, 5, 30.5}, {2021, 6, 7, 10, 6, 0}},
      {ZelTimeUnit_Minute, D, {2021, 6, 7, 10, 5, 59.9}, {2021, 6, 7, 10, 5, 0}},
      {ZelTimeUnit_Minute, U, {2021, 6, 7, 10, 5, 0}, {2021, 6, 7, 10, 5, 0}},
      {ZelTimeUnit_Minute, U, {2021, 6, 7, 10, 5, 0.25}, {2021, 6, 7, 10, 6, 0}},
      {ZelTimeUnit_Minute, U, {2021, 12, 31, 23, 59, 1}, {2022, 1, 1, 0, 0, 0}},
      // On the day New York springs forward (a 23-hour day).
      {ZelTimeUnit_Day, D, {2021, 3, 14, 12, 0, 0}, {2021, 3, 14, 0, 0, 0}},
      {ZelTimeUnit_Day, N, {2021, 3, 14, 13, 0, 0}, {2021, 3, 15, 0, 0, 0}},
      {ZelTimeUnit_Hour, U, {2021, 3, 14, 1, 15, 0}, {2021, 3, 14, 3, 0, 0}},  // 02:00 does not exist
  };
  for (const auto &row : rows) {
    // Rounding works on the local clock and not on elapsed time. On 2021-03-14, 13:00 in New York
    // is just 12 real hours after midnight but still rounds to the next day as 13:00 does on other
    // days.
    ZelTime rounded = ZelTime_round(row.from.time(), row.unit, row.method);
    EXPECT_EQ(rounded, row.to.time()) << "unit " << row.unit << " method " << row.method << " from " << row.from
                                      << " to " << row.to << ", got " << take(ZelTime_getSummary(rounded));
  }
}

TEST(ZelTime, RoundToSecondsAndUnknownCodes) {
  ScopedTimeZone zone("Europe/Berlin");
  // Seconds are rounded on the number itself. Nearest takes halves away from zero (10.5 to 11,
  // -0.5 to -1), Down goes towards minus infinity and Up towards plus infinity (-0.5 to 0). An
  // unknown unit or method returns the time unchanged.
  const struct {
    ZelTime time;
    ZelTimeUnit unit;
    int method;
    ZelTime expected;
  } rows[] = {
      {10.5, ZelTimeUnit_Second, ZelTimeRounding_Nearest, 11},
      {10.4, ZelTimeUnit_Second, ZelTimeRounding_Nearest, 10},
      {-0.5, ZelTimeUnit_Second, ZelTimeRounding_Nearest, -1},
      {-0.5, ZelTimeUnit_Second, ZelTimeRounding_Down, -1},
      {-0.5, ZelTimeUnit_Second, ZelTimeRounding_Up, 0},
      {10.0, ZelTimeUnit_Second, ZelTimeRounding_Up, 10},
      {12345.678, 14, ZelTimeRounding_Down, 12345.678},
      {12345.678, -1, ZelTimeRounding_Down, 12345.678},
      {12345.678, ZelTimeUnit_Day, 3, 12345.678},
      {12345.678, ZelTimeUnit_Day, -1, 12345.678},
  };
  for (const auto &row : rows)
    EXPECT_EQ(ZelTime_round(row.time, row.unit, row.method), row.expected)
        << row.time << " unit " << row.unit << " method " << row.method;
  // A time that cannot be split gives NAN, even for whole seconds, where no calendar is needed,
  // and even with an unknown unit, which would leave an ordinary time as it is.
  EXPECT_TRUE(isnan(ZelTime_round(NAN, ZelTimeUnit_Day, ZelTimeRounding_Down)));
  EXPECT_TRUE(isnan(ZelTime_round(1e300, ZelTimeUnit_Second, ZelTimeRounding_Down)));
  EXPECT_TRUE(isnan(ZelTime_round(NAN, 14, ZelTimeRounding_Down)));
}

// --- Formatting ---

TEST(ZelTime, PatternsOfTheFormats) {
  // A null base asks for a new locale object. newlocale returns null when the system lacks the
  // locale, so the assertion has to come before the first use.
  locale_t enUS = newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
  locale_t deDE = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  ASSERT_TRUE(enUS && deDE) << "run scripts/setup to generate the test locales";
  const struct {
    // 0 is a fixed form in UTC; 1 to 6 are date and time, with a 12-hour clock for the odd codes
    // and a 24-hour one for the even; 7 to 9 are dates and 10 and 11 times of day. Other codes
    // give null. German has the same pattern for both clocks, %T.
    int format;
    // The last column is what a null locale gives, namely the forms of the C locale with its
    // two-digit year in the numeric dates.
    const char *enUS, *deDE, *c;
  } rows[] = {
      {0, "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ"},
      {1, "%m/%d/%Y %I:%M:%S %p", "%d.%m.%Y %T", "%m/%d/%y %I:%M:%S %p"},
      {2, "%m/%d/%Y %H:%M:%S", "%d.%m.%Y %T", "%m/%d/%y %H:%M:%S"},
      {3, "%b %e, %Y %I:%M:%S %p", "%b %e, %Y %T", "%b %e, %Y %I:%M:%S %p"},
      {4, "%b %e, %Y %H:%M:%S", "%b %e, %Y %T", "%b %e, %Y %H:%M:%S"},
      {5, "%A, %B %e, %Y %I:%M:%S %p", "%A, %B %e, %Y %T", "%A, %B %e, %Y %I:%M:%S %p"},
      {6, "%A, %B %e, %Y %H:%M:%S", "%A, %B %e, %Y %T", "%A, %B %e, %Y %H:%M:%S"},
      {7, "%m/%d/%Y", "%d.%m.%Y", "%m/%d/%y"},
      {8, "%b %e, %Y", "%b %e, %Y", "%b %e, %Y"},
      {9, "%A, %B %e, %Y", "%A, %B %e, %Y", "%A, %B %e, %Y"},
      {10, "%I:%M:%S %p", "%T", "%I:%M:%S %p"},
      {11, "%H:%M:%S", "%T", "%H:%M:%S"},
      {12, "(null)", "(null)", "(null)"},
      {-1, "(null)", "(null)", "(null)"},
  };
  for (const auto &row : rows) {
    EXPECT_EQ(take(ZelTime_stringForFormat(row.format, enUS)), row.enUS) << row.format;
    EXPECT_EQ(take(ZelTime_stringForFormat(row.format, deDE)), row.deDE) << row.format;
    EXPECT_EQ(take(ZelTime_stringForFormat(row.format, nullptr)), row.c) << row.format;
  }
  freelocale(enUS);
  freelocale(deDE);
}

TEST(ZelTime, FormatInLocales) {
  ScopedTimeZone zone("America/New_York");
  // The fraction is dropped and not rounded, so 7.75 seconds print as 07. Format 0 shows the UTC
  // hour, 22, and the others the local one, 17. The two spaces in "Mar  4" come from %e, which
  // pads a one-digit day with a space.
  const ZelTime time = utc(2021, 3, 4, 22, 6, 7.75);  // Thursday 17:06:07 in New York
  const struct {
    int format;
    const char *enUS, *deDE;
  } rows[] = {
      {0, "2021-03-04 22:06:07Z", "2021-03-04 22:06:07Z"},
      {1, "03/04/2021 05:06:07 PM", "04.03.2021 17:06:07"},
      {2, "03/04/2021 17:06:07", "04.03.2021 17:06:07"},
      {3, "Mar  4, 2021 05:06:07 PM", "M\xC3\xA4r  4, 2021 17:06:07"},
      {4, "Mar  4, 2021 17:06:07", "M\xC3\xA4r  4, 2021 17:06:07"},
      {5, "Thursday, March  4, 2021 05:06:07 PM", "Donnerstag, M\xC3\xA4rz  4, 2021 17:06:07"},
      {6, "Thursday, March  4, 2021 17:06:07", "Donnerstag, M\xC3\xA4rz  4, 2021 17:06:07"},
      {7, "03/04/2021", "04.03.2021"},
      {8, "Mar  4, 2021", "M\xC3\xA4r  4, 2021"},
      {9, "Thursday, March  4, 2021", "Donnerstag, M\xC3\xA4rz  4, 2021"},
      {10, "05:06:07 PM", "17:06:07"},
      {11, "17:06:07", "17:06:07"},
      {12, "(null)", "(null)"},
  };
  for (const auto &row : rows) {
    // Locale names are given here without an encoding. The text is a registered one that takeText
    // has to retain and release, unlike the plain strings that take handles elsewhere.
    EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, row.format, "en_US")), row.enUS) << row.format;
    EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, row.format, "de_DE")), row.deDE) << row.format;
  }
  // A 12-hour clock whose texts are not ASCII.
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, 10, "ja_JP")),
            "\xE5\x8D\x88\xE5\xBE\x8C"
            "05\xE6\x99\x82"
            "06\xE5\x88\x86"
            "07\xE7\xA7\x92");
  // An identifier that names its encoding is taken as it is.
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, 9, "fr_FR.UTF-8")), "jeudi, mars  4, 2021");
  // A locale this system lacks, or none, formats as the C locale does.
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, 1, "xx_YY")), "03/04/21 05:06:07 PM");
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, 1, nullptr)), "03/04/21 05:06:07 PM");
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(time, 7, "en_US_POSIX")), "03/04/21");
  // Times that cannot be split.
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(NAN, 1, "en_US")), "(null)");
  // The fixed UTC form fails in the same way as the local ones when the time cannot be split.
  EXPECT_EQ(takeText(ZelTime_formatWithLocale(1e300, 0, "en_US")), "(null)");
}

TEST(ZelTime, FormatUsesTheCurrentLocale) {
  ScopedTimeZone zone("Europe/Berlin");
  const ZelTime time = utc(2021, 3, 4, 16, 6, 7);  // 17:06:07 in Berlin
  {
    // Only the environment changes and setlocale is not called, so formatting has to look the
    // locale up at each call; a locale remembered from an earlier call would fail the blocks that
    // follow.
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(takeText(ZelTime_format(time, 5)), "Donnerstag, M\xC3\xA4rz  4, 2021 17:06:07");
  }
  {
    // LC_ALL outranks the variables of single categories, and those outrank LANG. The first two
    // are removed so that LANG decides.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv ctype("LC_CTYPE", nullptr);
    ScopedEnv lang("LANG", "en_US.UTF-8");
    EXPECT_EQ(takeText(ZelTime_format(time, 3)), "Mar  4, 2021 05:06:07 PM");
  }
  {
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(takeText(ZelTime_format(time, 2)), "03/04/21 17:06:07");
  }
  EXPECT_EQ(takeText(ZelTime_format(time, 12)), "(null)");
}

// Formats twice and exits with 0 when the locale was described exactly once.
void formatTwiceAndCheckTheLog() {
  // Starts to capture before the first formatting call, which is the one that writes the
  // description. If the second call wrote one too, the list would hold more than the two expected
  // lines.
  LogCapture log;
  takeText(ZelTime_formatWithLocale(0, 7, "de_DE"));
  takeText(ZelTime_formatWithLocale(0, 7, "en_US"));
  const std::vector<std::string> expected = {"macOS Locale: de_DE", "    C Locale: de_DE.UTF-8"};
  // This runs in a child process, whose test failures do not reach the parent, so the exit status
  // carries the verdict.
  exit(log.messages() == expected ? 0 : 1);
}

// The locale is described once per process: run in a fresh process of its own.
TEST(ZelTime, FormatDescribesTheLocaleOnce) {
  // The threadsafe style starts the test program anew for the child. A plain fork would copy this
  // process's memory, including the mark that the locale was already described if an earlier test
  // had formatted something.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(formatTwiceAndCheckTheLog(), testing::ExitedWithCode(0), "");
}

// --- Parsing ---

TEST(ZelTime, ParseIso8601) {
  ScopedTimeZone zone("America/New_York");  // the designators say UTC, whatever the local zone
  const ZelTime expected = utc(2021, 3, 4, 5, 6, 7);
  // Only Z and +00:00 are accepted as designators; a missing one or another offset gives NAN,
  // though ISO 8601 allows both. Trailing white space is ignored and other trailing text is
  // refused. The row for 1969-12-31T23:59:59Z matters because timegm also returns -1 to report
  // failure, so that value alone must not be taken for an error.
  const struct {
    const char *text;
    ZelTime time;
  } rows[] = {
      {"2021-03-04T05:06:07Z", expected},
      {"2021-03-04 05:06:07Z", expected},
      {"2021-03-04T05:06:07+00:00", expected},
      {"2021-03-04 05:06:07+00:00", expected},
      {"2021-03-04 05:06:07Z  \t\n", expected},
      {"2021-07-04T05:06:07Z", utc(2021, 7, 4, 5, 6, 7)},
      {"1960-02-29T23:59:59Z", utc(1960, 2, 29, 23, 59, 59)},
      {"1969-12-31T23:59:59Z", utc(1969, 12, 31, 23, 59, 59)},  // Unix time -1 is a date-time too
      {"2021-03-04 05:06:07Zx", NAN},
      {"2021-03-04 05:06:07Z x", NAN},
      {"2021-03-04T05:06:07", NAN},
      {"2021-03-04T05:06:07+01:00", NAN},
      {"2021-03-04", NAN},
      {"2021-13-04T05:06:07Z", NAN},
      {"2021-03-04T25:06:07Z", NAN},
      {"garbage", NAN},
      {"", NAN},
      {nullptr, NAN},
  };
  for (const auto &row : rows) {
    ZelTime parsed = ZelTime_makeFromISO8601(row.text);
    // NAN compares unequal to itself, so an expected failure needs its own check; EXPECT_EQ could
    // not pass for it.
    if (isnan(row.time))
      EXPECT_TRUE(isnan(parsed)) << (row.text ? row.text : "null") << " gave " << parsed;
    else
      EXPECT_EQ(parsed, row.time) << row.text;
  }
}

TEST(ZelTime, ParseRfc822) {
  const struct {
    // The offset is subtracted to reach UTC: 05:06:07 -0500 is 10:06:07 and +0130 gives 03:36:07.
    // EST and PDT stand for -5 and -7 hours even while the process is in Berlin. CET and CEST are
    // instead read in the row's own zone, so their results depend on it. Seconds may be left out,
    // a zone may not.
    const char *zone;
    const char *text;
    ZelTime time;
  } rows[] = {
      {"America/New_York", "Thu, 04 Mar 2021 05:06:07 +0000", utc(2021, 3, 4, 5, 6, 7)},
      {"America/New_York", "Thu, 04 Mar 2021 05:06:07 -0500", utc(2021, 3, 4, 10, 6, 7)},
      {"UTC", "Thu, 04 Mar 2021 05:06:07 +0130", utc(2021, 3, 4, 3, 36, 7)},
      {"America/New_York", "Thu, 04 Mar 2021 05:06 GMT", utc(2021, 3, 4, 5, 6, 0)},
      {"America/New_York", "Thu, 04 Mar 2021 05:06 UT ", utc(2021, 3, 4, 5, 6, 0)},
      {"Europe/Berlin", "Thu, 04 Mar 2021 05:06 EST", utc(2021, 3, 4, 10, 6, 0)},
      {"Europe/Berlin", "Sun, 04 Jul 2021 05:06 PDT", utc(2021, 7, 4, 12, 6, 0)},
      // A zone name without a fixed offset is read as local time.
      {"Europe/Berlin", "Thu, 04 Mar 2021 05:06 CET", utc(2021, 3, 4, 4, 6, 0)},
      {"Europe/Berlin", "Sun, 04 Jul 2021 05:06 CEST", utc(2021, 7, 4, 3, 6, 0)},
      // Malformed.
      {"UTC", "Thu 04 Mar 2021 05:06:07 +0000", NAN},
      {"UTC", "Thu, 04 Foo 2021 05:06:07 +0000", NAN},
      {"UTC", "Thu, 04 Mar 2021 05:06:07 +0000 extra", NAN},
      {"UTC", "Thu, 04 Mar 2021 05:06:07", NAN},  // no zone at all
      {"UTC", "Thu, 04 Mar 2021 05:06", NAN},
      {"UTC", "Thu, 04 Mar 2021 05:06 +2", NAN},
      {"UTC", "2021-03-04T05:06:07Z", NAN},
      {"UTC", "", NAN},
      {"UTC", nullptr, NAN},
  };
  for (const auto &row : rows) {
    ScopedTimeZone zone(row.zone);
    ZelTime parsed = ZelTime_makeFromRFC822(row.text);
    if (isnan(row.time))
      EXPECT_TRUE(isnan(parsed)) << (row.text ? row.text : "null") << " gave " << parsed;
    else
      EXPECT_EQ(parsed, row.time) << row.text;
  }
}

TEST(ZelTime, ParseRfc822WhateverTheProcessLocale) {
  ScopedTimeZone zone("UTC");
  // strptime takes day and month names from the process's locale, while RFC 822 dates have English
  // ones. In German "Thu" would not match, so the parser must not lean on the process's locale.
  ScopedProcessLocale german("de_DE.UTF-8");
  ASSERT_TRUE(german.ok());
  EXPECT_EQ(ZelTime_makeFromRFC822("Thu, 04 Mar 2021 05:06:07 +0000"), utc(2021, 3, 4, 5, 6, 7));
}

TEST(ZelTime, ParseWithPatterns) {
  // Must come before the tables: their local() calls run while the rows are initialised, and
  // mktime has to see New York by then.
  ScopedTimeZone zone("America/New_York");
  const char *dayFirst[] = {"%d/%m/%Y", "%m/%d/%Y"};
  const char *monthFirst[] = {"%m/%d/%Y", "%d/%m/%Y"};
  // A null entry is passed over and does not end the list, so the second pattern still gets its
  // turn.
  const char *withNull[] = {nullptr, "%Y-%m-%d %H:%M:%S"};
  const char *timeOnly[] = {"%H:%M:%S"};
  const char *dateOnly[] = {"%Y-%m-%d"};
  // In glibc %s reads seconds since 1970, which is why the expected value for this pattern
  // subtracts unixOffset.
  const char *withSeconds[] = {"%s"};
  // A pattern has to match the whole text apart from white space around it. "25/04/2021" fails as
  // month first, since there is no month 25, and falls to the second pattern, whereas "03/04/2021"
  // fits both and takes the first. A count of 0 tries nothing and gives NAN.
  const struct {
    const char *text;
    const char **patterns;
    size_t count;
    ZelTime time;
  } rows[] = {
      // The first matching pattern wins.
      {"03/04/2021", dayFirst, 2, local(2021, 4, 3, 0, 0, 0)},
      {"03/04/2021", monthFirst, 2, local(2021, 3, 4, 0, 0, 0)},
      {"25/04/2021", monthFirst, 2, local(2021, 4, 25, 0, 0, 0)},
      {"03/04/2021", dayFirst, 0, NAN},
      {" 2021-07-04 12:00:00 ", withNull, 2, utc(2021, 7, 4, 16, 0, 0)},  // daylight-saving time in July
      {"2021-01-04 12:00:00", withNull, 2, utc(2021, 1, 4, 17, 0, 0)},
      // Only a time of day: on 31 December 1999.
      {"05:06:07", timeOnly, 1, local(1999, 12, 31, 5, 6, 7)},
      // The year 1900 reads as 2000.
      {"1900-05-06", dateOnly, 1, local(2000, 5, 6, 0, 0, 0)},
      {"2021-05-06 x", dateOnly, 1, NAN},
      {"", dateOnly, 1, NAN},
      {nullptr, dateOnly, 1, NAN},
      {"615873600", withSeconds, 1, 615873600 - unixOffset},
  };
  for (const auto &row : rows) {
    ZelTime parsed = ZelTime_makeFromFormats(row.text, row.patterns, row.count);
    if (isnan(row.time))
      EXPECT_TRUE(isnan(parsed)) << (row.text ? row.text : "null") << " gave " << parsed;
    else
      EXPECT_EQ(parsed, row.time) << row.text;
  }
  // A null list gives NAN even though the count says that there are three patterns.
  EXPECT_TRUE(isnan(ZelTime_makeFromFormats("2021-05-06", nullptr, 3)));
}

TEST(ZelTime, ChangeTo2DigitYear) {
  // An array and not a literal, since the pattern is changed in place and the same pointer comes
  // back. Each Y becomes y, even one without a percent sign, so literal text with a capital Y does
  // not survive.
  char pattern[] = "%d.%m.%Y %Y Y";
  EXPECT_EQ(ZelTime_changeTo2DigitYear(pattern), pattern);
  EXPECT_STREQ(pattern, "%d.%m.%y %y y");
  EXPECT_EQ(ZelTime_changeTo2DigitYear(nullptr), nullptr);
}

TEST(ZelTime, ParseInTheCurrentLocalesFormats) {
  ScopedTimeZone zone("America/New_York");
  // The locale decides which order of day and month is tried, so "03/04/2021" is 4 March in en_US
  // and fails in de_DE, which writes dots. A two-digit year has to come out as 2021 and not as the
  // year 21. Times without a date land on 31 December 1999.
  const struct {
    const char *locale;
    const char *text;
    ZelTime time;
  } rows[] = {
      {"en_US.UTF-8", "2021-03-04 22:06:07Z", utc(2021, 3, 4, 22, 6, 7)},
      {"en_US.UTF-8", "03/04/2021 05:06:07 PM", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "03/04/21 05:06:07 PM", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "03/04/2021 17:06:07", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "03/04/21 17:06:07", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "Mar  4, 2021 05:06:07 PM", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "Mar 4, 2021 17:06:07", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "Thursday, March 4, 2021 5:06:07 pm", local(2021, 3, 4, 17, 6, 7)},
      {"en_US.UTF-8", "Thursday, March  4, 2021", local(2021, 3, 4, 0, 0, 0)},
      {"en_US.UTF-8", "03/04/2021", local(2021, 3, 4, 0, 0, 0)},
      {"en_US.UTF-8", "03/04/21", local(2021, 3, 4, 0, 0, 0)},
      {"en_US.UTF-8", "Jul 4, 2021", local(2021, 7, 4, 0, 0, 0)},
      {"en_US.UTF-8", "05:06:07 PM", local(1999, 12, 31, 17, 6, 7)},
      {"en_US.UTF-8", "17:06:07", local(1999, 12, 31, 17, 6, 7)},
      {"en_US.UTF-8", "04.03.2021", NAN},
      {"en_US.UTF-8", "yesterday", NAN},
      {"de_DE.UTF-8", "04.03.2021 17:06:07", local(2021, 3, 4, 17, 6, 7)},
      {"de_DE.UTF-8", "04.03.21 17:06:07", local(2021, 3, 4, 17, 6, 7)},
      {"de_DE.UTF-8", "04.03.2021", local(2021, 3, 4, 0, 0, 0)},
      {"de_DE.UTF-8", "17:06:07", local(1999, 12, 31, 17, 6, 7)},
      {"de_DE.UTF-8", "03/04/2021", NAN},
      {"de_DE.UTF-8", "2021-03-04 22:06:07Z", utc(2021, 3, 4, 22, 6, 7)},
  };
  for (const auto &row : rows) {
    // Switched for each row through the environment alone; the zone stays New York throughout, as
    // the expected times were built with it.
    ScopedEnv all("LC_ALL", row.locale);
    ZelTime parsed = ZelTime_makeFromUnknownFormat(row.text);
    if (isnan(row.time))
      EXPECT_TRUE(isnan(parsed)) << row.locale << " " << row.text << " gave " << parsed;
    else
      EXPECT_EQ(parsed, row.time) << row.locale << " " << row.text;
  }
}

// With the process in the same locale, every format that holds a date reads back what it wrote.
TEST(ZelTime, FormatThenParseRoundTrips) {
  ScopedTimeZone zone("Europe/Berlin");
  // UTC and Berlin are on different days at this moment, so a mix-up of the two would show in the
  // date. Day 5 and month 10 could also be swapped without a parse error, and would then come back
  // as 10 May.
  const ZelTime time = utc(2021, 10, 4, 22, 6, 7.75);  // Tuesday 5 October, 00:06:07 in Berlin
  // The formats write whole seconds, so the fraction of 0.75 cannot come back.
  const ZelTime wholeSeconds = floor(time);
  const ZelTime midnight = local(2021, 10, 5, 0, 0, 0);
  for (const char *locale : {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8", "en_GB.UTF-8"}) {
    ScopedEnv all("LC_ALL", locale);
    // Needed next to the environment variable: LC_ALL selects the formats, while the C library
    // reads month and day names in the locale set by setlocale.
    ScopedProcessLocale process(locale);
    ASSERT_TRUE(process.ok()) << locale;
    // Stops at 9 because 10 and 11 write only a time of day, which would be read back on 31
    // December 1999.
    for (int format = 0; format <= 9; ++format) {
      std::string text = takeText(ZelTime_format(time, format));
      // Formats 7 to 9 carry no time of day, so they read back as local midnight.
      ZelTime expected = format >= 7 ? midnight : wholeSeconds;
      EXPECT_EQ(ZelTime_makeFromUnknownFormat(text.c_str()), expected)
          << locale << " format " << format << ": " << text;
    }
  }
}

}  // namespace
