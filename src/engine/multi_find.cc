/*
 * Searches a text for several strings in one pass, giving either the leftmost start or a list of
 * matches with the number of the string found. The constructor picks a method by the count of
 * non-empty strings and the vector width, then builds that method's tables once. Both methods for
 * several strings filter first and compare afterwards: a cheap test of a few bytes nominates a
 * place, and confirm() checks the whole string there. The pairs method copies the end of each text
 * into scratch_, so one finder must not search on two threads at once.
 */
#include "engine/multi_find.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Up to this many strings the vector scan tests each one; more are hashed.
constexpr size_t kPairsMax = 16;
// No real key can equal this, as window_key puts a width of at most 4 in the upper half.
constexpr uint64_t kEmptySlot = UINT64_MAX;
constexpr size_t npos = std::string_view::npos;

// Bytes beyond `width` stay zero, so on a little-endian machine a two-byte window is below 65536
// and can index bits2_ directly.
uint32_t load_window(const unsigned char* p, size_t width) {
  uint32_t v = 0;
  memcpy(&v, p, width);
  return v;
}

// Keeps the top bits of the 32-bit product, where every byte of the window has had its effect.
// `bits` must not be 0, which would shift by the full 32; build_hashed() keeps it from 10 to 18.
uint32_t hash4(uint32_t window, unsigned bits) { return (window * 0x9E3779B1u) >> (32 - bits); }

bool bit_set(const uint64_t* bits, size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
void set_bit(std::vector<uint64_t>* bits, size_t i) { (*bits)[i >> 6] |= uint64_t{1} << (i & 63); }

// The smallest power of two that holds n, as an exponent: 5 gives 3 (8 places), 8 gives 3 as well,
// 9 gives 4.
unsigned bits_for(size_t n) { return n <= 1 ? 0 : static_cast<unsigned>(std::bit_width(n - 1)); }

// The width is part of the key, so that the single byte 'A' and the pair 'A', NUL, both of value
// 0x41 when loaded little-endian, stay different windows.
uint64_t window_key(size_t width, uint32_t window) {
  return static_cast<uint64_t>(width) << 32 | window;
}

// A table of one slot is a case of its own, because shifting a 64-bit value by 64 is undefined.
size_t slot_of(uint64_t key, unsigned bits) {
  return bits == 0 ? 0 : static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

#if defined(__x86_64__)
// The first block of 64 starts, from `pos` on and before `end`, where both
// anchor bytes of some probe agree; each probe's agreeing starts are left
// in masks[]. Returns `end` or more when there is none.
template <bool kOneForm>
__attribute__((target("avx512f,avx512bw"))) size_t candidate_block_avx512(
    const char* p, size_t pos, size_t end, const anchor_bytes* probes, size_t count,
    uint64_t* masks) {
  // Each round reads 64 bytes at both anchor offsets of every probe, so the caller must keep `end`
  // low enough for those loads to stay inside the buffer.
  for (; pos < end; pos += 64) {
    uint64_t any = 0;
    for (size_t k = 0; k < count; ++k) {
      const anchor_bytes& b = probes[k];
      __m512i x = _mm512_loadu_si512(p + pos + b.offset[0]);
      __m512i y = _mm512_loadu_si512(p + pos + b.offset[1]);
      uint64_t first = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(b.first[0])));
      uint64_t second =
          _mm512_cmpeq_epi8_mask(y, _mm512_set1_epi8(static_cast<char>(b.second[0])));
      // The second spelling is compared only when some probe has two forms; the template argument
      // removes this work from the loop otherwise.
      if (!kOneForm) {
        first |= _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(b.first[1])));
        second |= _mm512_cmpeq_epi8_mask(y, _mm512_set1_epi8(static_cast<char>(b.second[1])));
      }
      masks[k] = first & second;
      any |= masks[k];
    }
    // Tested only after all probes are done, since the caller reads every entry of masks[] for
    // this block.
    if (any != 0) return pos;
  }
  return pos;
}

