#include "config/date_range.h"
// Not built yet.
void parse_date_range(std::string_view) {}
void parse_time_range(std::string_view) {}
void parse_days_ago(std::string_view) {}
uint32_t check_date(const char*, int32_t, int32_t, int32_t) { return 0; }
int32_t check_time(const char*, int32_t, int32_t) { return 0; }
void days_ago(int32_t) {}
uint32_t pack_date(uint32_t year_offset, uint32_t month, uint32_t day) {
  return year_offset * 512 + month * 32 + day;
}
int month_length(int, int) { return 31; }
