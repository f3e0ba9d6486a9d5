/*
 * Replaces occurrences in one text, either of a single string or of a set of strings that each
 * have their own replacement. For the single string, a function that yields the next occurrence is
 * handed to replace_found(), which does the copying; the set runs a loop of the same shape here.
 * Both write through result_writer and stop early, with `fits` false, once a piece would pass
 * `room`.
 */
#include "match/replace_all.h"

#include <cstring>

#include "match/whole_word.h"

using replace_detail::result_writer;

namespace {

// replace_all() made once for each rule, so that the plain rule, the one
// of nearly every set, pays nothing for the test of whole words.
template <bool whole_word>
replace_outcome replace_each(std::string_view text, const needle_finder& needle,
                             std::string_view replacement, size_t first, size_t search_end,
                             char* out, size_t room) {
  const std::string_view searched = text.substr(0, search_end);
  const size_t n = needle.needle().size();
  // The next occurrence at or after `from` that counts, or npos; the first
  // is known, or searched for.
  bool known = first != std::string_view::npos;
  auto next_from = [&](size_t from) {
    if (known) {
      known = false;
      // A refused `first` moves the search on by one character, not by `n`: an occurrence
      // overlapping the refused one may still count.
      if (!whole_word || whole_word_at(text, first, n)) return first;
      from = first + 1;
    }
    if constexpr (whole_word) return find_whole_word(text, from, search_end, needle);
    const size_t hit =
        from < searched.size() ? needle.find(searched.substr(from)) : std::string_view::npos;
    // `hit` is relative to `from`: with `from` 10 and `hit` 3 the occurrence is at 13.
    return hit == std::string_view::npos ? hit : from + hit;
  };
  return replace_found(text, n, replacement, next_from, out, room);
}

}  // namespace

replace_outcome replace_all(std::string_view text, const needle_finder& needle,
                            std::string_view replacement, size_t first, size_t search_end,
                            char* out, size_t room, bool whole_word) {
  return whole_word ? replace_each<true>(text, needle, replacement, first, search_end, out, room)
                    : replace_each<false>(text, needle, replacement, first, search_end, out, room);
}

replace_outcome replace_all_choices(std::string_view text, const choice_finder& choices,
                                    const std::vector<std::string>& replacements, char* out,
                                    size_t room) {
  replace_outcome result;
  result_writer w{result, out, room};
  choice_finder::cursor cursor;
  size_t from = 0;
  for (;;) {
    const choice_finder::found f = choices.find(text, from, text.size(), &cursor);
    if (f.at == std::string_view::npos) break;
    // With no occurrence first_at stays 0 here, where replace_found() leaves npos, so `count`
    // tells whether it means anything.
    if (result.count == 0) result.first_at = f.at;
    const std::string& r = replacements[f.which];
    if (!w.put(text.data() + from, f.at - from) || !w.put(r.data(), r.size())) return result;
    result.count += 1;
    from = f.at + choices.string(f.which).size();
    result.last_end = from;
  }
  w.put(text.data() + from, text.size() - from);
  return result;
}
