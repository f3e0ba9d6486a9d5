// Trimming of white space (space, tab, LF, VT, FF, CR).
#pragma once

#include <string_view>

inline bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without leading and trailing white space; a view into `text`.
inline std::string_view trim_string(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_white(text[start])) ++start;
  size_t end = text.size();
  while (end > start && is_white(text[end - 1])) --end;
  return text.substr(start, end - start);
}
