// The line pass: every line of the open input through the sets, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the lines of a file before a part of it leave for that part when
// the sets carry nothing from one line to the next: the number of the last
// line read, and the state of the once-per-file and once-per-line quote
// messages.
struct pass_carry {
  uint32_t line_number = 0;
  bool quote_error_reported = false;
  uint32_t last_quote_error_line = 0;
};

struct line_pass_result {
  bool file_changed = false;
  uint32_t changed_in_file = 0;
  bool read_failed = false;  // the input could not be read to its end
  pass_carry end;            // where the pass left off
};

struct file_job;

// Runs over job.in to its end, writing to job.out unless count_only. Counts
// into the job and writes its messages there; a line or result too long
// throws fatal_end after its message (line_too_long_skip with LONGLINES =
// SKIP). Safe to run for several jobs at once on different threads while
// config.sets stays as it is.
line_pass_result rewrite_lines(file_job& job);
// The same over what job.in holds from its read position on (a part of a
// file, see text_reader::open_range), as the lines after those that left
// `from` are passed. REQUIRES: no set opens a block.
line_pass_result rewrite_lines(file_job& job, const pass_carry& from);

// Prepares the search for the run's sets, once they are final and before
// the first file: rewrite_lines() then takes them as they are. Without it,
// or once config.sets is another list, each rewrite_lines() first compares the
// sets with those it prepared for, which costs a little per set and file.
// Call it again after changing the sets in place.
void prepare_sets_for_run();

// With `on`, the pass reads every line by itself and passes it through every
// set by the line-by-line rules alone: no bulk pass, no set skipped because
// its strings do not occur. Slow; the reference that tests and fuzzing
// compare the fast paths with. Off by default.
void use_line_by_line_rules_only(bool on);

// Appends `src` to the NUL-terminated text in `dst` keeping at most `limit`
// characters; returns the position of the new terminating NUL. A text that
// does not fit ends the run with "Result line too long".
char* append_limited(char* dst, std::string_view src, size_t limit);
