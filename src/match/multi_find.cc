#include "match/multi_find.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "match/multi_find_table.h"

namespace {

// Up to this many strings the vector scan tests each one; more are hashed.
constexpr size_t kPairsMax = 16;
// A text shorter than this (a changed part of a line) costs the vector scan
// more to set up than a search for each string alone.
constexpr size_t kShortText = 128;
constexpr size_t npos = std::string_view::npos;
// The windows of this many strings or more are chosen on several threads,
// at most kMaxThreads.
constexpr size_t kStringsPerThread = 8192;
constexpr size_t kMaxThreads = 16;

uint32_t load_window(const unsigned char* p, size_t width) {
  uint32_t v = 0;
  memcpy(&v, p, width);
  return v;
}

bool bit_set(const uint64_t* bits, size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
void set_bit(std::vector<uint64_t>* bits, size_t i) { (*bits)[i >> 6] |= uint64_t{1} << (i & 63); }

unsigned bits_for(size_t n) { return n <= 1 ? 0 : static_cast<unsigned>(std::bit_width(n - 1)); }

uint64_t window_key(size_t width, uint32_t window) {
  return static_cast<uint64_t>(width) << 32 | window;
}

size_t slot_of(uint64_t key, unsigned bits) {
  return bits == 0 ? 0 : static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

// Confirms the candidates of one block of starts of the vector scan:
// compares the strings whole, in the order of their starts.
struct multi_finder::pair_confirmer {
  multi_finder& finder;
  const char* p;
  size_t real_size;  // bytes of `p` that are text
  size_t base;       // added to the starts reported
  bool first_only;
  size_t* first;
  std::vector<multi_match>* out;
  bool stopped = false;

  // False to stop the scan: with first_only, once one is found.
  bool operator()(size_t pos, const uint64_t* masks) {
    const table& t = *finder.table_;
    const size_t count = t.probes.size();
    uint64_t any = 0;
    for (size_t k = 0; k < count; ++k) any |= masks[k];
    for (; any != 0; any &= any - 1) {
      const size_t bit = static_cast<size_t>(std::countr_zero(any));
      for (size_t k = 0; k < count; ++k) {
        if (!((masks[k] >> bit) & 1)) continue;
        const uint32_t pattern = t.probe_patterns[k];
        if (!finder.confirm(p + pos + bit, p + real_size, pattern, base + pos + bit)) continue;
        if (first_only) {
          *first = base + pos + bit;
          stopped = true;
          return false;
        }
        out->push_back({base + pos + bit, pattern});
      }
    }
    return true;
  }
};

namespace {

#if defined(__x86_64__)
// Tests blocks of 64 starts, from `pos` on and before `end`, and hands each
// block where both anchor bytes of some of the kCount probes agree to
// `confirm` (with every probe's agreeing starts), until it says to stop.
// Returns the first block not tested. The count is fixed so that the
// probes' bytes stay in registers.
template <size_t kCount, bool kOneForm>
__attribute__((target("avx512f,avx512bw"))) size_t candidate_block_avx512(
    const char* p, size_t pos, size_t end, const anchor_bytes* probes, multi_finder::pair_confirmer& confirm) {
  __m512i first[kCount][2], second[kCount][2];
  size_t offset[kCount][2];
  for (size_t k = 0; k < kCount; ++k) {
    for (int form = 0; form < 2; ++form) {
      first[k][form] = _mm512_set1_epi8(static_cast<char>(probes[k].first[form]));
      second[k][form] = _mm512_set1_epi8(static_cast<char>(probes[k].second[form]));
      offset[k][form] = probes[k].offset[form];
    }
  }
  uint64_t found[kCount];
  for (; pos < end; pos += 64) {
    uint64_t any = 0;
    for (size_t k = 0; k < kCount; ++k) {
      __m512i x = _mm512_loadu_si512(p + pos + offset[k][0]);
      __m512i y = _mm512_loadu_si512(p + pos + offset[k][1]);
      uint64_t a = _mm512_cmpeq_epi8_mask(x, first[k][0]);
      uint64_t b = _mm512_cmpeq_epi8_mask(y, second[k][0]);
      if (!kOneForm) {
        a |= _mm512_cmpeq_epi8_mask(x, first[k][1]);
        b |= _mm512_cmpeq_epi8_mask(y, second[k][1]);
      }
      found[k] = a & b;
      any |= found[k];
    }
    if (any != 0 && !confirm(pos, found)) return pos;
  }
  return pos;
}

// The same, 32 starts at a time.
template <size_t kCount, bool kOneForm>
__attribute__((target("avx2"))) size_t candidate_block_avx2(const char* p, size_t pos,
                                                             size_t end,
                                                             const anchor_bytes* probes,
                                                             multi_finder::pair_confirmer& confirm) {
  __m256i first[kCount][2], second[kCount][2];
  size_t offset[kCount][2];
  for (size_t k = 0; k < kCount; ++k) {
    for (int form = 0; form < 2; ++form) {
      first[k][form] = _mm256_set1_epi8(static_cast<char>(probes[k].first[form]));
      second[k][form] = _mm256_set1_epi8(static_cast<char>(probes[k].second[form]));
      offset[k][form] = probes[k].offset[form];
    }
  }
  uint64_t found[kCount];
  for (; pos < end; pos += 32) {
    uint64_t any = 0;
    for (size_t k = 0; k < kCount; ++k) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + offset[k][0]));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + offset[k][1]));
      __m256i a = _mm256_cmpeq_epi8(x, first[k][0]);
      __m256i b = _mm256_cmpeq_epi8(y, second[k][0]);
      if (!kOneForm) {
        a = _mm256_or_si256(a, _mm256_cmpeq_epi8(x, first[k][1]));
        b = _mm256_or_si256(b, _mm256_cmpeq_epi8(y, second[k][1]));
      }
      found[k] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
      any |= found[k];
    }
    if (any != 0 && !confirm(pos, found)) return pos;
  }
  return pos;
}

