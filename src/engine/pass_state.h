// The state the files of the line pass share: the cursors and the per-file
// state, the line buffers, the runs of blocks and what the sets wait for,
// each thread its own; the small helpers the hot loops of several files
// call; and the functions one file of the pass offers the others. Private
// to the line pass (engine/line_pass.cc and the files beside it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/run_core.h"
#include "config/sr_set.h"
#include "engine/file_job.h"
#include "engine/set_strings.h"
#include "match/multi_find.h"
#include "match/scan_record.h"
#include "match/replace_all.h"

namespace line_pass_detail {

// Which of its patterns a pattern set looks for now.
enum class looking_for : uint8_t { search, activate, block_end };

// What a set is looking for now: a string with its first character in both
// case forms when the set ignores case.
struct match_desc {
  const char* text = "";
  size_t length = 0;
  unsigned char first_upper = 0;
  unsigned char first_lower = 0;
  bool whole_word = false;                 // counts only as a whole word
  const choice_finder* choices = nullptr;  // a KEEPCASE set's spellings instead
};

// The engine's cursors and the per-file state of the pass.
struct pass_state {
  // Cursors.
  sr_set* cur_set = nullptr;
  char* in_cur = nullptr;
  char* out_cur = nullptr;
  char* in_buf = nullptr;   // Buffer_in: the input of the set being applied
  char* out_buf = nullptr;  // Buffer_out: the result being built
  size_t in_len = 0;
  size_t temp_len = 0;  // of Temp_buf

  // Per file.
  file_job* job = nullptr;
  bool count_only = false;  // the run's, read once per file for the hot paths
  bool writes = false;      // the output is written: not in count mode, nor when unneeded
  uint32_t line_number = 0;
  uint64_t line_start_pos = 0;
  bool reread = false;
  bool in_block = false;
  sr_set* block_set = nullptr;
  bool activated = false;
  bool in_quotes_mode = false;
  bool inside_quotes = false;
  bool line_changed = false;
  bool file_changed = false;
  uint32_t changed_in_file = 0;
  bool quote_error_reported = false;
  uint32_t last_quote_error_line = 0;
  match_desc current;
  match_desc stop;
  looking_for looking = looking_for::search;  // a pattern set's match_desc

  // The line just read: its bytes as read, the bytes from a NUL byte on
  // (written unchanged after the result), and whether it ended in CR LF.
  std::string_view raw;
  std::string_view tail;
  bool line_crlf = false;
  uint64_t line_pos = 0;       // file offset of the line just read
  // The sets that can act on the line in in_buf are known (see
  // first_active_set); a replacement or a new line makes them unknown.
  bool active_sets_known = false;

  // Which spelling of a KEEPCASE set matched last.
  size_t choice = 0;

