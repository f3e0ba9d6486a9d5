// scan_lines: the anchors of up to sixteen strings tested in one vector
// loop, which also takes the line feeds (of every block with 64 lanes, where
// they cost one compare; with 32, of the blocks where a string may stand),
// so that the line pass reads each block once and never searches back for
// a line's start.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "match/multi_find.h"
#include "match/multi_find_table.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kProbesMax = 16;  // the vector scan's strings at most

}  // namespace

// Takes the blocks of starts of scan_lines: confirms the candidates and
// records them, then the block's line feeds. Comparing the candidates of a
// string may cost what compare_budget allows; past that the scan gives up
// (`spent_out`), and find_all, which hands such a string over to a linear
// search, finds the occurrences instead.
struct multi_finder::line_collector {
  struct probe_string {
    const char* text;
    size_t size;
    bool ignore_case;
    uint32_t pattern;
  };
  probe_string strings[kProbesMax];
  size_t spent[kProbesMax] = {};
  bool spent_out = false;
  const char* p = nullptr;
  size_t real_size = 0;  // bytes of `p` that are text
  uint32_t base = 0;     // added to the offsets recorded
  scan_record& record;

  line_collector(const multi_finder& finder, scan_record& into) : record(into) {
    for (size_t k = 0; k < finder.table_->probes.size(); ++k) {
      const pattern& s = finder.table_->patterns[finder.table_->probe_patterns[k]];
      strings[k] = {s.text.data(), s.text.size(), s.ignore_case, finder.table_->probe_patterns[k]};
    }
  }
  // Scans `real_size` bytes at `text`, which stand at `offset` of the whole.
  void take_text(const char* text, size_t size, size_t offset) {
    p = text;
    real_size = size;
    base = static_cast<uint32_t>(offset);
  }

  // Whether string k stands whole at `at`, charged to its budget.
  [[gnu::always_inline]] bool confirm(size_t k, size_t at) {
    const probe_string& s = strings[k];
    if (real_size - at < s.size) return false;  // at < real_size: a start of the block
    const char* from = p + at;
    const size_t same = !s.ignore_case && equal_bytes(from, s.text, s.size)
                            ? s.size
                            : common_prefix(from, s.text, s.size, s.ignore_case);
    // An occurrence costs its length too: overlapping ones of a long string
    // would otherwise cost that at every position.
    spent[k] += same == s.size ? s.size : same + 1;
    if (spent[k] > 2 * (base + at + s.size) + 256) spent_out = true;
    return same == s.size;
  }

  // The starts from `pos` on where both anchors of probe k agree are the
  // bits of masks[k]. False once a string's budget is spent.
  [[gnu::always_inline]] bool hits(size_t pos, const uint64_t* masks, size_t count) {
    uint64_t any = 0;
    for (size_t k = 0; k < count; ++k) any |= masks[k];
    for (; any != 0; any &= any - 1) {
      const unsigned bit = static_cast<unsigned>(std::countr_zero(any));
      const size_t at = pos + bit;
      if (at >= real_size) break;  // the zeros past the end of a copied text
      for (size_t k = 0; k < count; ++k) {
        if (count > 1 && !((masks[k] >> bit) & 1)) continue;
        if (confirm(k, at))
          record.hits.push_back({base + static_cast<uint32_t>(at), strings[k].pattern});
      }
    }
    return !spent_out;
  }
  // The starts from `pos` on where string 0 stands are the bits of `found`
  // (its first bytes compared there already: `whole`, all of them).
  [[gnu::always_inline]] bool prefix_hits(size_t pos, uint64_t found, bool whole) {
    for (; found != 0; found &= found - 1) {
      const size_t at = pos + static_cast<size_t>(std::countr_zero(found));
      if (real_size - at < strings[0].size) break;  // at the end of the text
      if (whole || confirm(0, at))
        record.hits.push_back({base + static_cast<uint32_t>(at), strings[0].pattern});
    }
    return !spent_out;
  }
  // The line feeds of the 64 bytes at `pos` (a multiple of 64, as is
  // `base`).
  [[gnu::always_inline]] void line_feeds(size_t pos, uint64_t feeds) {
    record.put_feeds((base + pos) / 64, feeds);
  }
  // The same for a scan that stores every block's (see mark_known).
  [[gnu::always_inline]] void every_line_feed(size_t pos, uint64_t feeds) {
    record.put_feeds_only((base + pos) / 64, feeds);
  }
};

