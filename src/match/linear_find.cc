#include "match/linear_find.h"

#include <cstring>

linear_finder::linear_finder(std::string_view needle, bool ignore_case)
    : needle_(needle), ignore_case_(ignore_case), border_(needle.size() + 1, 0) {
  size_t k = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    while (k > 0 && fold(needle[i]) != fold(needle[k])) k = border_[k];
    if (fold(needle[i]) == fold(needle[k])) ++k;
    border_[i + 1] = static_cast<uint32_t>(k);
  }
}

size_t linear_finder::find(std::string_view hay, size_t from) const {
  size_t first = std::string_view::npos;
  each(hay, from, [&first](size_t at) {
    first = at;
    return false;
  });
  return first;
}

size_t common_prefix(const char* a, const char* b, size_t n, bool ignore_case) {
  size_t i = 0;
  if (!ignore_case) {
    // Eight bytes at a time up to the word that differs.
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      memcpy(&x, a + i, 8);
      memcpy(&y, b + i, 8);
      if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }
  while (i < n && ascii_lower(static_cast<unsigned char>(a[i])) ==
                      ascii_lower(static_cast<unsigned char>(b[i])))
    ++i;
  return i;
}
