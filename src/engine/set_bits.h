// Which sets may act on the line being treated: a bit per set, and a bit
// per word of them that holds any. Finding the next marked set and clearing
// them all cost the marked sets and the words around them, not a visit to
// every set: a rename map may hold 100,000 sets, of which a line wakes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class set_bits {
 public:
  // Room for `sets` sets, none marked.
  void resize(size_t sets) {
    words_.assign((sets + 63) / 64, 0);
    summary_.assign((words_.size() + 63) / 64, 0);
  }
  void mark(size_t set) {
    words_[set >> 6] |= uint64_t{1} << (set & 63);
    summary_[set >> 12] |= uint64_t{1} << ((set >> 6) & 63);
  }
  void unmark(size_t set) {
    uint64_t& word = words_[set >> 6];
    word &= ~(uint64_t{1} << (set & 63));
    if (word == 0) summary_[set >> 12] &= ~(uint64_t{1} << ((set >> 6) & 63));
  }
  void clear() {
    for (size_t s = 0; s < summary_.size(); ++s) {
      for (uint64_t bits = summary_[s]; bits != 0; bits &= bits - 1)
        words_[s * 64 + static_cast<size_t>(__builtin_ctzll(bits))] = 0;
      summary_[s] = 0;
    }
  }
  // The first marked set from `from` on, or SIZE_MAX.
  size_t next(size_t from) const {
    size_t word = from >> 6;
    if (word >= words_.size()) return SIZE_MAX;
    if (uint64_t bits = words_[word] & (~uint64_t{0} << (from & 63)))
      return word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
    // The next word that holds any, by the summary.
    ++word;
    size_t s = word >> 6;
    if (s >= summary_.size()) return SIZE_MAX;
    uint64_t bits = summary_[s] & (~uint64_t{0} << (word & 63));
    while (bits == 0) {
      if (++s == summary_.size()) return SIZE_MAX;
      bits = summary_[s];
    }
    word = s * 64 + static_cast<size_t>(__builtin_ctzll(bits));
    return word * 64 + static_cast<size_t>(__builtin_ctzll(words_[word]));
  }

 private:
  std::vector<uint64_t> words_;    // a bit per set
  std::vector<uint64_t> summary_;  // a bit per word of words_ that is not zero
};
