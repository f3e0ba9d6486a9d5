// The usage text and the extended help topics, which end the run with code 1,
// and the texts of --help and --version, which end it with code 0.
#pragma once

#include <string_view>

// Prints the usage lines, then "Unknown Switch: <text>" when `text` is not
// empty, and ends the run.
[[noreturn]] void show_usage(std::string_view text);

// Prints the extended help for topic `ch` (D, F, M, N, T, any case); NUL
// shows the usage; any other topic is an unknown switch "/?<CH>".
[[noreturn]] void show_long_help(char ch);

// --help: the usage lines, then the switches and long options beyond them,
// the options-file keywords by group and where the manual and the examples
// are, on standard output; ends the run with code 0.
[[noreturn]] void show_help();

// --version: "quob 2.00" and a line naming the compiler and build type;
// ends the run with code 0.
[[noreturn]] void show_version();
