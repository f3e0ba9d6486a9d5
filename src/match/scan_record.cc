#include "match/scan_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void scan_record::find_feeds(size_t word) const {
  // Bytes before text_from_ are no longer at hand; no search that starts at
  // or after it looks at their bits.
  const size_t from = word * 64 > text_from_ ? word * 64 : text_from_;
  const size_t to = size - word * 64 < 64 ? size : word * 64 + 64;
  const char* p = text_ + (from - text_from_);
  uint64_t bits = 0;
#if defined(__SSE2__)
  if (to - from == 64) {
    const __m128i lf = _mm_set1_epi8('\n');
    auto feeds = [&](int i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf))));
    };
    bits = feeds(0) | feeds(1) << 16 | feeds(2) << 32 | feeds(3) << 48;
  } else
#endif
  {
    for (size_t i = from; i < to; ++i)
      if (p[i - from] == '\n') bits |= uint64_t{1} << (i % 64);
  }
  feeds_[word] = bits;
  known_[word / 64] |= uint64_t{1} << (word % 64);
}
