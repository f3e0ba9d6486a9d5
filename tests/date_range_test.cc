// Date and time ranges: the forms, the packed values, relative days and the
// messages.
#include "config/date_range.h"

#include <gtest/gtest.h>

#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// Checks how date and time ranges are read, first by calling the parsers in this process and then
// by running quob on a temporary tree. The direct tests pass text to a parser and compare the
// bounds it leaves in the global run state, which the fixture resets before each test. Expected
// dates are built by the helper here, which counts years from 1980 before packing, so 1996 goes in
// as 16. The end-to-end tests check the exact error text with its exit code, and which files a
// range lets through.
uint32_t date(int year, int month, int day) {
  return pack_date(static_cast<uint32_t>(year - 1980), static_cast<uint32_t>(month),
                   static_cast<uint32_t>(day));
}

// A year divisible by 100 is a leap year only when 400 divides it too: 1900 and 2100 have 28 days
// in February, 2000 has 29. 1996 and 1997 cover the plain rule of four.
TEST(MonthLengthTest, LeapYearRule) {
  EXPECT_EQ(month_length(1996, 2), 29);
  EXPECT_EQ(month_length(1997, 2), 28);
  EXPECT_EQ(month_length(1900, 2), 28);
  EXPECT_EQ(month_length(2000, 2), 29);
  EXPECT_EQ(month_length(2100, 2), 28);
  EXPECT_EQ(month_length(1997, 4), 30);
  EXPECT_EQ(month_length(1997, 12), 31);
}

class DateRangeTest : public testing::Test {
 protected:
  // The parsers write to the global run state, so bounds left by one test would reach the next.
  // Dates go back to 0 and times to -1, because 0 is a real time: "0000" packs to 0.
  void SetUp() override {
    run = run_state{};
    run.time_from = run.time_to = -1;
  }
};

// A single date gives both bounds, a range may be joined by a dash or an x, and text after a
// complete range is ignored. The case 19800101-39991231 takes the first and the last date
// accepted.
TEST_F(DateRangeTest, DateForms) {
  struct {
    const char* text;
    uint32_t from, to;
  } cases[] = {
      {"19960225", date(1996, 2, 25), date(1996, 2, 25)},
      {"19960225-19960301", date(1996, 2, 25), date(1996, 3, 1)},
      {"19960225x19960301", date(1996, 2, 25), date(1996, 3, 1)},
      {"19960229", date(1996, 2, 29), date(1996, 2, 29)},
      {"20000229", date(2000, 2, 29), date(2000, 2, 29)},
      {"19800101-39991231", date(1980, 1, 1), date(3999, 12, 31)},
      {"19960225-19960225 trailing", date(1996, 2, 25), date(1996, 2, 25)},
  };
  for (const auto& c : cases) {
    // The end must be 0 before each case: a single date fills in the end only when none is set, so
    // the previous case's end would otherwise stay.
    run.date_from = run.date_to = 0;
    parse_date_range(c.text);
    EXPECT_EQ(run.date_from, c.from) << c.text;
    EXPECT_EQ(run.date_to, c.to) << c.text;
  }
}

TEST_F(DateRangeTest, EarlierEndDateStaysInForce) {
  run.today = date(2024, 6, 11);
  // Sets the range to 6 June up to today, 11 June. The single date parsed next moves only the
  // start, to 1 January, and the end stays at 11 June.
  days_ago(5);
  parse_date_range("20240101");
  EXPECT_EQ(run.date_from, date(2024, 1, 1));
  EXPECT_EQ(run.date_to, date(2024, 6, 11));
}

