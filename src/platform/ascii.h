// Letter case as QUOB knows it: the ASCII letters only. Names, keywords and
// ignore-case matching all use these rules; other byte values stay as they
// are.
#pragma once

#include <string>
#include <string_view>

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline unsigned char ascii_upper(unsigned char c) {
  return static_cast<unsigned char>(ascii_upper(static_cast<char>(c)));
}
inline unsigned char ascii_lower(unsigned char c) {
  return static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
}

// Equal once both are upper-cased.
inline bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

inline void upper_case_in_place(std::string* text) {
  for (char& c : *text) c = ascii_upper(c);
}
