// The line pass. Each line read passes through the sets in set-number order,
// the result of one set being the input of the next; blocks span lines, and
// a stopped block sets the input back to re-read its lines.
//
// Lines on which no set can act (none of the strings the sets are waiting
// for occurs in them) are passed to the output in bulk, straight from the
// input buffer, with every count kept as the line-by-line rules give it.
// When every set simply replaces its string wherever it occurs, the lines
// that hold one are treated in the bulk pass too.
#include "engine/line_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/debug_trace.h"
#include "engine/find.h"
#include "engine/line_scan.h"
#include "engine/replace_all.h"
#include "run/end_run.h"
#include "run/report.h"
#include "run/run_state.h"

namespace {

constexpr uint64_t kNowhere = UINT64_MAX;

// What a set is looking for now: a string with its first character in both
// case forms when the set ignores case.
struct match_desc {
  const char* text = "";
  size_t length = 0;
  unsigned char first_upper = 0;
  unsigned char first_lower = 0;
};

// A string whose occurrence makes a line worth passing through the sets,
// with the next occurrence found so far (absolute file offsets).
struct trigger {
  needle_finder finder;
  bool has_next = false;
  uint64_t next_at = 0;
  uint64_t searched_to = 0;

  void reset() {
    has_next = false;
    searched_to = 0;
  }

  // The offset of the first occurrence at or after `pos`, the start of
  // `window`, or kNowhere when the window holds none.
  uint64_t next(uint64_t pos, std::string_view window) {
    if (has_next && next_at >= pos) return next_at;
    has_next = false;
    uint64_t from = std::max(searched_to, pos);
    uint64_t window_end = pos + window.size();
    if (from >= window_end) return kNowhere;
    std::string_view rest = window.substr(static_cast<size_t>(from - pos));
    size_t hit = finder.find(rest);
    if (hit != std::string_view::npos) {
      has_next = true;
      next_at = from + hit;
      return next_at;
    }
    // An occurrence may straddle the end of the window: search it again.
    size_t length = finder.needle().size();
    searched_to = rest.size() >= length ? window_end - length + 1 : from;
    return kNowhere;
  }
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

  // The line just read: its bytes as read, the bytes from a NUL byte on
  // (written unchanged after the result), and whether it ended in CR LF.
  std::string_view raw;
  std::string_view tail;
  bool line_crlf = false;
  uint64_t line_pos = 0;       // file offset of the line just read
  bool line_modified = false;  // a set replaced something on this line

  // Where the bulk pass stopped at a trigger, and how far its window
  // reached: for the line read there, the triggers tell which sets can act.
  uint64_t hint_pos = kNowhere;
  uint64_t hint_end = 0;

