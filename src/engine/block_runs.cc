// The runs of blocks: where a block that stopped read without meeting its
// end or its stop, kept so that a later block of the same set can go there
// at once (stop_at_known_stop, in bulk_lines.cc), and the stop of a block.
#include <cstdint>
#include <utility>
#include <vector>

#include "base/run_core.h"
#include "config/config_state.h"
#include "engine/pass_state.h"

namespace line_pass_detail {

// Starts the run of the block that opened on the line just read.
void open_block_run() {
  block_run& open_run = tables->open_run;
  open_run.known = false;
  open_run.jumped = false;
  open_run.opened_on = ps.line_number;
  open_run.from = ps.job->in->tell();
  open_run.no_quote_from = open_run.from;
  open_run.marks.clear();
  open_run.marks.emplace_back(open_run.from, ps.line_number);
}

namespace {

// The open block stops: at the end of the file, or on the line just read.
// Its run is kept for its set when the block read lines of its own, unless
// the set's run already holds it (a block that went to a known stop).
void record_block_run(bool at_eof) {
  block_run& open_run = tables->open_run;
  std::vector<block_run>& block_runs = tables->block_runs;
  if (open_run.jumped || (!at_eof && ps.line_number == open_run.opened_on)) return;
  const uint64_t stop = at_eof ? ps.job->in->tell() : ps.line_pos;
  const uint32_t before = at_eof ? ps.line_number : ps.line_number - 1;
  const size_t set = static_cast<size_t>(ps.block_set - config.sets.data());
  block_run& known = block_runs[set];
  if (known.known && known.marks.back().first == stop && known.from <= open_run.from) return;
  if (!known.known) tables->sets_with_runs.push_back(static_cast<uint32_t>(set));
  open_run.marks.emplace_back(stop, before);
  open_run.crlf_at_stop = ps.line_crlf;
  open_run.at_eof = at_eof;
  open_run.known = true;
  std::swap(known, open_run);
}

}  // namespace

// A stop string, or the end of the file with the block-EOF flag: the block's
// first line is put back together and the pass re-reads from it.
void stop_block(bool at_eof) {
  pass_buffers& line_buffers = tables->line_buffers;
  record_block_run(at_eof);
  *ps.out_cur = '\0';
  out_append(line_buffers.temp, ps.temp_len);
  *ps.out_cur = '\0';
  ps.reread = true;
}

}  // namespace line_pass_detail
