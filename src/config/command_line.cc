/*
 * Sorts each argument into options file, standard input, "--" or switch, then acts on it. Switches
 * are looked up by letter in a table whose handlers store settings in core or show help.
 * kind_of_argument holds the sorting rules, and the early scan for /P uses it too, so that scan
 * and do_argument agree on what is a switch. A "--" affects later arguments through
 * argument_state, so arguments must be handled in order with one state.
 */
#include "config/command_line.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/run_core.h"
#include "config/date_range.h"
#include "config/help.h"
#include "config/number.h"
#include "config/options_file.h"
#include "config/parse_util.h"
#include "config/trim.h"
#include "platform/platform.h"

namespace {

void do_modified_switch(std::string& arg) {
  char form = arg.size() > 2 ? arg[2] : '\0';
  if (form == 'D' || form == 'd') {
    parse_date_range(std::string_view(arg).substr(3));
  } else if (form == 'T' || form == 't') {
    parse_time_range(std::string_view(arg).substr(3));
  } else if (form == '@' || is_digit(form) ||
             (form == '-' && arg.size() > 3 && is_digit(arg[3]))) {
    // The text starts at index 2 here, not 3, because the '-', '@' or first digit belongs to the
    // value: "/M-7" passes "-7".
    parse_days_ago(std::string_view(arg).substr(2));
  } else {
    upper_case_in_place(&arg);
    show_usage(arg);
  }
}

// /J# : how many files are treated at once, 1 to kMaxWorkers.
constexpr unsigned kMaxWorkers = 1024;

void do_workers_switch(const std::string& arg) {
  std::string_view digits = std::string_view(arg).substr(2);
  unsigned n = 0;
  // Four digits at most keep n at 9999 or below, so the sum cannot overflow before the range
  // check.
  bool usable = !digits.empty() && digits.size() <= 4;
  for (char c : digits) {
    if (!is_digit(c)) usable = false;
    if (usable) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (!usable || n < 1 || n > kMaxWorkers) show_usage(arg);
  core.workers = n;
}

void do_help_switch(std::string& arg) {
  for (size_t i = 1; i < arg.size(); ++i) arg[i] = ascii_upper(arg[i]);
  show_long_help(arg.size() > 2 ? arg[2] : '\0');
}

void do_debug_switch(std::string& arg) {
  core.debug_max = read_decimal(std::string_view(arg).substr(2));
}

// A switch letter, upper case, and what its argument does.
struct switch_entry {
  // Must be upper case: do_argument raises the typed letter before comparing, so a lower-case
  // entry would match nothing.
  char letter;
  void (*handle)(std::string& arg);
};

// Every switch the command line accepts; each has its line in --help.
constexpr switch_entry kSwitches[] = {
    {'?', do_help_switch},
    {'D', do_debug_switch},
    {'J', [](std::string& arg) { do_workers_switch(arg); }},
    {'M', do_modified_switch},
    {'N', [](std::string&) { core.count_only = 1; }},
    {'P', [](std::string&) { core.preview = 1; }},
    {'T', [](std::string&) { core.test_mode = 1; }},
};

struct long_option {
  std::string_view name;
  gnu_command command;
};

// Every long option; each has its line in --help.
constexpr long_option kLongOptions[] = {
    {"--help", gnu_command::help},
    {"--version", gnu_command::version},
    {"--undo", gnu_command::undo},
    {"--runs", gnu_command::runs},
};

}  // namespace

argument_kind kind_of_argument(std::string_view arg, const argument_state& state) {
  if (arg == "-") return argument_kind::standard_input;
  if (state.switches_ended || arg.empty()) return argument_kind::options_file;
  if (arg == "--") return argument_kind::end_of_switches;
  // "/home/a.txt" is a file, but "/options" has a single slash and goes on as a switch with the
  // letter O.
  if (arg[0] == '/' && arg.find('/', 1) != std::string_view::npos)
    return argument_kind::options_file;
  if (arg[0] == '/' || arg[0] == '-') return argument_kind::switch_arg;
  return argument_kind::options_file;
}

bool names_options_file(std::string_view arg) {
  return kind_of_argument(arg, argument_state()) == argument_kind::options_file;
}

std::optional<std::string> do_argument(std::string arg, argument_state* state) {
  switch (kind_of_argument(arg, *state)) {
    case argument_kind::options_file:
      read_parameter_file(arg);
      return arg;
    case argument_kind::standard_input:
      read_parameter_stdin(&state->stdin_read);
      return std::string(kStandardInputName);
    case argument_kind::end_of_switches:
      state->switches_ended = true;
      return std::nullopt;
    case argument_kind::switch_arg:
      break;
  }
  // Only the second character selects the switch, so "-j4" and "/J4" are the same. A lone "/"
  // gives '\0', which matches no entry and reaches show_usage.
  char letter = ascii_upper(arg.size() > 1 ? arg[1] : '\0');
  for (const switch_entry& entry : kSwitches) {
    if (entry.letter != letter) continue;
    entry.handle(arg);
    return std::nullopt;
  }
  show_usage(arg);
}

void do_argument(std::string arg) {
  argument_state fresh;
  do_argument(arg, &fresh);
}

bool is_preview_switch(std::string_view arg) {
  return kind_of_argument(arg, argument_state()) == argument_kind::switch_arg &&
         arg.size() >= 2 && ascii_upper(arg[1]) == 'P';
}

bool preview_requested(int argc, char** argv) {
  argument_state state;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = trim_string(argv[i]);
    argument_kind kind = kind_of_argument(arg, state);
    // Follows "--" in a state of its own, so a /P after it counts as a file name and the state
    // do_argument uses is not touched.
    if (kind == argument_kind::end_of_switches) state.switches_ended = true;
    if (kind == argument_kind::switch_arg && is_preview_switch(arg)) return true;
  }
  return false;
}

gnu_command find_gnu_option(int argc, char** argv) {
  // Arguments form the outer loop, so the first one given wins: "--version --help" returns
  // version, whatever the table's order.
  for (int i = 1; i < argc && trim_string(argv[i]) != "--"; ++i)
    for (const long_option& option : kLongOptions)
      if (option.name == argv[i]) return option.command;
  return gnu_command::none;
}

std::optional<uint64_t> undo_run_number(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != "--undo") continue;
    const std::string_view next = argv[i + 1];
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop below needs no overflow
    // check.
    if (next.empty() || next.size() > 18) return std::nullopt;
    uint64_t n = 0;
    for (char c : next) {
      if (!is_digit(c)) return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

std::vector<std::string> command_line_options() {
  std::vector<std::string> names;
  // Built from the same tables the parser searches, so a new entry shows up here by itself.
  for (const switch_entry& entry : kSwitches) names.push_back(std::string("/") + entry.letter);
  for (const long_option& option : kLongOptions) names.emplace_back(option.name);
  return names;
}
