// The runs of blocks: where a block that stopped read without meeting its
// end or its stop, so that a later block of the same set goes there at
// once, and the stop of a block.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/pass_state.h"
#include "engine/set_strings.h"
#include "run/run_state.h"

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
  block_run& known = block_runs[static_cast<size_t>(ps.block_set - run.sets.data())];
  if (known.known && known.marks.back().first == stop && known.from <= open_run.from) return;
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

// When an earlier block of the open block's set passed the line at the read
// position without meeting its end or its stop (see block_run), and no
// double quote can change that: reads on to the next mark of that run, then
// stops the block as reading on to that stop would, counting the lines up to
// it as read. The read position stays where it is: the block is read again
// from its first line, which lies before it. True when the block stopped.
bool stop_at_known_stop() {
  block_run& open_run = tables->open_run;
  std::vector<block_run>& block_runs = tables->block_runs;
  const block_run& known = block_runs[static_cast<size_t>(ps.block_set - run.sets.data())];
  const uint64_t pos = ps.job->in->tell();
  if (!known.known || pos < known.from || pos >= known.marks.back().first) return false;
  if (ps.in_quotes_mode && pos < known.no_quote_from) return false;
  auto mark = std::lower_bound(known.marks.begin(), known.marks.end(),
                               std::make_pair(pos, uint32_t{0}));
  if (mark->first != pos) {
    pass_lines_before(*block_finder(*ps.block_set), true, mark->first);
    // A line longer than one read takes is read line by line first.
    if (ps.job->in->tell() != mark->first) return false;
  }
  // The lines up to the stop, and the line holding it.
  ps.line_number += known.marks.back().second - mark->second + (known.at_eof ? 0 : 1);
  ps.line_crlf = known.crlf_at_stop;
  open_run.jumped = true;
  stop_block(known.at_eof);
  return true;
}

}  // namespace line_pass_detail