// The same, 32 starts at a time.
template <bool kOneForm>
__attribute__((target("avx2"))) size_t candidate_block_avx2(const char* p, size_t pos,
                                                             size_t end,
                                                             const anchor_bytes* probes,
                                                             size_t count, uint64_t* masks) {
  for (; pos < end; pos += 32) {
    uint64_t any = 0;
    for (size_t k = 0; k < count; ++k) {
      const anchor_bytes& b = probes[k];
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + b.offset[0]));
      __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + b.offset[1]));
      __m256i first = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(b.first[0])));
      __m256i second = _mm256_cmpeq_epi8(y, _mm256_set1_epi8(static_cast<char>(b.second[0])));
      if (!kOneForm) {
        first = _mm256_or_si256(
            first, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(b.first[1]))));
        second = _mm256_or_si256(
            second, _mm256_cmpeq_epi8(y, _mm256_set1_epi8(static_cast<char>(b.second[1]))));
      }
      // The cast to 32 bits matters: movemask returns an int, and a match in lane 31 would
      // otherwise sign-extend and set the bits of 32 more starts that were never tested.
      masks[k] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(first, second)));
      any |= masks[k];
    }
    if (any != 0) return pos;
  }
  return pos;
}
#endif

}  // namespace

multi_finder::multi_finder(const std::vector<pattern>& patterns) : patterns_(patterns) {
  size_t searchable = 0;
  for (const pattern& p : patterns_) {
    // Made for empty strings too, so that an index into needles_ is also the number of the string.
    needles_.emplace_back(p.text, p.ignore_case);
    if (p.text.empty()) continue;
    ++searchable;
    longest_ = std::max(longest_, p.text.size());
    // Zero means no string seen yet; empty strings never get here, so it cannot be a real length.
    shortest_ = shortest_ == 0 ? p.text.size() : std::min(shortest_, p.text.size());
  }
  if (searchable == 0) {
    method_ = method::none;
  } else if (searchable == 1) {
    method_ = method::one;
  } else if (searchable <= kPairsMax && widest_vectors() != vector_width::k16) {
    // The block scans exist for 32 and 64 lanes only, so a machine limited to 16 goes to the
    // hashed windows even for a few strings.
    method_ = method::pairs;
    build_pairs();
  } else {
    method_ = method::hashed;
    build_hashed();
  }
}

bool multi_finder::confirm(const char* at, const char* end, uint32_t pattern) const {
  const multi_finder::pattern& p = patterns_[pattern];
  if (static_cast<size_t>(end - at) < p.text.size()) return false;
  return p.ignore_case ? equal_ignore_case(at, p.text.data(), p.text.size())
                       : memcmp(at, p.text.data(), p.text.size()) == 0;
}

// ---- Two rare bytes of each string, many positions at a time ------------------

void multi_finder::build_pairs() {
  for (uint32_t k = 0; k < patterns_.size(); ++k) {
    if (patterns_[k].text.empty()) continue;
    probes_.push_back(rare_anchors(patterns_[k].text, patterns_[k].ignore_case));
    // Empty strings get no probe, so probe numbers and string numbers drift apart: for "", "ab"
    // probe 0 belongs to string 1.
    probe_patterns_.push_back(k);
    // Only offset[1] is counted, so it has to be the farther of the two anchors for the load
    // limits in scan_pairs() to hold.
    reach_ = std::max(reach_, probes_.back().offset[1]);
    probes_one_form_ = probes_one_form_ && probes_.back().one_form();
  }
  // Room for the tail of a text, at most lanes + reach_ - 1 bytes, followed by lanes + reach_ zero
  // bytes, with lanes at its largest, 64.
  scratch_.resize(2 * (64 + reach_));
}

