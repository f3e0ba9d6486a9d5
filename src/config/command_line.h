// One command-line argument: an options file or a switch.
#pragma once

#include <string>
#include <string_view>

// Handles one trimmed argument. Help, unknown switches and errors end the run.
void do_argument(std::string arg);

// Whether the trimmed argument is the switch /P, which must be known
// before anything is shown: the console then goes to standard error.
bool is_preview_switch(std::string_view arg);

// Whether the trimmed argument names an options file (it is no switch).
bool names_options_file(std::string_view arg);

// What the command line asks for instead of a run.
enum class gnu_command { none, undo, runs };

// The GNU options --help, --version, --undo and --runs, each recognised
// only as a whole argument, before any argument is handled. The first one
// found acts: --help and --version print their text and end the run with
// code 0; --undo and --runs are returned for the driver to carry out.
// Returns none when there is none of them.
gnu_command do_gnu_options(int argc, char** argv);
