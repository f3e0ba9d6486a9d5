/*
 * Turns date, time and days-ago texts into the bounds of the last-write filter in core. Fields are
 * cut from fixed positions, checked, and packed into integers that sort in calendar or clock
 * order, so the range checks are plain comparisons. Day counts start from core.today, which must
 * be set before they are parsed.
 */
#include "config/date_range.h"

#include <cstdio>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/number.h"
#include "config/parse_util.h"

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The field at 1-based positions first..last read as a decimal number, or
// `missing` when the text ends before its last position.
int32_t field(std::string_view text, size_t first, size_t last, int32_t missing) {
  // "2024010" ends before position 8, so its day comes back as `missing` and check_date rejects
  // the 0.
  if (text.size() < last) return missing;
  return read_decimal(text.substr(first - 1, last - first + 1));
}

}  // namespace

uint32_t pack_date(uint32_t year_offset, uint32_t month, uint32_t day) {
  // The day fits below 32 and the month below 16, so fields do not overlap: 15 March 2024 is 44 *
  // 512 + 3 * 32 + 15 = 22639.
  return year_offset * 512 + month * 32 + day;
}

int month_length(int year, int month) {
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kMonthDays[month - 1];
}

uint32_t check_date(const char* word, int32_t year, int32_t month, int32_t day) {
  if (static_cast<uint32_t>(year) < 1980 || static_cast<uint32_t>(year) > 3999) {
    printf("Error in %s date: Year must be between 1980 and 3999\n", word);
    end_run(1);
  }
  if (static_cast<uint32_t>(month) < 1 || static_cast<uint32_t>(month) > 12) {
    printf("Error in %s date: Month must be between 1 and 12\n", word);
    end_run(1);
  }
  // Needs the year and month already checked: a month out of range would give 0 days.
  int days = month_length(year, month);
  if (static_cast<uint32_t>(day) < 1 || static_cast<uint32_t>(day) > static_cast<uint32_t>(days)) {
    printf("Error in %s date: Day must be between 1 and %d\n", word, days);
    end_run(1);
  }
  return pack_date(static_cast<uint32_t>(year - 1980), static_cast<uint32_t>(month),
                   static_cast<uint32_t>(day));
}

int32_t check_time(const char* word, int32_t hour, int32_t minute) {
  // As unsigned, the -1 of a missing field becomes a huge number, so one comparison rejects it
  // too.
  if (static_cast<uint32_t>(hour) > 23) {
    printf("Error in %s time: Hour must be between 0 and 23\n", word);
    end_run(1);
  }
  if (static_cast<uint32_t>(minute) > 59) {
    printf("Error in %s time: Minute must be between 0 and 59\n", word);
    end_run(1);
  }
  // 64 exceeds the highest minute, which keeps times in order: 13:45 gives 877.
  return hour * 64 + minute;
}

void parse_date_range(std::string_view text) {
  int32_t start_year = field(text, 1, 4, 0);
  int32_t start_month = field(text, 5, 6, 0);
  int32_t start_day = field(text, 7, 8, 0);
  int32_t end_year = field(text, 10, 13, 0);
  int32_t end_month = field(text, 14, 15, 0);
  int32_t end_day = field(text, 16, 17, 0);
  core.date_from = check_date("Start", start_year, start_month, start_day);
  if (text.size() >= 9) {
    if (end_year == 0 && end_month == 0 && end_day == 0)
      fail("Error in Modify date: Range dash used, but no End Date\n");
    core.date_to = check_date("End", end_year, end_month, end_day);
  }
  if (core.date_to == 0) core.date_to = core.date_from;
  if (core.date_to < core.date_from) fail("Error in Modify date: Start Date is after End Date\n");
}

void parse_time_range(std::string_view text) {
  int32_t start_hour = field(text, 1, 2, -1);
  int32_t start_minute = field(text, 3, 4, -1);
  core.time_from = check_time("Start", start_hour, start_minute);
  if (text.size() >= 5) {
    // An end field counts as given when the text reaches its last position.
    if (text.size() < 7) fail("Error in Modify time: Range dash used, but no End Time\n");
    core.time_to = check_time("End", field(text, 6, 7, -1), field(text, 8, 9, -1));
  }
  // Unset is -1 because 0 is midnight, a valid end.
  if (core.time_to == -1) core.time_to = core.time_from;
  // A range across midnight is refused: 2200-0200 compares 1408 with 128.
  if (core.time_to < core.time_from) fail("Error in Modify date: Start Time is after End Time\n");
}

void parse_days_ago(std::string_view text) {
  if (text.empty()) return;
  if (text[0] == '@') {
    core.date_from = core.date_to = core.today;
  } else if (text[0] == '-' || is_digit(text[0])) {
    int64_t n = read_decimal(text);
    // "7" and "-7" mean the same; 64 bits let even the lowest 32-bit value be negated.
    if (n < 0) n = -n;
    days_ago(n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
  }
}

void days_ago(int32_t n) {
  if (n <= 0) {
    core.date_from = core.date_to = core.today;
    return;
  }
  int32_t year = static_cast<int32_t>(core.today / 512);
  int32_t month = static_cast<int32_t>((core.today / 32) % 16);
  int32_t day = static_cast<int32_t>(core.today % 32);
  for (int32_t i = 0; i < n; ++i) {
    // Steps back day by day: from 1 March 2024 the day reaches 0, the month becomes 2 and the day
    // 29.
    if (--day > 0) continue;
    if (--month == 0) {
      month = 12;
      --year;
    }
    // Must precede the packing, where a negative year would turn into a huge unsigned one; it also
    // ends the loop early for very large n.
    if (year < 0) {
      // No file is dated before 1 January 1980: stop there.
      year = 0;
      month = 1;
      day = 1;
      break;
    }
    day = month_length(year + 1980, month);
  }
  core.date_from = pack_date(static_cast<uint32_t>(year), static_cast<uint32_t>(month),
                            static_cast<uint32_t>(day));
  core.date_to = core.today;
}
