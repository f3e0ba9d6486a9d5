#include "match/replace_all.h"

#include <cstring>

replace_outcome replace_all(std::string_view text, const needle_finder& needle,
                            std::string_view replacement, size_t first, size_t search_end,
                            char* out, size_t room) {
  replace_outcome result;
  const std::string_view searched = text.substr(0, search_end);
  if (first == std::string_view::npos) first = needle.find(searched);
  result.first_at = first;
  size_t from = 0;  // first byte of `text` not yet written
  auto put = [&](const char* src, size_t n) {
    if (n > room - result.length) {
      result.fits = false;
      return false;
    }
    if (out) memcpy(out + result.length, src, n);
    result.length += n;
    return true;
  };
  for (size_t at = first; at != std::string_view::npos;) {
    if (!put(text.data() + from, at - from) ||
        !put(replacement.data(), replacement.size()))
      return result;
    result.count += 1;
    from = at + needle.needle().size();
    result.last_end = from;
    size_t next = from < searched.size() ? needle.find(searched.substr(from))
                                         : std::string_view::npos;
    at = next == std::string_view::npos ? next : from + next;
  }
  put(text.data() + from, text.size() - from);
  return result;
}