// Tests the blocks of starts from 0 to before `blocks_end` in `p`, where
// whole vectors can be loaded at every anchor offset, and confirms the
// candidates against `real_size` bytes; positions are reported plus
// `base`. Returns false when `first_only` found one; else leaves in `*next`
// the first start not tested.
bool multi_finder::scan_pair_blocks(const char* p, size_t blocks_end, size_t real_size,
                                    size_t base, bool first_only, size_t* first,
                                    std::vector<multi_match>* out, size_t* next) {
  // Large enough because the constructor chooses this method for at most kPairsMax strings.
  uint64_t masks[kPairsMax];
  const size_t count = probes_.size();
  const anchor_bytes* bytes = probes_.data();
  const bool one_form = probes_one_form_;
  const bool wide = widest_vectors() == vector_width::k64;
  const size_t lanes = wide ? 64 : 32;
  size_t pos = 0;
  for (;;) {
#if defined(__x86_64__)
    if (wide) {
      pos = one_form ? candidate_block_avx512<true>(p, pos, blocks_end, bytes, count, masks)
                     : candidate_block_avx512<false>(p, pos, blocks_end, bytes, count, masks);
    } else {
      pos = one_form ? candidate_block_avx2<true>(p, pos, blocks_end, bytes, count, masks)
                     : candidate_block_avx2<false>(p, pos, blocks_end, bytes, count, masks);
    }
#else
    pos = blocks_end;
#endif
    if (pos >= blocks_end) break;
    uint64_t any = 0;
    for (size_t k = 0; k < count; ++k) any |= masks[k];
    // Takes the candidate starts from the lowest bit up, and the strings in their order at each
    // start. The first one confirmed is therefore the leftmost. With masks 0100 and 0110, start 1
    // is tried before start 2.
    for (; any != 0; any &= any - 1) {
      const size_t bit = static_cast<size_t>(std::countr_zero(any));
      for (size_t k = 0; k < count; ++k) {
        if (!((masks[k] >> bit) & 1)) continue;
        const uint32_t pattern = probe_patterns_[k];
        if (!confirm(p + pos + bit, p + real_size, pattern)) continue;
        if (first_only) {
          *first = base + pos + bit;
          return false;
        }
        out->push_back({base + pos + bit, pattern});
      }
    }
    // The block scan returns the block it stopped at, so without this step the same block would be
    // found again for ever.
    pos += lanes;
  }
  *next = pos;
  return true;
}

// Scans in place as far as full loads fit, then scans a padded copy of the rest. Returns false
// once `first_only` has found a start; `*first` is left alone when there is none, so the caller
// presets it.
bool multi_finder::scan_pairs(std::string_view hay, bool first_only, size_t* first,
                              std::vector<multi_match>* out) {
  const size_t n = hay.size();
  const size_t lanes = widest_vectors() == vector_width::k64 ? 64 : 32;
  size_t pos = 0;
  // The last start allowed here is n - lanes - reach_, whose farthest load ends on the last byte.
  // With n = 100, 32 lanes and a reach of 5, the limit is 64: blocks 0 and 32 are scanned in place
  // and 36 bytes remain. Candidates are confirmed against all of n, so a string that runs from a
  // block into the rest is still found here.
  if (n >= lanes + reach_ &&
      !scan_pair_blocks(hay.data(), n - lanes - reach_ + 1, n, 0, first_only, first, out, &pos))
    return false;
  if (pos >= n) return true;
  // The end of the text, copied where whole vectors can be loaded past it.
  const size_t rest = n - pos;
  memcpy(scratch_.data(), hay.data() + pos, rest);
  // The zeros give the loads of the last blocks defined bytes to read, and overwrite what an
  // earlier search left there.
  memset(scratch_.data() + rest, 0, lanes + reach_);
  size_t ignored = 0;
  // Passing `pos` as the base turns offsets in the copy back into offsets in the text.
  return scan_pair_blocks(scratch_.data(), rest, rest, pos, first_only, first, out, &ignored);
}

