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
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == a || c == b) return i;
  }
  return std::string_view::npos;
}

size_t find_exact(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  const void* p = memmem(hay.data(), hay.size(), needle.data(), needle.size());
  return p ? static_cast<size_t>(static_cast<const char*>(p) - hay.data())
           : std::string_view::npos;
}

bool equal_ignore_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (to_lower_ascii(static_cast<unsigned char>(a[i])) !=
        to_lower_ascii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

size_t find_ignore_case(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  unsigned char first = static_cast<unsigned char>(needle[0]);
  unsigned char upper = to_upper_ascii(first), lower = to_lower_ascii(first);
  size_t last_start = hay.size() - needle.size();
  size_t pos = 0;
  while (pos <= last_start) {
    size_t hit = find_either(hay.substr(pos, last_start - pos + 1), upper, lower);
    if (hit == std::string_view::npos) return hit;
    pos += hit;
    if (equal_ignore_case(hay.data() + pos + 1, needle.data() + 1, needle.size() - 1))
      return pos;
    ++pos;
  }
  return std::string_view::npos;
}
