// Lines no set can act on, and lines inside an open block that hold
// neither its end nor its stop, pass in bulk, straight from the input
// buffer; when every set is plain, the lines that hold a string are treated
// there too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/last_byte.h"
#include "base/run_core.h"
#include "config/config_state.h"
#include "engine/debug_trace.h"
#include "engine/line_scan.h"
#include "engine/pass_state.h"
#include "engine/set_strings.h"
#include "match/find.h"
#include "match/multi_find.h"
#include "match/pattern.h"
#include "match/replace_all.h"
#include "match/scan_record.h"
#include "match/whole_word.h"

namespace line_pass_detail {

namespace {

constexpr size_t kWindow = 256 * 1024;

// The offset in `window` of the first occurrence of a string `finder`
// looks for that lies whole within it, or the window's size.
size_t first_occurrence(multi_finder& finder, std::string_view window) {
  size_t at = finder.find(window);
  return at == std::string_view::npos ? window.size() : at;
}

// A line being treated by the plain sets.
struct plain_line {
  std::string_view line;  // as read
  std::string_view text;  // as the sets so far made it
  bool changed = false;
  size_t clean_start = 0;      // once changed: text[0, clean_start) is as read
  size_t clean_end = 0;        // the last clean_end characters are as read
  size_t measured = SIZE_MAX;  // the length of a result only measured
};

// The occurrences the window's scan recorded in the line being treated.
struct recorded_hits {
  const scan_record::hit* begin;
  const scan_record::hit* end;
  size_t line_start;  // the line's offset in the record
};

// Marks the sets after set `k` that the change it made to the line, in
// text[change_start, text.size() - unchanged_end), may have woken.
inline void mark_formed(size_t k, std::string_view text, size_t change_start,
                        size_t unchanged_end) {
  set_strings& strings = tables->strings;
  if (k >= strings.last_acting_set) return;  // no set after it looks for anything
  const set_strings::formed& formed = formed_by(k);
  if (!formed.all && formed.strings.empty()) return;
  const size_t reach = strings.finder.longest() - 1;  // of an occurrence beyond a change
  const size_t start = change_start >= reach ? change_start - reach : 0;
  const size_t end = std::min(text.size(), text.size() - unchanged_end + reach);
  const std::string_view part = text.substr(start, end - start);
  if (formed.all) {
    mark_sets_found(part, k + 1, false, 0);
    return;
  }
  for (uint32_t s : formed.strings) {
    if (strings.needles[s].find(part) == std::string_view::npos) continue;
    for (uint32_t w = strings.waiting_begin[s]; w < strings.waiting_begin[s + 1]; ++w)
      if (strings.waiting[w] > k) mark_pending(strings.waiting[w]);
  }
}

// Takes what set `k` made of the line: `r`, written to `out` (null: only
// measured, as the last set's result in count mode).
[[gnu::always_inline]] inline void take_outcome(plain_line& pl, size_t k, const replace_outcome& r,
                                              char* out) {
  if (!r.fits) result_too_long();
  if (r.count == 0) return;
  ps.job->set_matches.add(k, r.count);
  const size_t unchanged_end = pl.text.size() - r.last_end;
  pl.clean_start = pl.changed ? std::min(pl.clean_start, r.first_at) : r.first_at;
  pl.clean_end = pl.changed ? std::min(pl.clean_end, unchanged_end) : unchanged_end;
  pl.changed = true;
  if (!out) {
    pl.measured = r.length;
    return;
  }
  pl.text = std::string_view(out, r.length);
  mark_formed(k, pl.text, r.first_at, unchanged_end);
}

// Runs plain pattern set `k` over the whole line: its matches depend on
// what stands around them, so no part of the line is passed over. A
// pattern of fixed shape in a line as read is tried only where the scan
// found its leading text.
void apply_plain_pattern_set(plain_line& pl, size_t k, size_t first_as_read,
                             const recorded_hits& recorded) {
  const sr_set& set = config.sets[k];
  char* out = pl.text.data() == ps.out_buf ? ps.in_buf : ps.out_buf;
  const pattern& search = *set.patterns->search;
  if (!pl.changed && search.required_with_case()) {
    if (first_as_read == std::string_view::npos) return;
    const uint32_t t = static_cast<uint32_t>(tables->strings.set_string[k]);
    take_outcome(pl, k,
                 replace_matches_at(set, pl.text, recorded.begin, recorded.end,
                                    recorded.line_start, t, out, kLineMax),
                 out);
    return;
  }
  take_outcome(pl, k, replace_all_matches(set, pl.text, out, kLineMax), out);
}

// Runs plain KEEPCASE set `k` over the whole line: it looks for several
// strings, of which the longest at one place wins.
void apply_plain_spelling_set(plain_line& pl, size_t k) {
  const set_spellings& sp = *config.sets[k].spellings;
  set_strings& strings = tables->strings;
  char* out = pl.text.data() == ps.out_buf ? ps.in_buf : ps.out_buf;
  if (core.count_only && k == strings.last_acting_set) out = nullptr;
  take_outcome(pl, k, replace_all_choices(pl.text, sp.finder, sp.replace, out, kLineMax), out);
}

// Runs plain set `k` over the line. `first_as_read` is where its string
// first stands in the line as read (npos: nowhere), `recorded` the scan's
// occurrences in it.
//
// While the line is as read, a literal set replaces the occurrences the
// scan recorded: nothing is searched for again. A set whose string the
// line as read held searches the changed line only
// between its unchanged start and its unchanged end when the occurrence
// found first lies within that part. Once the set has changed the line, the
// changed part, and no more, is searched for the strings of the sets after
// it that its replacement can help to form.
void apply_plain_set(plain_line& pl, size_t k, size_t first_as_read,
                     const recorded_hits& recorded) {
  set_strings& strings = tables->strings;
  const sr_set& set = config.sets[k];
  if (set.patterns) {
    apply_plain_pattern_set(pl, k, first_as_read, recorded);
    return;
  }
  if (set.spellings) {
    apply_plain_spelling_set(pl, k);
    return;
  }
  const size_t t = static_cast<size_t>(strings.set_string[k]);
  const needle_finder& needle = strings.needles[t];
  const size_t n = needle.needle().size();
  const bool in_line = first_as_read != std::string_view::npos;
  std::string_view text = pl.text;
  // Counting, the last set's result is only measured: nothing reads it.
  char* out = text.data() == ps.out_buf ? ps.in_buf : ps.out_buf;
  if (ps.count_only && k == strings.last_acting_set) out = nullptr;
  const std::string_view replacement = set.replace ? std::string_view(*set.replace) : "";
  const bool whole_word = (set.flags & kFlagWholeWord) != 0;
  if (!pl.changed) {
    if (!in_line) return;
    const scan_record::hit* h = recorded.begin;
    auto next_from = [&](size_t from) {
      for (; h != recorded.end; ++h) {
        if (h->pattern != t) continue;
        const size_t at = h->at - recorded.line_start;
        if (at < from || at + n > text.size()) continue;
        // None counts where no occurrence stands as a whole word.
        if (whole_word && !whole_word_at(text, at, n)) continue;
        return at;
      }
      return std::string_view::npos;
    };
    take_outcome(pl, k, replace_found(text, n, replacement, next_from, out, kLineMax), out);
    return;
  }
  size_t first = first_as_read;
  size_t search_end = text.size();
  if (!in_line || first_as_read + n > pl.clean_start) {
    const size_t from = pl.clean_start >= n ? pl.clean_start - n + 1 : 0;
    if (!in_line) search_end = std::min(text.size(), text.size() - pl.clean_end + n - 1);
    if (search_end < from + n) return;
    first = needle.find(text.substr(from, search_end - from));
    if (first == std::string_view::npos) return;
    first += from;
  }
  // None counts where no occurrence stood as a whole word.
  take_outcome(pl, k,
               replace_all(text, needle, replacement, first, search_end, out, kLineMax, whole_word),
               out);
}

// Runs the plain sets over one complete line, still as read, whose
// occurrences (of the strings the sets wait for) the scan recorded, and
// writes the result: what the line-by-line rules give for such sets,
// without copying the line first or re-scanning it byte by byte. Only the
// sets whose strings the line holds can act on it, until one of them
// changes it.
void treat_plain_line(std::string_view line, const recorded_hits& recorded) {
  set_strings& strings = tables->strings;
  line_hits& hits = tables->hits;
  plain_line pl{line, line};
  if (strings.single_set) {
    // One set acts, on the line as read: the record says where.
    apply_plain_set(pl, strings.waiting[0], 0, recorded);
  } else {
    take_line_hits(recorded.begin, recorded.end, recorded.line_start, line.size());
    for (size_t k = next_pending(0); k != SIZE_MAX; k = next_pending(k + 1)) {
      clear_pending(k);
      const size_t t = static_cast<size_t>(strings.set_string[k]);
      const bool in_line = hits.seen[t] == hits.stamp;
      apply_plain_set(pl, k, in_line ? hits.first[t] : std::string_view::npos, recorded);
    }
  }
  const size_t result_length = pl.measured != SIZE_MAX ? pl.measured : pl.text.size();
  if (pl.changed) {
    ps.file_changed = true;
    ps.changed_in_file += 1;
  }
  if (core.count_only) {
    // Nothing is written.
  } else if (pl.changed && is_blank_line(pl.text)) {
    ps.line_crlf = ends_in_crlf(line);
    write_line_result(line, line_end());
  } else {
    write_line_result(line, pl.text);
  }
  note_longest(&ps.job->longest_read, line.size());
  note_longest(&ps.job->longest_written, result_length);
}

// Scans the complete lines of `window` (at file offset `base`) once: their
// ends and every occurrence. False when the window holds no complete line.
bool find_window_hits(std::string_view window, uint64_t base) {
  window_hits& ahead = tables->ahead;
  const void* lf = last_byte(window.data(), '\n', window.size());
  if (!lf) return false;
  const size_t complete = static_cast<size_t>(static_cast<const char*>(lf) - window.data()) + 1;
  tables->strings.finder.scan_lines(window.substr(0, complete), &ahead.record);
  ahead.next_hit = 0;
  ahead.from = base;
  ahead.to = base + complete;
  return true;
}

// The line feeds of the record, for line_lengths: offsets in the record,
// the window starting at record offset `shift`.
struct recorded_feeds {
  const scan_record& record;
  std::string_view window;
  size_t shift;
  size_t last(size_t from, size_t to) const {
    const size_t at = record.last_feed(from, to);
    return at == scan_record::npos ? SIZE_MAX : at;
  }
  size_t next(size_t from, size_t to) const {
    const size_t at = record.next_feed(from, to);
    return at == scan_record::npos ? SIZE_MAX : at;
  }
  bool blank(size_t at, size_t length) const {
    return is_blank_line(window.substr(at - shift, length));
  }
};

// Passes the complete lines from record offset `*at` to `until` (a line
// start) as one span, noting the longest for the report, and moves `*at`
// past them. False when it stopped in front of a line longer than a read
// takes.
bool pass_recorded_quiet(const recorded_feeds& feeds, size_t until, size_t* at) {
  size_t longest = std::min(ps.job->longest_read, ps.job->longest_written);
  const size_t done = line_lengths(*at, until, &longest, kReadMax, feeds);
  note_longest(&ps.job->longest_read, longest);
  note_longest(&ps.job->longest_written, longest);
  write_same(feeds.window.substr(*at - feeds.shift, done - *at));
  *at = done;
  return done == until;
}

// The bulk pass when every set is plain and blank lines are kept: the lines
// before one that holds an occurrence go out as one span, their lengths
// looked at only as far as the report's longest lines need, and the line
// holding it is treated in place; the window's scan recorded both the
// occurrences and the line feeds. Line numbers are not kept: nothing shows
// them then. Returns to the line-by-line pass at a line it must read
// itself: one longer than a read takes, one holding a NUL byte, a blank
// one, or the file's last line without a line end.
void pass_plain_lines() {
  window_hits& ahead = tables->ahead;
  scan_record& record = ahead.record;
  for (;;) {
    const std::string_view window = ps.job->in->peek(kWindow);
    const uint64_t base = ps.job->in->tell();
    if ((base < ahead.from || base >= ahead.to) && !find_window_hits(window, base)) return;
    const size_t shift = static_cast<size_t>(base - ahead.from);  // the window in the record
    // The line-by-line pass may have read on since the scan: the record's
    // line feeds not yet found are found in the window as it is now.
    record.move_text(window.data(), shift);
    const size_t end = record.size;  // the complete lines
    const recorded_feeds feeds{record, window, shift};
    const scan_record::hit* hits = record.hits.data();
    const size_t hit_count = record.hits.size();
    // Past what the line-by-line pass read: whole lines, or the first
    // piece of one longer than a read takes, whose rest is then a line.
    size_t hit = ahead.next_hit;
    while (hit < hit_count && hits[hit].at < shift) ++hit;
    size_t at = shift;  // where the first line not yet passed starts
    bool stopped = false;
    for (;;) {
      // The lines before the one holding the next occurrence.
      size_t line_start = end;
      if (hit < hit_count) {
        const size_t lf = record.last_feed(at, hits[hit].at);
        line_start = lf == scan_record::npos ? at : lf + 1;
      }
      if (line_start > at && !pass_recorded_quiet(feeds, line_start, &at)) {
        stopped = true;  // a line longer than a read takes
        break;
      }
      if (hit >= hit_count) break;
      const size_t line_end = record.next_feed(hits[hit].at, end) + 1;  // there is one
      const std::string_view text = window.substr(at - shift, line_end - at);
      if (text.size() > kReadMax || is_blank_line(text) ||
          (record.has_nul && memchr(text.data(), '\0', text.size()))) {
        stopped = true;
        break;
      }
      size_t after = hit + 1;
      while (after < hit_count && hits[after].at < line_end) ++after;
      treat_plain_line(text, {hits + hit, hits + after, at});
      hit = after;
      at = line_end;
    }
    ahead.next_hit = hit;
    ps.job->in->consume(at - shift);
    // Past the lines the record covers, go on with a fresh window; a line
    // the line-by-line pass must read stops here.
    if (stopped || at != end) return;
  }
}

}  // namespace

// Passes the complete lines before the next occurrence of a string the sets
// wait for, counting them as the line-by-line pass would; outside a block
// they are written, inside one (`in_block`) they are only read, and their
// starts marked for the block's run. The caller has made sure that no line
// of the span can stop for anything else. Stops at a line longer than one
// read takes, and at file offset `until`.
void pass_lines_before(multi_finder& finder, bool in_block, uint64_t until) {
  for (;;) {
    std::string_view window = ps.job->in->peek(kWindow);
    uint64_t base = ps.job->in->tell();
    if (until - base < window.size()) window = window.substr(0, static_cast<size_t>(until - base));
    if (window.empty()) return;
    size_t limit = first_occurrence(finder, window);
    const char* start = window.data();
    size_t done = 0;       // bytes of the complete lines taken so far
    size_t span = 0;       // first byte not yet written
    size_t longest = 0;
    size_t lines = 0;
    size_t last_end = 0;   // end of the last line that was not blank
    for_each_line_feed(window.substr(0, limit), [&](size_t lf) {
      size_t length = lf + 1 - done;
      if (length > kReadMax) return false;  // read in pieces line by line
      ++lines;
      if (length <= 2 && is_blank_line(std::string_view(start + done, length))) {
        if (core.compress_lines && !in_block) {
          write_same(std::string_view(start + span, done - span));
          leave_out(std::string_view(start + done, length));
          span = lf + 1;
        }
      } else {
        longest = std::max(longest, length);
        last_end = lf + 1;
      }
      done = lf + 1;
      if (in_block) mark_block_line(base + done, ps.line_number + static_cast<uint32_t>(lines));
      return true;
    });
    ps.line_number += static_cast<uint32_t>(lines);
    // A block closed at the end of the file ends with the line end of the
    // last line read.
    if (lines > 0) ps.line_crlf = ends_in_crlf(window.substr(0, done));
    note_longest(&ps.job->longest_read, longest);
    if (!in_block) {
      if (last_end != 0) ps.line_start_pos = base + last_end;
      note_longest(&ps.job->longest_written, longest);
      write_same(std::string_view(start + span, done - span));
    }
    ps.job->in->consume(done);
    if (limit < window.size() || done == 0) return;
  }
}

// Passes the complete lines on which no set can act. Only while the trace
// is off (it shows every line read).
void pass_quiet_lines() {
  set_strings& strings = tables->strings;
  if (trace_active() || rules_only || !strings.always.empty()) return;
  if (strings.plain && !core.compress_lines) {
    pass_plain_lines();
    return;
  }
  pass_lines_before(strings.finder, false);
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
  const block_run& known = block_runs[static_cast<size_t>(ps.block_set - config.sets.data())];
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

// While a block is open: passes the complete lines that hold neither its end
// nor its stop string (nor, in in-quotes mode, a double quote). Not while a
// quote is open in in-quotes mode: every line end then reports it.
// True when the block stopped at a stop known from an earlier block.
bool pass_block_lines() {
  mark_block_line(ps.job->in->tell(), ps.line_number);
  if (trace_active() || rules_only || (ps.in_quotes_mode && ps.inside_quotes)) return false;
  multi_finder* finder = block_finder(*ps.block_set);
  if (!finder) return false;
  if (stop_at_known_stop()) return true;
  pass_lines_before(*finder, true);
  return false;
}

}  // namespace line_pass_detail
