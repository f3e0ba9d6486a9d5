// Several literal strings looked for as one set's: the leftmost match, and
// at one position the longest string, optionally only where it stands as a
// whole word. What a KEEPCASE set finds with its spellings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "match/find.h"

class choice_finder {
 public:
  static constexpr size_t kMax = 16;

  // REQUIRES: 1 to kMax strings, none empty, each different. Exact
  // comparison (case counts).
  choice_finder(std::vector<std::string> strings, bool whole_word);
  choice_finder(const choice_finder&) = delete;  // the needles point into it
  choice_finder& operator=(const choice_finder&) = delete;

  size_t size() const { return strings_.size(); }
  const std::string& string(size_t i) const { return strings_[i]; }
  bool whole_word() const { return whole_word_; }

  // Where each string next stands in one text, as far as looked for. Made
  // afresh for each text; positions asked for only grow.
  struct cursor {
    std::array<size_t, kMax> next{};
    uint32_t known = 0;  // a bit per string: next[i] holds
  };
  struct found {
    size_t at = std::string_view::npos;  // npos: no match
    size_t which = 0;                    // the string matched
  };
  // The first match at or after `from` that lies wholly within the first
  // `end` characters of `text` (text beyond them is still the context of a
  // whole word). Linear in the text over all calls with one cursor.
  found find(std::string_view text, size_t from, size_t end, cursor* c) const;
  // The bytes the strings begin with, each once.
  const std::vector<unsigned char>& first_bytes() const { return first_bytes_; }

 private:
  std::vector<std::string> strings_;
  std::vector<needle_finder> needles_;
  std::vector<unsigned char> first_bytes_;
  bool whole_word_ = false;
};
