// What the sets of the line pass wait for: the strings each set looks for
// first, found for all sets by one scan, and which sets may act on the line
// being treated. Private to the line pass (engine/line_pass*.cc and the
// files beside it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/sr_set.h"
#include "engine/set_bits.h"
#include "match/find.h"
#include "match/multi_find.h"
#include "match/scan_record.h"

namespace line_pass_detail {

// A set as far as the scan is concerned; the scan's strings point into it.
struct set_copy {
  uint32_t flags = 0;
  int block = 0;
  bool activate_given = false;
  std::string activate, search, block_end, block_stop;
  std::shared_ptr<const set_patterns> patterns;
  std::shared_ptr<const set_spellings> spellings;  // the strings point into it

  explicit set_copy(const sr_set& s)
      : flags(s.flags),
        block(s.block),
        activate_given(s.activate.given),
        activate(s.activate.text),
        search(s.search.text),
        block_end(s.block_end.text),
        block_stop(s.block_stop.text),
        patterns(s.patterns),
        spellings(s.spellings) {}
  bool same_as(const sr_set& s) const {
    return flags == s.flags && block == s.block && activate_given == s.activate.given &&
           patterns == s.patterns && spellings == s.spellings &&
           search == s.search.text && activate == s.activate.text &&
           block_end == s.block_end.text && block_stop == s.block_stop.text;
  }
};

// A needle_finder for each of many strings, made when first asked for: a
// rename map of 100,000 sets searches for few of them one by one. A copy
// shares the strings and makes needles of its own.
class needle_list {
 public:
  needle_list() = default;
  explicit needle_list(std::shared_ptr<const std::vector<multi_finder::pattern>> strings)
      : strings_(std::move(strings)) {}
  needle_list(const needle_list& other) : strings_(other.strings_) {}
  needle_list& operator=(const needle_list& other) {
    if (this != &other) *this = needle_list(other);
    return *this;
  }
  needle_list(needle_list&&) = default;
  needle_list& operator=(needle_list&&) = default;

  size_t size() const { return strings_ ? strings_->size() : 0; }
  // The needle of string `i` (below size()), owned by the list.
  const needle_finder& operator[](size_t i) {
    if (made_.size() <= i) made_.resize(i + 1);
    if (!made_[i]) made_[i] = std::make_unique<needle_finder>((*strings_)[i].text, (*strings_)[i].ignore_case);
    return *made_[i];
  }

 private:
  std::shared_ptr<const std::vector<multi_finder::pattern>> strings_;
  std::vector<std::unique_ptr<needle_finder>> made_;
};

// A list made once and then only read, shared by its copies.
template <class T>
class shared_list {
 public:
  shared_list() = default;
  explicit shared_list(std::vector<T> items)
      : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}
  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return begin() + size(); }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

// The strings the sets wait for first (the activating string, else the
// search string, or a double quote for a set that acts only inside
// quotes), each once, found together by one scan; and the sets that wait
// for each. Made once for the sets of the run, not per file: each worker
// takes a copy, which shares the scan's tables and the strings.
struct set_strings {
  // Copies of the sets the strings point into, or null: made for the run's
  // sets, which stay as they are while it lasts, the strings point into
  // config.sets.
  std::shared_ptr<const std::vector<set_copy>> sets;
  multi_finder finder;
  needle_list needles;          // one per string
  shared_list<int> set_string;  // per set: its string, or -1 (it never acts)
  // Pattern sets that may match in a line holding none of the strings: they
  // are tried on every line, and no line passes in bulk.
  shared_list<uint32_t> always;
  shared_list<uint32_t> waiting_begin;  // per string: waiting[waiting_begin[t]...]
  shared_list<uint32_t> waiting;
  // Every set simply replaces its search string wherever it occurs: none
  // has an activating string, a block or the in-quotes rule.
  bool plain = false;
  size_t last_acting_set = 0;  // the last set with a string to look for
  bool single_set = false;     // only one set has a string to look for
  size_t block_sets_end = 0;   // the index after the last block set, or 0
  // Per set, made when its first block opens (sized up to it): the finder of
  // its block end and stop strings (and of a double quote in in-quotes
  // mode). Each worker makes its own.
  std::vector<std::unique_ptr<multi_finder>> block_finders;
  // Per plain set, made when it first changes a line (sized up to it): the
  // strings of the sets after it that its replacement can help to form.
  struct formed {
    bool known = false;
    bool all = false;  // too many to look for one by one: any of them
    std::vector<uint32_t> strings;  // when not `all`
  };
  std::vector<formed> formed_by;

  set_strings() = default;
  // A worker's copy: the tables shared, what is made lazily made afresh.
  set_strings(const set_strings& run)
      : sets(run.sets),
        finder(run.finder),
        needles(run.needles),
        set_string(run.set_string),
        always(run.always),
        waiting_begin(run.waiting_begin),
        waiting(run.waiting),
        plain(run.plain),
        last_acting_set(run.last_acting_set),
        single_set(run.single_set),
        block_sets_end(run.block_sets_end) {}
  set_strings& operator=(const set_strings& run) {
    if (this != &run) *this = set_strings(run);
    return *this;
  }
  set_strings(set_strings&&) = default;
  set_strings& operator=(set_strings&&) = default;
};

// Which strings the line being treated holds and where, and which sets
// may act on it: a bit per set.
struct line_hits {
  uint32_t stamp = 0;
  std::vector<uint32_t> seen;   // per string: the stamp of the last line holding it
  std::vector<uint32_t> first;  // per string: where it first stands in that line
  set_bits pending;
  bool pending_left = false;  // bits may be set that no pass cleared
  std::vector<multi_match> found;
};

// Makes the thread's set_strings for the sets of the run (a copy of those
// prepare_sets_for_run() made, while config.sets is the list it made them
// for), unless it was made for them.
void prepare_strings();
// The finder of what an open block of `set` waits for; null for a pattern
// set whose end or stop pattern can match in a line without a string that
// one can look for.
multi_finder* block_finder(const sr_set& set);
// The strings of the sets after plain set `k` that its replacements can help
// to form.
const set_strings::formed& formed_by(size_t k);
// Notes which strings stand whole in a line as read, and marks the sets
// that wait for them.
// `begin`..`end` are the scan's occurrences in the line, which starts at
// offset `line_start` of the scan's record.
void take_line_hits(const scan_record::hit* begin, const scan_record::hit* end,
                    size_t line_start, size_t line_size);
// Marks the sets from `from_set` on that wait for a string found in `text`.
void mark_sets_found(std::string_view text, size_t from_set, bool as_read, size_t offset);
// The first set from `from` on that can change something in the line in
// in_buf, or null.
sr_set* first_active_set(sr_set* from);

}  // namespace line_pass_detail