using candidate_scan = size_t (*)(const char*, size_t, size_t, const anchor_bytes*,
                                  multi_finder::pair_confirmer&);

// The scans for two to kPairsMax probes, by count, for one width and form.
template <bool kWide, bool kOneForm, size_t... kCounts>
constexpr std::array<candidate_scan, sizeof...(kCounts)> candidate_scans(
    std::index_sequence<kCounts...>) {
  if constexpr (kWide)
    return {&candidate_block_avx512<kCounts + 2, kOneForm>...};
  else
    return {&candidate_block_avx2<kCounts + 2, kOneForm>...};
}

candidate_scan candidate_scan_for(size_t count, bool wide, bool one_form) {
  using counts = std::make_index_sequence<kPairsMax - 1>;
  static constexpr auto wide_one = candidate_scans<true, true>(counts{});
  static constexpr auto wide_two = candidate_scans<true, false>(counts{});
  static constexpr auto narrow_one = candidate_scans<false, true>(counts{});
  static constexpr auto narrow_two = candidate_scans<false, false>(counts{});
  const auto& scans = wide ? (one_form ? wide_one : wide_two) : (one_form ? narrow_one : narrow_two);
  return scans[count - 2];
}
#endif

}  // namespace

multi_finder::table::table(const std::vector<pattern>& strings) : patterns(strings) {
  size_t searchable = 0;
  for (const pattern& p : patterns) {
    if (p.text.empty()) continue;
    ++searchable;
    longest = std::max(longest, p.text.size());
    shortest = shortest == 0 ? p.text.size() : std::min(shortest, p.text.size());
  }
  if (searchable == 0) {
    how = method::none;
  } else if (searchable == 1) {
    how = method::one;
    // scan_lines tests its anchors in the vector scan that finds line ends.
    if (widest_vectors() != vector_width::k16) build_pairs();
  } else if (searchable <= kPairsMax && widest_vectors() != vector_width::k16) {
    how = method::pairs;
    build_pairs();
  } else {
    how = method::hashed;
    build_hashed();
  }
  // The hashed scan confirms every candidate itself: a needle of its own
  // for each of many strings would cost more to make than the search.
  if (how != method::hashed) {
    needles.reserve(patterns.size());
    for (const pattern& p : patterns) needles.emplace_back(p.text, p.ignore_case);
  }
}

multi_finder::multi_finder(const std::vector<pattern>& patterns)
    : table_(std::make_shared<const table>(patterns)) {}

size_t multi_finder::size() const { return table_ ? table_->patterns.size() : 0; }
const multi_finder::pattern& multi_finder::operator[](size_t i) const { return table_->patterns[i]; }
size_t multi_finder::longest() const { return table_ ? table_->longest : 0; }
std::shared_ptr<const std::vector<multi_finder::pattern>> multi_finder::strings() const {
  if (!table_) return nullptr;
  return {table_, &table_->patterns};
}

