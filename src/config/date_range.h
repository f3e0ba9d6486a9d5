// Date and time ranges for the last-write filter.
#pragma once

#include <cstdint>
#include <string_view>

void parse_date_range(std::string_view text);
void parse_time_range(std::string_view text);
void parse_days_ago(std::string_view text);

// Checks a date and returns it packed; errors end the run. `word` is
// "Start" or "End".
uint32_t check_date(const char* word, int32_t year, int32_t month, int32_t day);
// Checks a time of day and returns hour * 64 + minute; errors end the run.
int32_t check_time(const char* word, int32_t hour, int32_t minute);
// Sets the date range from `n` days before today through today; the start
// never lies before 1 January 1980.
void days_ago(int32_t n);
// offset * 512 + month * 32 + day.
uint32_t pack_date(uint32_t year_offset, uint32_t month, uint32_t day);
// Days of `month` (1-12) in `year`, by the Gregorian leap-year rule.
int month_length(int year, int month);