  // Bytes that make the scan stop and look (at most five).
  unsigned char interest[5] = {};
  int interest_count = 0;
};

pass_state ps;
std::vector<trigger> triggers;  // rebuilt per file in the capacity it has
std::vector<int> set_trigger;   // per set: its trigger, or -1 (never acts)
// Every set replaces its search string wherever it occurs: none has an
// activating string, a block or the in-quotes rule.
bool plain_sets = false;
// Then, in set order, the sets that can act, with what each needs.
struct plain_set {
  sr_set* set;
  size_t trigger_index;
  std::string_view replacement;
};
std::vector<plain_set> plain_set_list;

// ---- Messages ---------------------------------------------------------------

[[noreturn]] void result_too_long() {
  if (verbose_file_in_use() && run.stat_fp)
    fprintf(run.stat_fp, "Result line too long\n");
  else
    printf("Result line too long\n");
  end_run(1);
}

[[noreturn]] void line_too_long() {
  if (verbose_file_in_use() && run.stat_fp)
    fprintf(run.stat_fp, "******** Line too long in input file: \"%s\"\n", run.IP_file.c_str());
  else
    printf("Line too long in input file: \"%s\"\n", run.IP_file.c_str());
  end_run(1);
}

void quote_check() {
  if (!ps.in_quotes_mode || !ps.inside_quotes) return;
  bool to_file = verbose_file_in_use() && run.stat_fp;
  if (!ps.quote_error_reported) {
    if (to_file)
      fprintf(run.stat_fp, "***QUOB***** Error in file: \"%s\"\n", run.IP_file.c_str());
    else
      printf("Error in file: \"%s\"\n", run.IP_file.c_str());
  }
  if (ps.last_quote_error_line != ps.line_number) {
    std::string number = group_digits(ps.line_number);
    if (to_file)
      fprintf(run.stat_fp, "***QUOB***** %8s) Mis-matched double quotes\n", number.c_str());
    else
      printf("%8s) Mis-matched double quotes\n", number.c_str());
  }
  run.error_detected = 1;
  ps.quote_error_reported = true;
  ps.last_quote_error_line = ps.line_number;
}

// ---- Matching -----------------------------------------------------------------

match_desc select_match(const sr_set& set, bool block_open, bool stop_wanted,
                        bool activate_allowed) {
  const match_string* s = &set.search;
  if (stop_wanted)
    s = &set.block_stop;
  else if (block_open)
    s = &set.block_end;
  else if (activate_allowed && set.activate.given)
    s = &set.activate;
  match_desc d;
  d.text = s->text.c_str();
  d.length = s->text.size();
  unsigned char first = s->text.empty() ? 0 : static_cast<unsigned char>(s->text[0]);
  bool ignore_case = (set.flags & kFlagIgnoreCase) != 0;
  d.first_upper = ignore_case ? ascii_upper(first) : first;
  d.first_lower = ignore_case ? ascii_lower(first) : first;
  return d;
}

bool matches_at(const match_desc& m, const char* p, const char* end, bool ignore_case) {
  if (m.length == 0) return false;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c != m.first_upper && c != m.first_lower) return false;
  if (static_cast<size_t>(end - p) < m.length) return false;
  return ignore_case ? equal_ignore_case(p, m.text, m.length)
                     : memcmp(p, m.text, m.length) == 0;
}

void add_interest(unsigned char c) {
  for (int i = 0; i < ps.interest_count; ++i)
    if (ps.interest[i] == c) return;
  ps.interest[ps.interest_count++] = c;
}

// Gathers the bytes at which the scan must stop: a double quote in in-quotes
// mode, the first character of the stop string in a block, and the first
// character of the current match.
void update_interest() {
  ps.interest_count = 0;
  if (ps.in_quotes_mode) add_interest('"');
  if (ps.in_block && ps.stop.length > 0) {
    add_interest(ps.stop.first_upper);
    add_interest(ps.stop.first_lower);
  }
  if (ps.current.length > 0) {
    add_interest(ps.current.first_upper);
    add_interest(ps.current.first_lower);
  }
}

// The next position at or after `p` that holds a byte of interest, or `end`.
char* next_interest(char* p, char* end) {
  std::string_view rest(p, static_cast<size_t>(end - p));
  size_t hit = std::string_view::npos;
  switch (ps.interest_count) {
    case 0:
      return end;
    case 1:
      hit = find_either(rest, ps.interest[0], ps.interest[0]);
      break;
    case 2:
      hit = find_either(rest, ps.interest[0], ps.interest[1]);
      break;
    default:
      for (char* q = p; q < end; ++q) {
        unsigned char c = static_cast<unsigned char>(*q);
        for (int i = 0; i < ps.interest_count; ++i)
          if (ps.interest[i] == c) return q;
      }
      return end;
  }
  return hit == std::string_view::npos ? end : p + hit;
}

// ---- Building the result ------------------------------------------------------

size_t out_length() { return static_cast<size_t>(ps.out_cur - ps.out_buf); }