bool multi_finder::confirm(const char* at, const char* end, uint32_t pattern, size_t pos) {
  const multi_finder::pattern& p = table_->patterns[pattern];
  const size_t n = p.text.size();
  // The vector scan tests whole blocks of starts: past the end of a text
  // copied to scratch_, some lie in its zero padding.
  if (at >= end || static_cast<size_t>(end - at) < n) return false;
  string_budget& b = budget_of(pattern);
  if (b.budget.stopped()) return false;
  const size_t same = common_prefix(at, p.text.data(), n, p.ignore_case);
  // An occurrence costs its length too: overlapping ones of a long string
  // would otherwise cost that at every position.
  if (!b.budget.charge(same == n ? n : same + 1, pos, n)) {
    handed_over_.push_back(pattern);
    return false;
  }
  return same == n;
}

// The budget of `pattern` in the search under way, made afresh at its
// first candidate.
multi_finder::string_budget& multi_finder::budget_of(uint32_t pattern) {
  if (2 * (budgets_used_ + 1) > budgets_.size()) {
    // Twice the room, with the entries of this search moved over.
    std::vector<string_budget> old = std::move(budgets_);
    budget_bits_ = std::max(6u, budget_bits_ + 1);
    budgets_.assign(size_t{1} << budget_bits_, string_budget());
    budgets_used_ = 0;
    for (const string_budget& b : old)
      if (b.stamp == search_stamp_) budget_of(b.pattern) = b;
  }
  const size_t mask = budgets_.size() - 1;
  for (size_t slot = (pattern * 0x9E3779B1u) >> (32 - budget_bits_);; slot = (slot + 1) & mask) {
    string_budget& b = budgets_[slot];
    if (b.stamp != search_stamp_) {
      b = {pattern, search_stamp_, compare_budget()};
      ++budgets_used_;
      return b;
    }
    if (b.pattern == pattern) return b;
  }
}

void multi_finder::start_search() {
  handed_over_.clear();
  budgets_used_ = 0;
  if (++search_stamp_ == 0) {
    for (string_budget& b : budgets_) b.stamp = 0;
    search_stamp_ = 1;
  }
}

// Completes a search for the strings handed over: their occurrences from
// where each was handed over (less `back`, the starts the scan may not have
// reached yet), in place of those the scan found there.
void multi_finder::finish_handed_over(std::string_view hay, size_t back, size_t* first,
                                      std::vector<multi_match>* out, size_t out_begin) {
  for (uint32_t k : handed_over_) {
    const size_t stopped = budget_of(k).budget.stopped_at;
    const size_t from = stopped > back ? stopped - back : 0;
    // Seldom needed: made here rather than kept for every string.
    const pattern& p = table_->patterns[k];
    const linear_finder linear(p.text, p.ignore_case);
    if (!out) {
      *first = std::min(*first, linear.find(hay, from));
      continue;
    }
    auto again = [&](const multi_match& m) { return m.pattern == k && m.at >= from; };
    out->erase(std::remove_if(out->begin() + static_cast<ptrdiff_t>(out_begin), out->end(), again),
               out->end());
    linear.each(hay, from, [&](size_t at) {
      out->push_back({at, k});
      return true;
    });
  }
}

// ---- Two rare bytes of each string, many positions at a time ------------------

void multi_finder::table::build_pairs() {
  for (uint32_t k = 0; k < patterns.size(); ++k) {
    if (patterns[k].text.empty()) continue;
    probes.push_back(rare_anchors(patterns[k].text, patterns[k].ignore_case));
    probe_patterns.push_back(k);
    reach = std::max(reach, probes.back().offset[1]);
    probes_one_form = probes_one_form && probes.back().one_form();
  }
}

// Tests the blocks of starts from 0 to before `blocks_end` in `p`, where
// whole vectors can be loaded at every anchor offset, and confirms the
// candidates against `real_size` bytes; positions are reported plus
// `base`. Returns false when `first_only` found one; else leaves in `*next`
// the first start not tested.
bool multi_finder::scan_pair_blocks(const char* p, size_t blocks_end, size_t real_size,
                                    size_t base, bool first_only, size_t* first,
                                    std::vector<multi_match>* out, size_t* next) {
  pair_confirmer confirmer{*this, p, real_size, base, first_only, first, out};
#if defined(__x86_64__)
  const bool wide = widest_vectors() == vector_width::k64;
  const table& t = *table_;
  *next = candidate_scan_for(t.probes.size(), wide, t.probes_one_form)(p, 0, blocks_end,
                                                                       t.probes.data(), confirmer);
#else
  *next = blocks_end;
#endif
  return !confirmer.stopped;
}

