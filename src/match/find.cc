/*
 * Finds bytes and substrings by testing two anchor bytes of the string at many positions at once
 * and comparing the whole string only where both agree. A needle_finder chooses rare anchors
 * beforehand and keeps a linear_finder ready, while find_exact() and find_ignore_case() take the
 * first and last byte and make a linear_finder only when they need one. Failed comparisons are
 * charged to a compare_budget; once it is spent, the linear search takes over at the candidate
 * reached, since everything before that is already ruled out. Short texts can go through memchr
 * instead, and strings of one character through find_either().
 */
#include "match/find.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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
  // Only whole blocks of 16 are loaded, so no read passes the end; the byte loop below takes the
  // rest, or the entire text without SSE2.
  for (; i + 16 <= n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)));
    // Bit k of the mask stands for byte i + k, so the lowest set bit is the earliest match: mask
    // 0b101000 at i = 16 gives 19.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == a || c == b) return i;
  }
  return std::string_view::npos;
}

// The weights decide only which bytes are tested first: changing one can make a search slower or
// faster but cannot change what it finds.
unsigned char byte_commonness(unsigned char c) {
  if (c == ' ') return 255;
  if (c >= 'a' && c <= 'z') {
    static const unsigned char lower[26] = {
        // a    b    c    d    e    f    g    h    i    j   k    l    m
        220, 140, 180, 175, 240, 160, 140, 170, 215, 50, 90, 185, 160,
        // n    o    p    q   r    s    t    u    v    w    x   y    z
        215, 215, 160, 40, 210, 210, 230, 170, 110, 120, 80, 120, 45};
    return lower[c - 'a'];
  }
  if (c >= 'A' && c <= 'Z') return 70;
  if (c >= '0' && c <= '9') return c <= '2' ? 110 : 90;
  switch (c) {
    case '\n': return 150;
    case '\t': return 100;
    case '\r': return 60;
    case '.': case ',': case '(': case ')': case '=': return 120;
    case '_': case ';': case '"': return 100;
    case '-': case ':': case '/': case '*': case '\'': return 80;
    case '{': case '}': case '<': case '>': case '[': case ']': return 50;
    case '+': case '&': case '|': case '!': case '#': return 40;
    case '\\': case '?': case '%': case '@': case '$': return 20;
    case '~': case '^': case '`': return 10;
    default: return c >= 0x80 ? 20 : 5;
  }
}

// Both sides need `n` readable bytes, as a zero byte does not end the comparison; with `n` of 0
// the answer is true.
bool equal_ignore_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

namespace {

// Whether the whole string stands at `p + at`, the comparison charged to
// `budget`; false also once the budget is spent (then budget.stopped()).
bool confirm_at(const char* p, size_t at, std::string_view needle, bool ignore_case,
                compare_budget& budget) {
  const size_t same = common_prefix(p + at, needle.data(), needle.size(), ignore_case);
  if (same == needle.size()) return true;
  // The cost is the bytes that agreed plus the one that differed. A full match is not charged,
  // because it ends the search.
  budget.charge(same + 1, at, needle.size());
  return false;
}

// The first of the candidates, `pos` plus each bit set in `mask`, where the
// whole string stands, or npos; where the budget ran out, that candidate.
size_t confirm(const char* p, size_t pos, uint64_t mask, std::string_view needle,
               bool ignore_case, compare_budget& budget) {
  // Clearing the lowest set bit each time takes the candidates from left to right, so the first
  // one confirmed is the leftmost: pos 32 with mask 0b10100 tries 34, then 36. The returned
  // position alone does not tell a match from a spent budget; the caller has to ask
  // budget.stopped().
  for (; mask != 0; mask &= mask - 1) {
    size_t at = pos + static_cast<size_t>(__builtin_ctzll(mask));
    if (confirm_at(p, at, needle, ignore_case, budget) || budget.stopped()) return at;
  }
  return std::string_view::npos;
}

#if defined(__x86_64__)
// The same test thirty-two positions at a time, on processors that have
// AVX2. Leaves `*i` at the first position not tested.
template <bool kOneForm>
__attribute__((target("avx2"))) size_t scan_anchors_avx2(const char* p, size_t starts,
                                                          const anchor_bytes& bytes,
                                                          std::string_view needle,
                                                          bool ignore_case, size_t* i,
                                                          compare_budget& budget) {
  // This function is compiled for AVX2 whatever the rest of the build targets, so it may be called
  // only after widest_vectors() has reported k32.
  const size_t a1 = bytes.offset[0], a2 = bytes.offset[1];
  const __m256i f1 = _mm256_set1_epi8(static_cast<char>(bytes.first[0]));
  const __m256i f2 = _mm256_set1_epi8(static_cast<char>(bytes.first[1]));
  const __m256i s1 = _mm256_set1_epi8(static_cast<char>(bytes.second[0]));
  const __m256i s2 = _mm256_set1_epi8(static_cast<char>(bytes.second[1]));
  size_t pos = *i;  // a local: the calls below could otherwise change it
  // `starts` counts the positions where the whole string still fits, which also keeps both loads
  // inside the text. With 100 bytes of text and a string of 5, starts is 96; the last block begins
  // at 64 and its load at offset 4 reads bytes 68 to 99.
  for (; pos + 32 <= starts; pos += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + a1));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + a2));
    __m256i first = _mm256_cmpeq_epi8(a, f1);
    __m256i second = _mm256_cmpeq_epi8(b, s1);
    // With one form per anchor the second compare would repeat the first, so the template leaves
    // it out of the loop.
    if (!kOneForm) {
      first = _mm256_or_si256(first, _mm256_cmpeq_epi8(a, f2));
      second = _mm256_or_si256(second, _mm256_cmpeq_epi8(b, s2));
    }
    // The cast matters: movemask returns an int, and a candidate at bit 31 makes it negative.
    // Widened to confirm()'s 64-bit mask without the cast, it would set bits 32 to 63 too and
    // yield candidates outside this block.
    unsigned mask =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(first, second)));
    if (mask != 0) {
      size_t at = confirm(p, pos, mask, needle, ignore_case, budget);
      if (at != std::string_view::npos) {
        *i = pos;
        return at;
      }
    }
  }
  *i = pos;
  return std::string_view::npos;
}

