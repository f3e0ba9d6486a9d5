// The spellings of a name: its words, and the name and its replacement
// written in each of the common ways of joining words (snake_case,
// camelCase, kebab-case, ...), for a set that keeps case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The words of `name`: it is cut at each run of `_`, `-`, ` ` and `.`, at a
// step from a lower-case letter or an ASCII digit to an upper-case letter,
// and before the last upper-case letter of a run of them that a lower-case
// letter follows (`HTTPServer`: `HTTP`, `Server`). Letters are told by
// Unicode's classes, in UTF-8. The words keep their case.
std::vector<std::string> split_words(std::string_view name);

// A string a set finds and the text it writes for it.
struct spelling {
  std::string search;
  std::string replace;
};

// The spellings a KEEPCASE set finds, in order: `search` as typed (to
// `replace` as typed), then each spelling of its words, each once (where
// two coincide the first decides), rendered from the words of `replace`.
// A one-word search has three: lower, Capitalized and UPPER, which give
// `replace` as typed, with its first letter upper-cased, and upper-cased.
// Spellings joined by spaces only when `search` holds a space. Empty
// spellings are left out. At most 15.
std::vector<spelling> keepcase_spellings(std::string_view search, std::string_view replace);