bool multi_finder::scan_pairs(std::string_view hay, bool first_only, size_t* first,
                              std::vector<multi_match>* out) {
  const size_t n = hay.size();
  const size_t lanes = widest_vectors() == vector_width::k64 ? 64 : 32;
  const size_t reach = table_->reach;
  if (scratch_.empty()) scratch_.resize(2 * (64 + reach));
  size_t pos = 0;
  if (n >= lanes + reach &&
      !scan_pair_blocks(hay.data(), n - lanes - reach + 1, n, 0, first_only, first, out, &pos))
    return false;
  if (pos >= n) return true;
  // The end of the text, copied where whole vectors can be loaded past it.
  const size_t rest = n - pos;
  memcpy(scratch_.data(), hay.data() + pos, rest);
  memset(scratch_.data() + rest, 0, lanes + reach);
  size_t ignored = 0;
  return scan_pair_blocks(scratch_.data(), rest, rest, pos, first_only, first, out, &ignored);
}

// ---- Hashed windows -------------------------------------------------------------

namespace {

// Wide windows as the scan hashes them: ASCII letters fold to lower case
// (other bytes may change too, the same way in the text and the strings:
// only more windows pass the test, and whole strings are compared anyway).
constexpr uint64_t kFold = 0x2020202020202020ull;

template <unsigned kWidth>
uint64_t wide_window(const unsigned char* p) {
  if constexpr (kWidth == 8) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v | kFold;
  } else {
    return load_window(p, 4) | static_cast<uint32_t>(kFold);
  }
}

// The wide windows' hashes: `bits` bits, from kHashBits up to kMaxHashBits,
// made of 32-bit products so that the vector scan makes the same.
constexpr unsigned kHashBits = 18;
constexpr unsigned kMaxHashBits = 23;
constexpr uint32_t kMixLow = 0x9E3779B1u;
constexpr uint32_t kMixHigh = 0x85EBCA77u;

template <unsigned kWidth>
size_t hash_wide(uint64_t window, unsigned bits) {
  uint32_t h = static_cast<uint32_t>(window) * kMixLow;
  if constexpr (kWidth == 8) h ^= static_cast<uint32_t>(window >> 32) * kMixHigh;
  return h >> (32 - bits);
}

#if defined(__x86_64__)
// The bytes of four windows of four, kStride apart, from 16 bytes.
template <unsigned kStride>
__attribute__((target("avx2"))) __m256i window_shuffle() {
  alignas(32) char order[32];
  for (int half = 0; half < 2; ++half)
    for (int j = 0; j < 4; ++j)
      for (int b = 0; b < 4; ++b) order[16 * half + 4 * j + b] = static_cast<char>(j * kStride + b);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(order));
}

// Eight windows of four bytes, kStride apart, from `p` on; folded.
template <unsigned kStride>
__attribute__((target("avx2"))) __m256i load_windows(const unsigned char* p, __m256i order) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * kStride));
  const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  return _mm256_or_si256(_mm256_shuffle_epi8(both, order),
                         _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(kFold))));
}

// The bytes the vector scan of the wide windows loads from a position on.
template <unsigned kWidth, unsigned kStride>
constexpr size_t kWindowsReach = 4 * kStride + 16 + (kWidth == 8 ? 4 : 0);

// The bit in `words` of each of eight windows of kWidth bytes, kStride
// apart, from `p` on.
template <unsigned kWidth, unsigned kStride>
__attribute__((target("avx2"))) unsigned window_bits(const unsigned char* p, __m256i order,
                                                     __m128i shift, const int* words) {
  __m256i h = _mm256_mullo_epi32(load_windows<kStride>(p, order),
                                 _mm256_set1_epi32(static_cast<int>(kMixLow)));
  if constexpr (kWidth == 8)
    h = _mm256_xor_si256(h, _mm256_mullo_epi32(load_windows<kStride>(p + 4, order),
                                               _mm256_set1_epi32(static_cast<int>(kMixHigh))));
  h = _mm256_srl_epi32(h, shift);
  __m256i w = _mm256_i32gather_epi32(words, _mm256_srli_epi32(h, 5), 4);
  w = _mm256_srlv_epi32(w, _mm256_and_si256(h, _mm256_set1_epi32(31)));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(w, 31))));
}

