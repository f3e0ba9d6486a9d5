// scan_lines: the line feeds of a text and the anchors of up to sixteen
// strings tested in one vector loop, so that the line pass reads each block
// once and never searches back for a line's start.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "match/multi_find.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kProbesMax = 16;  // the vector scan's strings at most

}  // namespace

// Takes the blocks of starts of scan_lines: confirms the candidates and
// records them with their lines, then the block's line feeds.
struct multi_finder::line_collector {
  multi_finder& finder;
  const char* p;
  size_t real_size;  // bytes of `p` that are text
  uint32_t base;     // added to the offsets recorded
  scan_record& record;

  // The starts from `pos` on where both anchors of probe k agree are the
  // bits of masks[k]; `feeds`, the line feeds among the same bytes.
  [[gnu::always_inline]] void hits(size_t pos, uint64_t feeds, const uint64_t* masks,
                                   size_t count) {
    uint64_t any = 0;
    for (size_t k = 0; k < count; ++k) any |= masks[k];
    const uint32_t lines = static_cast<uint32_t>(record.line_ends.size());
    for (; any != 0; any &= any - 1) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(any));
      const uint32_t line = lines + static_cast<uint32_t>(
                                        std::popcount(feeds & ((uint64_t{1} << bit) - 1)));
      for (size_t k = 0; k < count; ++k) {
        if (!((masks[k] >> bit) & 1)) continue;
        const uint32_t pattern = finder.probe_patterns_[k];
        const size_t at = pos + bit;
        if (!finder.confirm(p + at, p + real_size, pattern, base + at)) continue;
        record.hits.push_back({base + static_cast<uint32_t>(at), pattern, line});
      }
    }
  }
  [[gnu::always_inline]] void line_feeds(size_t pos, uint64_t feeds) {
    for (; feeds != 0; feeds &= feeds - 1)
      record.line_ends.push_back(base + static_cast<uint32_t>(pos) +
                                 static_cast<uint32_t>(std::countr_zero(feeds)) + 1);
  }
};

namespace {

#if defined(__x86_64__)
// Tests blocks of 64 bytes from `pos` on and before `end`: their line feeds,
// whether one holds a NUL (`*nul` set), and the starts where both anchor
// bytes of some of the kCount probes agree; hands both to `collect`.
// Returns the first block not tested.
template <size_t kCount, bool kOneForm>
__attribute__((target("avx512f,avx512bw,popcnt,bmi"))) size_t line_blocks_avx512(
    const char* p, size_t pos, size_t end, const anchor_bytes* probes,
    multi_finder::line_collector& collect, bool* nul) {
  __m512i first[kCount][2], second[kCount][2];
  size_t offset[kCount][2];
  for (size_t k = 0; k < kCount; ++k) {
    for (int form = 0; form < 2; ++form) {
      first[k][form] = _mm512_set1_epi8(static_cast<char>(probes[k].first[form]));
      second[k][form] = _mm512_set1_epi8(static_cast<char>(probes[k].second[form]));
      offset[k][form] = probes[k].offset[form];
    }
  }
  const __m512i lf = _mm512_set1_epi8('\n');
  uint64_t zeros = 0;
  uint64_t found[kCount];
  for (; pos < end; pos += 64) {
    const __m512i text = _mm512_loadu_si512(p + pos);
    const uint64_t feeds = _mm512_cmpeq_epi8_mask(text, lf);
    zeros |= _mm512_testn_epi8_mask(text, text);
    uint64_t any = 0;
    for (size_t k = 0; k < kCount; ++k) {
      const __m512i x = _mm512_loadu_si512(p + pos + offset[k][0]);
      const __m512i y = _mm512_loadu_si512(p + pos + offset[k][1]);
      uint64_t a = _mm512_cmpeq_epi8_mask(x, first[k][0]);
      uint64_t b = _mm512_cmpeq_epi8_mask(y, second[k][0]);
      if (!kOneForm) {
        a |= _mm512_cmpeq_epi8_mask(x, first[k][1]);
        b |= _mm512_cmpeq_epi8_mask(y, second[k][1]);
      }
      found[k] = a & b;
      any |= found[k];
    }
    if (any != 0) collect.hits(pos, feeds, found, kCount);
    if (feeds != 0) collect.line_feeds(pos, feeds);
  }
  if (zeros != 0) *nul = true;
  return pos;
}

// The same, 32 bytes at a time.
template <size_t kCount, bool kOneForm>
__attribute__((target("avx2,popcnt,bmi"))) size_t line_blocks_avx2(
    const char* p, size_t pos, size_t end, const anchor_bytes* probes,
    multi_finder::line_collector& collect, bool* nul) {
  __m256i first[kCount][2], second[kCount][2];
  size_t offset[kCount][2];
  for (size_t k = 0; k < kCount; ++k) {
    for (int form = 0; form < 2; ++form) {
      first[k][form] = _mm256_set1_epi8(static_cast<char>(probes[k].first[form]));
      second[k][form] = _mm256_set1_epi8(static_cast<char>(probes[k].second[form]));
      offset[k][form] = probes[k].offset[form];
    }
  }
  const __m256i lf = _mm256_set1_epi8('\n');
  __m256i zeros = _mm256_setzero_si256();
  uint64_t found[kCount];
  for (; pos < end; pos += 32) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos));
    const uint64_t feeds =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, lf)));
    zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi8(text, _mm256_setzero_si256()));
    uint64_t any = 0;
    for (size_t k = 0; k < kCount; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + offset[k][0]));
      const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + offset[k][1]));
      __m256i a = _mm256_cmpeq_epi8(x, first[k][0]);
      __m256i b = _mm256_cmpeq_epi8(y, second[k][0]);
      if (!kOneForm) {
        a = _mm256_or_si256(a, _mm256_cmpeq_epi8(x, first[k][1]));
        b = _mm256_or_si256(b, _mm256_cmpeq_epi8(y, second[k][1]));
      }
      found[k] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
      any |= found[k];
    }
    if (any != 0) collect.hits(pos, feeds, found, kCount);
    if (feeds != 0) collect.line_feeds(pos, feeds);
  }
  if (_mm256_movemask_epi8(zeros) != 0) *nul = true;
  return pos;
}

