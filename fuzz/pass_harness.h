// The line pass as the fuzz targets run it: sets and a text in, everything
// the pass makes visible out, so that two ways of running it can be
// compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/sr_set.h"

// Input bytes, taken one at a time; past the end, zeros.
struct byte_source {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A length byte and that many bytes; a length byte of 0xF0 or more, then
  // c, k and b: c repeated 8 (k + 1) times and b (long strings that almost
  // occur in runs of c).
  std::string text(size_t max) {
    const uint8_t length_byte = next();
    if (length_byte >= 0xF0) {
      const char repeated = static_cast<char>(next());
      std::string s(8 * (size_t{next()} + 1), repeated);
      s.push_back(static_cast<char>(next()));
      return s;
    }
    size_t length = length_byte % (max + 1);
    std::string s;
    while (length-- > 0 && n > 0) s.push_back(static_cast<char>(next()));
    return s;
  }
};

// A random text: the bytes as they come, where 0xFF c k stands for the byte
// c repeated a length from a table: of a few to 200 (short texts, at most
// kMaxShortText bytes), or, with `long_runs`, at and around the longest
// line a read takes (at most kMaxText bytes; a run of line ends that long
// only with `many_lines`, else at most 4,000 of them). Short texts run a
// hundred times faster: most inputs are short, long ones are asked for.
std::string decode_text(byte_source& in, bool long_runs, bool many_lines);
constexpr size_t kMaxShortText = 4096;
constexpr size_t kMaxText = 1 << 19;

struct pass_setup {
  bool compress = false;
  bool hold_back = false;
  bool verbose = false;
  int32_t debug_max = 0;
  size_t block = 1 << 16;
  std::vector<sr_set> sets;
  std::string text;
  std::string input = "in.txt";  // the scratch file that holds `text`
};

// A given string of a set.
match_string make_match(const std::string& text);

// Chooses the reads' block size and whether the trace stays on (it grows
// with the square of a line's replacements: only short texts are traced).
void settle_setup(pass_setup* setup, bool small_blocks);

struct pass_output {
  std::string text;
  std::vector<uint32_t> counts;
  uint32_t changed_lines = 0;
  bool file_changed = false;
  uint32_t longest_read = 0;
  uint32_t longest_written = 0;
  std::string verbose;
  int ended = -1;  // the code of a fatal end, -1 when none
  int error_detected = 0;
  bool operator==(const pass_output&) const = default;
};

// Runs the pass over the scratch file setup.input: writing (or counting),
// as the pass runs or by the line-by-line rules alone.
pass_output run_pass(const pass_setup& setup, bool count_only, bool rules_only);

// Shows on stderr where two passes differ, for the report of a finding.
void show_difference(const pass_output& a, const pass_output& b);

// Runs the pass four ways (writing and counting, as it runs and by the
// line-by-line rules) and fails on any difference the rules forbid, then
// the other ways of running it that must agree (check_other_ways). Returns
// the writing pass as it runs.
pass_output check_pass(const pass_setup& setup);

// Ends an input: runs one small fixed pass, so that what the pass keeps
// from one file to the next (tables, buffers) has the same shape after
// every input. The fuzzer runs an input again, and looks for leaks, each
// time an input ends with more blocks allocated than it began with.
void settle_after_input();
