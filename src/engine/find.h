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

// The two bytes of a string that a search tests first: their offsets in
// the string and each in its two case forms (the same byte twice when case
// counts or the byte is not a letter).
struct anchor_bytes {
  anchor_bytes() = default;
  anchor_bytes(std::string_view needle, bool ignore_case, size_t a1, size_t a2);
  bool one_form() const { return first[0] == first[1] && second[0] == second[1]; }

  size_t offset[2] = {0, 0};  // offset[0] < offset[1]
  unsigned char first[2] = {0, 0};
  unsigned char second[2] = {0, 0};
};

// A string to be looked for many times, prepared once: the scan tests the
// two bytes of it that are least common in text (letters and blanks are
// everywhere, brackets and underscores are not), sixteen positions at a
// time, and compares the whole string only where both agree.
class needle_finder {
 public:
  needle_finder() = default;
  // `needle` must outlive the finder.
  needle_finder(std::string_view needle, bool ignore_case);

  std::string_view needle() const { return needle_; }
  bool ignore_case() const { return ignore_case_; }
  // Index of the first occurrence in `hay`, or npos; never found if empty.
  size_t find(std::string_view hay) const;

 private:
  size_t find_rare_byte(std::string_view hay) const;

  std::string_view needle_;
  bool ignore_case_ = false;
  anchor_bytes anchors_;
  size_t rarest_ = 0;          // the rarer of the two
  bool rarest_has_one_form_ = false;  // it is not a letter, or case counts
};

// Whether the `n` bytes at `a` and `b` are equal ignoring ASCII case.
bool equal_ignore_case(const char* a, const char* b, size_t n);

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