// Hashes the wide windows at every kStride-th position from `i` on,
// sixteen at a time, while the position is before `end` (where
// kWindowsReach bytes can be loaded from eight windows on) and before
// `*limit`, and calls `look(pos)` for each whose hash has its bit in
// `bits`. Returns the first position not hashed.
template <unsigned kWidth, unsigned kStride, class Look>
__attribute__((target("avx2"))) size_t pass_windows_avx2(const unsigned char* p, size_t i,
                                                         size_t end, const uint64_t* bits,
                                                         unsigned hash_bits, const size_t* limit,
                                                         Look look) {
  const __m256i order = window_shuffle<kStride>();
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(32 - hash_bits));
  const int* words = reinterpret_cast<const int*>(bits);
  for (; i < end && i < *limit; i += 16 * kStride) {
    // Two sets of gathers under way at once.
    const unsigned low = window_bits<kWidth, kStride>(p + i, order, shift, words);
    const unsigned high = window_bits<kWidth, kStride>(p + i + 8 * kStride, order, shift, words);
    for (unsigned mask = low | high << 8; mask != 0; mask &= mask - 1)
      look(i + static_cast<size_t>(std::countr_zero(mask)) * kStride);
  }
  return i;
}
#endif

}  // namespace

// Files the window at `offset` of a string: a wide one folded; one or two
// bytes under every spelling the string accepts (a letter of a string that
// ignores case in both its forms).
void multi_finder::table::add_window(uint32_t k, size_t window, size_t offset,
                                     std::vector<uint64_t>* keys,
                                     std::vector<window_entry>* files) const {
  const pattern& p = patterns[k];
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p.text.data()) + offset;
  if (window == width) {
    keys->push_back(window == 8 ? wide_window<8>(bytes) : wide_window<4>(bytes));
    files->push_back({k, static_cast<uint32_t>(offset)});
    return;
  }
  for (unsigned spelling = 0; spelling < (1u << window); ++spelling) {
    unsigned char spelled[4] = {};
    bool distinct = true;
    for (size_t i = 0; i < window; ++i) {
      const unsigned char upper = p.ignore_case ? ascii_upper(bytes[i]) : bytes[i];
      const unsigned char lower = p.ignore_case ? ascii_lower(bytes[i]) : bytes[i];
      const bool second = (spelling >> i) & 1;
      if (second && upper == lower) distinct = false;
      spelled[i] = second ? lower : upper;
    }
    if (!distinct) continue;  // the same bytes as a spelling already filed
    keys->push_back(window_key(window, load_window(spelled, window)));
    files->push_back({k, static_cast<uint32_t>(offset)});
  }
}

// Chooses the windows of strings [begin, end) (see build_hashed) and files
// them, adding to `*keys` and `*files`; `*max_offset` grows to the largest
// offset of one.
void multi_finder::table::choose_windows(size_t begin, size_t end, std::vector<uint64_t>* keys,
                                         std::vector<window_entry>* files,
                                         size_t* max_offset) const {
  // How common each byte is, as a string that ignores case or not sees it.
  int commonness[2][256];
  for (int c = 0; c < 256; ++c) {
    const unsigned char b = static_cast<unsigned char>(c);
    commonness[0][c] = byte_commonness(b);
    commonness[1][c] = byte_commonness(ascii_upper(b)) + byte_commonness(ascii_lower(b));
  }
  keys->reserve(keys->size() + (end - begin) * stride);
  files->reserve(files->size() + (end - begin) * stride);
  std::vector<int> sums;
  for (size_t k = begin; k < end; ++k) {
    const pattern& p = patterns[k];
    if (p.text.empty()) continue;
    const size_t window = p.text.size() >= 4 ? width : p.text.size() >= 2 ? 2 : 1;
    const size_t windows = window == width ? stride : 1;
    // The windows whose most common one is least common; ties go to the
    // earlier. A window is as common as the sum of its bytes says.
    const int* common = commonness[p.ignore_case];
    auto common_at = [&](size_t i) { return common[static_cast<unsigned char>(p.text[i])]; };
    sums.assign(p.text.size() - window + 1, 0);
    for (size_t i = 0; i < window; ++i) sums[0] += common_at(i);
    for (size_t at = 1; at < sums.size(); ++at)
      sums[at] = sums[at - 1] - common_at(at - 1) + common_at(at - 1 + window);
    size_t best = 0;
    int best_score = INT32_MAX;
    for (size_t at = 0; at + windows <= sums.size(); ++at) {
      int score = *std::max_element(sums.begin() + static_cast<ptrdiff_t>(at),
                                    sums.begin() + static_cast<ptrdiff_t>(at + windows));
      if (score < best_score) {
        best_score = score;
        best = at;
      }
    }
    for (size_t w = 0; w < windows; ++w)
      add_window(static_cast<uint32_t>(k), window, best + w, keys, files);
    *max_offset = std::max(*max_offset, best + windows - 1);
  }
}

