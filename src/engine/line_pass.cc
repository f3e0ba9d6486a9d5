// The line pass. Each line read passes through the sets in set-number order,
// the result of one set being the input of the next; blocks span lines, and
// a stopped block sets the input back to re-read its lines.
//
// Lines on which no set can act (none of the strings the sets are waiting
// for occurs in them) are passed to the output in bulk, straight from the
// input buffer, with every count kept as the line-by-line rules give it; so
// are the lines inside an open block that hold neither its end nor its stop
// string. One scan finds all those strings at once, however many sets there
// are. When every set simply replaces its string wherever it occurs, the
// lines that hold one are treated in the bulk pass too.
#include "engine/line_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/run_core.h"
#include "config/config_state.h"
#include "engine/debug_trace.h"
#include "engine/file_job.h"
#include "engine/pass_state.h"
#include "engine/set_strings.h"

namespace line_pass_detail {

namespace {

sr_set* next_set(sr_set* set) {
  sr_set* after = set + 1;
  return after < config.sets.data() + config.sets.size() ? after : nullptr;
}

// Makes the thread's line buffers at its first file.
void make_line_buffers() {
  pass_buffers& line_buffers = tables->line_buffers;
  constexpr size_t kSize = kLineMax + 1;
  try {
    line_buffers.storage = std::make_unique<char[]>(3 * kSize);
  } catch (const std::bad_alloc&) {
    file_messages& m = ps.job->messages;
    fprintf(m.to_console(), "\a\nOut of memory !!\n");
    fprintf(m.to_console(), "Target: %s\n", "rewrite_lines( buffers )");
    fprintf(m.to_console(), "Amount: %u\n", static_cast<unsigned>(3 * kSize));
    throw fatal_end{1};
  }
  line_buffers.in = line_buffers.storage.get();
  line_buffers.out = line_buffers.in + kSize;
  line_buffers.temp = line_buffers.out + kSize;
}

void reset_file_state(file_job& job) {
  pass_buffers& line_buffers = tables->line_buffers;
  block_run& open_run = tables->open_run;
  std::vector<block_run>& block_runs = tables->block_runs;
  window_hits& ahead = tables->ahead;
  std::vector<std::string>& block_groups = tables->block_groups;
  block_groups.clear();
  ps.job = &job;
  if (!line_buffers.storage) make_line_buffers();
  char* in_buf = line_buffers.in;
  char* out_buf = line_buffers.out;
  ps = pass_state();
  ps.job = &job;
  ps.count_only = core.count_only != 0;
  ps.writes = !ps.count_only && !job.output_unneeded;
  ps.in_buf = in_buf;
  ps.out_buf = out_buf;
  ps.out_cur = out_buf;
  *ps.out_buf = '\0';
  ahead.from = ahead.to = 0;
  open_run = block_run();
  // Only the runs the last file recorded are cleared: a file costs nothing
  // for the sets that opened no block in it. A run per set up to the last
  // block set: a rename map has none.
  std::vector<uint32_t>& sets_with_runs = tables->sets_with_runs;
  const size_t runs = tables->strings.block_sets_end;
  if (block_runs.size() != runs) {
    block_runs.assign(runs, block_run());
  } else {
    for (uint32_t set : sets_with_runs) block_runs[set] = block_run();
  }
  sets_with_runs.clear();
}

}  // namespace

}  // namespace line_pass_detail

using namespace line_pass_detail;

char* append_limited(char* dst, std::string_view src, size_t limit) {
  size_t used = strnlen(dst, limit);
  size_t room = limit - used;
  size_t n = std::min(room, src.size());
  memcpy(dst + used, src.data(), n);
  dst[used + n] = '\0';
  if (n < src.size()) result_too_long();
  return dst + used + n;
}

void use_line_by_line_rules_only(bool on) { rules_only = on; }

line_pass_result rewrite_lines(file_job& job) { return rewrite_lines(job, pass_carry()); }

