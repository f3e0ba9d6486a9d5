// What words are made of, in UTF-8: decoding one code point, the letter
// classes of Unicode and its simple (one-to-one) case mapping. The tables
// are made from Unicode's database by make_unicode_table.py.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The class of a code point as words see it.
enum class letter_kind : uint8_t {
  none = 0,   // not part of a word: punctuation, space, symbols, controls
  lower = 1,  // a lower-case letter
  upper = 2,  // an upper-case or title-case letter
  other = 3,  // a letter without case, a combining mark or a digit
};

letter_kind kind_of(char32_t c);
// Unicode's simple case mapping; `c` itself where it has none.
char32_t simple_upper(char32_t c);
char32_t simple_lower(char32_t c);

// A word character: an ASCII letter, digit or `_`, or a code point of
// another script that is a letter, a combining mark or a decimal digit.
bool is_word_char(char32_t c);

// The code point at `text[at]` and its length in bytes. A byte that does
// not begin a valid sequence is one byte long and decodes as U+FFFD, which
// is no word character.
struct decoded {
  char32_t c = 0;
  size_t length = 1;
  bool valid = true;
};
decoded decode_at(std::string_view text, size_t at);
// The code point that ends just before `text[at]` (at > 0).
decoded decode_before(std::string_view text, size_t at);
// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string* out, char32_t c);

// `text` with every code point mapped by simple_lower / simple_upper;
// bytes that are not valid UTF-8 stay as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The first code point upper-cased, the rest lower-cased.
std::string capitalized(std::string_view text);
// The first code point upper-cased, the rest as it is.
std::string first_upper(std::string_view text);

namespace unicode_detail {
struct code_range {
  char32_t first, last;
  uint8_t kind;
};
struct case_range {
  char32_t first, last;
  int stride;  // 1: every code point of the range; 2: every other one
  int delta;
};
extern const code_range kKinds[];
extern const size_t kKindCount;
extern const case_range kToUpper[];
extern const size_t kToUpperCount;
extern const case_range kToLower[];
extern const size_t kToLowerCount;
}  // namespace unicode_detail