void multi_finder::table::build_hashed() {
  // The widest window and the longest stride that every string of four
  // characters or more allows: its windows in a row must fit in it.
  size_t shortest_long = SIZE_MAX;
  for (const pattern& p : patterns) {
    if (p.text.empty()) continue;
    if (p.text.size() < 4) has_short = true;
    else shortest_long = std::min(shortest_long, p.text.size());
  }
  width = !has_short && shortest_long >= 8 ? 8 : 4;
  const size_t room = has_short || shortest_long == SIZE_MAX ? 1 : shortest_long - width + 1;
  stride = room >= 4 ? 4 : room >= 2 ? 2 : 1;

  // The windows of each string, those of many strings on several threads;
  // in the order of the strings whatever the threads.
  std::vector<uint64_t> keys;
  std::vector<window_entry> files;
  const size_t count = patterns.size();
  const size_t threads = count < kStringsPerThread ? 1
                         : std::min<size_t>({count / kStringsPerThread, kMaxThreads,
                                             std::max(1u, std::thread::hardware_concurrency())});
  struct part {
    std::vector<uint64_t> keys;
    std::vector<window_entry> files;
    size_t max_offset = 0;
  };
  std::vector<part> parts(threads - 1);
  std::vector<std::thread> running;
  auto range = [&](size_t t) { return std::pair{count * t / threads, count * (t + 1) / threads}; };
  try {
    for (size_t t = 1; t < threads; ++t)
      running.emplace_back([&, t] {
        part& p = parts[t - 1];
        choose_windows(range(t).first, range(t).second, &p.keys, &p.files, &p.max_offset);
      });
  } catch (const std::system_error&) {
    // No thread to be had: the rest on this one, after the first part.
  }
  choose_windows(range(0).first, range(0).second, &keys, &files, &max_offset);
  for (size_t t = running.size() + 1; t < threads; ++t)
    choose_windows(range(t).first, range(t).second, &parts[t - 1].keys, &parts[t - 1].files,
                   &parts[t - 1].max_offset);
  for (std::thread& t : running) t.join();
  for (part& p : parts) {
    keys.insert(keys.end(), p.keys.begin(), p.keys.end());
    files.insert(files.end(), p.files.begin(), p.files.end());
    max_offset = std::max(max_offset, p.max_offset);
    p = part();
  }
  // The windows grouped by their bytes, the strings of one window in
  // order: each key gets its slot in the index (as many slots as windows
  // leave it at most half full), its entries are counted there, and then
  // placed, without sorting the windows.
  // Which width each key has: short windows only come with four-byte wide
  // ones, whose keys never reach bit 32.
  auto width_of = [&](uint64_t key) -> size_t { return width == 8 ? 8 : key >> 32 ? key >> 32 : 4; };
  slot_bits = bits_for(2 * keys.size());
  slot_keys.assign(size_t{1} << slot_bits, 0);
  slot_ranges.assign(size_t{1} << slot_bits, {0, 0});
  const size_t slot_mask = (size_t{1} << slot_bits) - 1;
  std::vector<uint32_t> slot_of_key(keys.size());
  size_t wide_windows = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t slot = slot_of(keys[i], slot_bits);
    while (slot_ranges[slot].second != 0 && slot_keys[slot] != keys[i]) slot = (slot + 1) & slot_mask;
    if (slot_ranges[slot].second == 0) {
      slot_keys[slot] = keys[i];
      if (width_of(keys[i]) == width) ++wide_windows;
    }
    ++slot_ranges[slot].second;  // a count until the ranges are placed
    slot_of_key[i] = static_cast<uint32_t>(slot);
  }
  uint32_t placed = 0;
  for (auto& range : slot_ranges) {
    const uint32_t count = range.second;
    if (count == 0) continue;  // a free slot stays {0, 0}
    range = {placed, placed};
    placed += count;
  }
  entries.resize(files.size());
  for (size_t i = 0; i < keys.size(); ++i) entries[slot_ranges[slot_of_key[i]].second++] = files[i];

  // 32 KB, where a thousand strings (two windows each) leave one position
  // in a hundred passing the test by chance; grown with the windows beyond
  // some eight thousand, so that a rename map of 100,000 strings passes as
  // few (at most 1 MB).
  hash_bits = std::clamp<unsigned>(bits_for(32 * wide_windows), kHashBits, kMaxHashBits);
  bits_wide.assign((size_t{1} << hash_bits) / 64, 0);
  bits2.assign(65536 / 64, 0);
  bits1.assign(256 / 64, 0);
  for (size_t slot = 0; slot < slot_ranges.size(); ++slot) {
    if (slot_ranges[slot].second == 0) continue;
    const uint64_t key = slot_keys[slot];
    switch (width_of(key)) {
      case 8: set_bit(&bits_wide, hash_wide<8>(key, hash_bits)); break;
      case 4: set_bit(&bits_wide, hash_wide<4>(key, hash_bits)); break;
      case 2: set_bit(&bits2, static_cast<uint32_t>(key)); break;
      default: set_bit(&bits1, static_cast<uint32_t>(key)); break;
    }
  }
}