using line_scan = size_t (*)(const char*, size_t, size_t, const anchor_bytes*,
                             multi_finder::line_collector&, bool*);

// The scans for one to kProbesMax probes, by count, for one width and form.
template <bool kWide, bool kOneForm, size_t... kCounts>
constexpr std::array<line_scan, sizeof...(kCounts)> line_scans(std::index_sequence<kCounts...>) {
  if constexpr (kWide)
    return {&line_blocks_avx512<kCounts + 1, kOneForm>...};
  else
    return {&line_blocks_avx2<kCounts + 1, kOneForm>...};
}

line_scan line_scan_for(size_t count, bool wide, bool one_form) {
  using counts = std::make_index_sequence<kProbesMax>;
  static constexpr auto wide_one = line_scans<true, true>(counts{});
  static constexpr auto wide_two = line_scans<true, false>(counts{});
  static constexpr auto narrow_one = line_scans<false, true>(counts{});
  static constexpr auto narrow_two = line_scans<false, false>(counts{});
  const auto& scans = wide ? (one_form ? wide_one : wide_two) : (one_form ? narrow_one : narrow_two);
  return scans[count - 1];
}
#endif

}  // namespace

// False where the vector scan cannot be used or handed a string over; what
// it recorded is then incomplete.
bool multi_finder::scan_lines_vector(std::string_view hay, scan_record* record) {
#if defined(__x86_64__)
  if (probes_.empty() || probes_.size() > kProbesMax || widest_vectors() == vector_width::k16)
    return false;
  start_search();
  const bool wide = widest_vectors() == vector_width::k64;
  const size_t lanes = wide ? 64 : 32;
  const line_scan scan = line_scan_for(probes_.size(), wide, probes_one_form_);
  const size_t n = hay.size();
  size_t pos = 0;
  if (n >= lanes + reach_) {
    line_collector collect{*this, hay.data(), n, 0, *record};
    pos = scan(hay.data(), 0, n - lanes - reach_ + 1, probes_.data(), collect, &record->has_nul);
  }
  if (pos < n) {
    // The end of the text, copied where whole vectors can be loaded past
    // it; the zeros there are no NUL of the text.
    const size_t rest = n - pos;
    memcpy(scratch_.data(), hay.data() + pos, rest);
    memset(scratch_.data() + rest, 0, lanes + reach_);
    line_collector collect{*this, scratch_.data(), rest, static_cast<uint32_t>(pos), *record};
    bool padding = false;
    scan(scratch_.data(), 0, rest, probes_.data(), collect, &padding);
    if (memchr(hay.data() + pos, '\0', rest)) record->has_nul = true;
  }
  return handed_over_.empty();
#else
  (void)hay;
  (void)record;
  return false;
#endif
}

// The occurrences by find_all, then the line feeds by a second pass.
void multi_finder::scan_lines_apart(std::string_view hay, scan_record* record) {
  record->clear();
  found_.clear();
  find_all(hay, &found_);
  auto by_offset = [](const multi_match& a, const multi_match& b) { return a.at < b.at; };
  if (!std::is_sorted(found_.begin(), found_.end(), by_offset))
    std::sort(found_.begin(), found_.end(), by_offset);
  const char* p = hay.data();
  const size_t n = hay.size();
  size_t next = 0;  // the first occurrence not yet recorded
  for (size_t from = 0; from < n;) {
    const void* lf = memchr(p + from, '\n', n - from);
    const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : n;
    const uint32_t line = static_cast<uint32_t>(record->line_ends.size());
    for (; next < found_.size() && found_[next].at < end; ++next)
      record->hits.push_back({static_cast<uint32_t>(found_[next].at), found_[next].pattern, line});
    if (!lf) break;  // not a complete line: it has no end to record
    record->line_ends.push_back(static_cast<uint32_t>(end));
    from = end;
  }
  record->has_nul = memchr(p, '\0', n) != nullptr;
}

void multi_finder::scan_lines(std::string_view hay, scan_record* record) {
  record->clear();
  if (!scan_lines_vector(hay, record)) scan_lines_apart(hay, record);
}
