// The usage text and the extended help topics. Both end the run (code 1).
#pragma once

#include <string_view>

// Prints the usage lines, then "Unknown Switch: <text>" when `text` is not
// empty, and ends the run.
[[noreturn]] void show_usage(std::string_view text);

// Prints the extended help for topic `ch` (D, F, M, N, T, any case); NUL
// shows the usage; any other topic is an unknown switch "/?<CH>".
[[noreturn]] void show_long_help(char ch);

// --help: the usage lines on standard output; ends the run with code 0.
[[noreturn]] void show_help();

// --version: "quob 2.00" and a line naming the compiler and build type;
// ends the run with code 0.
[[noreturn]] void show_version();
