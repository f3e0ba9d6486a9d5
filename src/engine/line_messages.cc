// The messages of the line pass: a line or a result too long, which end
// the run (or with LONGLINES = SKIP, the file's treatment), and mis-matched
// double quotes.
#include <cstdio>
#include <string>

#include "base/numbers.h"
#include "base/run_core.h"
#include "engine/file_job.h"
#include "engine/pass_state.h"

namespace line_pass_detail {

namespace {

// LONGLINES = SKIP: names the file on the console and in the verbose file,
// and stops its treatment; the run goes on with the next file.
[[noreturn]] void skip_file(const char* what) {
  file_messages& m = ps.job->messages;
  const char* file = ps.job->IP_file.c_str();
  if (verbose_file_in_use() && core.stat_fp) {
    fprintf(m.to_verbose(), "******** %s: \"%s\", file left unchanged\n", what, file);
    m.verbose_lines += 1;
  }
  fprintf(m.to_console(), "%s: \"%s\", file left unchanged\n", what, file);
  m.error_detected = true;
  throw line_too_long_skip{};
}

}  // namespace

[[noreturn]] void result_too_long() {
  if (core.skip_long_lines) skip_file("Result line too long in file");
  file_messages& m = ps.job->messages;
  if (verbose_file_in_use() && core.stat_fp)
    fprintf(m.to_verbose(), "Result line too long\n");
  else
    fprintf(m.to_console(), "Result line too long\n");
  throw fatal_end{1};
}

[[noreturn]] void line_too_long() {
  if (core.skip_long_lines) skip_file("Line too long in input file");
  file_messages& m = ps.job->messages;
  if (verbose_file_in_use() && core.stat_fp)
    fprintf(m.to_verbose(), "******** Line too long in input file: \"%s\"\n",
            ps.job->IP_file.c_str());
  else
    fprintf(m.to_console(), "Line too long in input file: \"%s\"\n", ps.job->IP_file.c_str());
  throw fatal_end{1};
}

void quote_check() {
  if (!ps.in_quotes_mode || !ps.inside_quotes) return;
  file_messages& m = ps.job->messages;
  const bool to_file = verbose_file_in_use() && core.stat_fp;
  const std::string& file = ps.job->IP_file;
  if (!ps.quote_error_reported) {
    if (to_file)
      fprintf(m.to_verbose(), "***QUOB***** Error in file: \"%s\"\n", file.c_str());
    else
      fprintf(m.to_console(), "Error in file: \"%s\"\n", file.c_str());
  }
  if (ps.last_quote_error_line != ps.line_number) {
    std::string number = group_digits(ps.line_number);
    if (to_file)
      fprintf(m.to_verbose(), "***QUOB***** %8s) Mis-matched double quotes\n", number.c_str());
    else
      fprintf(m.to_console(), "%8s) Mis-matched double quotes\n", number.c_str());
  }
  m.error_detected = true;
  ps.quote_error_reported = true;
  ps.last_quote_error_line = ps.line_number;
}

}  // namespace line_pass_detail