// Appends to the result, which holds at most kLineMax characters.
void out_append(const char* src, size_t n) {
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

void emit_replace(size_t skip) {
  *ps.out_cur = '\0';
  ps.cur_set->match_count += 1;
  ps.line_modified = true;
  if (ps.cur_set->replace) out_append(ps.cur_set->replace->data(), ps.cur_set->replace->size());
  *ps.out_cur = '\0';
  debug_step_line(std::string_view(ps.out_buf, out_length()));
  ps.in_cur += skip;
}

// A stop string, or the end of the file with the block-EOF flag: the block's
// first line is put back together and the pass re-reads from it.
void stop_block() {
  *ps.out_cur = '\0';
  out_append(run.Temp_buf, ps.temp_len);
  *ps.out_cur = '\0';
  ps.reread = true;
}

// Applies cur_set to the line in in_buf. False when a stop string stopped
// the block (the pass then continues with a fresh read).
bool apply_set() {
  sr_set* set = ps.cur_set;
  ps.in_cur = ps.in_buf;
  char* end = ps.in_buf + ps.in_len;
  if (!ps.in_block) {
    ps.out_cur = ps.out_buf;
    ps.in_quotes_mode = (set->flags & kFlagInQuotes) != 0;
    ps.inside_quotes = !ps.in_quotes_mode;
    ps.activated = false;
    ps.current = select_match(*set, false, false, true);
  }
  update_interest();
  const bool ignore_case = (set->flags & kFlagIgnoreCase) != 0;
  while (ps.in_cur < end) {
    char* next = next_interest(ps.in_cur, end);
    if (next > ps.in_cur) {
      if (!ps.in_block) out_append(ps.in_cur, static_cast<size_t>(next - ps.in_cur));
      ps.in_cur = next;
      if (next == end) break;
    }
    if (ps.in_quotes_mode && *ps.in_cur == '"') ps.inside_quotes = !ps.inside_quotes;
    if (ps.in_block && matches_at(ps.stop, ps.in_cur, end, ignore_case)) {
      stop_block();
      return false;
    }
    if (matches_at(ps.current, ps.in_cur, end, ignore_case) && ps.inside_quotes) {
      ps.line_changed = true;
      if (set->activate.given && !ps.activated) {
        // The search string is looked for from the activate string's first
        // character on, so the two may overlap.
        ps.current = select_match(*set, false, false, false);
        ps.activated = true;
      } else if (ps.in_block || !set->block) {
        size_t skip = ps.in_block ? ps.block_set->block_end.text.size() : set->search.text.size();
        emit_replace(skip);
        ps.file_changed = true;
        ps.in_block = false;
        ps.activated = false;
        ps.block_set = nullptr;
        ps.current = select_match(*set, false, false, true);
      } else {
        ps.temp_len = static_cast<size_t>(end - ps.in_cur);
        memcpy(run.Temp_buf, ps.in_cur, ps.temp_len);
        run.Temp_buf[ps.temp_len] = '\0';
        ps.in_cur += set->search.text.size();
        ps.block_set = set;
        ps.in_block = true;
        ps.current = select_match(*set, true, false, false);
        ps.stop = select_match(*set, true, true, false);
      }
      update_interest();
      continue;
    }
    if (!ps.in_block) out_append(ps.in_cur, 1);
    ++ps.in_cur;
  }
  *ps.out_cur = '\0';
  quote_check();
  return true;
}

// Whether applying `set` to the line in in_buf can change nothing: its
// trigger does not occur in the line. That is the string it looks for
// first or, for a set that acts only inside double quotes, a double quote
// (without one no match is accepted and the quotes are balanced).
bool set_is_idle(const sr_set& set) {
  int index = set_trigger[static_cast<size_t>(&set - run.sets.data())];
  if (index < 0) return true;
  const trigger& t = triggers[static_cast<size_t>(index)];
  uint64_t line_end = ps.line_pos + ps.raw.size();
  if (!ps.line_modified && ps.hint_pos == ps.line_pos && line_end <= ps.hint_end) {
    // The line is as read, and the bulk pass already found where each
    // trigger occurs next: the set can act only if its trigger lies within.
    return !(t.has_next && t.next_at + t.finder.needle().size() <= line_end);
  }
  return t.finder.find(std::string_view(ps.in_buf, ps.in_len)) == std::string_view::npos;
}

sr_set* next_set(sr_set* set) {
  sr_set* after = set + 1;
  return after < run.sets.data() + run.sets.size() ? after : nullptr;
}

// ---- Input and output ---------------------------------------------------------

std::string_view line_end() {
  using namespace std::string_view_literals;
  return ps.line_crlf ? "\r\n"sv : "\n"sv;
}

void write_out(std::string_view bytes) {
  if (!run.count_only) run.out_fp->write(bytes);
}

// Leaves out input bytes that the output does not repeat (a blank line
// that COMPRESSLINES drops), so that an output that holds back bytes of its
// input stays in step with it.
void leave_out(std::string_view bytes) {
  if (!run.count_only) run.out_fp->skip_source(bytes.size());
}

bool ends_in_crlf(std::string_view line) {
  return line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r';
}

// Takes a line just read into in_buf: the sets see it up to a NUL byte.
void take_line(std::string_view line) {
  ps.raw = line;
  const void* nul = memchr(line.data(), '\0', line.size());
  size_t visible = nul ? static_cast<size_t>(static_cast<const char*>(nul) - line.data())
                       : line.size();
  memcpy(ps.in_buf, line.data(), visible);
  ps.in_buf[visible] = '\0';
  ps.in_len = visible;
  ps.tail = line.substr(visible);
  ps.line_crlf = ends_in_crlf(line);
}

bool read_next_line() {
  std::string_view line;
  ps.line_pos = run.in_fp->tell();
  if (!run.in_fp->read_line(&line, kReadMax)) return false;
  take_line(line);
  return true;
}

bool raw_line_is_blank() { return ps.tail.empty() && is_blank_line(ps.raw); }

void note_longest(uint32_t* longest, size_t length) {
  if (length > *longest) *longest = static_cast<uint32_t>(length);
}

// W1 to W3: writes the result of a line.
void write_result() {
  std::string_view result(ps.out_buf, out_length());
  if (ps.tail.empty() && is_blank_line(result)) {
    if (!run.compress_lines) write_out(line_end());
  } else {
    write_out(result);
    write_out(ps.tail);
  }
  note_longest(&run.longest_written, result.size() + ps.tail.size());
  if (ps.line_changed) {
    debug_result_line(result, ps.tail);
    ps.changed_in_file += 1;
  }
}

// E2: a block still open at the end of the file is closed there.
void close_block_at_eof() {
  ps.cur_set = ps.block_set;
  emit_replace(0);
  ps.file_changed = true;
  std::string_view result(ps.out_buf, out_length());
  if (result.empty()) {
    if (!run.compress_lines) write_out(line_end());
  } else {
    write_out(result);
    write_out(line_end());
  }
  note_longest(&run.longest_written, result.size());
  debug_eof_line(result);
  ps.changed_in_file += 1;
}

// ---- Lines no set can act on ----------------------------------------------------

bool is_plain(const sr_set& set) {
  return !(set.flags & kFlagInQuotes) && !set.activate.given && !set.block;
}

void build_triggers() {
  triggers.clear();
  set_trigger.clear();
  plain_sets = std::all_of(run.sets.begin(), run.sets.end(), is_plain);
  plain_set_list.clear();
  int quote_trigger = -1;
  for (sr_set& set : run.sets) {
    if (set.flags & kFlagInQuotes) {
      // Nothing is accepted outside double quotes.
      if (quote_trigger < 0) {
        quote_trigger = static_cast<int>(triggers.size());
        trigger t;
        t.finder = needle_finder("\"", false);
        triggers.push_back(t);
      }
      set_trigger.push_back(quote_trigger);
      continue;
    }
    const match_string& first = set.activate.given ? set.activate : set.search;
    if (first.text.empty()) {
      set_trigger.push_back(-1);  // never matches
      continue;
    }
    if (plain_sets) {
      std::string_view replacement = set.replace ? std::string_view(*set.replace) : "";
      plain_set_list.push_back({&set, triggers.size(), replacement});
    }
    set_trigger.push_back(static_cast<int>(triggers.size()));
    trigger t;
    // The sets outlive the pass.
    t.finder = needle_finder(first.text, (set.flags & kFlagIgnoreCase) != 0);
    triggers.push_back(t);
  }
}

constexpr size_t kWindow = 256 * 1024;

// The offset in `window` (which starts at file offset `base`) of the first
// trigger found, or the window's size when none occurs in it.
size_t first_trigger(uint64_t base, std::string_view window) {
  size_t limit = window.size();
  for (trigger& t : triggers) {
    uint64_t at = t.next(base, window);
    if (at != kNowhere) limit = std::min(limit, static_cast<size_t>(at - base));
  }
  return limit;
}

// Runs the plain sets over one complete line at file offset `pos`, still as
// read, and writes the result: what the line-by-line rules give for such
// sets, without copying the line first or re-scanning it byte by byte.
// `rest_of_window` is the bulk pass's window from the line on.
//
// Once a set has changed the line, the next one must search the result.
// Only the part between the unchanged start and the unchanged end of the
// line can hold an occurrence the line as read did not: a set whose string
// the bulk pass did not find in the line searches just there.
void treat_plain_line(std::string_view line, uint64_t pos, std::string_view rest_of_window) {
  std::string_view text = line;
  bool changed = false;
  size_t clean_start = 0;  // once changed: text[0, clean_start) is as read
  size_t clean_end = 0;    // the last clean_end characters are as read
  size_t measured = SIZE_MAX;  // the length of a result only measured
  for (const plain_set& p : plain_set_list) {
    trigger& t = triggers[p.trigger_index];
    const size_t n = t.finder.needle().size();
    const bool in_line = t.has_next && t.next_at + n <= pos + line.size();
    const size_t first_as_read = in_line ? static_cast<size_t>(t.next_at - pos) : 0;
    size_t first = first_as_read;
    size_t search_end = text.size();
    if (!changed) {
      if (!in_line) continue;
      // The trigger looks on for the next occurrence, which the lines after
      // need anyway: when it lies beyond this line, the line holds no other.
      const uint64_t after = t.next_at + n;
      const uint64_t next = t.next(after, rest_of_window.substr(after - pos));
      if (next == kNowhere || next + n > pos + line.size()) search_end = first + n;
    } else if (!in_line || first_as_read + n > clean_start) {
      size_t from = clean_start >= n ? clean_start - n + 1 : 0;
      if (!in_line) search_end = std::min(text.size(), text.size() - clean_end + n - 1);
      if (search_end < from + n) continue;
      first = t.finder.find(text.substr(from, search_end - from));
      if (first == std::string_view::npos) continue;
      first += from;
    }
    // Counting, the last set's result is only measured: nothing reads it.
    char* out = text.data() == ps.out_buf ? ps.in_buf : ps.out_buf;
    if (run.count_only && &p == &plain_set_list.back()) out = nullptr;
    replace_outcome r =
        replace_all(text, t.finder, p.replacement, first, search_end, out, kLineMax);
    if (!r.fits) result_too_long();
    p.set->match_count += r.count;
    clean_start = changed ? std::min(clean_start, r.first_at) : r.first_at;
    clean_end = changed ? std::min(clean_end, text.size() - r.last_end)
                        : text.size() - r.last_end;
    if (out) {
      text = std::string_view(out, r.length);
    } else {
      measured = r.length;
    }
    changed = true;
  }
  const size_t result_length = measured != SIZE_MAX ? measured : text.size();
  if (changed) {
    ps.file_changed = true;
    ps.changed_in_file += 1;
  }
  if (run.count_only) {
    // Nothing is written.
  } else if (changed && is_blank_line(text)) {
    ps.line_crlf = ends_in_crlf(line);
    write_out(line_end());
  } else {
    write_out(text);
  }
  note_longest(&run.longest_read, line.size());
  note_longest(&run.longest_written, result_length);
}

// The bulk pass when every set is plain and blank lines are kept: the lines
// before a trigger go out as one span, their lengths looked at only as far
// as the report's longest lines need, and the line holding the trigger is
// treated in place. Line numbers are not kept: nothing shows them then.
// Returns to the line-by-line pass at a line it must read itself: one
// longer than a read takes, one holding a NUL byte, a blank one, or the
// file's last line without a line end.
void pass_plain_lines() {
  for (;;) {
    const std::string_view window = run.in_fp->peek(kWindow);
    const uint64_t base = run.in_fp->tell();
    // Text seldom holds a NUL byte: one search of the window spares one a line.
    const bool window_has_nul = memchr(window.data(), '\0', window.size()) != nullptr;
    size_t at = 0;  // the first line not yet passed
    for (;;) {
      const size_t limit = at + first_trigger(base + at, window.substr(at));
      // The complete lines before the one holding the trigger.
      const void* lf = memrchr(window.data() + at, '\n', limit - at);
      const size_t quiet =
          lf ? static_cast<size_t>(static_cast<const char*>(lf) - window.data()) + 1 : at;
      size_t done = at;
      if (quiet > at) {
        size_t longest = std::min(run.longest_read, run.longest_written);
        done += scan_line_lengths(window.substr(at, quiet - at), &longest, kReadMax);
        note_longest(&run.longest_read, longest);
        note_longest(&run.longest_written, longest);
        write_out(window.substr(at, done - at));
        at = done;
      }
      if (done < quiet) {
        // A line longer than one read takes: the line-by-line pass reads it.
        run.in_fp->consume(at);
        return;
      }
      if (limit == window.size()) break;
      const void* end = memchr(window.data() + limit, '\n', window.size() - limit);
      if (!end) break;
      const std::string_view line = window.substr(
          at, static_cast<size_t>(static_cast<const char*>(end) - window.data()) + 1 - at);
      if (line.size() > kReadMax || is_blank_line(line) ||
          (window_has_nul && memchr(line.data(), '\0', line.size()))) {
        ps.hint_pos = base + at;
        ps.hint_end = base + window.size();
        run.in_fp->consume(at);
        return;
      }
      treat_plain_line(line, base + at, window.substr(at));
      at += line.size();
    }
    // The rest of the window is part of a line: go on with a fresh window,
    // unless this one gave nothing.
    run.in_fp->consume(at);
    if (at == 0) return;
  }
}

// Passes the complete lines before the next trigger straight to the output,
// counting them as the line-by-line pass would. Only outside a block and
// while the trace is off (it shows every line read).
void pass_quiet_lines() {
  if (trace_active()) return;
  if (plain_sets && !run.compress_lines) {
    pass_plain_lines();
    return;
  }
  for (;;) {
    std::string_view window = run.in_fp->peek(kWindow);
    if (window.empty()) return;
    uint64_t base = run.in_fp->tell();
    size_t limit = first_trigger(base, window);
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
        if (run.compress_lines) {
          write_out(std::string_view(start + span, done - span));
          leave_out(std::string_view(start + done, length));
          span = lf + 1;
        }
      } else {
        longest = std::max(longest, length);
        last_end = lf + 1;
      }
      done = lf + 1;
      return true;
    });
    ps.line_number += static_cast<uint32_t>(lines);
    if (last_end != 0) ps.line_start_pos = base + last_end;
    note_longest(&run.longest_read, longest);
    note_longest(&run.longest_written, longest);
    write_out(std::string_view(start + span, done - span));
    run.in_fp->consume(done);
    if (limit < window.size()) {
      ps.hint_pos = base + done;
      ps.hint_end = base + window.size();
      return;
    }
    if (done == 0) return;
  }
}

