// Reading a line into in_buf, building and writing its result.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_core.h"
#include "config/config_state.h"
#include "engine/debug_trace.h"
#include "engine/line_scan.h"
#include "engine/pass_state.h"

namespace line_pass_detail {

namespace {

// Takes a line just read into in_buf: the sets see it up to a NUL byte.
void take_line(std::string_view line) {
  ps.raw = line;
  ps.active_sets_known = false;
  const void* nul = memchr(line.data(), '\0', line.size());
  size_t visible = nul ? static_cast<size_t>(static_cast<const char*>(nul) - line.data())
                       : line.size();
  memcpy(ps.in_buf, line.data(), visible);
  ps.in_buf[visible] = '\0';
  ps.in_len = visible;
  ps.tail = line.substr(visible);
  ps.line_crlf = ends_in_crlf(line);
}

}  // namespace

// Appends the replacement of the current set to the result, and moves the
// read cursor `skip` characters on, past what it replaces.
void emit_replace(size_t skip) {
  std::vector<std::string_view>& match_groups = tables->match_groups;
  std::vector<std::string>& block_groups = tables->block_groups;
  *ps.out_cur = '\0';
  ps.job->set_matches.add(static_cast<size_t>(ps.cur_set - config.sets.data()), 1);
  ps.active_sets_known = false;
  if (ps.cur_set->patterns) {
    // A block's replacement refers to the groups of the match that opened it.
    if (ps.in_block) match_groups.assign(block_groups.begin(), block_groups.end());
    ps.cur_set->patterns->replace.each_piece(
        match_groups.data(), [](std::string_view s) { out_append(s.data(), s.size()); });
  } else if (ps.cur_set->spellings && !ps.in_block) {
    const std::string& r = ps.cur_set->spellings->replace[ps.choice];
    out_append(r.data(), r.size());
  } else if (ps.cur_set->replace) {
    out_append(ps.cur_set->replace->data(), ps.cur_set->replace->size());
  }
  *ps.out_cur = '\0';
  debug_step_line(ps.job->messages, std::string_view(ps.out_buf, out_length()));
  ps.in_cur += skip;
}

bool read_next_line() {
  std::string_view line;
  const uint64_t pos = ps.job->in->tell();
  if (!ps.job->in->read_line(&line, kReadMax)) return false;
  ps.line_pos = pos;
  take_line(line);
  return true;
}

bool raw_line_is_blank() { return ps.tail.empty() && is_blank_line(ps.raw); }

// W1 to W3: writes the result of a line.
void write_result() {
  std::string_view result(ps.out_buf, out_length());
  if (ps.tail.empty() && is_blank_line(result)) {
    if (!core.compress_lines) write_line_result(ps.raw, line_end());
    else record_broken();
  } else {
    // A line with a NUL byte is none the record takes.
    write_line_result(ps.raw, result);
    write_out(ps.tail);
  }
  note_longest(&ps.job->longest_written, result.size() + ps.tail.size());
  if (ps.line_changed) {
    debug_result_line(ps.job->messages, result, ps.tail);
    ps.changed_in_file += 1;
  }
}

// E2: a block still open at the end of the file is closed there.
void close_block_at_eof() {
  record_broken();
  ps.cur_set = ps.block_set;
  emit_replace(0);
  ps.file_changed = true;
  std::string_view result(ps.out_buf, out_length());
  if (result.empty()) {
    if (!core.compress_lines) write_out(line_end());
  } else {
    write_out(result);
    write_out(line_end());
  }
  note_longest(&ps.job->longest_written, result.size());
  debug_eof_line(ps.job->messages, result);
  ps.changed_in_file += 1;
}

}  // namespace line_pass_detail
