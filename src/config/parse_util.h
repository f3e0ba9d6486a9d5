// Small helpers the options-file and switch parsers share: ASCII case and
// character tests, and the fatal end after a configuration message.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/end_run.h"
#include "platform/ascii.h"

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Prints `message` on the console as it stands and ends the run with code 1.
[[noreturn]] inline void fail(const char* message) {
  fputs(message, stdout);
  end_run(1);
}
