// One command-line argument: an options file or a switch.
#pragma once

#include <string>
#include <string_view>

// Handles one trimmed argument. Help, unknown switches and errors end the run.
void do_argument(std::string arg);

// Whether the trimmed argument is the switch /P, which must be known
// before anything is shown: the console then goes to standard error.
bool is_preview_switch(std::string_view arg);

// The GNU options --help and --version, each recognised only as a whole
// argument, before any argument is handled: the first one found prints its
// text and ends the run with code 0. Returns when there is none.
void do_gnu_options(int argc, char** argv);