// And sixty-four at a time with AVX-512 (byte compares into bit masks).
template <bool kOneForm>
__attribute__((target("avx512f,avx512bw"))) size_t scan_anchors_avx512(
    const char* p, size_t starts, const anchor_bytes& bytes, std::string_view needle,
    bool ignore_case, size_t* i, compare_budget& budget) {
  const size_t a1 = bytes.offset[0], a2 = bytes.offset[1];
  const __m512i f1 = _mm512_set1_epi8(static_cast<char>(bytes.first[0]));
  const __m512i f2 = _mm512_set1_epi8(static_cast<char>(bytes.first[1]));
  const __m512i s1 = _mm512_set1_epi8(static_cast<char>(bytes.second[0]));
  const __m512i s2 = _mm512_set1_epi8(static_cast<char>(bytes.second[1]));
  size_t pos = *i;
  // The bound works as in the AVX2 scan; up to 63 positions remain for the narrower loops.
  for (; pos + 64 <= starts; pos += 64) {
    __m512i a = _mm512_loadu_si512(p + pos + a1);
    __m512i b = _mm512_loadu_si512(p + pos + a2);
    uint64_t first = _mm512_cmpeq_epi8_mask(a, f1);
    uint64_t second = _mm512_cmpeq_epi8_mask(b, s1);
    if (!kOneForm) {
      first |= _mm512_cmpeq_epi8_mask(a, f2);
      second |= _mm512_cmpeq_epi8_mask(b, s2);
    }
    if (uint64_t mask = first & second; mask != 0) {
      size_t at = confirm(p, pos, mask, needle, ignore_case, budget);
      if (at != std::string_view::npos) {
        *i = pos;
        return at;
      }
    }
  }
  *i = pos;
  return std::string_view::npos;
}

#endif

