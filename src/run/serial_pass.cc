/*
 * Wraps the run's streams in a file_job for the engine's rewrite_lines and settles messages and
 * counts at once.
 */
#include "run/serial_pass.h"

#include "base/end_run.h"
#include "engine/file_job.h"
#include "engine/file_messages.h"
#include "run/run_state.h"

line_pass_result rewrite_lines(change_record* record) {
  file_job job;
  job.record = record;
  job.in = run.in_fp.get();
  job.out = run.out_fp.get();
  job.IP_file = run.IP_file;
  job.longest_read = run.longest_read;
  job.longest_written = run.longest_written;
  line_pass_result result;
  try {
    result = rewrite_lines(job);
  } catch (const fatal_end& fatal) {
    // Shown first, as end_run does not come back.
    show_messages(&job.messages);
    end_run(fatal.code);
  } catch (const line_too_long_skip&) {
    // The file is left alone: its counts are not added.
    show_messages(&job.messages);
    // The throw came before the assignment, so this is the result as first constructed.
    return result;
  }
  show_messages(&job.messages);
  add_file_counts(job);
  return result;
}
