// Byte searches for the line pass: the next position of one of a few bytes,
// and substring search with or without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Index of the first byte of `hay` equal to `a` or `b`, or npos.
size_t find_either(std::string_view hay, unsigned char a, unsigned char b);

// Index of the first occurrence of `needle` in `hay`, or npos. An empty
// needle is never found.
size_t find_exact(std::string_view hay, std::string_view needle);
// The same without regard to the case of ASCII letters.
size_t find_ignore_case(std::string_view hay, std::string_view needle);
// One of the two, as `ignore_case` says.
inline size_t find_string(std::string_view hay, std::string_view needle, bool ignore_case) {
  return ignore_case ? find_ignore_case(hay, needle) : find_exact(hay, needle);
}

// Whether the `n` bytes at `a` and `b` are equal ignoring ASCII case.
bool equal_ignore_case(const char* a, const char* b, size_t n);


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
