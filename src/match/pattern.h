// Patterns: regular expressions matched in time linear in the text they are
// matched against, whatever the pattern (RE2: no backtracking, and hence no
// back-references and no look-around).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "match/find.h"

namespace re2 {
class RE2;
}

// A compiled pattern. Text is read as UTF-8: `.` and classes match whole
// characters, and bytes that are not UTF-8 match nothing but stay in place.
class pattern {
 public:
  // Compiles `text` as written. `ignore_case` folds Unicode letters.
  // Both perl's `(?P<name>...)` and `(?<name>...)` name a group, with
  // every name the matcher takes (UTF-8 letters, marks, digits, `_`).
  pattern(std::string_view text, bool ignore_case);
  // A pattern that matches nowhere: what an empty activating or block
  // string of a pattern set stands for, never met, as in a literal set.
  static pattern never();
  ~pattern();
  pattern(pattern&&) noexcept;
  pattern& operator=(pattern&&) noexcept;

  bool ok() const { return error_.empty(); }
  // Why the pattern does not compile: the matcher's reason, with the offset
  // of the offending part in the pattern as written where it names one.
  const std::string& error() const { return error_; }

  // The number of capturing groups, and the number of the group `name`
  // (-1: none).
  int groups() const;
  int group_number(std::string_view name) const;

  // Finds the leftmost-first match in `text` that starts at or after
  // `from`; what lies before `from` is context (for `^` and `\b`). Fills
  // `spans` with the match and groups 0 to count-1 (a group that took no
  // part is null). False when there is none.
  bool find(std::string_view text, size_t from, std::string_view* spans, int count) const;
  // The match that starts exactly at `at`, as find() would give it there.
  bool match_at(std::string_view text, size_t at, std::string_view* spans, int count) const;

  // Strings of which every line the pattern matches in holds at least one,
  // each to be looked for without regard to ASCII case; empty when the
  // pattern can match without any (`x*`, `\d+`).
  const std::vector<std::string>& required() const { return required_; }
  // The strings of required() are to be looked for with case: a pattern of
  // fixed shape (has_fixed_shape()) needs its leading text as written.
  bool required_with_case() const { return required_with_case_; }
  // The literal text every match begins with, where find() uses it to try
  // a match only where that text stands; empty when it does not.
  std::string_view leading() const;
  // Whether every match is the leading text and then ASCII characters or
  // classes of them, one each, in groups neither repeated nor alternated:
  // find() and match_at() then test those bytes, without the matcher.
  bool has_fixed_shape() const { return fixed_ != nullptr; }
  // False when `text` cannot hold a match: it lacks the one string every
  // match holds. A cheap test before a search of the rest of a line.
  bool may_match_in(std::string_view text) const {
    return !needed_ || needed_->find(text) != std::string_view::npos;
  }

 private:
  // The matcher to use on this thread. The matcher guards its lazily built
  // automaton with a lock that every search takes, so threads that shared
  // one would wait on each other's cache line: the thread that compiled the
  // pattern uses re_, every other thread a copy of its own, made on its
  // first search and kept for as long as the thread lives.
  const re2::RE2& matcher() const;

  std::unique_ptr<re2::RE2> re_;
  std::thread::id owner_;
  uint64_t id_ = 0;  // names this pattern's copies on other threads
  std::string error_;
  std::vector<std::string> required_;
  bool required_with_case_ = false;
  std::unique_ptr<needle_finder> needed_;  // when one string is required
  // The text every match begins with, when the pattern has one and no
  // repetition without bound: find() then tries a match only where that
  // text stands, anchored (cheaper than a search: no automaton running
  // backwards for the start, and no lock), at a cost per try that the
  // pattern's longest match bounds.
  struct leading_text;
  std::unique_ptr<leading_text> lead_;
  // When every match is the leading text and then ASCII characters or
  // classes of them, one of each in a row (`foo_(ba[rz])`), with groups at
  // fixed places: a match is a test of those bytes, without the matcher.
  struct fixed_shape;
  std::unique_ptr<fixed_shape> fixed_;
};

// A replacement text with references to the groups of a match: `$1`, `$12`
// (the longest run of digits), `${1}`, `$name` (the longest run of the
// characters a group name may hold), `${name}`, `$0` for the whole match,
// `$$` for a dollar. A `$` followed by anything else stands for itself.
class replacement {
 public:
  replacement() = default;
  explicit replacement(std::string_view text);

  // Checks the references against `p`: empty, or the reason they do not fit
  // (a group the pattern does not have). Names become numbers.
  std::string resolve(const pattern& p);

  // The number of spans expand() needs: 1 + the highest group referred to.
  int spans_needed() const { return spans_needed_; }
  // Appends the text with every reference replaced by its group.
  void expand(const std::string_view* spans, std::string* out) const;
  // Calls `put(piece)` for each piece of the text in order that is not
  // empty (a group that took no part in the match has no text at all).
  template <typename F>
  void each_piece(const std::string_view* spans, F put) const {
    for (const piece& p : pieces_) {
      const std::string_view text = p.group < 0 ? std::string_view(p.text) : spans[p.group];
      if (!text.empty()) put(text);
    }
  }

 private:
  struct piece {
    std::string text;  // literal text, or the group's name
    int group = -1;    // -1: literal; else the group's number (once resolved)
    bool named = false;
  };
  std::vector<piece> pieces_;
  int spans_needed_ = 1;
};

// `text` with every character that has a meaning in a pattern escaped, so
// that the pattern matches `text` as it stands.
std::string quote_pattern(std::string_view text);
