/*
 * Precomputes the needle's borders so that a search never steps back in the text; a lookup stops
 * at the first match.
 */
#include "match/linear_find.h"

#include <cstring>

linear_finder::linear_finder(std::string_view needle, bool ignore_case)
    : needle_(needle), ignore_case_(ignore_case), border_(needle.size() + 1, 0) {
  size_t k = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    while (k > 0 && fold(needle[i]) != fold(needle[k])) k = border_[k];
    if (fold(needle[i]) == fold(needle[k])) ++k;
    // Indexed by prefix length, not position: "aab" gives 0, 0, 1, 0.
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