// Looks for `needle` (two characters or more) by testing its two anchor
// bytes at many positions at once, then comparing the whole string; stops
// early where `budget` runs out.
size_t scan_by_anchors(std::string_view hay, std::string_view needle, bool ignore_case,
                       const anchor_bytes& bytes, compare_budget& budget) {
  const char* p = hay.data();
  // The string must not be longer than the text, or this subtraction wraps around; the callers
  // check that first. A text of 10 and a string of 3 give 8 starts, 0 to 7.
  const size_t starts = hay.size() - needle.size() + 1;
  const size_t a1 = bytes.offset[0], a2 = bytes.offset[1];
  size_t i = 0;
#if defined(__x86_64__)
  // With fewer than 64 starts the AVX-512 loop could not run even once.
  if (starts >= 64) {
    size_t at = std::string_view::npos;
    const bool one = bytes.one_form();
    switch (widest_vectors()) {
      case vector_width::k64:
        at = one ? scan_anchors_avx512<true>(p, starts, bytes, needle, ignore_case, &i, budget)
                 : scan_anchors_avx512<false>(p, starts, bytes, needle, ignore_case, &i, budget);
        break;
      case vector_width::k32:
        at = one ? scan_anchors_avx2<true>(p, starts, bytes, needle, ignore_case, &i, budget)
                 : scan_anchors_avx2<false>(p, starts, bytes, needle, ignore_case, &i, budget);
        break;
      case vector_width::k16:
        break;
    }
    // This is either a match or the candidate where the budget ran out. Otherwise `i` stands at
    // the first untested position, and the loops below go on from there.
    if (at != std::string_view::npos) return at;
  }
#endif
#if defined(__SSE2__)
  const __m128i f1 = _mm_set1_epi8(static_cast<char>(bytes.first[0]));
  const __m128i f2 = _mm_set1_epi8(static_cast<char>(bytes.first[1]));
  const __m128i s1 = _mm_set1_epi8(static_cast<char>(bytes.second[0]));
  const __m128i s2 = _mm_set1_epi8(static_cast<char>(bytes.second[1]));
  for (; i + 16 <= starts; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + a1));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + a2));
    __m128i first = _mm_or_si128(_mm_cmpeq_epi8(a, f1), _mm_cmpeq_epi8(a, f2));
    __m128i second = _mm_or_si128(_mm_cmpeq_epi8(b, s1), _mm_cmpeq_epi8(b, s2));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, second)));
    if (mask != 0) {
      size_t at = confirm(p, i, mask, needle, ignore_case, budget);
      if (at != std::string_view::npos) return at;
    }
  }
#endif
  // The last positions, too few for a vector, are tested one at a time; like confirm(), this also
  // returns the candidate at which the budget ran out.
  for (; i < starts; ++i) {
    unsigned char a = static_cast<unsigned char>(p[i + a1]);
    unsigned char b = static_cast<unsigned char>(p[i + a2]);
    if ((a == bytes.first[0] || a == bytes.first[1]) &&
        (b == bytes.second[0] || b == bytes.second[1]) &&
        (confirm_at(p, i, needle, ignore_case, budget) || budget.stopped()))
      return i;
  }
  return std::string_view::npos;
}

// The anchor scan, handed over to `linear` (made here when null) where its
// budget runs out.
size_t find_by_anchors(std::string_view hay, std::string_view needle, bool ignore_case,
                       const anchor_bytes& bytes, const linear_finder* linear) {
  compare_budget budget;
  const size_t at = scan_by_anchors(hay, needle, ignore_case, bytes, budget);
  // When the budget is spent, `at` is a candidate whose comparison failed, so it must not be
  // returned as a match. This happens with a string of 1,000 letters "a" but for a "b" in the
  // middle, looked for by its end bytes in a text of only "a": every position passes the anchors
  // and costs about 500 comparisons.
  if (!budget.stopped()) return at;
  if (linear) return linear->find(hay, budget.stopped_at);
  return linear_finder(needle, ignore_case).find(hay, budget.stopped_at);
}

}  // namespace

vector_width widest_vectors() {
#if defined(__x86_64__)
  // Byte compares into masks belong to avx512bw, so that is the feature asked for. The static is
  // set on the first call, and later calls only read it.
  static const vector_width width = __builtin_cpu_supports("avx512bw")
                                        ? vector_width::k64
                                        : __builtin_cpu_supports("avx2") ? vector_width::k32
                                                                         : vector_width::k16;
  return width;
#else
  return vector_width::k16;
#endif
}

anchor_bytes::anchor_bytes(std::string_view needle, bool ignore_case, size_t a1, size_t a2)
    : offset{a1, a2} {
  // Ignoring case, "k" becomes {'K', 'k'}, while "_" fills both places with the same byte, which
  // is what one_form() looks for.
  auto forms = [ignore_case](char c, unsigned char* both) {
    unsigned char u = static_cast<unsigned char>(c);
    both[0] = ignore_case ? ascii_upper(u) : u;
    both[1] = ignore_case ? ascii_lower(u) : u;
  };
  forms(needle[a1], first);
  forms(needle[a2], second);
}

