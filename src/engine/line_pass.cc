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

#include "engine/debug_trace.h"
#include "engine/file_job.h"
#include "engine/find.h"
#include "engine/line_scan.h"
#include "engine/linear_find.h"
#include "engine/multi_find.h"
#include "engine/replace_all.h"
#include "run/end_run.h"
#include "run/report.h"
#include "run/run_state.h"

namespace {

// Which of its patterns a pattern set looks for now.
enum class looking_for : uint8_t { search, activate, block_end };

// What a set is looking for now: a string with its first character in both
// case forms when the set ignores case.
struct match_desc {
  const char* text = "";
  size_t length = 0;
  unsigned char first_upper = 0;
  unsigned char first_lower = 0;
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

  // Bytes that make the scan stop and look (at most five).
  unsigned char interest[5] = {};
  int interest_count = 0;
};

// Each thread that treats files has its own.
thread_local pass_state ps;

// The line buffers of kLineMax + 1 bytes: the set's input, the result
// being built, and a copy of what a replacement moves. Made at a thread's
// first file; the roles of `in` and `out` swap as sets are applied.
struct pass_buffers {
  std::unique_ptr<char[]> storage;
  char* in = nullptr;
  char* out = nullptr;
  char* temp = nullptr;
};

thread_local pass_buffers line_buffers;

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

// The open block's run, being recorded, and the last complete run of each
// set (by index), for the file being read.
thread_local block_run open_run;
thread_local std::vector<block_run> block_runs;
constexpr uint32_t kMarkEvery = 64;

// With this on, every line is read and passed through every set by the
// line-by-line rules alone.
bool rules_only = false;

// ---- What the sets wait for ----------------------------------------------------

// A set as far as the scan is concerned; the scan's strings point into it.
struct set_copy {
  uint32_t flags = 0;
  int block = 0;
  bool activate_given = false;
  std::string activate, search, block_end, block_stop;
  std::shared_ptr<const set_patterns> patterns;