// ---- Hashed windows -------------------------------------------------------------

// Files the window of `width` bytes at `offset` of a string under every
// spelling the string accepts: a letter of a string that ignores case in
// both its forms.
void multi_finder::add_window(uint32_t pattern, size_t width, size_t offset) {
  const multi_finder::pattern& p = patterns_[pattern];
  unsigned char forms[4][2];
  for (size_t i = 0; i < width; ++i) {
    unsigned char c = static_cast<unsigned char>(p.text[offset + i]);
    forms[i][0] = p.ignore_case ? ascii_upper(c) : c;
    forms[i][1] = p.ignore_case ? ascii_lower(c) : c;
  }
  // Bit i of `spelling` picks the form of byte i. For "a1" ignoring case, 0 files "A1" and 1 files
  // "a1"; 2 and 3 pick the second form of '1', which is the same byte, and are dropped. Four
  // letters give 16 entries.
  for (unsigned spelling = 0; spelling < (1u << width); ++spelling) {
    unsigned char bytes[4] = {};
    bool distinct = true;
    for (size_t i = 0; i < width; ++i) {
      unsigned which = (spelling >> i) & 1;
      if (which && forms[i][1] == forms[i][0]) distinct = false;
      bytes[i] = forms[i][which];
    }
    if (!distinct) continue;  // the same bytes as a spelling already filed
    // entry_keys_ and entries_ run in parallel and must grow together.
    entry_keys_.push_back(window_key(width, load_window(bytes, width)));
    entries_.push_back({pattern, static_cast<uint32_t>(offset)});
  }
}

