// Substring search whose time grows with the text and the string alone,
// whatever bytes they hold (Knuth-Morris-Pratt). The fast searches, which
// confirm candidates by comparing the whole string, hand over to it once
// their comparisons cost more than the text they passed: a string such as
// "aaa...ab" in a long run of 'a' would otherwise cost its length at every
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

class linear_finder {
 public:
  linear_finder() = default;
  // `needle` must outlive the finder; the table holds a word per character.
  linear_finder(std::string_view needle, bool ignore_case);

  // Calls `found(at)` for every occurrence in `hay` that starts at or after
  // `from`, overlapping ones included, in order, until it returns false.
  template <typename F>
  void each(std::string_view hay, size_t from, F found) const;
  // The first occurrence at or after `from`, or npos; an empty needle is
  // never found.
  size_t find(std::string_view hay, size_t from) const;

 private:
  unsigned char fold(char c) const {
    const unsigned char u = static_cast<unsigned char>(c);
    return ignore_case_ ? ascii_lower(u) : u;
  }

  std::string_view needle_;
  bool ignore_case_ = false;
  std::vector<uint32_t> border_;  // per prefix length: its longest proper border
};

template <typename F>
void linear_finder::each(std::string_view hay, size_t from, F found) const {
  const size_t m = needle_.size();
  if (m == 0 || from >= hay.size()) return;
  size_t matched = 0;
  for (size_t i = from; i < hay.size(); ++i) {
    const unsigned char c = fold(hay[i]);
    while (matched > 0 && fold(needle_[matched]) != c) matched = border_[matched];
    if (fold(needle_[matched]) == c) ++matched;
    if (matched == m) {
      if (!found(i + 1 - m)) return;
      matched = border_[m];
    }
  }
}

// What a search that confirms candidates by comparing whole strings may
// spend on the comparisons: twice the text it has passed and the string's
// length, and a little more. Past that it hands over to linear_finder, so
// that the search stays linear in the text.
struct compare_budget {
  size_t spent = 0;
  size_t stopped_at = std::string_view::npos;  // where the search handed over

  bool stopped() const { return stopped_at != std::string_view::npos; }
  // Charges `n` bytes compared for a candidate at `pos` of a string of
  // `length`; false (and stopped_at = pos) once the budget is exceeded.
  bool charge(size_t n, size_t pos, size_t length) {
    spent += n;
    if (spent <= 2 * (pos + length) + 256) return true;
    stopped_at = pos;
    return false;
  }
};

// Whether the `n` bytes at `a` and `b` are the same; a short string is
// compared in two words that may overlap, without a call.
[[gnu::always_inline]] inline bool equal_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a1, a2, b1, b2;
    memcpy(&a1, a, 8);
    memcpy(&b1, b, 8);
    memcpy(&a2, a + n - 8, 8);
    memcpy(&b2, b + n - 8, 8);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a1, a2, b1, b2;
    memcpy(&a1, a, 4);
    memcpy(&b1, b, 4);
    memcpy(&a2, a + n - 4, 4);
    memcpy(&b2, b + n - 4, 4);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  return memcmp(a, b, n) == 0;
}

// The number of leading bytes of the `n` at `a` and `b` that are equal
// (without regard to ASCII case when `ignore_case`).
inline size_t common_prefix(const char* a, const char* b, size_t n, bool ignore_case) {
  size_t i = 0;
  if (!ignore_case) {
    // Eight bytes at a time up to the word that differs.
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      memcpy(&x, a + i, 8);
      memcpy(&y, b + i, 8);
      if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }
  while (i < n && ascii_lower(static_cast<unsigned char>(a[i])) ==
                      ascii_lower(static_cast<unsigned char>(b[i])))
    ++i;
  return i;
}
