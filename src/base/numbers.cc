/*
 * Turns counts and durations into report text, with the 32-bit count widened into the 64-bit
 * grouping.
 */
#include "base/numbers.h"

#include <cinttypes>
#include <cstdio>

std::string group_digits(uint32_t n) { return group_digits64(n); }

std::string group_digits64(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    size_t right = digits.size() - i;
    // "65520" gets its comma at i = 2, with three digits left; i > 0 keeps "123" from starting
    // with one.
    if (i > 0 && right % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string format_elapsed(int64_t seconds) {
  char text[64];
  snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600,
           static_cast<int>((seconds % 3600) / 60), static_cast<int>(seconds % 60));
  return text;
}