  // Bytes that make the scan stop and look (at most kInterestMax; more
  // make it look at every byte).
  static constexpr int kInterestMax = 8;
  unsigned char interest[kInterestMax] = {};
  int interest_count = 0;
  bool interest_all = false;
};

// Each thread that treats files has its own. Constant-initialised and
// trivially destructible, so that the other files of the pass reach it
// directly rather than through a thread_local wrapper call on each access.
extern constinit thread_local pass_state ps;
static_assert(std::is_trivially_destructible_v<pass_state>,
              "the other files of the pass reach `ps` without a wrapper call");

// The line buffers of kLineMax + 1 bytes: the set's input, the result
// being built, and a copy of what a replacement moves. Made at a thread's
// first file; the roles of `in` and `out` swap as sets are applied.
struct pass_buffers {
  std::unique_ptr<char[]> storage;
  char* in = nullptr;
  char* out = nullptr;
  char* temp = nullptr;
};

// The lines a block of a set read without meeting its end or its stop, up to
// where it stopped: from the line after the one that opened it to the start
// of the line holding the stop, or to the end of the file. A later block of
// the same set that reaches one of those lines meets neither either, and
// stops at the same place; it goes there at once instead of reading them all
// again (each stopped block is read again from its first line, and the next
// block may open on the next line: the reads grew with the square of the
// lines).
struct block_run {
  bool known = false;
  uint32_t opened_on = 0;  // the number of the line that opened the block
  uint64_t from = 0;       // file offset of the line after it
  // In in-quotes mode: from here to the stop no double quote stands, so
  // that no quote can change what the lines mean to a block.
  uint64_t no_quote_from = 0;
  // Line starts with the line number of the line before each, one every 64
  // lines or so; the last one is the stop (or the end of the file).
  std::vector<std::pair<uint64_t, uint32_t>> marks;
  bool crlf_at_stop = false;  // the line end of the last line read
  bool at_eof = false;        // the stop is the end of the file
  bool jumped = false;        // the block went to a known stop: not a run of its own
};

constexpr uint32_t kMarkEvery = 64;

// For the plain sets: what one scan of a window found in its complete lines
// (file offsets from..to; the record's offsets are from `from`), and the
// first occurrence not yet used. Kept while the line-by-line pass reads a
// line the bulk pass leaves to it.
struct window_hits {
  uint64_t from = 0;
  uint64_t to = 0;
  scan_record record;
  size_t next_hit = 0;
};

// The state of a thread's pass that lives longer than a line and owns
// memory: made at the thread's first file or preparation, reached through
// `tables`.
struct pass_tables {
  pass_buffers line_buffers;
  // The open block's run, being recorded, and the last complete run of each
  // set (by index), for the file being read.
  block_run open_run;
  std::vector<block_run> block_runs;
  std::vector<uint32_t> sets_with_runs;  // the sets whose run this file recorded
  // Made per thread: the lazily made parts change as files are treated.
  set_strings strings;
  line_hits hits;
  window_hits ahead;
  // The groups of the match a pattern set replaces: views into the line for
  // a match on it, or into `block_groups` for a block, whose replacement
  // refers to the groups of the match that opened it.
  std::vector<std::string_view> match_groups;
  std::vector<std::string> block_groups;
};

// This thread's tables. A thread_local with a destructor, reached from
// another file, would cost a wrapper call on each access; the hot functions
// instead take this pointer once per call.
extern constinit thread_local pass_tables* tables;

// Points `tables` at this thread's own, making them at its first call.
void use_thread_tables();

// Every line by the line-by-line rules alone (use_line_by_line_rules_only).
extern bool rules_only;

// ---- Messages (line_messages.cc) ------------------------------------------------

[[noreturn]] void result_too_long();
[[noreturn]] void line_too_long();
void quote_check();

// ---- Building the result ------------------------------------------------------

inline size_t out_length() { return static_cast<size_t>(ps.out_cur - ps.out_buf); }

// Appends to the result, which holds at most kLineMax characters.
inline void out_append(const char* src, size_t n) {
  size_t room = kLineMax - out_length();
  if (n > room) {
    memcpy(ps.out_cur, src, room);
    ps.out_cur += room;
    *ps.out_cur = '\0';
    result_too_long();
  }
  memcpy(ps.out_cur, src, n);
  ps.out_cur += n;
}

// ---- Writing, shared by the line-by-line and the bulk passes ---------------------


inline std::string_view line_end() {
  using namespace std::string_view_literals;
  return ps.line_crlf ? "\r\n"sv : "\n"sv;
}

inline void write_out(std::string_view bytes) {
  if (ps.writes) ps.job->out->write(bytes);
}

// The preview's record of what changed (file_job::record) is fed here, and
// only here: with the input lines the output repeats, and with each line
// written in place of the line read.
inline void record_broken() {
  if (ps.job->record) record_give_up(ps.job->record);
}

// Writes input bytes (whole lines) as they were read.
inline void write_same(std::string_view bytes) {
  write_out(bytes);
  if (ps.job->record) record_same(ps.job->record, bytes);
}

// Writes `written`, the result of the input line `read`.
inline void write_line_result(std::string_view read, std::string_view written) {
  write_out(written);
  if (ps.job->record) record_line(ps.job->record, read, written);
}

// Leaves out input bytes that the output does not repeat (a blank line
// that COMPRESSLINES drops), so that an output that holds back bytes of its
// input stays in step with it.
inline void leave_out(std::string_view bytes) {
  if (ps.writes) ps.job->out->skip_source(bytes.size());
  record_broken();
}

inline bool ends_in_crlf(std::string_view line) {
  return line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r';
}

inline void note_longest(uint32_t* longest, size_t length) {
  if (length > *longest) *longest = static_cast<uint32_t>(length);
}

// ---- Sets that may act on a line: a bit per set ---------------------------------


inline void mark_pending(size_t set) { tables->hits.pending.mark(set); }
inline void clear_pending(size_t set) { tables->hits.pending.unmark(set); }
// The first set from `from` on whose bit is set, or SIZE_MAX.
inline size_t next_pending(size_t from) { return tables->hits.pending.next(from); }

// ---- Blocks (block_runs.cc) ------------------------------------------------------


// Notes that the open block has read its lines up to the current read
// position, the line before it being number ps.line_number.
inline void mark_block_line(uint64_t pos, uint32_t line_number) {
  block_run& open_run = tables->open_run;
  if (open_run.jumped || pos <= open_run.marks.back().first ||
      line_number - open_run.marks.back().second < kMarkEvery)
    return;
  open_run.marks.emplace_back(pos, line_number);
}

void open_block_run();
void stop_block(bool at_eof);

// ---- Applying a set to the line in in_buf (apply_set.cc, pattern_set.cc) ---------

bool apply_set();
bool apply_pattern_set();
// Writes `text` (a line with its line end, as the sets before made it) to
// `out` with every match of pattern set `set` replaced, as apply_pattern_set()
// does for a set without an activating pattern, a block or the in-quotes
// rule; the match's groups go into the thread's match_groups. `out` has room
// for `room` characters and must not overlap `text`.
replace_outcome replace_all_matches(const sr_set& set, std::string_view text, char* out,
                                    size_t room);
// The same for a set whose search pattern has a fixed shape and waits for
// its leading text (pattern::has_fixed_shape(), required_with_case()), in a
// line as read: its matches are tried only where the scan found that text,
// the occurrences of `string` among [begin, end) (offsets from
// `line_start`), in order.
replace_outcome replace_matches_at(const sr_set& set, std::string_view text,
                                   const scan_record::hit* begin, const scan_record::hit* end,
                                   size_t line_start, uint32_t string, char* out, size_t room);

// ---- Lines passed in bulk (bulk_lines.cc) ----------------------------------------

void pass_lines_before(multi_finder& finder, bool in_block, uint64_t until = UINT64_MAX);
void pass_quiet_lines();
bool pass_block_lines();
bool stop_at_known_stop();

// ---- Reading lines, building and writing their results (line_io.cc) -------------

void emit_replace(size_t skip);
bool read_next_line();
bool raw_line_is_blank();
void write_result();
void close_block_at_eof();

}  // namespace line_pass_detail