namespace {

#if defined(__x86_64__)
// Tests blocks of 64 bytes from `pos` on and before `end`: their line feeds,
// whether one holds a NUL (`*nul` set), and the starts where both anchor
// bytes of some of the kCount probes agree; hands both to `collect`.
// Returns the first block not tested.
template <size_t kCount, bool kOneForm>
__attribute__((target("avx512f,avx512bw,bmi"))) size_t line_blocks_avx512(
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
    zeros |= _mm512_testn_epi8_mask(text, text);
    // With 64 lanes a block's line feeds cost one compare: every block's.
    collect.every_line_feed(pos, _mm512_cmpeq_epi8_mask(text, lf));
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
    if (any != 0 && !collect.hits(pos, found, kCount)) break;
  }
  if (zeros != 0) *nul = true;
  return pos;
}

// One string: its first kPrefixMax bytes (all of a shorter one) compared at
// every start of a block, in both case forms where it ignores case, so that
// only a longer string's candidates are compared further; else as
// line_blocks_avx512. (scan_lines takes it for short strings alone.)
constexpr size_t kPrefixMax = 8;

__attribute__((target("avx512f,avx512bw,bmi"))) size_t prefix_blocks_avx512(
    const char* p, size_t pos, size_t end, const unsigned char (*forms)[2], size_t length,
    multi_finder::line_collector& collect, bool* nul) {
  const size_t compared = std::min(length, kPrefixMax);
  __m512i form[kPrefixMax][2];
  for (size_t j = 0; j < compared; ++j) {
    form[j][0] = _mm512_set1_epi8(static_cast<char>(forms[j][0]));
    form[j][1] = _mm512_set1_epi8(static_cast<char>(forms[j][1]));
  }
  const bool whole = compared == length;
  const __m512i lf = _mm512_set1_epi8('\n');
  uint64_t zeros = 0;
  for (; pos < end; pos += 64) {
    const __m512i text = _mm512_loadu_si512(p + pos);
    zeros |= _mm512_testn_epi8_mask(text, text);
    collect.every_line_feed(pos, _mm512_cmpeq_epi8_mask(text, lf));
    uint64_t found = _mm512_cmpeq_epi8_mask(text, form[0][0]) |
                     _mm512_cmpeq_epi8_mask(text, form[0][1]);
    for (size_t j = 1; j < compared && found != 0; ++j) {
      const __m512i x = _mm512_loadu_si512(p + pos + j);
      found &= _mm512_cmpeq_epi8_mask(x, form[j][0]) | _mm512_cmpeq_epi8_mask(x, form[j][1]);
    }
    if (found != 0 && !collect.prefix_hits(pos, found, whole)) break;
  }
  if (zeros != 0) *nul = true;
  return pos;
}

