#include "config/command_line.h"

#include <string_view>

#include "config/date_range.h"
#include "config/help.h"
#include "config/number.h"
#include "config/options_file.h"
#include "config/parse_util.h"
#include "run/run_state.h"

namespace {

void do_modified_switch(std::string& arg) {
  char form = arg.size() > 2 ? arg[2] : '\0';
  if (form == 'D' || form == 'd') {
    parse_date_range(std::string_view(arg).substr(3));
  } else if (form == 'T' || form == 't') {
    parse_time_range(std::string_view(arg).substr(3));
  } else if (form == '@' || is_digit(form) ||
             (form == '-' && arg.size() > 3 && is_digit(arg[3]))) {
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
  bool usable = !digits.empty() && digits.size() <= 4;
  for (char c : digits) {
    if (!is_digit(c)) usable = false;
    if (usable) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (!usable || n < 1 || n > kMaxWorkers) show_usage(arg);
  run.workers = n;
}

}  // namespace

bool names_options_file(std::string_view arg) {
  return arg.empty() || (arg[0] != '/' && arg[0] != '-');
}

void do_argument(std::string arg) {
  if (names_options_file(arg)) {
    read_parameter_file(arg);
    return;
  }
  char letter = arg.size() > 1 ? arg[1] : '\0';
  switch (ascii_upper(letter)) {
    case '?':
      for (size_t i = 1; i < arg.size(); ++i) arg[i] = ascii_upper(arg[i]);
      show_long_help(arg.size() > 2 ? arg[2] : '\0');
    case 'D':
      run.debug_max = read_decimal(std::string_view(arg).substr(2));
      return;
    case 'J':
      do_workers_switch(arg);
      return;
    case 'M':
      do_modified_switch(arg);
      return;
    case 'N':
      run.count_only = 1;
      return;
    case 'P':
      run.preview = 1;
      return;
    case 'T':
      run.test_mode = 1;
      return;
    default:
      show_usage(arg);
  }
}

bool is_preview_switch(std::string_view arg) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && ascii_upper(arg[1]) == 'P';
}

gnu_command do_gnu_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") show_help();
    if (arg == "--version") show_version();
    if (arg == "--undo") return gnu_command::undo;
    if (arg == "--runs") return gnu_command::runs;
  }
  return gnu_command::none;
}
