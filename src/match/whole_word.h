// Whether a found string stands as a word of its own in the text around it.
#pragma once

#include <cstddef>
#include <string_view>

// True when text[at, at + length) is not preceded and not followed by a
// word character (see is_word_char: ASCII letters, digits and `_`, and the
// letters, marks and digits of every script, decoded as UTF-8). The text
// outside `text` counts as no word character.
bool whole_word_at(std::string_view text, size_t at, size_t length);
