// What one pass over a block of complete lines leaves for the line pass:
// where each line ends, and each occurrence of the strings looked for with
// the line it stands in, so that nothing is searched for twice.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// A list that only grows at its end and is emptied for the next block: its
// storage is kept, so that filling it again allocates nothing.
template <typename T>
class block_list {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* data() const { return store_.data(); }
  T* data() { return store_.data(); }
  const T& operator[](size_t i) const { return store_[i]; }
  const T& back() const { return store_[size_ - 1]; }
  void clear() { size_ = 0; }
  [[gnu::always_inline]] void push_back(const T& value) {
    if (size_ == store_.size()) [[unlikely]]
      grow();
    store_[size_++] = value;
  }
  // Keeps the first `n` elements (n <= size()).
  void truncate(size_t n) { size_ = n; }

 private:
  [[gnu::noinline]] void grow() { store_.resize(std::max<size_t>(256, 2 * size_)); }

  std::vector<T> store_;
  size_t size_ = 0;
};

// One block of text as one scan saw it. Offsets are from the block's start;
// a block is less than 4 GiB. The line feeds are a bit per byte, set by the
// same vector compares that test the strings, so that finding them costs
// nothing per line; a line's start and end are then a bit search away.
struct scan_record {
  struct hit {
    uint32_t at;       // where the occurrence starts
    uint32_t pattern;  // which string it is
  };
  // Every occurrence of every string that lies whole within the block,
  // overlapping ones included, by `at` (several at one offset: in no
  // particular order).
  block_list<hit> hits;
  // Bit i % 64 of feeds[i / 64]: byte i is a line feed.
  std::vector<uint64_t> feeds;
  size_t size = 0;       // of the block
  bool has_nul = false;  // the block holds a NUL byte

  // Empties the record for a block of `n` bytes: no line feed yet.
  void start(size_t n) {
    hits.clear();
    feeds.assign((n + 63) / 64, 0);
    size = n;
    has_nul = false;
  }
  void set_feed(size_t i) { feeds[i / 64] |= uint64_t{1} << (i % 64); }
  // The first line feed at or after `from` and before `to`, or npos.
  size_t next_feed(size_t from, size_t to) const {
    while (from < to) {
      const uint64_t word = feeds[from / 64] >> (from % 64);
      if (word != 0) {
        const size_t at = from + static_cast<size_t>(std::countr_zero(word));
        return at < to ? at : npos;
      }
      from = (from / 64 + 1) * 64;
    }
    return npos;
  }
  // The last line feed before `to` and at or after `from`, or npos.
  size_t last_feed(size_t from, size_t to) const {
    while (to > from) {
      const size_t word_at = (to - 1) / 64;
      const unsigned keep = static_cast<unsigned>((to - 1) % 64) + 1;  // bits below `to`
      uint64_t word = feeds[word_at];
      if (keep < 64) word &= (uint64_t{1} << keep) - 1;
      if (word != 0) {
        const size_t at = word_at * 64 + 63 - static_cast<size_t>(std::countl_zero(word));
        return at >= from ? at : npos;
      }
      to = word_at * 64;
    }
    return npos;
  }

  static constexpr size_t npos = static_cast<size_t>(-1);
};
