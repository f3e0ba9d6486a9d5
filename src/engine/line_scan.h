// Scans over the lines of a block of text: every line feed, and the
// longest line.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// True for an empty text, or one or two characters that are all CR or LF:
// a blank line.
inline bool is_blank_line(std::string_view text) {
  if (text.size() > 2) return false;
  for (char c : text)
    if (c != '\r' && c != '\n') return false;
  return true;
}

// Looks through the complete lines of `text` (which ends with a LF) for
// lines longer than `*longest`, raising it to the longest found; blank lines
// (one or two characters, all CR or LF) never count. Stops in front of the
// first line longer than `cap` and returns its offset, or text.size() once
// every line was looked at. Runs of lines that cannot beat `*longest` are
// skipped with one backward search each, not cut into lines.
size_t scan_line_lengths(std::string_view text, size_t* longest, size_t cap);

// Calls `f(i)` with the index of every LF in `text`, in order, until `f`
// returns false. Cheaper than one memchr call per line on short lines.
template <typename F>
void for_each_line_feed(std::string_view text, F f) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
    while (mask != 0) {
      if (!f(i + static_cast<size_t>(__builtin_ctz(mask)))) return;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n' && !f(i)) return;
  }
}