anchor_bytes rare_anchors(std::string_view needle, bool ignore_case) {
  if (needle.size() < 2) return anchor_bytes(needle, ignore_case, 0, 0);
  auto commonness = [ignore_case](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!ignore_case) return static_cast<int>(byte_commonness(u));
    // Both case forms are accepted, so both count.
    return byte_commonness(ascii_upper(u)) + byte_commonness(ascii_lower(u));
  };
  // The rarest byte, then the rarest other one; ties go to the earlier.
  size_t best = 0, second = 1;
  if (commonness(needle[1]) < commonness(needle[0])) std::swap(best, second);
  // Take "int_x" with case counting: "_" (100) at 3 displaces "i" (215), then "x" (80) at 4
  // displaces "_", which becomes second. Sorting gives offsets {3, 4}, so `rarest` has to record
  // that the rarer byte is now the one at index 1.
  for (size_t i = 2; i < needle.size(); ++i) {
    int c = commonness(needle[i]);
    if (c < commonness(needle[best])) {
      second = best;
      best = i;
    } else if (c < commonness(needle[second])) {
      second = i;
    }
  }
  anchor_bytes anchors(needle, ignore_case, std::min(best, second), std::max(best, second));
  anchors.rarest = best < second ? 0 : 1;
  return anchors;
}

needle_finder::needle_finder(std::string_view needle, bool ignore_case)
    : needle_(needle), ignore_case_(ignore_case) {
  linear_ = linear_finder(needle, ignore_case);
  // find() sends strings this short to find_string(), which uses no anchors, so these members keep
  // their defaults.
  if (needle.size() < 2) return;
  anchors_ = rare_anchors(needle, ignore_case);
  rarest_ = anchors_.offset[anchors_.rarest];
  unsigned char rare = static_cast<unsigned char>(needle[rarest_]);
  // memchr can look for one byte value only, so find_rare_byte() is ruled out when the rarest byte
  // is a letter and case is ignored.
  rarest_has_one_form_ = !ignore_case || ascii_upper(rare) == ascii_lower(rare);
}

// On a short text, such as one line, setting up the vector scan costs
// more than it saves: memchr for the rarest byte, which is seldom there.
size_t needle_finder::find_rare_byte(std::string_view hay) const {
  const size_t n = needle_.size();
  const char* p = hay.data();
  const char* from = p + rarest_;
  // The end is set so that the whole string fits behind any hit: with a text of 20, a string of 5
  // and rarest_ 3, the last hit allowed is at 18, which means a start at 15.
  const char* end = p + (hay.size() - n) + rarest_ + 1;
  const int rare = static_cast<unsigned char>(needle_[rarest_]);
  compare_budget budget;
  while (from < end) {
    const char* hit = static_cast<const char*>(memchr(from, rare, static_cast<size_t>(end - from)));
    if (!hit) break;
    size_t at = static_cast<size_t>(hit - p) - rarest_;
    if (confirm_at(p, at, needle_, ignore_case_, budget)) return at;
    if (budget.stopped()) return linear_.find(hay, at);
    // Moving on by one byte, not by the string's length, keeps overlapping candidates in play.
    from = hit + 1;
  }
  return std::string_view::npos;
}

size_t needle_finder::find(std::string_view hay) const {
  constexpr size_t kShortText = 256;
  if (needle_.size() < 2) return find_string(hay, needle_, ignore_case_);
  // Both searches below subtract the string's length from the text's, so this test has to come
  // before them.
  if (needle_.size() > hay.size()) return std::string_view::npos;
  if (hay.size() <= kShortText && rarest_has_one_form_) return find_rare_byte(hay);
  return find_by_anchors(hay, needle_, ignore_case_, anchors_, &linear_);
}

size_t find_exact(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  if (needle.size() == 1) {
    unsigned char c = static_cast<unsigned char>(needle[0]);
    return find_either(hay, c, c);
  }
  // For a single search the end bytes serve as anchors without ranking the string's bytes, and
  // null puts off making the linear_finder until the budget runs out.
  return find_by_anchors(hay, needle, false, anchor_bytes(needle, false, 0, needle.size() - 1),
                         nullptr);
}

size_t find_ignore_case(std::string_view hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::string_view::npos;
  if (needle.size() == 1) {
    unsigned char c = static_cast<unsigned char>(needle[0]);
    // For a byte that is not a letter both forms are equal, and find_either() then uses memchr.
    return find_either(hay, ascii_upper(c), ascii_lower(c));
  }
  return find_by_anchors(hay, needle, true, anchor_bytes(needle, true, 0, needle.size() - 1),
                         nullptr);
}
