#include "match/scan_record.h"

#include "match/find.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Words of line feeds found at a time once the words are asked for in a
// row (the lengths of a run of short lines, looked at one after another):
// one pass over them then costs less than a call for each.
constexpr size_t kWordsFound = 8;

// The line feeds of the 64 bytes at `p`.
uint64_t feeds_sse2(const char* p) {
  uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (int i = 0; i < 4; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf))))
            << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i)
    if (p[i] == '\n') bits |= uint64_t{1} << i;
#endif
  return bits;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void words_avx2(const char* p, size_t count, uint64_t* out) {
  const __m256i lf = _mm256_set1_epi8('\n');
  for (size_t w = 0; w < count; ++w, p += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    out[w] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf))) |
             static_cast<uint64_t>(static_cast<uint32_t>(
                 _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf))))
                 << 32;
  }
}

__attribute__((target("avx512f,avx512bw"))) void words_avx512(const char* p, size_t count,
                                                               uint64_t* out) {
  const __m512i lf = _mm512_set1_epi8('\n');
  for (size_t w = 0; w < count; ++w, p += 64) out[w] = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), lf);
}
#endif

// The line feeds of the `count` words of 64 bytes at `p`, into `out`.
void whole_words(const char* p, size_t count, uint64_t* out) {
#if defined(__x86_64__)
  switch (widest_vectors()) {
    case vector_width::k64: words_avx512(p, count, out); return;
    case vector_width::k32: words_avx2(p, count, out); return;
    case vector_width::k16: break;
  }
#endif
  for (size_t w = 0; w < count; ++w) out[w] = feeds_sse2(p + 64 * w);
}

}  // namespace

void scan_record::find_feeds(size_t word) const {
  // The word, or the group of words from it on, within the record and the
  // bytes at hand: those before text_from_ are not, and no search that
  // starts at or after it looks at their bits.
  const size_t words = feeds_.size();
  const bool in_a_row = word == last_found_ + 1;
  if (!in_a_row && word * 64 >= text_from_ && size - word * 64 >= 64) {
    // One word alone, where one is asked for here and there.
    feeds_[word] = feeds_sse2(text_ + (word * 64 - text_from_));
    known_[word / 64] |= uint64_t{1} << (word % 64);
    last_found_ = word;
    return;
  }
  size_t first = word;
  size_t last = !in_a_row ? word + 1 : word + kWordsFound < words ? word + kWordsFound : words;
  // A word cut by text_from_ or by the end of the block, byte by byte.
  auto part_word = [this](size_t w) {
    const size_t from = w * 64 > text_from_ ? w * 64 : text_from_;
    const size_t to = size - w * 64 < 64 ? size : w * 64 + 64;
    uint64_t bits = 0;
    for (size_t i = from; i < to; ++i)
      if (text_[i - text_from_] == '\n') bits |= uint64_t{1} << (i % 64);
    feeds_[w] = bits;
  };
  if (first * 64 < text_from_) first = text_from_ / 64;  // `word` is not before it
  const size_t known_from = first, known_to = last;
  if (first * 64 < text_from_) part_word(first++);
  if (last > first && size < last * 64) part_word(--last);
  if (last > first) whole_words(text_ + (first * 64 - text_from_), last - first, &feeds_[first]);
  for (size_t w = known_from; w < known_to; ++w) known_[w / 64] |= uint64_t{1} << (w % 64);
  last_found_ = known_to - 1;
}