void multi_finder::build_hashed() {
  auto commonness = [](unsigned char c, bool ignore_case) {
    if (!ignore_case) return static_cast<int>(byte_commonness(c));
    // Both forms count, since either one in the text would make the window a candidate.
    return byte_commonness(ascii_upper(c)) + byte_commonness(ascii_lower(c));
  };
  for (uint32_t k = 0; k < patterns_.size(); ++k) {
    const pattern& p = patterns_[k];
    if (p.text.empty()) continue;
    // Only widths 4, 2 and 1 have a filter, so a string of three bytes is filed under one of its
    // two pairs.
    const size_t width = p.text.size() >= 4 ? 4 : p.text.size() >= 2 ? 2 : 1;
    // The window of the least common bytes; ties go to the earlier.
    size_t best = 0;
    int best_sum = INT32_MAX;
    for (size_t offset = 0; offset + width <= p.text.size(); ++offset) {
      int sum = 0;
      for (size_t i = 0; i < width; ++i)
        sum += commonness(static_cast<unsigned char>(p.text[offset + i]), p.ignore_case);
      if (sum < best_sum) {
        best_sum = sum;
        best = offset;
      }
    }
    add_window(k, width, best);
    // scan_hashed() relies on this to know how far past a found start it still has to look.
    max_offset_ = std::max(max_offset_, best);
  }
  // The windows sorted by their bytes, the strings of one window in order.
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes rather than the entries, so that both parallel lists can be put in the same
  // order. Being stable, it keeps the strings of one window in the order they were filed.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entry_keys_[a] < entry_keys_[b]; });
  std::vector<uint64_t> keys;
  std::vector<window_entry> entries;
  for (size_t i : order) {
    keys.push_back(entry_keys_[i]);
    entries.push_back(entries_[i]);
  }
  entry_keys_ = std::move(keys);
  entries_ = std::move(entries);

  size_t wide_windows = 0, distinct = 0;
  for (size_t i = 0; i < entry_keys_.size(); ++i) {
    if (i > 0 && entry_keys_[i] == entry_keys_[i - 1]) continue;
    ++distinct;
    if (entry_keys_[i] >> 32 == 4) ++wide_windows;
  }
  // About one position in sixty-four passes the hash test by chance.
  hash_bits_ = std::clamp(bits_for(64 * wide_windows), 10u, 18u);
  // Between 128 bytes and 32 KiB: 100 wide windows ask for 6400 bits, which rounds up to 8192.
  bits4_.assign((size_t{1} << hash_bits_) / 64, 0);
  // One bit for each possible pair or single byte, so unlike bits4_ these two filters give no
  // chance hits.
  bits2_.assign(65536 / 64, 0);
  bits1_.assign(256 / 64, 0);
  // At least twice as many slots as keys, so empty ones always remain. The probing loops, here and
  // in lookup(), need one to come to an end: 3 keys give 8 slots.
  slot_bits_ = bits_for(2 * distinct);
  slot_keys_.assign(size_t{1} << slot_bits_, kEmptySlot);
  slot_ranges_.assign(size_t{1} << slot_bits_, {0, 0});
  const size_t slot_mask = (size_t{1} << slot_bits_) - 1;
  for (size_t begin = 0, end = 0; begin < entry_keys_.size(); begin = end) {
    const uint64_t key = entry_keys_[begin];
    // Finds the end of the run of equal keys; the slot then stores the run as a half-open range
    // into entries_.
    for (end = begin; end < entry_keys_.size() && entry_keys_[end] == key; ++end) {
    }
    const uint32_t window = static_cast<uint32_t>(key);
    switch (key >> 32) {
      case 4: set_bit(&bits4_, hash4(window, hash_bits_)); break;
      case 2: set_bit(&bits2_, window); has_short_ = true; break;
      default: set_bit(&bits1_, window); has_short_ = true; break;
    }
    // On a collision the key moves to the next free slot, wrapping at the end. Each key comes up
    // once here, so there is no need to look for an equal one.
    size_t slot = slot_of(key, slot_bits_);
    while (slot_keys_[slot] != kEmptySlot) slot = (slot + 1) & slot_mask;
    slot_keys_[slot] = key;
    slot_ranges_[slot] = {static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
  }
}

// Follows the same slots as the insertion in build_hashed(); reaching an empty slot proves that no
// string is filed under the key.
const std::pair<uint32_t, uint32_t>* multi_finder::lookup(uint64_t key) const {
  const size_t slot_mask = (size_t{1} << slot_bits_) - 1;
  for (size_t slot = slot_of(key, slot_bits_);; slot = (slot + 1) & slot_mask) {
    if (slot_keys_[slot] == key) return &slot_ranges_[slot];
    if (slot_keys_[slot] == kEmptySlot) return nullptr;
  }
}

// Looks at the window starting at every position: its hash first, then the
// strings filed under its bytes. With `first_only`, stops once no window
// further on can belong to an occurrence that starts before the leftmost
// one found.
template <bool kShort>
void multi_finder::scan_hashed(std::string_view hay, bool first_only, size_t* first,
                               std::vector<multi_match>* out) const {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(hay.data());
  const size_t n = hay.size();
  const uint64_t* bits4 = bits4_.data();
  const uint64_t* bits2 = bits2_.data();
  const uint64_t* bits1 = bits1_.data();
  const unsigned hash_bits = hash_bits_;
  size_t best = npos;
  size_t limit = SIZE_MAX;  // windows from here on cannot start an earlier one
  auto look = [&](size_t i, size_t width) {
    const uint32_t window = load_window(p + i, width);
    const bool passes = width == 4   ? bit_set(bits4, hash4(window, hash_bits))
                        : width == 2 ? bit_set(bits2, window)
                                     : bit_set(bits1, window);
    // A clear bit rules the window out; a set one may be a hash collision, which lookup() settles.
    if (!passes) return;
    const std::pair<uint32_t, uint32_t>* range = lookup(window_key(width, window));
    if (!range) return;
    for (uint32_t e = range->first; e < range->second; ++e) {
      const window_entry& entry = entries_[e];
      // The string would have to begin before the text, and the subtraction below would wrap
      // around.
      if (i < entry.offset) continue;
      const size_t start = i - entry.offset;
      if (!confirm(hay.data() + start, hay.data() + n, entry.pattern)) continue;
      if (!first_only) {
        // Matches come in the order of their windows, not of their starts: a string whose window
        // lies at offset 5 is reported after one that starts a little later with its window at
        // offset 0.
        out->push_back({start, entry.pattern});
      } else if (start < best) {
        best = start;
        // An occurrence starting before `best` has its window at most max_offset_ further on. With
        // best = 10 and a largest offset of 6, it would show by position 15, so the scan can end
        // at 16.
        limit = best + max_offset_;
      }
    }
  };
  auto look_all = [&](size_t i) {
    if (i + 4 <= n) look(i, 4);
    if (kShort) {
      if (i + 2 <= n) look(i, 2);
      look(i, 1);
    }
  };
  size_t i = 0;
  // Shifting the loaded word right by 8 * j gives the window at i + j only in this byte order;
  // elsewhere the plain loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    // Four positions per load of eight bytes.
    for (; i + 8 <= n && i < limit; i += 4) {
      uint64_t x;
      memcpy(&x, p + i, 8);
      bool hit = false;
      // Tests all four positions without branching; only when one passes does look_all() go over
      // them again to find which.
      for (unsigned j = 0; j < 4; ++j) {
        const uint32_t window = static_cast<uint32_t>(x >> (8 * j));
        hit |= bit_set(bits4, hash4(window, hash_bits));
        if (kShort) {
          hit |= bit_set(bits2, window & 0xffff);
          hit |= bit_set(bits1, window & 0xff);
        }
      }
      if (hit)
        for (unsigned j = 0; j < 4; ++j) look_all(i + j);
    }
  }
  // Takes the last positions, where eight bytes can no longer be loaded; look_all() checks that
  // each width still fits.
  for (; i < n && i < limit; ++i) look_all(i);
  // find_all() passes null for `first`, so it may be written only in this mode.
  if (first_only) *first = best;
}