// A time is packed as hour * 64 + minute, so 2359 becomes 23 * 64 + 59 = 1531. Packed values
// therefore compare in the order of the clock.
TEST_F(DateRangeTest, TimeForms) {
  struct {
    const char* text;
    int32_t from, to;
  } cases[] = {
      {"0900", 9 * 64, 9 * 64},
      {"0900-1300", 9 * 64, 13 * 64},
      {"0000-2359", 0, 23 * 64 + 59},
      {"1200x1201", 12 * 64, 12 * 64 + 1},
  };
  for (const auto& c : cases) {
    run.time_from = run.time_to = -1;
    parse_time_range(c.text);
    EXPECT_EQ(run.time_from, c.from) << c.text;
    EXPECT_EQ(run.time_to, c.to) << c.text;
  }
}

// The count may carry a minus sign without a change of meaning, and "@", with or without a number,
// means today. Going back crosses months and years: 365 days before 1 January 2024 is 1 January
// 2023, and 366 is 31 December 2022. A start before 1 January 1980 is held at that day, also for
// the lowest 32-bit integer, whose positive counterpart does not fit the type.
TEST_F(DateRangeTest, DaysAgo) {
  struct {
    uint32_t today;
    const char* text;
    uint32_t from;
  } cases[] = {
      {date(2024, 6, 11), "@", date(2024, 6, 11)},
      {date(2024, 6, 11), "@7", date(2024, 6, 11)},
      {date(2024, 6, 11), "0", date(2024, 6, 11)},
      {date(2024, 6, 11), "-0", date(2024, 6, 11)},
      {date(2024, 6, 11), "-", date(2024, 6, 11)},
      {date(2024, 6, 11), "7", date(2024, 6, 4)},
      {date(2024, 6, 11), "-7", date(2024, 6, 4)},
      {date(2024, 3, 1), "1", date(2024, 2, 29)},
      {date(2023, 3, 1), "1", date(2023, 2, 28)},
      {date(2024, 1, 1), "1", date(2023, 12, 31)},
      {date(2024, 1, 1), "365", date(2023, 1, 1)},
      {date(2024, 1, 1), "366", date(2022, 12, 31)},
      {date(1980, 1, 3), "2", date(1980, 1, 1)},
      {date(1980, 1, 3), "99999", date(1980, 1, 1)},
      {date(2024, 6, 11), "-2147483648", date(1980, 1, 1)},
  };
  for (const auto& c : cases) {
    run.today = c.today;
    run.date_from = run.date_to = 0;
    parse_days_ago(c.text);
    EXPECT_EQ(run.date_from, c.from) << c.text;
    // The end is today in every case, also where the start was held at 1980.
    EXPECT_EQ(run.date_to, c.today) << c.text;
  }
}

// Text that is no day count, or no text, leaves both bounds at the 0 that SetUp gave them,
// although today is set.
TEST_F(DateRangeTest, DaysAgoIgnoresOtherText) {
  run.today = date(2024, 6, 11);
  parse_days_ago("x");
  parse_days_ago("");
  EXPECT_EQ(run.date_from, 0u);
  EXPECT_EQ(run.date_to, 0u);
}

// ---- End to end -------------------------------------------------------------

struct date_error_case {
  // Becomes the last part of the test's name, so it may hold only letters and digits.
  const char* label;
  std::string arg;
  std::string message;
};

class DateErrorTest : public testing::TestWithParam<date_error_case> {};

TEST_P(DateErrorTest, PrintsMessageAndExitsOne) {
  temp_tree tree;
  run_result r = run_quob_in(tree.root(), {GetParam().arg});
  // The whole output is compared, so a bad range must end the run right after its message, with
  // nothing read or searched.
  EXPECT_EQ(r.out, banner() + GetParam().message);
  EXPECT_EQ(r.code, 1);
}