  explicit set_copy(const sr_set& s)
      : flags(s.flags),
        block(s.block),
        activate_given(s.activate.given),
        activate(s.activate.text),
        search(s.search.text),
        block_end(s.block_end.text),
        block_stop(s.block_stop.text),
        patterns(s.patterns) {}
  bool same_as(const sr_set& s) const {
    return flags == s.flags && block == s.block && activate_given == s.activate.given &&
           patterns == s.patterns &&
           search == s.search.text && activate == s.activate.text &&
           block_end == s.block_end.text && block_stop == s.block_stop.text;
  }
};

// The strings the sets wait for first (the activating string, else the
// search string, or a double quote for a set that acts only inside
// quotes), each once, found together by one scan; and the sets that wait
// for each. Made once for the sets of the run, not per file.
struct set_strings {
  std::vector<set_copy> sets;
  multi_finder finder;
  std::vector<needle_finder> needles;  // one per string
  std::vector<int> set_string;         // per set: its string, or -1 (it never acts)
  // Pattern sets that may match in a line holding none of the strings: they
  // are tried on every line, and no line passes in bulk.
  std::vector<uint32_t> always;
  std::vector<uint32_t> waiting_begin;  // per string: waiting[waiting_begin[t]...]
  std::vector<uint32_t> waiting;
  // Every set simply replaces its search string wherever it occurs: none
  // has an activating string, a block or the in-quotes rule.
  bool plain = false;
  size_t last_acting_set = 0;  // the last set with a string to look for
  bool single_set = false;     // only one set has a string to look for
  // Per set, made when its first block opens: the finder of its block end
  // and stop strings (and of a double quote in in-quotes mode).
  std::vector<std::unique_ptr<multi_finder>> block_finders;
  // Per plain set, made when it first changes a line: the strings of the
  // sets after it that its replacement can help to form.
  struct formed {
    bool known = false;
    bool all = false;  // too many to look for one by one
    std::vector<uint32_t> strings;
  };
  std::vector<formed> formed_by;
};

// Made per thread: the lazily made parts change as files are treated.
thread_local set_strings strings;

// Which strings the line being treated holds and where, and which sets
// may act on it: a bit per set.
struct line_hits {
  uint32_t stamp = 0;
  std::vector<uint32_t> seen;   // per string: the stamp of the last line holding it
  std::vector<size_t> first;    // per string: where it first stands in that line
  std::vector<uint8_t> again;   // per string: it stands there more than once
  std::vector<uint64_t> pending;
  bool pending_left = false;  // bits may be set that no pass cleared
  std::vector<multi_match> found;
};

thread_local line_hits hits;

// For the plain sets: every occurrence in the complete lines of a window
// (file offsets from..to), in order, and the first not yet used. Kept while
// the line-by-line pass reads a line the bulk pass leaves to it.
struct window_hits {
  uint64_t from = 0;
  uint64_t to = 0;
  std::vector<multi_match> list;  // `at`: file offsets
  size_t next = 0;
  // Text seldom holds a NUL byte: one search of the window spares one a line.
  bool has_nul = false;
};

thread_local window_hits ahead;

bool is_plain(const sr_set& set) {
  return !(set.flags & (kFlagInQuotes | kFlagRegex)) && !set.activate.given && !set.block;
}

// The list of sets prepare_sets_for_run() made `strings` for: taken as it
// is while run.sets is that list.
const sr_set* trusted_sets = nullptr;
size_t trusted_count = 0;
// Whether this thread's `strings` were made for that list.
thread_local bool strings_trusted = false;

// Makes `strings` for the sets of the run, unless it was made for them.
void prepare_strings() {
  const std::vector<sr_set>& sets = run.sets;
  const bool trusted =
      trusted_sets && sets.data() == trusted_sets && sets.size() == trusted_count;
  if (trusted && strings_trusted) return;
  strings_trusted = trusted;
  if (!trusted) trusted_sets = nullptr;
  if (strings.sets.size() == sets.size() &&
      std::equal(sets.begin(), sets.end(), strings.sets.begin(),
                 [](const sr_set& s, const set_copy& c) { return c.same_as(s); }))
    return;
  strings = set_strings();
  strings.sets.reserve(sets.size());  // the strings point into these copies
  for (const sr_set& s : sets) strings.sets.emplace_back(s);
  strings.plain = std::all_of(sets.begin(), sets.end(), is_plain);
  std::vector<multi_finder::pattern> patterns;
  std::vector<std::vector<uint32_t>> waiting;
  // Strings are looked up among those with the same text only: a map from
  // the text keeps the set-up linear in the number of sets.
  std::vector<std::pair<std::string_view, int>> by_text;
  // Set `i` waits for `text` too.
  auto wait_for = [&](size_t i, std::string_view text, bool ignore_case) {
    int t = -1;
    auto at = std::lower_bound(by_text.begin(), by_text.end(), std::make_pair(text, -1));
    for (auto it = at; it != by_text.end() && it->first == text; ++it)
      if (patterns[static_cast<size_t>(it->second)].ignore_case == ignore_case) t = it->second;
    if (t < 0) {
      t = static_cast<int>(patterns.size());
      patterns.push_back({text, ignore_case});
      waiting.emplace_back();
      by_text.insert(at, {text, t});
    }
    std::vector<uint32_t>& w = waiting[static_cast<size_t>(t)];
    if (w.empty() || w.back() != i) w.push_back(static_cast<uint32_t>(i));
    if (strings.set_string.size() == i) strings.set_string.push_back(t);
  };
  for (size_t i = 0; i < sets.size(); ++i) {
    const set_copy& c = strings.sets[i];
    const bool ignore_case = (c.flags & kFlagIgnoreCase) != 0;
    if (c.flags & kFlagInQuotes) {
      wait_for(i, "\"", false);  // nothing is accepted outside double quotes
    } else if (c.patterns) {
      // A pattern set waits for the strings one of which each of its
      // matches needs, or for every line.
      const pattern& first = c.activate_given ? *c.patterns->activate : *c.patterns->search;
      for (const std::string& text : first.required()) wait_for(i, text, true);
      if (first.required().empty()) {
        strings.always.push_back(static_cast<uint32_t>(i));
        strings.set_string.push_back(-1);
      }
    } else {
      const std::string_view text =
          c.activate_given ? std::string_view(c.activate) : std::string_view(c.search);
      if (text.empty()) {
        strings.set_string.push_back(-1);  // never matches
        continue;
      }
      wait_for(i, text, ignore_case);
    }
    strings.last_acting_set = i;
  }
  strings.finder = multi_finder(patterns);
  for (const multi_finder::pattern& p : patterns) strings.needles.emplace_back(p.text, p.ignore_case);
  for (const std::vector<uint32_t>& w : waiting) {
    strings.waiting_begin.push_back(static_cast<uint32_t>(strings.waiting.size()));
    strings.waiting.insert(strings.waiting.end(), w.begin(), w.end());
  }
  strings.waiting_begin.push_back(static_cast<uint32_t>(strings.waiting.size()));
  strings.single_set = strings.waiting.size() == 1;
  strings.block_finders.resize(sets.size());
  strings.formed_by.resize(sets.size());
  hits = line_hits();
  hits.seen.assign(patterns.size(), 0);
  hits.first.assign(patterns.size(), 0);
  hits.again.assign(patterns.size(), 0);
  hits.pending.assign((sets.size() + 63) / 64, 0);
}

// The finder of what an open block of `set` waits for; null for a pattern
// set whose end or stop pattern can match in a line without a string that
// one can look for.
multi_finder* block_finder(const sr_set& set) {
  const size_t i = static_cast<size_t>(&set - run.sets.data());
  std::unique_ptr<multi_finder>& f = strings.block_finders[i];
  if (!f) {
    const set_copy& c = strings.sets[i];
    const bool ignore_case = (c.flags & kFlagIgnoreCase) != 0;
    std::vector<multi_finder::pattern> patterns;
    if (c.patterns) {
      for (const std::optional<pattern>* p : {&c.patterns->block_end, &c.patterns->block_stop}) {
        if (!*p) continue;
        if ((*p)->required().empty()) return nullptr;
        for (const std::string& text : (*p)->required()) patterns.push_back({text, true});
      }
    } else {
      patterns = {{c.block_end, ignore_case}, {c.block_stop, ignore_case}};
    }
    if (c.flags & kFlagInQuotes) patterns.push_back({"\"", false});
    f = std::make_unique<multi_finder>(patterns);
  }
  return f.get();
}

// Whether an occurrence of `s` (without regard to case when `ignore_case`)
// can overlap a copy of the replacement `r` in a line: one holds the other,
// or an end of `r` is the other end of `s`.
bool can_overlap(std::string_view r, std::string_view s, bool ignore_case) {
  auto same = [ignore_case](const char* a, const char* b, size_t n) {
    return ignore_case ? equal_ignore_case(a, b, n) : memcmp(a, b, n) == 0;
  };
  const size_t shorter = std::min(r.size(), s.size());
  if (r.size() * s.size() > 1 << 20) return true;  // not worth the work
  for (size_t m = 1; m <= shorter; ++m) {
    if (same(r.data() + r.size() - m, s.data(), m)) return true;  // s begins in r
    if (same(r.data(), s.data() + s.size() - m, m)) return true;  // s ends in r
  }
  const std::string_view longer = r.size() > s.size() ? r : s;
  const std::string_view inner = r.size() > s.size() ? s : r;
  for (size_t at = 1; at + inner.size() < longer.size(); ++at)
    if (same(longer.data() + at, inner.data(), inner.size())) return true;
  return false;
}

// The strings of the sets after plain set `k` that the replacements of `k`
// can help to form: those that can overlap its replacement, or, when it
// deletes, every one of two characters or more (it may join their halves).
const set_strings::formed& formed_by(size_t k) {
  set_strings::formed& f = strings.formed_by[k];
  if (f.known) return f;
  f.known = true;
  const sr_set& set = run.sets[k];
  const std::string_view r = set.replace ? std::string_view(*set.replace) : "";
  std::vector<uint8_t> taken(strings.finder.size(), 0);
  for (size_t j = k + 1; j < run.sets.size(); ++j) {
    const int t = strings.set_string[j];
    if (t < 0 || taken[static_cast<size_t>(t)]) continue;
    const multi_finder::pattern& p = strings.finder[static_cast<size_t>(t)];
    if (r.empty() ? p.text.size() >= 2 : can_overlap(r, p.text, p.ignore_case)) {
      taken[static_cast<size_t>(t)] = 1;
      f.strings.push_back(static_cast<uint32_t>(t));
    }
  }
  // One scan for all of them is cheaper than a search for each.
  f.all = f.strings.size() > 4;
  return f;
}

// ---- Sets that may act on a line --------------------------------------------------

void mark_pending(size_t set) { hits.pending[set >> 6] |= uint64_t{1} << (set & 63); }
void clear_pending(size_t set) { hits.pending[set >> 6] &= ~(uint64_t{1} << (set & 63)); }

// The first set from `from` on whose bit is set, or SIZE_MAX.
size_t next_pending(size_t from) {
  size_t word = from >> 6;
  if (word >= hits.pending.size()) return SIZE_MAX;
  uint64_t bits = hits.pending[word] & (~uint64_t{0} << (from & 63));
  while (bits == 0) {
    if (++word == hits.pending.size()) return SIZE_MAX;
    bits = hits.pending[word];
  }
  return word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
}

// Notes which strings stand whole in the line as read that starts at file
// offset `line_pos`, and where, from the occurrences [begin, end) (in
// order), and marks the sets that wait for them.
void take_line_hits(const multi_match* begin, const multi_match* end, uint64_t line_pos,
                    size_t line_size) {
  // treat_plain_line() clears every bit it visits.
  if (hits.pending_left) {
    for (uint64_t& word : hits.pending) word = 0;
    hits.pending_left = false;
  }
  if (++hits.stamp == 0) {
    std::fill(hits.seen.begin(), hits.seen.end(), 0);
    hits.stamp = 1;
  }
  for (const multi_match* m = begin; m != end; ++m) {
    const uint32_t t = m->pattern;
    const size_t offset = static_cast<size_t>(m->at - line_pos);
    if (offset + strings.finder[t].text.size() > line_size) continue;
    if (hits.seen[t] == hits.stamp) {
      hits.again[t] = 1;
      continue;
    }
    hits.seen[t] = hits.stamp;
    hits.first[t] = offset;
    hits.again[t] = 0;
    for (uint32_t w = strings.waiting_begin[t]; w < strings.waiting_begin[t + 1]; ++w)
      mark_pending(strings.waiting[w]);
  }
}

// Marks the sets from `from_set` on that wait for a string found in
// `text`; with `as_read`, `text` is (the end of) a new line, whose sets are
// marked afresh, and where each string stands in the line as read is noted
// (`text` starts at `offset` in it).
void mark_sets_found(std::string_view text, size_t from_set, bool as_read, size_t offset) {
  if (as_read) {
    for (uint64_t& word : hits.pending) word = 0;
    hits.pending_left = true;  // first_active_set() leaves them
    for (uint32_t set : strings.always)
      if (set >= from_set) mark_pending(set);
  }
  hits.found.clear();
  strings.finder.find_all(text, &hits.found);
  if (as_read && ++hits.stamp == 0) {
    std::fill(hits.seen.begin(), hits.seen.end(), 0);
    hits.stamp = 1;
  }
  for (const multi_match& m : hits.found) {
    const uint32_t t = m.pattern;
    if (as_read) {
      if (hits.seen[t] == hits.stamp) {
        hits.again[t] = 1;
        hits.first[t] = std::min(hits.first[t], offset + m.at);
        continue;
      }
      hits.seen[t] = hits.stamp;
      hits.first[t] = offset + m.at;
      hits.again[t] = 0;
    }
    for (uint32_t w = strings.waiting_begin[t]; w < strings.waiting_begin[t + 1]; ++w)
      if (strings.waiting[w] >= from_set) mark_pending(strings.waiting[w]);
  }
}

// ---- Messages ---------------------------------------------------------------

[[noreturn]] void result_too_long() {
  file_messages& m = ps.job->messages;
  if (verbose_file_in_use() && run.stat_fp)
    fprintf(m.to_verbose(), "Result line too long\n");
  else
    fprintf(m.to_console(), "Result line too long\n");
  throw fatal_end{1};
}

[[noreturn]] void line_too_long() {
  file_messages& m = ps.job->messages;
  if (verbose_file_in_use() && run.stat_fp)
    fprintf(m.to_verbose(), "******** Line too long in input file: \"%s\"\n",
            ps.job->IP_file.c_str());
  else
    fprintf(m.to_console(), "Line too long in input file: \"%s\"\n", ps.job->IP_file.c_str());
  throw fatal_end{1};
}

void quote_check() {
  if (!ps.in_quotes_mode || !ps.inside_quotes) return;
  file_messages& m = ps.job->messages;
  const bool to_file = verbose_file_in_use() && run.stat_fp;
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

// Where the long strings a set looks for stand in the line it is applied
// to, each found once by linear_finder: comparing such a string wherever
// its first character stands costs its length at each place, which a line
// of one character repeated makes every place. Emptied for each line a set
// is applied to; at most four strings per set.
constexpr size_t kLongMatch = 16;
struct long_match {
  const char* text = nullptr;  // the string, as match_desc::text; null: unused
  std::vector<const char*> at;  // where it stands, from where it was first asked for
  size_t next = 0;              // the first of `at` not yet passed
};
thread_local long_match long_matches[4];

void forget_long_matches() {
  for (long_match& m : long_matches) m.text = nullptr;
}

// As matches_at(), for positions `p` that only grow between two calls of
// forget_long_matches().
bool matches_here(const match_desc& m, const char* p, const char* end, bool ignore_case) {
  if (m.length < kLongMatch) return matches_at(m, p, end, ignore_case);
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c != m.first_upper && c != m.first_lower) return false;
  long_match* found = nullptr;
  for (long_match& l : long_matches) {
    if (l.text == m.text || (!found && !l.text)) found = &l;
    if (l.text == m.text) break;
  }
  if (!found) return matches_at(m, p, end, ignore_case);
  if (found->text != m.text) {
    found->text = m.text;
    found->at.clear();
    found->next = 0;
    linear_finder(std::string_view(m.text, m.length), ignore_case)
        .each(std::string_view(p, static_cast<size_t>(end - p)), 0, [&](size_t at) {
          found->at.push_back(p + at);
          return true;
        });
  }
  while (found->next < found->at.size() && found->at[found->next] < p) ++found->next;
  return found->next < found->at.size() && found->at[found->next] == p;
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

// The groups of the match a pattern set replaces: views into the line for a
// match on it, or into `block_groups` for a block, whose replacement refers
// to the groups of the match that opened it.
thread_local std::vector<std::string_view> match_groups;
thread_local std::vector<std::string> block_groups;

void emit_replace(size_t skip) {
  *ps.out_cur = '\0';
  ps.job->set_matches[static_cast<size_t>(ps.cur_set - run.sets.data())] += 1;
  ps.active_sets_known = false;
  if (ps.cur_set->patterns) {
    // A block's replacement refers to the groups of the match that opened it.
    if (ps.in_block) match_groups.assign(block_groups.begin(), block_groups.end());
    ps.cur_set->patterns->replace.each_piece(
        match_groups.data(), [](std::string_view s) { out_append(s.data(), s.size()); });
  } else if (ps.cur_set->replace) {
    out_append(ps.cur_set->replace->data(), ps.cur_set->replace->size());
  }
  *ps.out_cur = '\0';
  debug_step_line(ps.job->messages, std::string_view(ps.out_buf, out_length()));
  ps.in_cur += skip;
}

// Notes that the open block has read its lines up to the current read
// position, the line before it being number ps.line_number.
void mark_block_line(uint64_t pos, uint32_t line_number) {
  if (open_run.jumped || pos <= open_run.marks.back().first ||
      line_number - open_run.marks.back().second < kMarkEvery)
    return;
  open_run.marks.emplace_back(pos, line_number);
}

// Starts the run of the block that opened on the line just read.
void open_block_run() {
  open_run.known = false;
  open_run.jumped = false;
  open_run.opened_on = ps.line_number;
  open_run.from = ps.job->in->tell();
  open_run.no_quote_from = open_run.from;
  open_run.marks.clear();
  open_run.marks.emplace_back(open_run.from, ps.line_number);
}

// The open block stops: at the end of the file, or on the line just read.
// Its run is kept for its set when the block read lines of its own, unless
// the set's run already holds it (a block that went to a known stop).
void record_block_run(bool at_eof) {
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

// A stop string, or the end of the file with the block-EOF flag: the block's
// first line is put back together and the pass re-reads from it.
void stop_block(bool at_eof) {
  record_block_run(at_eof);
  *ps.out_cur = '\0';
  out_append(line_buffers.temp, ps.temp_len);
  *ps.out_cur = '\0';
  ps.reread = true;
}

// ---- Pattern sets -------------------------------------------------------------

// The length of the character at `p`: a whole UTF-8 sequence, else one byte.
size_t char_length(const char* p, const char* end) {
  const unsigned char c = static_cast<unsigned char>(*p);
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? (c <= 0xEF ? 3 : 1)
                 : c >= 0xC2 ? 2 : 1;
  if (n == 1 || static_cast<size_t>(end - p) < n) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// The first characters of `line` without its line end (LF or CR LF): what
// a pattern is matched against.
size_t without_line_end(const char* line, size_t length) {
  if (length > 0 && line[length - 1] == '\n') {
    --length;
    if (length > 0 && line[length - 1] == '\r') --length;
  }
  return length;
}

const pattern& looked_for(const set_patterns& p) {
  switch (ps.looking) {
    case looking_for::activate: return *p.activate;
    case looking_for::block_end: return *p.block_end;
    case looking_for::search: break;
  }
  return *p.search;
}

// The next match of `p` in `text` from `from` on: where it starts and
// ends, or npos.
struct next_match {
  size_t at = std::string_view::npos;
  size_t end = 0;
  bool known = false;  // false: to be looked for again
};

void find_next(const pattern& p, std::string_view text, size_t from, next_match* m) {
  std::string_view span;
  m->known = true;
  if (p.find(text, from, &span, 1)) {
    m->at = static_cast<size_t>(span.data() - text.data());
    m->end = m->at + span.size();
  } else {
    m->at = std::string_view::npos;
  }
}

// Applies pattern set cur_set to the line in in_buf by the rules of a
// literal set: the next match takes the place of the next occurrence of the
// string, and the scan goes on after it; after an empty match it moves one
// character on. A match lies within the line without its line end.
bool apply_pattern_set() {
  sr_set* set = ps.cur_set;
  const set_patterns& pats = *set->patterns;
  const size_t subject_length = without_line_end(ps.in_buf, ps.in_len);
  const std::string_view text(ps.in_buf, subject_length);
  if (!ps.in_block) {
    ps.out_cur = ps.out_buf;
    ps.in_quotes_mode = (set->flags & kFlagInQuotes) != 0;
    ps.inside_quotes = !ps.in_quotes_mode;
    ps.activated = false;
    ps.looking = set->activate.given ? looking_for::activate : looking_for::search;
  }
  const bool has_stop = pats.block_stop.has_value();
  next_match current, stop;
  size_t p = 0;
  for (;;) {
    if (!current.known || current.at < p) find_next(looked_for(pats), text, p, &current);
    const bool stop_wanted = ps.in_block && has_stop;
    if (stop_wanted && (!stop.known || stop.at < p)) find_next(*pats.block_stop, text, p, &stop);
    const size_t e = std::min(current.at, stop_wanted ? stop.at : std::string_view::npos);
    const size_t until = e == std::string_view::npos ? subject_length : e;
    if (ps.in_quotes_mode) {
      // Every double quote up to the match, and one where it starts, as the
      // literal scan passes them.
      const size_t last = e == std::string_view::npos ? subject_length : e + 1;
      for (size_t q = p; q < last && q < subject_length; ++q) {
        if (ps.in_buf[q] != '"') continue;
        ps.inside_quotes = !ps.inside_quotes;
        if (ps.in_block) open_run.no_quote_from = ps.job->in->tell();
      }
    }
    if (!ps.in_block) out_append(ps.in_buf + p, until - p);
    p = until;
    if (e == std::string_view::npos) break;
    if (stop_wanted && stop.at == e) {
      stop_block(false);
      return false;
    }
    if (!ps.inside_quotes) {
      // Not inside double quotes: the scan moves one character on.
      if (e >= subject_length) break;
      const size_t n = char_length(ps.in_buf + e, ps.in_buf + subject_length);
      if (!ps.in_block) out_append(ps.in_buf + e, n);
      p = e + n;
      continue;
    }
    ps.line_changed = true;
    if (set->activate.given && !ps.activated) {
      // The search pattern is looked for from the activating match on.
      ps.activated = true;
      ps.looking = looking_for::search;
      current.known = false;
      continue;
    }
    const int spans = pats.replace.spans_needed();
    if (ps.in_block || !set->block) {
      if (!ps.in_block) {
        match_groups.assign(static_cast<size_t>(spans), std::string_view());
        looked_for(pats).match_at(text, e, match_groups.data(), spans);
      }
      emit_replace(0);
      ps.file_changed = true;
      ps.in_block = false;
      ps.activated = false;
      ps.block_set = nullptr;
      ps.looking = set->activate.given ? looking_for::activate : looking_for::search;
      p = current.end;
      current.known = stop.known = false;
      if (current.end == e) {
        // After an empty match the scan moves one character on.
        if (e >= subject_length) break;
        const size_t n = char_length(ps.in_buf + e, ps.in_buf + subject_length);
        out_append(ps.in_buf + e, n);
        p = e + n;
      }
      continue;
    }
    // The start of a block: the rest of the line is kept to be put back if
    // the block stops, and the groups of the match for its replacement.
    ps.temp_len = ps.in_len - e;
    memcpy(line_buffers.temp, ps.in_buf + e, ps.temp_len);
    line_buffers.temp[ps.temp_len] = '\0';
    match_groups.assign(static_cast<size_t>(spans), std::string_view());
    pats.search->match_at(text, e, match_groups.data(), spans);
    block_groups.assign(match_groups.begin(), match_groups.end());
    p = current.end;
    ps.block_set = set;
    ps.in_block = true;
    ps.looking = looking_for::block_end;
    current.known = stop.known = false;
    open_block_run();
  }
  if (!ps.in_block) out_append(ps.in_buf + subject_length, ps.in_len - subject_length);
  *ps.out_cur = '\0';
  quote_check();
  return true;
}

// Applies cur_set to the line in in_buf. False when a stop string stopped
// the block (the pass then continues with a fresh read).
bool apply_set() {
  sr_set* set = ps.cur_set;
  if (set->patterns) return apply_pattern_set();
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
  forget_long_matches();
  const bool ignore_case = (set->flags & kFlagIgnoreCase) != 0;
  while (ps.in_cur < end) {
    char* next = next_interest(ps.in_cur, end);
    if (next > ps.in_cur) {
      if (!ps.in_block) out_append(ps.in_cur, static_cast<size_t>(next - ps.in_cur));
      ps.in_cur = next;
      if (next == end) break;
    }
    if (ps.in_quotes_mode && *ps.in_cur == '"') {
      ps.inside_quotes = !ps.inside_quotes;
      if (ps.in_block) open_run.no_quote_from = ps.job->in->tell();
    }
    if (ps.in_block && matches_here(ps.stop, ps.in_cur, end, ignore_case)) {
      stop_block(false);
      return false;
    }
    if (matches_here(ps.current, ps.in_cur, end, ignore_case) && ps.inside_quotes) {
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
        memcpy(line_buffers.temp, ps.in_cur, ps.temp_len);
        line_buffers.temp[ps.temp_len] = '\0';
        ps.in_cur += set->search.text.size();
        ps.block_set = set;
        ps.in_block = true;
        ps.current = select_match(*set, true, false, false);
        ps.stop = select_match(*set, true, true, false);
        open_block_run();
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

// The first set from `from` on (in set order) that can change something in
// the line in in_buf, or null: a set whose string (see set_strings) does
// not occur in the line changes nothing. The line is looked at again once a
// set has replaced something in it.
sr_set* first_active_set(sr_set* from) {
  if (rules_only) return from;
  if (!ps.active_sets_known) {
    mark_sets_found(std::string_view(ps.in_buf, ps.in_len), 0, true, 0);
    ps.active_sets_known = true;
  }
  size_t i = next_pending(static_cast<size_t>(from - run.sets.data()));
  return i == SIZE_MAX ? nullptr : &run.sets[i];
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
  if (!run.count_only) ps.job->out->write(bytes);
}

// Leaves out input bytes that the output does not repeat (a blank line
// that COMPRESSLINES drops), so that an output that holds back bytes of its
// input stays in step with it.
void leave_out(std::string_view bytes) {
  if (!run.count_only) ps.job->out->skip_source(bytes.size());
}

bool ends_in_crlf(std::string_view line) {
  return line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r';
}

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

bool read_next_line() {
  std::string_view line;
  const uint64_t pos = ps.job->in->tell();
  if (!ps.job->in->read_line(&line, kReadMax)) return false;
  ps.line_pos = pos;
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
  note_longest(&ps.job->longest_written, result.size() + ps.tail.size());
  if (ps.line_changed) {
    debug_result_line(ps.job->messages, result, ps.tail);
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
  note_longest(&ps.job->longest_written, result.size());
  debug_eof_line(ps.job->messages, result);
  ps.changed_in_file += 1;
}

// ---- Lines no set can act on ----------------------------------------------------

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

// Runs plain set `k` over the line. `first_as_read` is where its string
// first stands in the line as read (npos: nowhere), `again` whether it
// stands there more than once.
//
// A set whose string the line as read held searches the changed line only
// between its unchanged start and its unchanged end when the occurrence
// found first lies within that part. Once the set has changed the line, the
// changed part, and no more, is searched for the strings of the sets after
// it that its replacement can help to form.
void apply_plain_set(plain_line& pl, size_t k, size_t first_as_read, bool again) {
  const sr_set& set = run.sets[k];
  const size_t t = static_cast<size_t>(strings.set_string[k]);
  const needle_finder& needle = strings.needles[t];
  const size_t n = needle.needle().size();
  const bool in_line = first_as_read != std::string_view::npos;
  std::string_view text = pl.text;
  size_t first = first_as_read;
  size_t search_end = text.size();
  if (!pl.changed) {
    if (!in_line) return;
    // When the line as read holds the string once, nothing after it needs
    // a search.
    if (!again) search_end = first + n;
  } else if (!in_line || first_as_read + n > pl.clean_start) {
    const size_t from = pl.clean_start >= n ? pl.clean_start - n + 1 : 0;
    if (!in_line) search_end = std::min(text.size(), text.size() - pl.clean_end + n - 1);
    if (search_end < from + n) return;
    first = needle.find(text.substr(from, search_end - from));
    if (first == std::string_view::npos) return;
    first += from;
  }
  // Counting, the last set's result is only measured: nothing reads it.
  char* out = text.data() == ps.out_buf ? ps.in_buf : ps.out_buf;
  if (run.count_only && k == strings.last_acting_set) out = nullptr;
  const std::string_view replacement = set.replace ? std::string_view(*set.replace) : "";
  replace_outcome r = replace_all(text, needle, replacement, first, search_end, out, kLineMax);
  if (!r.fits) result_too_long();
  ps.job->set_matches[k] += r.count;
  const size_t unchanged_end = text.size() - r.last_end;
  pl.clean_start = pl.changed ? std::min(pl.clean_start, r.first_at) : r.first_at;
  pl.clean_end = pl.changed ? std::min(pl.clean_end, unchanged_end) : unchanged_end;
  pl.changed = true;
  if (!out) {
    pl.measured = r.length;
    return;
  }
  pl.text = text = std::string_view(out, r.length);
  const set_strings::formed& formed = formed_by(k);
  if (formed.strings.empty()) return;
  const size_t reach = strings.finder.longest() - 1;  // of an occurrence beyond a change
  const size_t start = r.first_at >= reach ? r.first_at - reach : 0;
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

// Runs the plain sets over one complete line at file offset `line_pos`,
// still as read, whose occurrences (of the strings the sets wait for) are
// [begin, end), and writes the result: what the line-by-line rules give for
// such sets, without copying the line first or re-scanning it byte by byte.
// Only the sets whose strings the line holds can act on it, until one of
// them changes it.
void treat_plain_line(std::string_view line, uint64_t line_pos, const multi_match* begin,
                      const multi_match* end) {
  plain_line pl{line, line};
  if (strings.single_set) {
    // One set acts: where its string stands, and whether once, is all it needs.
    const size_t n = strings.finder[0].text.size();
    size_t first = std::string_view::npos;
    bool again = false;
    for (const multi_match* m = begin; m != end && !again; ++m) {
      const size_t offset = static_cast<size_t>(m->at - line_pos);
      if (offset + n > line.size()) continue;
      again = first != std::string_view::npos;
      if (!again) first = offset;
    }
    if (first != std::string_view::npos) apply_plain_set(pl, strings.waiting[0], first, again);
  } else {
    take_line_hits(begin, end, line_pos, line.size());
    for (size_t k = next_pending(0); k != SIZE_MAX; k = next_pending(k + 1)) {
      clear_pending(k);
      const size_t t = static_cast<size_t>(strings.set_string[k]);
      const bool in_line = hits.seen[t] == hits.stamp;
      apply_plain_set(pl, k, in_line ? hits.first[t] : std::string_view::npos, hits.again[t]);
    }
  }
  const size_t result_length = pl.measured != SIZE_MAX ? pl.measured : pl.text.size();
  if (pl.changed) {
    ps.file_changed = true;
    ps.changed_in_file += 1;
  }
  if (run.count_only) {
    // Nothing is written.
  } else if (pl.changed && is_blank_line(pl.text)) {
    ps.line_crlf = ends_in_crlf(line);
    write_out(line_end());
  } else {
    write_out(pl.text);
  }
  note_longest(&ps.job->longest_read, line.size());
  note_longest(&ps.job->longest_written, result_length);
}

// Finds every occurrence in the complete lines of `window` (at file offset
// `base`), in order. False when the window holds no complete line.
bool find_window_hits(std::string_view window, uint64_t base) {
  const void* lf = memrchr(window.data(), '\n', window.size());
  if (!lf) return false;
  const size_t complete = static_cast<size_t>(static_cast<const char*>(lf) - window.data()) + 1;
  ahead.list.clear();
  ahead.next = 0;
  strings.finder.find_all(window.substr(0, complete), &ahead.list);
  auto by_offset = [](const multi_match& a, const multi_match& b) { return a.at < b.at; };
  if (!std::is_sorted(ahead.list.begin(), ahead.list.end(), by_offset))
    std::sort(ahead.list.begin(), ahead.list.end(), by_offset);
  for (multi_match& m : ahead.list) m.at += base;
  ahead.has_nul = memchr(window.data(), '\0', complete) != nullptr;
  ahead.from = base;
  ahead.to = base + complete;
  return true;
}

// The bulk pass when every set is plain and blank lines are kept: the lines
// before an occurrence go out as one span, their lengths looked at only as
// far as the report's longest lines need, and the line holding it is
// treated in place. Line numbers are not kept: nothing shows them then.
// Returns to the line-by-line pass at a line it must read itself: one
// longer than a read takes, one holding a NUL byte, a blank one, or the
// file's last line without a line end.
void pass_plain_lines() {
  for (;;) {
    const std::string_view window = ps.job->in->peek(kWindow);
    const uint64_t base = ps.job->in->tell();
    if ((base < ahead.from || base >= ahead.to) && !find_window_hits(window, base)) return;
    const size_t end = static_cast<size_t>(ahead.to - base);  // the lines the list covers
    const multi_match* hit = ahead.list.data() + ahead.next;
    const multi_match* const last_hit = ahead.list.data() + ahead.list.size();
    while (hit != last_hit && hit->at < base) ++hit;
    size_t at = 0;  // the first line not yet passed
    for (;;) {
      const size_t limit = hit != last_hit ? static_cast<size_t>(hit->at - base) : end;
      // The complete lines before the one holding the occurrence.
      const void* lf = memrchr(window.data() + at, '\n', limit - at);
      const size_t quiet =
          lf ? static_cast<size_t>(static_cast<const char*>(lf) - window.data()) + 1 : at;
      size_t done = at;
      if (quiet > at) {
        size_t longest = std::min(ps.job->longest_read, ps.job->longest_written);
        done += scan_line_lengths(window.substr(at, quiet - at), &longest, kReadMax);
        note_longest(&ps.job->longest_read, longest);
        note_longest(&ps.job->longest_written, longest);
        write_out(window.substr(at, done - at));
        at = done;
      }
      if (done < quiet || limit == end) break;  // a line longer than a read takes, or the end
      const void* line_end =
          memchr(window.data() + limit, '\n', end - limit);  // there is one: `end` follows one
      const std::string_view line = window.substr(
          at, static_cast<size_t>(static_cast<const char*>(line_end) - window.data()) + 1 - at);
      if (line.size() > kReadMax || is_blank_line(line) ||
          (ahead.has_nul && memchr(line.data(), '\0', line.size())))
        break;
      const multi_match* after = hit;
      const uint64_t next_line = base + at + line.size();
      while (after != last_hit && after->at < next_line) ++after;
      treat_plain_line(line, base + at, hit, after);
      hit = after;
      at += line.size();
    }
    ahead.next = static_cast<size_t>(hit - ahead.list.data());
    ps.job->in->consume(at);
    // Past the lines the list covers, go on with a fresh window; a line the
    // line-by-line pass must read stops here.
    if (at != end) return;
  }
}

// Passes the complete lines before the next occurrence of a string the sets
// wait for, counting them as the line-by-line pass would; outside a block
// they are written, inside one (`in_block`) they are only read, and their
// starts marked for the block's run. The caller has made sure that no line
// of the span can stop for anything else. Stops at a line longer than one
// read takes, and at file offset `until`.
void pass_lines_before(multi_finder& finder, bool in_block, uint64_t until = UINT64_MAX) {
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
        if (run.compress_lines && !in_block) {
          write_out(std::string_view(start + span, done - span));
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
      write_out(std::string_view(start + span, done - span));
    }
    ps.job->in->consume(done);
    if (limit < window.size() || done == 0) return;
  }
}

// Passes the complete lines on which no set can act. Only while the trace
// is off (it shows every line read).
void pass_quiet_lines() {
  if (trace_active() || rules_only || !strings.always.empty()) return;
  if (strings.plain && !run.compress_lines) {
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

// Makes the thread's line buffers at its first file.
void make_line_buffers() {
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
  block_groups.clear();
  ps.job = &job;
  if (!line_buffers.storage) make_line_buffers();
  char* in_buf = line_buffers.in;
  char* out_buf = line_buffers.out;
  ps = pass_state();
  ps.job = &job;
  ps.in_buf = in_buf;
  ps.out_buf = out_buf;
  ps.out_cur = out_buf;
  *ps.out_buf = '\0';
  ahead.from = ahead.to = 0;
  open_run = block_run();
  block_runs.assign(run.sets.size(), block_run());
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

void use_line_by_line_rules_only(bool on) { rules_only = on; }

void prepare_sets_for_run() {
  trusted_sets = nullptr;
  prepare_strings();
  trusted_sets = run.sets.data();
  trusted_count = run.sets.size();
}

line_pass_result rewrite_lines(file_job& job) {
  prepare_strings();
  job.set_matches.assign(run.sets.size(), 0);
  reset_file_state(job);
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
          if (run.compress_lines)
            leave_out(ps.raw);
          else
            write_out(ps.raw);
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
          ps.cur_set = run.sets.data();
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
  return result;
}

line_pass_result rewrite_lines() {
  file_job job;
  job.in = run.in_fp.get();
  job.out = run.out_fp.get();
  job.IP_file = run.IP_file;
  job.longest_read = run.longest_read;
  job.longest_written = run.longest_written;
  line_pass_result result;
  try {
    result = rewrite_lines(job);
  } catch (const fatal_end& fatal) {
    show_messages(&job.messages);
    end_run(fatal.code);
  }
  show_messages(&job.messages);
  add_file_counts(job);
  return result;
}
