/*
 * Lets one process run many fuzz inputs in turn. fuzz_setup has to come first, because the scratch
 * functions build their paths from the directory it makes. reset_run then clears the shared run
 * state between inputs. A run that ends throws run_ended for the target to catch, while a finding
 * aborts the process.
 */
#include "fuzz_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/date_range.h"
#include "base/end_run.h"
#include "run/run_state.h"

namespace {

std::string scratch_dir;

[[noreturn]] void throw_end(int code) { throw run_ended{code}; }

// The scratch directory goes when the process ends normally; a finding
// (abort) leaves it for a look.
void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir, ignored);
}

}  // namespace

void fuzz_setup() {
  if (!scratch_dir.empty()) return;
  set_end_handler(throw_end);
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/quob-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) fuzz_fail("cannot make the scratch directory");
  // mkdtemp has replaced the X's in place; a non-empty name also marks the setup as done.
  scratch_dir = pattern;
  atexit(remove_scratch);
  if (chdir(scratch_dir.c_str()) != 0) fuzz_fail("cannot enter the scratch directory");
  // An options file "-" reads standard input: an empty one, never a terminal.
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0)
    fuzz_fail("cannot empty standard input");
  // If standard input was closed, open may return descriptor 0 itself, which must then stay open.
  if (null_fd != STDIN_FILENO) close(null_fd);
}

void reset_run() {
  // The streams are kept: their large buffers cost more than a short input.
  std::unique_ptr<text_reader> in = std::move(run.in_fp);
  // Both streams are moved out first, since assigning a fresh run_state below would destroy them.
  std::unique_ptr<text_writer> out = std::move(run.out_fp);
  if (in) in->close();
  if (out) out->abandon();
  run = run_state();
  run.in_fp = in ? std::move(in) : std::make_unique<text_reader>(1 << 16);
  run.out_fp = out ? std::move(out) : std::make_unique<text_writer>(1 << 16);
  run.start_year = 2026;
  run.start_month = 12;
  run.start_day = 16;
  // The year is passed as an offset from 1980, so 2026 becomes 46.
  run.today = pack_date(2026 - 1980, 12, 16);
}

std::string scratch_path(const std::string& name) { return scratch_dir + "/" + name; }

void write_scratch(const std::string& name, const uint8_t* data, size_t n) {
  std::ofstream out(scratch_path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!out.flush()) fuzz_fail("cannot write a scratch file");
}

void write_scratch(const std::string& name, const std::string& bytes) {
  write_scratch(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string read_scratch(const std::string& name) {
  std::ifstream in(scratch_path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void fuzz_fail(const char* what) {
  // abort does not promise to flush stdio, so pending output is written first.
  fflush(stdout);
  fprintf(stderr, "FUZZ FINDING: %s\n", what);
  abort();
}
