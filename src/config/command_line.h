// One command-line argument: an options file or a switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the arguments handled so far leave for the next ones.
struct argument_state {
  bool switches_ended = false;  // a "--" came: every later argument is a file
  bool stdin_read = false;      // a "-" read standard input
};

// What one trimmed argument is. "-" is the options file on standard input,
// also after "--"; a first "--" ends the switches. Otherwise an argument
// that begins with '/' or '-' is a switch, unless the switches have ended or
// it begins with '/' and holds another '/' later (an absolute path: no
// switch holds a second '/').
enum class argument_kind { options_file, standard_input, end_of_switches, switch_arg };
argument_kind kind_of_argument(std::string_view arg, const argument_state& state);

// Handles one trimmed argument; `*state` is updated. Returns the name an
// options file was read under ("<stdin>" for "-"), nullopt for a switch or
// "--". Help, unknown switches and errors end the run.
std::optional<std::string> do_argument(std::string arg, argument_state* state);
// Handles one trimmed argument as the first of the command line.
void do_argument(std::string arg);

// Whether the trimmed argument is the switch /P, which must be known
// before anything is shown: the console then goes to standard error.
bool is_preview_switch(std::string_view arg);
// Whether some argument after the program name is the switch /P, "--" and
// paths taken into account.
bool preview_requested(int argc, char** argv);

// Whether the trimmed argument, first on the command line, names an
// options file (it is neither a switch nor "--").
bool names_options_file(std::string_view arg);

// What the command line asks for instead of a run.
enum class gnu_command { none, help, version, undo, runs };

// The first of the GNU options --help, --version, --undo and --runs among
// the arguments after the program name and before a "--", each recognised
// only as a whole argument; none when there is none of them. They act
// before any argument is handled.
gnu_command find_gnu_option(int argc, char** argv);

// The run number that follows the first whole argument --undo (`quob
// --undo 7`): the next argument when it is one to eighteen decimal digits;
// nullopt otherwise.
std::optional<uint64_t> undo_run_number(int argc, char** argv);

// The names of every switch do_argument accepts, "/" and the upper-case
// letter ("/?", "/D", ...), then every long option find_gnu_option knows.
std::vector<std::string> command_line_options();