line_pass_result rewrite_lines(file_job& job, const pass_carry& from) {
  use_thread_tables();
  pass_buffers& line_buffers = tables->line_buffers;
  prepare_strings();
  job.set_matches.reset(config.sets.size());
  reset_file_state(job);
  ps.line_number = from.line_number;
  ps.quote_error_reported = from.quote_error_reported;
  ps.last_quote_error_line = from.last_quote_error_line;
  bool at_start = true;
  for (;;) {
    // Step 1: a fresh read, after a stopped block from where it began. At
    // the start, the lines before anything to act on pass in bulk, which
    // moves line_start_pos past the last of them that is not blank.
    if (ps.reread) ps.job->in->seek(ps.line_start_pos);
    ps.line_start_pos = ps.job->in->tell();
    if (!ps.reread && at_start) pass_quiet_lines();
    bool have_line = read_next_line();
    if (!have_line && at_start) break;  // an empty file
    at_start = false;
    bool stopped = false;
    while (have_line && !stopped) {
      ps.line_number += 1;
      if (ps.raw.size() == kReadMax && !memchr(ps.raw.data(), '\n', ps.raw.size()) &&
          !memchr(ps.raw.data(), '\r', ps.raw.size()))
        line_too_long();
      debug_read_line(ps.job->messages, ps.line_number, ps.raw);
      if (raw_line_is_blank()) {
        if (!ps.in_block) {
          if (core.compress_lines)
            leave_out(ps.raw);
          else
            write_same(ps.raw);
        }
      } else {
        note_longest(&ps.job->longest_read, ps.raw.size());
        if (!ps.in_block) {
          ps.out_cur = ps.out_buf;
          *ps.out_cur = '\0';
        }
        ps.line_changed = false;
        // Step 8: the first set to apply. The line to treat is in in_buf.
        if (ps.reread) {
          // The stopped block is given up: its first line, as its set left
          // it, goes to the sets after that set.
          ps.cur_set = next_set(ps.block_set);
          ps.active_sets_known = false;  // the line is no longer as read
          ps.in_len = out_length();
          std::swap(ps.in_buf, ps.out_buf);
          ps.block_set = nullptr;
          ps.in_block = false;
          ps.reread = false;
        } else if (ps.in_block) {
          ps.cur_set = ps.block_set;
        } else {
          ps.cur_set = config.sets.data();
        }
        while (ps.cur_set) {
          if (!ps.in_block) {
            ps.cur_set = first_active_set(ps.cur_set);
            if (!ps.cur_set) break;
          }
          if (!apply_set()) {
            stopped = true;
            break;
          }
          if (ps.in_block) break;
          ps.cur_set = next_set(ps.cur_set);
          ps.in_len = out_length();
          std::swap(ps.in_buf, ps.out_buf);
        }
        if (stopped) break;
        if (!ps.in_block) {
          std::swap(ps.in_buf, ps.out_buf);
          ps.out_cur = ps.out_buf + ps.in_len;
          write_result();
        } else {
          record_broken();  // a block makes one line of several
        }
        ps.reread = false;
        if (!ps.in_block) ps.line_start_pos = ps.job->in->tell();
      }
      if (!ps.reread) {
        if (ps.in_block) {
          stopped = pass_block_lines();
          if (stopped) break;
        } else {
          pass_quiet_lines();
        }
      }
      have_line = read_next_line();
    }
    if (stopped) continue;
    // End of the file.
    if (ps.in_block && (ps.block_set->flags & kFlagBlockEof)) {
      stop_block(true);
      continue;
    }
    if (ps.in_block) close_block_at_eof();
    break;
  }
  line_buffers.in = ps.in_buf;
  line_buffers.out = ps.out_buf;
  line_pass_result result;
  result.file_changed = ps.file_changed;
  result.changed_in_file = ps.changed_in_file;
  result.read_failed = ps.job->in->error();
  result.end = {ps.line_number, ps.quote_error_reported, ps.last_quote_error_line};
  return result;
}