const std::pair<uint32_t, uint32_t>* multi_finder::table::lookup(uint64_t key) const {
  const size_t slot_mask = (size_t{1} << slot_bits) - 1;
  for (size_t slot = slot_of(key, slot_bits);; slot = (slot + 1) & slot_mask) {
    if (slot_ranges[slot].second == 0) return nullptr;
    if (slot_keys[slot] == key) return &slot_ranges[slot];
  }
}

// Hashes the wide window at every kStride-th position and looks up those
// whose hash some window has; with kShort, also the one and two bytes at
// every position. With `first_only`, stops once no window further on can
// belong to an occurrence that starts before the leftmost one found.
template <unsigned kWidth, unsigned kStride, bool kShort>
void multi_finder::scan_hashed(std::string_view hay, bool first_only, size_t* first,
                               std::vector<multi_match>* out) {
  const table& t = *table_;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(hay.data());
  const size_t n = hay.size();
  const uint64_t* bits_wide = t.bits_wide.data();
  const uint64_t* bits2 = t.bits2.data();
  const uint64_t* bits1 = t.bits1.data();
  const unsigned hash_bits = t.hash_bits;
  size_t best = npos;
  size_t limit = SIZE_MAX;  // windows from here on cannot start an earlier one
  auto take = [&](const std::pair<uint32_t, uint32_t>* range, size_t i) {
    for (uint32_t e = range->first; e < range->second; ++e) {
      const table::window_entry& entry = t.entries[e];
      if (i < entry.offset) continue;
      const size_t start = i - entry.offset;
      if (!confirm(hay.data() + start, hay.data() + n, entry.pattern, start)) continue;
      if (!first_only) {
        out->push_back({start, entry.pattern});
      } else if (start < best) {
        best = start;
        limit = best + t.max_offset;
      }
    }
  };
  auto passes = [&](uint64_t window) {
    return bit_set(bits_wide, hash_wide<kWidth>(window, hash_bits));
  };
  auto look_up = [&](size_t i) {
    if (const auto* range = t.lookup(wide_window<kWidth>(p + i))) take(range, i);
  };
  auto look_wide = [&](size_t i) {
    if (passes(wide_window<kWidth>(p + i))) look_up(i);
  };
  auto look_short = [&](size_t i) {
    if (i + 2 <= n) {
      const uint32_t window = load_window(p + i, 2);
      if (bit_set(bits2, window))
        if (const auto* range = t.lookup(window_key(2, window))) take(range, i);
    }
    if (bit_set(bits1, p[i]))
      if (const auto* range = t.lookup(window_key(1, p[i]))) take(range, i);
  };
  size_t i = 0;
#if defined(__x86_64__)
  if (!kShort && widest_vectors() != vector_width::k16) {
    constexpr size_t kReach = kWindowsReach<kWidth, kStride>;
    const size_t end = n >= kReach + 8 * kStride ? n - kReach - 8 * kStride + 1 : 0;
    i = pass_windows_avx2<kWidth, kStride>(p, 0, end, bits_wide, hash_bits, &limit, look_up);
  }
#endif
  // Four windows per round.
  constexpr size_t kRound = 4 * kStride;
  for (; i + 3 * kStride + kWidth <= n && i < limit; i += kRound) {
    bool hit = passes(wide_window<kWidth>(p + i)) | passes(wide_window<kWidth>(p + i + kStride)) |
               passes(wide_window<kWidth>(p + i + 2 * kStride)) |
               passes(wide_window<kWidth>(p + i + 3 * kStride));
    if (kShort) {
      for (unsigned j = 0; j < 4; ++j)
        hit |= bit_set(bits2, load_window(p + i + j, 2)) | bit_set(bits1, p[i + j]);
    }
    if (!hit) continue;
    for (size_t j = 0; j < kRound; j += kStride) {
      look_wide(i + j);
      if (kShort) look_short(i + j);
    }
  }
  for (; i < n && i < limit; i += kStride) {
    if (i + kWidth <= n) look_wide(i);
    if (kShort) look_short(i);
  }
  if (first_only) *first = best;
}

