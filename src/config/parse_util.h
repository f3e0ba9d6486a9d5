// Small helpers the options-file and switch parsers share: ASCII case and
// character tests, and the fatal end after a configuration message.
#pragma once

#include <cstdio>
#include <string_view>

#include "run/end_run.h"

// ASCII only: the byte values of other code pages stay as they are.
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Byte-for-byte equal once both are upper-cased.
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Prints `message` on the console as it stands and ends the run with code 1.
[[noreturn]] inline void fail(const char* message) {
  fputs(message, stdout);
  end_run(1);
}
