/*
 * Finds the leftmost match of several strings by remembering in the caller's cursor where each one
 * next stands, so that a call searches again only for strings whose remembered place lies behind
 * `from`.
 */
#include "match/choice_find.h"

#include <algorithm>

#include "match/whole_word.h"

choice_finder::choice_finder(std::vector<std::string> strings, bool whole_word)
    : strings_(std::move(strings)), whole_word_(whole_word) {
  needles_.reserve(strings_.size());
  for (const std::string& s : strings_) {
    needles_.emplace_back(s, false);
    const unsigned char b = static_cast<unsigned char>(s[0]);
    if (std::find(first_bytes_.begin(), first_bytes_.end(), b) == first_bytes_.end())
      first_bytes_.push_back(b);
  }
}

choice_finder::found choice_finder::find(std::string_view text, size_t from, size_t end,
                                         cursor* c) const {
  constexpr size_t npos = std::string_view::npos;
  const std::string_view searched = text.substr(0, end);
  found best;
  size_t best_length = 0;
  for (size_t i = 0; i < strings_.size(); ++i) {
    const uint32_t bit = uint32_t{1} << i;
    // A remembered npos is never below `from`, so a string once found absent is not looked for
    // again; a cursor therefore holds for one text and one `end`.
    if (!(c->known & bit) || c->next[i] < from) {
      // The next occurrence that counts, from `from` on.
      size_t at = npos;
      if (whole_word_) {
        at = find_whole_word(text, from, end, needles_[i]);
      } else if (from < searched.size()) {
        at = needles_[i].find(searched.substr(from));
        if (at != npos) at += from;
      }
      c->next[i] = at;
      c->known |= bit;
    }
    const size_t at = c->next[i];
    // With "ab" and "abc" both at 4, "abc" wins in either list order.
    if (at < best.at || (at == best.at && at != npos && strings_[i].size() > best_length)) {
      best.at = at;
      best.which = i;
      best_length = strings_[i].size();
    }
  }
  return best;
}

