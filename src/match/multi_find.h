// Looking for many strings at once: one pass over a text finds where any of
// them occurs, whatever their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// second, or every) position, eight positions at a time where the
// processor has AVX2, and looks them up among windows of rare bytes of
// every string, so the cost per byte hardly grows with their number. A
// string is compared whole wherever its test passes.
//
// The tables are made once and never change: a copy of a finder shares
// them (one set of tables for every worker of a run) and has a scan state
// of its own, so that copies may search at the same time on different
// threads. One finder is not to be used by two threads at once.
class multi_finder {
 public:
  struct pattern {
    std::string_view text;  // must outlive the finder and its copies; empty: never found
    bool ignore_case;
  };

  // Confirms the candidates of the vector scan (which calls it).
  struct pair_confirmer;
  // Records the line feeds and the occurrences of scan_lines (which calls it).
  struct line_collector;

  multi_finder() = default;
  explicit multi_finder(const std::vector<pattern>& patterns);
  // A finder over the same tables, with a fresh scan state.
  multi_finder(const multi_finder& other) : table_(other.table_) {}
  multi_finder& operator=(const multi_finder& other) {
    if (this != &other) *this = multi_finder(other);
    return *this;
  }
  multi_finder(multi_finder&&) = default;
  multi_finder& operator=(multi_finder&&) = default;

  size_t size() const;
  const pattern& operator[](size_t i) const;
  // The strings, shared with the finder's tables; null for a finder made
  // by the default constructor.
  std::shared_ptr<const std::vector<pattern>> strings() const;
  // The length of the longest string.
  size_t longest() const;

  // The leftmost position of `hay` where one of the strings occurs whole
  // within it, or npos.
  size_t find(std::string_view hay);
  // Appends every occurrence of every string that lies whole within `hay`,
  // overlapping ones included, to `*out`, in no particular order.
  void find_all(std::string_view hay, std::vector<multi_match>* out);
  // Fills `*record` (its storage kept from call to call) with what one pass
  // over `hay` (less than 4 GiB, which must stay in place while the record
  // is read) finds: every line feed, every occurrence of every string that
  // lies whole within it, overlapping ones included, by its start, and
  // whether it holds a NUL byte. Up to sixteen strings one vector loop
  // tests their anchors (a single string of up to eight bytes: all of them)
  // and takes the line feeds of the blocks where one may stand; for more,
  // or where comparing a string's candidates costs more than compare_budget
  // allows, the occurrences come from find_all. The other line feeds are
  // found when the record is first asked for them.
  void scan_lines(std::string_view hay, scan_record* record);

 private:
  struct table;  // the strings and what the scans look up, shared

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

  std::shared_ptr<const table> table_;

  // The scan state of this finder. Room to copy the end of a text so that
  // whole vectors can be loaded there (the vector scan of a few strings).
  std::vector<char> scratch_;
  std::vector<multi_match> found_;  // scan_lines' occurrences from find_all

  // What comparing the candidates of each string cost in the search under
  // way, for the strings that had one: open addressing by string, where an
  // entry stamped by another search is free (a search meets few of many
  // strings); the strings whose budget ran out, to be looked for by
  // linear_finder.
  struct string_budget {
    uint32_t pattern = 0;
    uint32_t stamp = 0;
    compare_budget budget;
  };
  string_budget& budget_of(uint32_t pattern);
  std::vector<string_budget> budgets_;
  size_t budgets_used_ = 0;  // by the search under way
  unsigned budget_bits_ = 0;
  uint32_t search_stamp_ = 0;
  std::vector<uint32_t> handed_over_;
};
