// Whether a found string stands as a word of its own in the text around it.
#pragma once

#include <cstddef>
#include <string_view>

class needle_finder;

// True when text[at, at + length) is not preceded and not followed by a
// word character (see is_word_char: ASCII letters, digits and `_`, and the
// letters, marks and digits of every script, decoded as UTF-8). The text
// outside `text` counts as no word character.
bool whole_word_at(std::string_view text, size_t at, size_t length);

// The first occurrence of the finder's string that starts at or after
// `from`, lies wholly within the first `end` characters of `text` and
// stands there as a whole word, or npos. Its time grows with the text
// searched and the string, also where occurrences overlap and are refused
// one after another.
size_t find_whole_word(std::string_view text, size_t from, size_t end,
                       const needle_finder& needle);
