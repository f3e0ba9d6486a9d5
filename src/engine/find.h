// Byte searches for the line pass: the next position of one of a few bytes,
// and substring search with or without regard to ASCII case.
#pragma once

#include <cstddef>
#include <string_view>

// Index of the first byte of `hay` equal to `a` or `b`, or npos.
size_t find_either(std::string_view hay, unsigned char a, unsigned char b);

// Index of the first occurrence of `needle` in `hay`, or npos. An empty
// needle is never found.
size_t find_exact(std::string_view hay, std::string_view needle);
// The same without regard to the case of ASCII letters.
size_t find_ignore_case(std::string_view hay, std::string_view needle);

// Whether the `n` bytes at `a` and `b` are equal ignoring ASCII case.
bool equal_ignore_case(const char* a, const char* b, size_t n);

inline unsigned char to_upper_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}
inline unsigned char to_lower_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}