// Year, month and day are checked in that order and the first failure is reported: the end "1997"
// passes as a year and fails at its month. The day limit follows the month and year, 28 for
// February 1997 and 29 for February 1996. After a time's dash a single digit counts as no end at
// all, while the two digits of "13" are an hour that lacks its minute.
INSTANTIATE_TEST_SUITE_P(
    Messages, DateErrorTest,
    testing::Values(
        date_error_case{"YearBefore1980", "/MD19791231",
                        "Error in Start date: Year must be between 1980 and 3999\n"},
        date_error_case{"YearAfter3999", "/MD40000101",
                        "Error in Start date: Year must be between 1980 and 3999\n"},
        date_error_case{"Month13", "/MD19961301",
                        "Error in Start date: Month must be between 1 and 12\n"},
        date_error_case{"EndOnlyYear", "/MD19960225-1997",
                        "Error in End date: Month must be between 1 and 12\n"},
        date_error_case{"NoLeapDay", "/MD19970229",
                        "Error in Start date: Day must be between 1 and 28\n"},
        date_error_case{"Feb31LeapYear", "/MD19960231",
                        "Error in Start date: Day must be between 1 and 29\n"},
        date_error_case{"April31End", "/MD19960101-19960431",
                        "Error in End date: Day must be between 1 and 30\n"},
        date_error_case{"SevenCharacters", "/MD1996022",
                        "Error in Start date: Day must be between 1 and 29\n"},
        date_error_case{"NegativeDay", "/MD199602-1",
                        "Error in Start date: Day must be between 1 and 29\n"},
        date_error_case{"DashWithoutEnd", "/MD19960225-",
                        "Error in Modify date: Range dash used, but no End Date\n"},
        date_error_case{"EndBeforeStart", "/MD19960225-19960224",
                        "Error in Modify date: Start Date is after End Date\n"},
        date_error_case{"Hour24", "/MT2400",
                        "Error in Start time: Hour must be between 0 and 23\n"},
        date_error_case{"Minute60", "/MT1260",
                        "Error in Start time: Minute must be between 0 and 59\n"},
        date_error_case{"TwoCharacters", "/MT13",
                        "Error in Start time: Minute must be between 0 and 59\n"},
        date_error_case{"NoTime", "/MT",
                        "Error in Start time: Hour must be between 0 and 23\n"},
        date_error_case{"EndHour", "/MT0900-2500",
                        "Error in End time: Hour must be between 0 and 23\n"},
        date_error_case{"EndWithoutMinute", "/MT0900-13",
                        "Error in End time: Minute must be between 0 and 59\n"},
        date_error_case{"TimeDashWithoutEnd", "/MT0900-",
                        "Error in Modify time: Range dash used, but no End Time\n"},
        date_error_case{"TimeDashOneDigit", "/MT0900-1",
                        "Error in Modify time: Range dash used, but no End Time\n"},
        date_error_case{"TimeEndBeforeStart", "/MT1300-0900",
                        "Error in Modify date: Start Time is after End Time\n"}),
    [](const testing::TestParamInfo<date_error_case>& info) { return info.param.label; });

TEST(DateRunTest, OnlyFilesInTheRangesAreTreated) {
  temp_tree tree;
  for (const char* name : {"in.txt", "early.txt", "late.txt", "night.txt"})
    tree.write(name, "old\n");
  // Seconds do not count: 13:00:59 still falls within an end of 1300, while night.txt at 13:01 is
  // out. The early and late files have a time inside the range, so only their dates exclude them,
  // and night.txt has a good date, so only its time does.
  tree.set_mtime("in.txt", 1996, 2, 25, 13, 0, 59);
  tree.set_mtime("early.txt", 1996, 2, 24, 12, 0);
  tree.set_mtime("late.txt", 1996, 3, 2, 12, 0);
  tree.set_mtime("night.txt", 1996, 2, 26, 13, 1);
  run_result r = run_body(tree,
                          "FILEINCLUDE=*.TXT,OUT\n"
                          "MODIFIEDDATE=19960225-19960301\n"
                          "MODIFIEDTIME=0900-1300\n" +
                              kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(tree.exists("in.OUT"));
  EXPECT_FALSE(tree.exists("early.OUT"));
  EXPECT_FALSE(tree.exists("late.OUT"));
  EXPECT_FALSE(tree.exists("night.OUT"));
}

}  // namespace
