/*
 * Measures line lengths in a plain text by handing line_lengths the means to find line feeds: the
 * template walks the lines and applies the cap, while text_feeds turns each pointer found into an
 * offset, with SIZE_MAX for none.
 */
#include "engine/line_scan.h"

#include <algorithm>
#include <cstring>

#include "base/last_byte.h"

namespace {

// The line feeds of a text, by memchr and last_byte.
struct text_feeds {
  const char* p;
  size_t last(size_t from, size_t to) const {
    const void* lf = last_byte(p + from, '\n', to - from);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : SIZE_MAX;
  }
  size_t next(size_t from, size_t to) const {
    const void* lf = memchr(p + from, '\n', to - from);
    return lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) : SIZE_MAX;
  }
  bool blank(size_t at, size_t length) const {
    return is_blank_line(std::string_view(p + at, length));
  }
};

}  // namespace

size_t scan_line_lengths(std::string_view text, size_t* longest, size_t cap) {
  return line_lengths(0, text.size(), longest, cap, text_feeds{text.data()});
}
