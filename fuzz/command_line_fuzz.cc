// Any bytes as command-line arguments (split at NUL bytes and line feeds),
// the date and time values of /M among them, then the checks a run makes
// before it starts. An argument that names no switch is an options file:
// "fuzz.opt" in the scratch directory holds a small valid one; "-" reads
// standard input, which fuzz_setup makes empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/sr_set.h"
#include "config/trim.h"
#include "fuzz_run.h"
#include "run/run_state.h"

namespace {

const char kOptions[] =
    "QUOB FILE VERSION 2\n"
    "FILEINCLUDE = *.txt\n"
    "SET = START, One\n"
    "SEARCH = a\n"
    "REPLACE = b\n"
    "SET = END\n";

std::vector<std::string> split_arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' || c == '\n')
      args.emplace_back();
    else
      args.back().push_back(c);
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  static bool written = (write_scratch("fuzz.opt", kOptions), true);
  (void)written;
  std::vector<std::string> args = split_arguments(data, size);
  // argv as main() gets it: the program name first.
  std::vector<char*> argv = {const_cast<char*>("quob")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  reset_run();
  try {
    find_gnu_option(static_cast<int>(argv.size() - 1), argv.data());
    argument_state state;
    for (const std::string& a : args) do_argument(std::string(trim_string(a)), &state);
    validate_sets();
    // A date range that passed the checks is a real range of packed dates.
    if (run.date_from > run.date_to && run.date_to != 0) fuzz_fail("date range runs backwards");
  } catch (const run_ended&) {
  }
  return 0;
}
