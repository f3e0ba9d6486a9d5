// Scans over the lines of a block of text: every line feed, and the
// longest line.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The rule of scan_line_lengths over the bytes [begin, end) of a text, its
// line feeds found by `feeds.last(from, to)` and `feeds.next(from, to)` (the
// last and the first in [from, to), or SIZE_MAX), `feeds.blank(at, length)`
// whether the line there is blank. Returns the offset of the first line
// longer than `cap`, or `end`.
template <typename Feeds>
size_t line_lengths(size_t begin, size_t end, size_t* longest, size_t cap, const Feeds& feeds) {
  size_t start = begin;  // of the line looked at
  while (start < end) {
    const size_t known = *longest < cap ? *longest : cap;
    if (known >= 2 && end - start <= known) break;  // no line left can be longer
    size_t length;
    if (known >= 2) {
      // Every line that ends within `known` bytes is too short to count.
      const size_t lf = feeds.last(start, start + known);
      if (lf != SIZE_MAX) {
        start = lf + 1;
        continue;
      }
      const size_t next = feeds.next(start + known, end);
      length = (next != SIZE_MAX ? next + 1 : end) - start;
    } else {
      // Blank lines are as short as the lines that count: look at each.
      const size_t next = feeds.next(start, end);
      length = (next != SIZE_MAX ? next + 1 : end) - start;
      if (feeds.blank(start, length)) {
        start += length;
        continue;
      }
    }
    if (length > cap) return start;
    if (length > *longest) *longest = length;
    start += length;
  }
  return end;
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
