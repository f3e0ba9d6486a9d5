/*
 * Finds bytes and substrings in a view, giving the lowest matching offset or npos. The two
 * substring searches turn away needles that cannot match, hand a one-byte needle to the byte
 * search and pass longer ones to a shared scan that filters on the needle's ends. With SSE2 both
 * scans take sixteen positions at a time and leave the remainder to a plain loop, which does all
 * the work elsewhere. No state is kept between calls.
 */
#include "engine/find.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

size_t find_either(std::string_view hay, unsigned char a, unsigned char b) {
  if (a == b) {
    const void* p = memchr(hay.data(), a, hay.size());
    return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data())
             : std::string_view::npos;
  }
  const char* data = hay.data();
  size_t n = hay.size(), i = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a));
  const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
  for (; i + 16 <= n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the earliest match: mask
    // 0b1100 at i = 16 gives 18.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == a || c == b) return i;
  }
  return std::string_view::npos;
}

// Both pointers must have `n` readable bytes; with `n` 0 the answer is true.
bool equal_ignore_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

namespace {

// Looks for `needle` (two characters or more) by testing its first and last
// characters sixteen positions at a time, then comparing the rest. The two
// case forms of both characters are accepted when `ignore_case` is set.
size_t find_by_ends(std::string_view hay, std::string_view needle, bool ignore_case) {
  const size_t n = needle.size();
  const char* p = hay.data();
  // Number of offsets where the needle still fits: 40 bytes and a needle of 5 give 36. The callers
  // ensure n <= hay.size(), without which this would wrap.
  const size_t starts = hay.size() - n + 1;
  auto fold = [ignore_case](char c, bool upper) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!ignore_case) return u;
    return upper ? ascii_upper(u) : ascii_lower(u);
  };
  const unsigned char f1 = fold(needle[0], true), f2 = fold(needle[0], false);
  const unsigned char l1 = fold(needle[n - 1], true), l2 = fold(needle[n - 1], false);
  // The ends are already matched, so only the n - 2 bytes between them are compared; for a needle
  // of two that is none, and the result is true.
  auto rest_equal = [&](size_t at) {
    return ignore_case ? equal_ignore_case(p + at + 1, needle.data() + 1, n - 2)
                       : memcmp(p + at + 1, needle.data() + 1, n - 2) == 0;
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i vf1 = _mm_set1_epi8(static_cast<char>(f1));
  const __m128i vf2 = _mm_set1_epi8(static_cast<char>(f2));
  const __m128i vl1 = _mm_set1_epi8(static_cast<char>(l1));
  const __m128i vl2 = _mm_set1_epi8(static_cast<char>(l2));
  // Bounding by `starts` also keeps the second load inside `hay`: its last byte is i + n + 14, at
  // most hay.size() - 1. With 36 starts, blocks begin at 0 and 16, and the plain loop takes 32 to
  // 35.
  for (; i + 16 <= starts; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
    __m128i first = _mm_or_si128(_mm_cmpeq_epi8(a, vf1), _mm_cmpeq_epi8(a, vf2));
    __m128i last = _mm_or_si128(_mm_cmpeq_epi8(b, vl1), _mm_cmpeq_epi8(b, vl2));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, last)));
    while (mask != 0) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (rest_equal(at)) return at;
      // Clears the lowest candidate, so that the next one tried is the next higher offset.
      mask &= mask - 1;
    }
  }
#endif
  for (; i < starts; ++i) {
    unsigned char a = static_cast<unsigned char>(p[i]);
    unsigned char b = static_cast<unsigned char>(p[i + n - 1]);
    if ((a == f1 || a == f2) && (b == l1 || b == l2) && rest_equal(i)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

size_t find_exact(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  if (needle.size() == 1) {
    unsigned char c = static_cast<unsigned char>(needle[0]);
    return find_either(hay, c, c);
  }
  return find_by_ends(hay, needle, false);
}

size_t find_ignore_case(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  // The scan by ends needs two bytes, as its n - 2 would wrap for one. A byte without case gives
  // the same value twice and so takes the memchr path.
  if (needle.size() == 1) {
    unsigned char c = static_cast<unsigned char>(needle[0]);
    return find_either(hay, ascii_upper(c), ascii_lower(c));
  }
  return find_by_ends(hay, needle, true);
}
