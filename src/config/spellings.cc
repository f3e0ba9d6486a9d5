/*
 * Pairs each way a name may be written with its replacement written the same way. The typed pair
 * goes in first and so wins over a later spelling with the same search text. Search and
 * replacement are then cut into words, and both word lists go through the same style, which keeps
 * the two sides of a pair alike. A one-word search skips the style table, since no joins show how
 * its replacement should be joined.
 */
#include "config/spellings.h"

#include <algorithm>

#include "match/unicode_letters.h"

namespace {

// No style joins with a dot, so `foo.bar` is found with its dot only as typed.
bool is_separator(char32_t c) { return c == '_' || c == '-' || c == ' ' || c == '.'; }

enum class word_case { lower, upper, capital };

// One way of joining words: the separator, the case of the first word and
// of the others.
struct style {
  const char* separator;
  word_case first, rest;
  // Set for the styles that are left out unless the typed search holds a space.
  bool spaced;
};

// In the order that decides where two spellings coincide.
constexpr style kStyles[] = {
    {"_", word_case::lower, word_case::lower, false},      // snake_case
    {"_", word_case::upper, word_case::upper, false},      // SCREAMING_SNAKE
    {"", word_case::lower, word_case::capital, false},     // camelCase
    {"", word_case::capital, word_case::capital, false},   // PascalCase
    {"-", word_case::lower, word_case::lower, false},      // kebab-case
    {"-", word_case::upper, word_case::upper, false},      // SCREAMING-KEBAB
    {"-", word_case::capital, word_case::capital, false},  // Train-Case
    {"_", word_case::capital, word_case::capital, false},  // Ada_Case
    {"", word_case::lower, word_case::lower, false},       // flatlower
    {"", word_case::upper, word_case::upper, false},       // FLATUPPER
    {" ", word_case::lower, word_case::lower, true},       // lower spaced
    {" ", word_case::capital, word_case::lower, true},     // Sentence spaced
    {" ", word_case::capital, word_case::capital, true},   // Title Spaced
    {" ", word_case::upper, word_case::upper, true},       // UPPER SPACED
};

std::string in_case(std::string_view word, word_case c) {
  switch (c) {
    case word_case::lower: return to_lower(word);
    case word_case::upper: return to_upper(word);
    case word_case::capital: return capitalized(word);
  }
  return std::string(word);
}

// No words give an empty text, so a replacement without words pairs each styled spelling with
// nothing.
std::string render(const std::vector<std::string>& words, const style& s) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += s.separator;
    out += in_case(words[i], i == 0 ? s.first : s.rest);
  }
  return out;
}

// For `a_b` to `new_name`, PascalCase adds `AB` with `NewName`; FLATUPPER's `AB` with `NEWNAME` is
// then dropped.
void add(std::vector<spelling>* list, std::string search, std::string replace) {
  if (search.empty()) return;
  for (const spelling& s : *list)
    if (s.search == search) return;
  list->push_back({std::move(search), std::move(replace)});
}

}  // namespace

std::vector<std::string> split_words(std::string_view name) {
  struct unit {
    size_t at, length;
    char32_t c;
    letter_kind kind;
  };
  // Decoded up front so that the loop can look one letter back and ahead, while `at` keeps the
  // byte offset for cutting.
  std::vector<unit> units;
  for (size_t at = 0; at < name.size();) {
    const decoded d = decode_at(name, at);
    units.push_back({at, d.length, d.c, kind_of(d.c)});
    at += d.length;
  }
  std::vector<std::string> words;
  size_t start = std::string_view::npos;  // of the word being read
  // Does nothing while no word is open, so leading, trailing or doubled separators yield no empty
  // words.
  auto close = [&](size_t end) {
    if (start != std::string_view::npos) words.emplace_back(name.substr(start, end - start));
    start = std::string_view::npos;
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const unit& u = units[i];
    if (is_separator(u.c)) {
      close(u.at);
      continue;
    }
    if (start != std::string_view::npos && u.kind == letter_kind::upper) {
      // An open word means the previous unit exists and belongs to it, as a separator would have
      // closed it.
      const unit& prev = units[i - 1];
      const bool after_lower_or_digit =
          prev.kind == letter_kind::lower || (prev.c >= '0' && prev.c <= '9');
      // In `HTTPServer` the cut falls at `S`, as `e` follows; a final `HTTP` stays whole.
      const bool ends_upper_run = prev.kind == letter_kind::upper && i + 1 < units.size() &&
                                  units[i + 1].kind == letter_kind::lower;
      if (after_lower_or_digit || ends_upper_run) close(u.at);
    }
    if (start == std::string_view::npos) start = u.at;
  }
  close(name.size());
  return words;
}

std::vector<spelling> keepcase_spellings(std::string_view search, std::string_view replace) {
  std::vector<spelling> list;
  add(&list, std::string(search), std::string(replace));
  const std::vector<std::string> words = split_words(search);
  // The replacement is not split here, so its own separators stay: `foo` to `bar_baz` gives `FOO`
  // to `BAR_BAZ`.
  if (words.size() == 1) {
    add(&list, to_lower(words[0]), std::string(replace));
    add(&list, capitalized(words[0]), first_upper(replace));
    add(&list, to_upper(words[0]), to_upper(replace));
    return list;
  }
  if (words.empty()) return list;
  const std::vector<std::string> new_words = split_words(replace);
  const bool spaced = search.find(' ') != std::string_view::npos;
  for (const style& s : kStyles)
    if (!s.spaced || spaced) add(&list, render(words, s), render(new_words, s));
  return list;
}
