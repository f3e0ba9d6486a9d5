// The tables of a multi_finder: the strings and what its scans look up,
// made once and shared by every copy of the finder (for the files that
// read them: multi_find.cc and multi_find_lines.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "match/find.h"
#include "match/multi_find.h"

struct multi_finder::table {
  // One hashed window of one string, at `offset`.
  struct window_entry {
    uint32_t pattern;
    uint32_t offset;
  };
  enum class method { none, one, pairs, hashed };

  std::vector<pattern> patterns;
  std::vector<needle_finder> needles;  // one per string, but for the hashed scan
  method how = method::none;
  size_t longest = 0;
  size_t shortest = 0;  // of the strings that are not empty

  // The vector scan: two rare bytes of each string and which string it is,
  // and the largest anchor offset.
  std::vector<anchor_bytes> probes;
  std::vector<uint32_t> probe_patterns;
  bool probes_one_form = true;
  size_t reach = 0;

  // The hashed scan. Every string of four characters or more is filed
  // under `stride` windows of `width` bytes in a row (letters folded to
  // lower case), so that the scan need look at every stride-th position
  // only; strings of one to three characters under their one or two bytes
  // in every spelling, looked at in every position. A bit per hash of a
  // wide window, per pair of bytes and per byte that some window holds;
  // the windows by their bytes (keys: the wide window, or width << 32 |
  // bytes for the others), through an open-addressing index.
  unsigned width = 4;
  unsigned stride = 1;
  bool has_short = false;
  std::vector<uint64_t> bits_wide, bits2, bits1;
  size_t max_offset = 0;
  std::vector<window_entry> entries;  // grouped by key, the strings of one key in order
  std::vector<uint64_t> slot_keys;
  std::vector<std::pair<uint32_t, uint32_t>> slot_ranges;  // {0, 0}: a free slot
  unsigned slot_bits = 0;
  unsigned hash_bits = 0;  // of a wide window's hash

  explicit table(const std::vector<pattern>& strings);
  void build_pairs();
  void build_hashed();
  void choose_windows(size_t begin, size_t end, std::vector<uint64_t>* keys,
                      std::vector<window_entry>* files, size_t* max_offset) const;
  // Files the window at `offset` of string `k` under its keys.
  void add_window(uint32_t k, size_t window, size_t offset, std::vector<uint64_t>* keys,
                  std::vector<window_entry>* files) const;
  const std::pair<uint32_t, uint32_t>* lookup(uint64_t key) const;
};