void multi_finder::scan_hashed(std::string_view hay, bool first_only, size_t* first,
                               std::vector<multi_match>* out) {
  const table& t = *table_;
  if (t.has_short) return scan_hashed<4, 1, true>(hay, first_only, first, out);
  if (t.width == 8) {
    if (t.stride == 4) return scan_hashed<8, 4, false>(hay, first_only, first, out);
    if (t.stride == 2) return scan_hashed<8, 2, false>(hay, first_only, first, out);
    return scan_hashed<8, 1, false>(hay, first_only, first, out);
  }
  if (t.stride == 4) return scan_hashed<4, 4, false>(hay, first_only, first, out);
  if (t.stride == 2) return scan_hashed<4, 2, false>(hay, first_only, first, out);
  scan_hashed<4, 1, false>(hay, first_only, first, out);
}

// ---- Searches -------------------------------------------------------------------

size_t multi_finder::find(std::string_view hay) {
  using method = table::method;
  if (!table_ || table_->how == method::none || hay.size() < table_->shortest) return npos;
  const table& t = *table_;
  size_t first = npos;
  switch (t.how) {
    case method::none:
      break;
    case method::one:
      for (const needle_finder& needle : t.needles)
        if (!needle.needle().empty()) first = needle.find(hay);
      break;
    case method::pairs:
      if (hay.size() < kShortText) {
        // Each string only where it would start before the leftmost so far.
        for (const needle_finder& needle : t.needles) {
          const size_t reach = first == npos ? hay.size() : first + needle.needle().size() - 1;
          first = std::min(first, needle.find(hay.substr(0, reach)));
        }
        break;
      }
      start_search();
      scan_pairs(hay, true, &first, nullptr);
      finish_handed_over(hay, 0, &first, nullptr, 0);
      break;
    case method::hashed:
      start_search();
      scan_hashed(hay, true, &first, nullptr);
      finish_handed_over(hay, t.stride - 1, &first, nullptr, 0);
      break;
  }
  return first;
}

void multi_finder::find_all(std::string_view hay, std::vector<multi_match>* out) {
  using method = table::method;
  if (!table_ || table_->how == method::none || hay.size() < table_->shortest) return;
  const table& t = *table_;
  const size_t out_begin = out->size();
  start_search();
  if (t.how == method::hashed) {
    scan_hashed(hay, false, nullptr, out);
    finish_handed_over(hay, t.stride - 1, nullptr, out, out_begin);
  } else if (t.how == method::pairs && hay.size() >= kShortText) {
    size_t ignored = npos;
    scan_pairs(hay, false, &ignored, out);
    finish_handed_over(hay, 0, nullptr, out, out_begin);
  } else {
    for (uint32_t k = 0; k < t.needles.size(); ++k) {
      const needle_finder& needle = t.needles[k];
      const size_t n = needle.needle().size();
      if (n == 0) continue;
      // Occurrences that overlap cost the string's length each.
      compare_budget budget;
      for (size_t from = 0; from < hay.size();) {
        const size_t at = needle.find(hay.substr(from));
        if (at == npos) break;
        if (!budget.charge(n, from + at, n)) {
          needle.linear().each(hay, from + at, [&](size_t a) {
            out->push_back({a, k});
            return true;
          });
          break;
        }
        out->push_back({from + at, k});
        from += at + 1;
      }
    }
  }
}