__attribute__((target("avx2"), always_inline)) inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
__attribute__((target("avx2"), always_inline)) inline uint64_t mask32(__m256i bytes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// The same with AVX2: a block of 64 bytes as two vectors of 32.
template <size_t kCount, bool kOneForm>
__attribute__((target("avx2,bmi"))) size_t line_blocks_avx2(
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
  const __m256i zero = _mm256_setzero_si256();
  __m256i least = _mm256_set1_epi8(-1);  // the least byte in each lane
  uint64_t found[kCount];
  for (; pos < end; pos += 64) {
    const __m256i low = load32(p + pos), high = load32(p + pos + 32);
    least = _mm256_min_epu8(least, _mm256_min_epu8(low, high));
    uint64_t any = 0;
    for (size_t k = 0; k < kCount; ++k) {
      uint64_t halves[2];
      for (size_t h = 0; h < 2; ++h) {
        const __m256i x = load32(p + pos + 32 * h + offset[k][0]);
        const __m256i y = load32(p + pos + 32 * h + offset[k][1]);
        __m256i a = _mm256_cmpeq_epi8(x, first[k][0]);
        __m256i b = _mm256_cmpeq_epi8(y, second[k][0]);
        if (!kOneForm) {
          a = _mm256_or_si256(a, _mm256_cmpeq_epi8(x, first[k][1]));
          b = _mm256_or_si256(b, _mm256_cmpeq_epi8(y, second[k][1]));
        }
        halves[h] = mask32(_mm256_and_si256(a, b));
      }
      found[k] = halves[0] | halves[1] << 32;
      any |= found[k];
    }
    if (any != 0) {
      collect.line_feeds(pos, mask32(_mm256_cmpeq_epi8(low, lf)) |
                                  mask32(_mm256_cmpeq_epi8(high, lf)) << 32);
      if (!collect.hits(pos, found, kCount)) break;
    }
  }
  if (mask32(_mm256_cmpeq_epi8(least, zero)) != 0) *nul = true;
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

// False where the vector scan cannot be used or gave up; what it recorded
// is then incomplete.
bool multi_finder::scan_lines_vector(std::string_view hay, scan_record* record) {
#if defined(__x86_64__)
  if (table_->probes.empty() || table_->probes.size() > kProbesMax || widest_vectors() == vector_width::k16)
    return false;
  const bool wide = widest_vectors() == vector_width::k64;
  const size_t lanes = 64;  // a block, of one vector or two
  const line_scan scan = line_scan_for(table_->probes.size(), wide, table_->probes_one_form);
  line_collector collect(*this, *record);
  // One string of up to eight bytes, 64 lanes: all its bytes tested at
  // every start, so that no candidate is left to compare. A longer one
  // keeps its two rare anchors, which let fewer candidates through than its
  // first bytes would.
  const pattern& only = table_->patterns[table_->probe_patterns[0]];
  const bool prefix = wide && table_->probes.size() == 1 && only.text.size() <= kPrefixMax;
  const size_t compared = std::min(only.text.size(), kPrefixMax);
  unsigned char forms[kPrefixMax][2];
  for (size_t j = 0; prefix && j < compared; ++j) {
    const unsigned char c = static_cast<unsigned char>(only.text[j]);
    forms[j][0] = only.ignore_case ? ascii_upper(c) : c;
    forms[j][1] = only.ignore_case ? ascii_lower(c) : c;
  }
  const size_t reach = prefix ? std::max(table_->reach, compared - 1) : table_->reach;
  if (scratch_.size() < 2 * (lanes + reach)) scratch_.resize(2 * (lanes + reach));
  auto blocks = [&](const char* p, size_t end, bool* nul) {
    if (prefix) return prefix_blocks_avx512(p, 0, end, forms, only.text.size(), collect, nul);
    return scan(p, 0, end, table_->probes.data(), collect, nul);
  };
  const size_t n = hay.size();
  size_t pos = 0;
  if (n >= lanes + reach) {
    collect.take_text(hay.data(), n, 0);
    pos = blocks(hay.data(), n - lanes - reach + 1, &record->has_nul);
    if (wide) record->mark_known(0, pos / 64);
  }
  if (pos < n && !collect.spent_out) {
    // The end of the text, copied where whole vectors can be loaded past
    // it; the zeros there are no NUL of the text.
    const size_t rest = n - pos;
    memcpy(scratch_.data(), hay.data() + pos, rest);
    memset(scratch_.data() + rest, 0, lanes + reach);
    collect.take_text(scratch_.data(), rest, pos);
    bool padding = false;
    blocks(scratch_.data(), rest, &padding);
    if (wide && !collect.spent_out) record->mark_known(pos / 64, (n + 63) / 64);
    if (memchr(hay.data() + pos, '\0', rest)) record->has_nul = true;
  }
  return !collect.spent_out;
#else
  (void)hay;
  (void)record;
  return false;
#endif
}

// The occurrences by find_all; the line feeds are found as they are asked
// for.
void multi_finder::scan_lines_apart(std::string_view hay, scan_record* record) {
  record->start(hay.data(), hay.size());
  found_.clear();
  find_all(hay, &found_);
  auto by_offset = [](const multi_match& a, const multi_match& b) { return a.at < b.at; };
  if (!std::is_sorted(found_.begin(), found_.end(), by_offset))
    std::sort(found_.begin(), found_.end(), by_offset);
  for (const multi_match& m : found_)
    record->hits.push_back({static_cast<uint32_t>(m.at), m.pattern});
  record->has_nul = memchr(hay.data(), '\0', hay.size()) != nullptr;
}

void multi_finder::scan_lines(std::string_view hay, scan_record* record) {
  record->start(hay.data(), hay.size());
  if (!scan_lines_vector(hay, record)) scan_lines_apart(hay, record);
}