void reset_file_state() {
  char* in_buf = run.Buffer_in;
  char* out_buf = run.Buffer_out;
  ps = pass_state();
  ps.in_buf = in_buf;
  ps.out_buf = out_buf;
  ps.out_cur = out_buf;
  *ps.out_buf = '\0';
  for (trigger& t : triggers) t.reset();
}

}  // namespace

char* append_limited(char* dst, std::string_view src, size_t limit) {
  size_t used = strnlen(dst, limit);
  size_t room = limit - used;
  size_t n = std::min(room, src.size());
  memcpy(dst + used, src.data(), n);
  dst[used + n] = '\0';
  if (n < src.size()) result_too_long();
  return dst + used + n;
}

line_pass_result rewrite_lines() {
  build_triggers();
  reset_file_state();
  bool at_start = true;
  for (;;) {
    // Step 1: a fresh read, after a stopped block from where it began.
    if (ps.reread) {
      run.in_fp->seek(ps.line_start_pos);
      for (trigger& t : triggers) t.reset();
      ps.hint_pos = kNowhere;
    } else if (at_start) {
      pass_quiet_lines();
    }
    ps.line_start_pos = run.in_fp->tell();
    bool have_line = read_next_line();
    if (!have_line && at_start) break;  // an empty file
    at_start = false;
    bool stopped = false;
    while (have_line && !stopped) {
      ps.line_number += 1;
      if (ps.raw.size() == kReadMax && !memchr(ps.raw.data(), '\n', ps.raw.size()) &&
          !memchr(ps.raw.data(), '\r', ps.raw.size()))
        line_too_long();
      debug_read_line(ps.line_number, ps.raw);
      if (raw_line_is_blank()) {
        if (!ps.in_block) {
          if (run.compress_lines)
            leave_out(ps.raw);
          else
            write_out(ps.raw);
        }
      } else {
        note_longest(&run.longest_read, ps.raw.size());
        if (!ps.in_block) {
          ps.out_cur = ps.out_buf;
          *ps.out_cur = '\0';
        }
        ps.line_changed = false;
        ps.line_modified = false;
        // Step 8: the first set to apply. The line to treat is in in_buf.
        if (ps.reread) {
          // The stopped block is given up: its first line, as its set left
          // it, goes to the sets after that set.
          ps.cur_set = next_set(ps.block_set);
          ps.line_modified = true;  // the line is no longer as read
          ps.in_len = out_length();
          std::swap(ps.in_buf, ps.out_buf);
          ps.block_set = nullptr;
          ps.in_block = false;
          ps.reread = false;
        } else if (ps.in_block) {
          ps.cur_set = ps.block_set;
        } else {
          ps.cur_set = run.sets.data();
        }
        while (ps.cur_set) {
          if (!ps.in_block && set_is_idle(*ps.cur_set)) {
            ps.cur_set = next_set(ps.cur_set);
            continue;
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
        }
        ps.reread = false;
        if (!ps.in_block) ps.line_start_pos = run.in_fp->tell();
      }
      if (!ps.in_block && !ps.reread) pass_quiet_lines();
      have_line = read_next_line();
    }
    if (stopped) continue;
    // End of the file.
    if (ps.in_block && (ps.block_set->flags & kFlagBlockEof)) {
      stop_block();
      continue;
    }
    if (ps.in_block) close_block_at_eof();
    break;
  }
  run.Buffer_in = ps.in_buf;
  run.Buffer_out = ps.out_buf;
  line_pass_result result;
  result.file_changed = ps.file_changed;
  result.changed_in_file = ps.changed_in_file;
  result.read_failed = run.in_fp->error();
  return result;
}
