// What one pass over a block of complete lines leaves for the line pass:
// where each line ends, and each occurrence of the strings looked for with
// the line it stands in, so that nothing is searched for twice.
#pragma once

#include <algorithm>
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
// a block is less than 4 GiB. The occurrences and the line ends are both in
// order, so that walking both finds each occurrence's line.
struct scan_record {
  struct hit {
    uint32_t at;       // where the occurrence starts
    uint32_t pattern;  // which string it is
  };
  // Per line, in order: the offset just past its line feed. Line i starts
  // at line_ends[i - 1] (the first at 0).
  block_list<uint32_t> line_ends;
  // Every occurrence of every string that lies whole within the block,
  // overlapping ones included, by `at` (several at one offset: in no
  // particular order).
  block_list<hit> hits;
  bool has_nul = false;  // the block holds a NUL byte

  void clear() {
    line_ends.clear();
    hits.clear();
    has_nul = false;
  }
  size_t line_start(size_t line) const { return line == 0 ? 0 : line_ends[line - 1]; }
};