// ---- Searches -------------------------------------------------------------------

size_t multi_finder::find(std::string_view hay) {
  // A text shorter than the shortest string cannot hold any of them.
  if (method_ == method::none || hay.size() < shortest_) return npos;
  size_t first = npos;
  switch (method_) {
    case method::none:
      break;
    case method::one:
      // Just one needle is not empty under this method, so `first` is set once.
      for (const needle_finder& needle : needles_)
        if (!needle.needle().empty()) first = needle.find(hay);
      break;
    case method::pairs:
      scan_pairs(hay, true, &first, nullptr);
      break;
    case method::hashed:
      if (has_short_)
        scan_hashed<true>(hay, true, &first, nullptr);
      else
        scan_hashed<false>(hay, true, &first, nullptr);
      break;
  }
  return first;
}

// Appends to `*out` without clearing it, so matches from earlier calls stay in front.
void multi_finder::find_all(std::string_view hay, std::vector<multi_match>* out) {
  if (method_ == method::none || hay.size() < shortest_) return;
  switch (method_) {
    case method::none:
      break;
    case method::one:
      for (uint32_t k = 0; k < needles_.size(); ++k) {
        const needle_finder& needle = needles_[k];
        if (needle.needle().empty()) continue;
        for (size_t from = 0; from < hay.size();) {
          size_t at = needle.find(hay.substr(from));
          if (at == npos) break;
          out->push_back({from + at, k});
          // Moves on by one byte, not by the length of the string, so overlapping occurrences
          // count: "aa" in "aaaa" is found at 0, 1 and 2.
          from += at + 1;
        }
      }
      break;
    case method::pairs: {
      size_t ignored = npos;
      scan_pairs(hay, false, &ignored, out);
      break;
    }
    case method::hashed:
      if (has_short_)
        scan_hashed<true>(hay, false, nullptr, out);
      else
        scan_hashed<false>(hay, false, nullptr, out);
      break;
  }
}
