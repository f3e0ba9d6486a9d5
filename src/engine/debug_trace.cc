/*
 * Formats trace lines into a file's held verbose text and counts the result lines against the
 * run-wide limit in core. Each tracing function returns at once unless trace_active holds, so
 * callers need no check of their own. Read and step lines do not use up the limit.
 */
#include "engine/debug_trace.h"

#include <cstdio>

#include "base/numbers.h"
#include "base/run_core.h"
#include "engine/file_messages.h"

namespace {

// Written by length, since a view need not end in a null byte and may hold one.
void write_bytes(FILE* f, std::string_view text) { fwrite(text.data(), 1, text.size(), f); }

// Counts one traced result line and ends the trace at the limit.
void count_result(file_messages& m, bool with_number) {
  m.verbose_lines += 2;
  core.debug_count += 1;
  if (core.debug_count < core.debug_max) return;
  if (with_number)
    fprintf(m.to_verbose(), "****** Maximum Debug Count Reached (%d) ******\n", core.debug_max);
  else
    fprintf(m.to_verbose(), "****** Maximum Debug Count Reached ******\n");
  m.verbose_lines += 1;
  // Zero turns trace_active false, so the message is not repeated: with a limit of 3, the third
  // result prints it. Cleared only after the message has shown the limit.
  core.debug_max = 0;
}

}  // namespace

bool trace_active() {
  return !core.Stat_filename.empty() && core.stat_fp != nullptr && core.debug_max != 0 &&
         core.debug_count < core.debug_max;
}

void debug_read_line(file_messages& m, uint32_t line_number, std::string_view line) {
  if (!trace_active()) return;
  fprintf(m.to_verbose(), "%8s) ", group_digits(line_number).c_str());
  write_bytes(m.to_verbose(), line);
}

void debug_step_line(file_messages& m, std::string_view result_so_far) {
  if (!trace_active()) return;
  fprintf(m.to_verbose(), "%8s  ", "");
  write_bytes(m.to_verbose(), result_so_far);
  fputc('\n', m.to_verbose());
}

void debug_result_line(file_messages& m, std::string_view result, std::string_view tail) {
  if (!trace_active()) return;
  fprintf(m.to_verbose(), "%8s  ", "-");
  write_bytes(m.to_verbose(), result);
  write_bytes(m.to_verbose(), tail);
  count_result(m, true);
}

void debug_eof_line(file_messages& m, std::string_view result) {
  if (!trace_active()) return;
  fprintf(m.to_verbose(), "%8s  ", "");
  write_bytes(m.to_verbose(), result);
  fputc('\n', m.to_verbose());
  count_result(m, false);
}
