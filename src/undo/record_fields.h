// The fields of the line-based records QUOB keeps in its state directory
// (the undo journal, the record of temporary files): a line is fields
// split at single blanks, and a number is decimal digits without a leading
// zero.
#pragma once

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

// The fields of `line`, split at single blanks; views into `line`.
inline std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t blank = line.find(' ');
    fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) return fields;
    line.remove_prefix(blank + 1);
  }
}

// Reads `text` whole as a number into `*value`; false (and `*value` left
// unspecified) when it is not one or does not fit.
template <typename T>
bool read_number(std::string_view text, T* value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}
