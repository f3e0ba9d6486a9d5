// Any bytes as an options file: read alone, and read as a second file after
// a valid one. Every outcome is a finished read or a described fatal end;
// the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

#include "config/options_file.h"
#include "config/sr_set.h"
#include "fuzz_run.h"

namespace {

const char kValid[] =
    "QUOB FILE VERSION 2\n"
    "; a complete file\n"
    "FILEINCLUDE = *.txt,*\n"
    "DEFAULTIGNORECASE = ON\n"
    "SET = START, First\n"
    "SEARCH = old\n"
    "REPLACE = new\n"
    "SET = END\n"
    "SET = START, Block\n"
    "BLOCKSTART = ON\n"
    "SEARCH = <a>\n"
    "BLOCKEND = </a>\n"
    "BLOCKSTOP = <keep>\n"
    "REPLACE = \"\"\n"
    "SET = END\n";

// Reads the files in order and checks the sets, as a run does before it
// starts; a fatal end is one outcome among others.
void read_files(std::initializer_list<const char*> names) {
  reset_run();
  try {
    for (const char* name : names) read_parameter_file(name);
    validate_sets();
  } catch (const run_ended&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  static bool written = (write_scratch("valid.opt", kValid), true);
  (void)written;
  write_scratch("fuzz.opt", data, size);
  read_files({"fuzz.opt"});
  read_files({"valid.opt", "fuzz.opt"});
  return 0;
}
