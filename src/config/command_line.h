// One command-line argument: an options file or a switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Handles one trimmed argument. Help, unknown switches and errors end the run.
void do_argument(std::string arg);

// Whether the trimmed argument is the switch /P, which must be known
// before anything is shown: the console then goes to standard error.
bool is_preview_switch(std::string_view arg);

// Whether the trimmed argument names an options file (it is no switch).
bool names_options_file(std::string_view arg);

// What the command line asks for instead of a run.
enum class gnu_command { none, help, version, undo, runs };

// The first of the GNU options --help, --version, --undo and --runs among
// the arguments after the program name, each recognised only as a whole
// argument; none when there is none of them. They act before any argument
// is handled.
gnu_command find_gnu_option(int argc, char** argv);

// The run number that follows the first whole argument --undo (`quob
// --undo 7`): the next argument when it is one to eighteen decimal digits;
// nullopt otherwise.
std::optional<uint64_t> undo_run_number(int argc, char** argv);

// The names of every switch do_argument accepts, "/" and the upper-case
// letter ("/?", "/D", ...), then every long option find_gnu_option knows.
std::vector<std::string> command_line_options();
