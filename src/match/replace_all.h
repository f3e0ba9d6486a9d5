// Replacing every occurrence of one string in a line: what a set without an
// activating string, a block or the in-quotes rule does to a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "match/choice_find.h"
#include "match/find.h"

struct replace_outcome {
  uint32_t count = 0;   // occurrences replaced
  size_t length = 0;    // of the result
  bool fits = true;     // false: the result would pass `room` characters
  size_t first_at = 0;  // where in `text` the first occurrence began
  size_t last_end = 0;  // and where the last one ended
};

// Writes `text` to `out` with every occurrence of the finder's string
// replaced by `replacement`, leftmost first and without overlaps, as the
// line pass scans. `first` is the index of the first occurrence when the
// caller knows it already (npos: it is searched for). Occurrences are looked
// for only in the first `search_end` characters: the caller knows there are
// none beyond. `out` has room for `room` characters and must not overlap
// `text`; with `out` null the result is only measured, not written. With
// `whole_word`, an occurrence counts only where it stands as a whole word
// in `text` (whole_word_at); `first` may then be one that does not count.
replace_outcome replace_all(std::string_view text, const needle_finder& needle,
                            std::string_view replacement, size_t first, size_t search_end,
                            char* out, size_t room, bool whole_word = false);

// The same for the strings of `choices`, each replaced by its own text of
// `replacements` (as many), over the whole of `text`.
replace_outcome replace_all_choices(std::string_view text, const choice_finder& choices,
                                    const std::vector<std::string>& replacements, char* out,
                                    size_t room);
