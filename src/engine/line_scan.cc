#include "engine/line_scan.h"

#include <algorithm>
#include <cstring>

#include "base/last_byte.h"

bool is_blank_line(std::string_view text) {
  if (text.size() > 2) return false;
  for (char c : text)
    if (c != '\r' && c != '\n') return false;
  return true;
}

size_t scan_line_lengths(std::string_view text, size_t* longest, size_t cap) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t start = 0;  // of the line looked at
  while (start < n) {
    const size_t known = std::min(*longest, cap);
    if (known >= 2 && n - start <= known) break;  // no line left can be longer
    size_t length;
    if (known >= 2) {
      // Every line that ends within `known` bytes is too short to count.
      const void* lf = last_byte(p + start, '\n', known);
      if (lf) {
        start = static_cast<size_t>(static_cast<const char*>(lf) - p) + 1;
        continue;
      }
      const void* end = memchr(p + start + known, '\n', n - start - known);
      length = (end ? static_cast<size_t>(static_cast<const char*>(end) - p) + 1 : n) - start;
    } else {
      // Blank lines are as short as the lines that count: look at each.
      const void* end = memchr(p + start, '\n', n - start);
      length = (end ? static_cast<size_t>(static_cast<const char*>(end) - p) + 1 : n) - start;
      if (is_blank_line(std::string_view(p + start, length))) {
        start += length;
        continue;
      }
    }
    if (length > cap) return start;
    if (length > *longest) *longest = length;
    start += length;
  }
  return n;
}
