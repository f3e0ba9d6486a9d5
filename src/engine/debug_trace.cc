#include "engine/debug_trace.h"

#include <cstdio>

#include "run/report.h"
#include "run/run_state.h"

namespace {

void write_bytes(std::string_view text) {
  fwrite(text.data(), 1, text.size(), run.stat_fp);
}

// Counts one traced result line and ends the trace at the limit.
void count_result(bool with_number) {
  run.verbose_lines += 2;
  run.debug_count += 1;
  if (run.debug_count < run.debug_max) return;
  if (with_number)
    fprintf(run.stat_fp, "****** Maximum Debug Count Reached (%d) ******\n", run.debug_max);
  else
    fprintf(run.stat_fp, "****** Maximum Debug Count Reached ******\n");
  run.verbose_lines += 1;
  run.debug_max = 0;
}

}  // namespace

bool trace_active() {
  return !run.Stat_filename.empty() && run.stat_fp != nullptr && run.debug_max != 0 &&
         run.debug_count < run.debug_max;
}

void debug_read_line(uint32_t line_number, std::string_view line) {
  if (!trace_active()) return;
  fprintf(run.stat_fp, "%8s) ", group_digits(line_number).c_str());
  write_bytes(line);
}

void debug_step_line(std::string_view result_so_far) {
  if (!trace_active()) return;
  fprintf(run.stat_fp, "%8s  ", "");
  write_bytes(result_so_far);
  fputc('\n', run.stat_fp);
}

void debug_result_line(std::string_view result, std::string_view tail) {
  if (!trace_active()) return;
  fprintf(run.stat_fp, "%8s  ", "-");
  write_bytes(result);
  write_bytes(tail);
  count_result(true);
}

void debug_eof_line(std::string_view result) {
  if (!trace_active()) return;
  fprintf(run.stat_fp, "%8s  ", "");
  write_bytes(result);
  fputc('\n', run.stat_fp);
  count_result(false);
}
