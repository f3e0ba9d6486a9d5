// Looking for many strings at once: one pass over a text finds where any of
// them occurs, whatever their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "match/find.h"
#include "match/scan_record.h"

// One occurrence: where it starts, and which string it is.
struct multi_match {
  size_t at;
  uint32_t pattern;
};

// A fixed list of strings, each exact or without regard to ASCII case,
// prepared once and then looked for in many texts. Up to sixteen, the scan
// tests two rare bytes of every string at 32 or 64 positions at a time;
// beyond that, it hashes the eight (or four) bytes at every fourth (or
// second, or every) position and looks them up among windows of rare bytes
// of every string, so the cost per byte hardly grows with their number. A
// string is compared whole wherever its test passes.
class multi_finder {
 public:
  struct pattern {
    std::string_view text;  // must outlive the finder; empty: never found
    bool ignore_case;
  };

  // Confirms the candidates of the vector scan (which calls it).
  struct pair_confirmer;
  // Records the line feeds and the occurrences of scan_lines (which calls it).
  struct line_collector;

  multi_finder() = default;
  explicit multi_finder(const std::vector<pattern>& patterns);

  size_t size() const { return patterns_.size(); }
  const pattern& operator[](size_t i) const { return patterns_[i]; }
  // The length of the longest string.
  size_t longest() const { return longest_; }

  // The leftmost position of `hay` where one of the strings occurs whole
  // within it, or npos.
  size_t find(std::string_view hay);
  // Appends every occurrence of every string that lies whole within `hay`,
  // overlapping ones included, to `*out`, in no particular order.
  void find_all(std::string_view hay, std::vector<multi_match>* out);
  // Fills `*record` (its storage kept from call to call) with what one pass
  // over `hay` (less than 4 GiB) finds: every line feed, every occurrence
  // of every string that lies whole within it, overlapping ones included,
  // by its start, and whether it holds a NUL byte. Up to sixteen strings
  // one vector loop tests their anchors (a single string of up to eight
  // bytes: all of them) and the line feeds together; for more, or where
  // comparing a string's candidates costs more than compare_budget allows,
  // the occurrences come from find_all and the line feeds from memchr.
  void scan_lines(std::string_view hay, scan_record* record);

 private:
  // One hashed window of one string, at `offset`.
  struct window_entry {
    uint32_t pattern;
    uint32_t offset;
  };

  enum class method { none, one, pairs, hashed };

  void build_pairs();
  void build_hashed();
  void add_window(uint32_t pattern, size_t width, size_t offset);
  bool scan_lines_vector(std::string_view hay, scan_record* record);
  void scan_lines_apart(std::string_view hay, scan_record* record);
  bool scan_pairs(std::string_view hay, bool first_only, size_t* first,
                  std::vector<multi_match>* out);
  bool scan_pair_blocks(const char* p, size_t blocks_end, size_t real_size, size_t base,
                        bool first_only, size_t* first, std::vector<multi_match>* out,
                        size_t* next);
  template <unsigned kWidth, unsigned kStride, bool kShort>
  void scan_hashed(std::string_view hay, bool first_only, size_t* first,
                   std::vector<multi_match>* out);
  void scan_hashed(std::string_view hay, bool first_only, size_t* first,
                   std::vector<multi_match>* out);
  // Whether string `pattern` stands whole at `at` (position `pos` of the
  // text), before `end`; charged to the string's budget. False for a string
  // handed over.
  bool confirm(const char* at, const char* end, uint32_t pattern, size_t pos);
  void start_search();
  void finish_handed_over(std::string_view hay, size_t back, size_t* first,
                          std::vector<multi_match>* out, size_t out_begin);
  const std::pair<uint32_t, uint32_t>* lookup(uint64_t key) const;

  std::vector<pattern> patterns_;
  std::vector<needle_finder> needles_;  // one per string
  method method_ = method::none;
  size_t longest_ = 0;
  size_t shortest_ = 0;  // of the strings that are not empty

  // The vector scan: two rare bytes of each string and which string it is,
  // the largest anchor offset, and room to copy the end of a text so that
  // whole vectors can be loaded there.
  std::vector<anchor_bytes> probes_;
  std::vector<uint32_t> probe_patterns_;
  bool probes_one_form_ = true;
  size_t reach_ = 0;
  std::vector<char> scratch_;
  std::vector<multi_match> found_;  // scan_lines' occurrences from find_all

  // The hashed scan. Every string of four characters or more is filed
  // under `stride_` windows of `width_` bytes in a row (letters folded to
  // lower case), so that the scan need look at every stride_-th position
  // only; strings of one to three characters under their one or two bytes
  // in every spelling, looked at in every position. A bit per hash of a
  // wide window, per pair of bytes and per byte that some window holds;
  // the windows by their bytes (keys: the wide window, or width << 32 |
  // bytes for the others, sorted, with an open-addressing index).
  unsigned width_ = 4;
  unsigned stride_ = 1;
  bool has_short_ = false;
  std::vector<uint64_t> bits_wide_, bits2_, bits1_;
  size_t max_offset_ = 0;
  std::vector<uint64_t> entry_keys_;
  std::vector<window_entry> entries_;
  std::vector<uint64_t> slot_keys_;
  std::vector<std::pair<uint32_t, uint32_t>> slot_ranges_;  // {0, 0}: a free slot
  unsigned slot_bits_ = 0;
  unsigned hash_bits_ = 0;  // of a wide window's hash

  // Per string, what comparing its candidates cost in the search under way
  // (made afresh when its stamp is not the search's); the strings whose
  // budget ran out, to be looked for by linear_finder.
  struct string_budget {
    uint32_t stamp = 0;
    compare_budget budget;
  };
  std::vector<string_budget> budgets_;
  uint32_t search_stamp_ = 0;
  std::vector<uint32_t> handed_over_;
};
