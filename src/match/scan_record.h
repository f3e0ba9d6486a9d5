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
// a block is less than 4 GiB. The line feeds are a bit per byte, a word per
// 64 bytes: the scan stores the words of the blocks where a string may
// stand (the same vector compares that test the strings), and the others
// are found when first asked for, so that a block where nothing stands
// costs nothing for its line feeds unless a line there must be known. A
// line's start and end are then a bit search away.
struct scan_record {
  struct hit {
    uint32_t at;       // where the occurrence starts
    uint32_t pattern;  // which string it is
  };
  // Every occurrence of every string that lies whole within the block,
  // overlapping ones included, by `at` (several at one offset: in no
  // particular order).
  block_list<hit> hits;
  size_t size = 0;       // of the block
  bool has_nul = false;  // the block holds a NUL byte

  // Empties the record for the `n` bytes at `text`, which must stay where
  // they are while the record is read: no line feed known yet.
  void start(const char* text, size_t n) {
    hits.clear();
    text_ = text;
    text_from_ = 0;
    size = n;
    has_nul = false;
    feeds_.resize((n + 63) / 64);  // each word is written before it is read
    known_.assign((feeds_.size() + 63) / 64, 0);
    last_found_ = npos - 1;
  }
  // The bytes of the block from `offset` on now stand at `text` (the
  // buffer that held them moved on); those before it are no longer read,
  // nor asked for: a search for line feeds starts at `offset` or after it.
  void move_text(const char* text, size_t offset) {
    text_ = text;
    text_from_ = offset;
  }
  // The scan's line feeds of the 64 bytes at 64 * `word`.
  void put_feeds(size_t word, uint64_t bits) {
    feeds_[word] = bits;
    known_[word / 64] |= uint64_t{1} << (word % 64);
  }
  // The same without noting it known: the scan that stores every word of a
  // range notes them together (mark_known).
  void put_feeds_only(size_t word, uint64_t bits) { feeds_[word] = bits; }
  // Notes the words [from, to) known.
  void mark_known(size_t from, size_t to) {
    for (size_t w = from; w < to; ++w) known_[w / 64] |= uint64_t{1} << (w % 64);
  }
  // Bit i % 64: byte 64 * `word` + i is a line feed.
  uint64_t feed_word(size_t word) const {
    if (((known_[word / 64] >> (word % 64)) & 1) == 0) find_feeds(word);
    return feeds_[word];
  }
  // The first line feed at or after `from` and before `to`, or npos.
  size_t next_feed(size_t from, size_t to) const {
    while (from < to) {
      const uint64_t word = feed_word(from / 64) >> (from % 64);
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
      uint64_t word = feed_word(word_at);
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

 private:
  // Finds the line feeds of word `word` in the text and keeps them.
  void find_feeds(size_t word) const;

  const char* text_ = nullptr;  // where byte text_from_ of the block stands
  size_t text_from_ = 0;
  // What is known of the line feeds, kept as it is found: the words, and a
  // bit per word, set where it is known.
  mutable std::vector<uint64_t> feeds_;
  mutable std::vector<uint64_t> known_;
  mutable size_t last_found_ = npos - 1;  // the last word found when asked for
};
