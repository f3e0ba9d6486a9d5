// What the sets wait for: the strings each set looks for first, made once
// for the sets of the run, and which of them a line holds.
#include "engine/set_strings.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/run_core.h"
#include "config/config_state.h"
#include "engine/line_pass.h"
#include "engine/pass_state.h"
#include "match/find.h"
#include "match/multi_find.h"
#include "platform/ascii.h"

namespace line_pass_detail {

namespace {

// A set that replaces every occurrence of its string, or every match of its
// pattern, in a line, whatever stands around it.
bool is_plain(const sr_set& set) {
  return !(set.flags & kFlagInQuotes) && !set.activate.given && !set.block;
}

// The strings prepare_sets_for_run() made for the run's sets, the list
// they were made for, and which preparation made them; each thread copies
// them while config.sets is that list.
std::shared_ptr<const set_strings> run_strings;
const sr_set* trusted_sets = nullptr;
size_t trusted_count = 0;
uint64_t run_generation = 0;
// The preparation whose strings this thread copied, or 0.
thread_local uint64_t strings_generation = 0;

// What the scan needs of a set, from the set itself or from a copy of it.
struct set_view {
  uint32_t flags;
  bool activate_given;
  std::string_view activate, search, block_end, block_stop;
  const set_patterns* patterns;
  const set_spellings* spellings;
};

set_view view_of(const set_copy& c) {
  return {c.flags,      c.activate_given,   c.activate,         c.search,
          c.block_end,  c.block_stop,       c.patterns.get(),   c.spellings.get()};
}

set_view view_of(const sr_set& s) {
  return {s.flags,           s.activate.given,     s.activate.text,   s.search.text,
          s.block_end.text,  s.block_stop.text,    s.patterns.get(),  s.spellings.get()};
}

// Set `i` as `strings` were made for it.
set_view set_at(const set_strings& strings, size_t i) {
  return strings.sets ? view_of((*strings.sets)[i]) : view_of(config.sets[i]);
}

// The strings by their text and case rule, each once: an open-addressing
// table of their numbers (a rename map has 100,000).
class string_index {
 public:
  // The number of `text` in `*strings`, appended when it is new.
  int find_or_add(std::string_view text, bool ignore_case,
                  std::vector<multi_finder::pattern>* strings) {
    if (2 * (strings->size() + 1) > slots_.size()) grow(*strings);
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash(text, ignore_case) & mask;; slot = (slot + 1) & mask) {
      const int t = slots_[slot] - 1;
      if (t < 0) {
        slots_[slot] = static_cast<int>(strings->size()) + 1;
        strings->push_back({text, ignore_case});
        return static_cast<int>(strings->size()) - 1;
      }
      const multi_finder::pattern& p = (*strings)[static_cast<size_t>(t)];
      if (p.ignore_case == ignore_case && p.text == text) return t;
    }
  }

 private:
  static size_t hash(std::string_view text, bool ignore_case) {
    return std::hash<std::string_view>()(text) * 2 + ignore_case;
  }
  void grow(const std::vector<multi_finder::pattern>& strings) {
    slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
    const size_t mask = slots_.size() - 1;
    for (size_t t = 0; t < strings.size(); ++t) {
      size_t slot = hash(strings[t].text, strings[t].ignore_case) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<int>(t) + 1;
    }
  }
  std::vector<int> slots_;  // a string's number plus one; 0: free
};

// Makes `strings` for `sets`, their strings pointing into copies of the
// sets when `copy`, else into `sets` itself.
void make_strings(set_strings& strings, const std::vector<sr_set>& sets, bool copy) {
  strings = set_strings();
  if (copy) {
    auto copies = std::make_shared<std::vector<set_copy>>();
    copies->reserve(sets.size());  // the strings point into these copies
    for (const sr_set& s : sets) copies->emplace_back(s);
    strings.sets = std::move(copies);
  }
  strings.plain = std::all_of(sets.begin(), sets.end(), is_plain);
  std::vector<multi_finder::pattern> patterns;
  // Which strings each set waits for, in set order: the sets of each
  // string are sorted out at the end, without a list per string.
  std::vector<std::pair<uint32_t, uint32_t>> waits;  // {string, set}
  std::vector<uint32_t> last_set;                    // per string: the last set waiting
  // Each string once, found by its text (exact, or without regard to case):
  // a hash table keeps the set-up linear in the number of sets.
  string_index by_text;
  std::vector<int> set_string;
  std::vector<uint32_t> always;
  set_string.reserve(sets.size());
  waits.reserve(sets.size());
  // Set `i` waits for `text` too.
  auto wait_for = [&](size_t i, std::string_view text, bool ignore_case) {
    const int t = by_text.find_or_add(text, ignore_case, &patterns);
    if (static_cast<size_t>(t) == last_set.size()) last_set.push_back(UINT32_MAX);
    if (last_set[static_cast<size_t>(t)] != i) {
      last_set[static_cast<size_t>(t)] = static_cast<uint32_t>(i);
      waits.push_back({static_cast<uint32_t>(t), static_cast<uint32_t>(i)});
    }
    if (set_string.size() == i) set_string.push_back(t);
  };
  for (size_t i = 0; i < sets.size(); ++i) {
    const set_view c = set_at(strings, i);
    const bool ignore_case = (c.flags & kFlagIgnoreCase) != 0;
    if (sets[i].block) strings.block_sets_end = i + 1;
    if (c.flags & kFlagInQuotes) {
      wait_for(i, "\"", false);  // nothing is accepted outside double quotes
    } else if (c.patterns) {
      // A pattern set waits for the strings one of which each of its
      // matches needs, or for every line.
      const pattern& first = c.activate_given ? *c.patterns->activate : *c.patterns->search;
      for (const std::string& text : first.required())
        wait_for(i, text, !first.required_with_case());
      if (first.required().empty()) {
        always.push_back(static_cast<uint32_t>(i));
        set_string.push_back(-1);
      }
    } else if (c.spellings && !c.activate_given) {
      // A set that keeps case waits for each of its spellings.
      const choice_finder& choices = c.spellings->finder;
      for (size_t s = 0; s < choices.size(); ++s) wait_for(i, choices.string(s), false);
    } else {
      const std::string_view text = c.activate_given ? c.activate : c.search;
      if (text.empty()) {
        set_string.push_back(-1);  // never matches
        continue;
      }
      wait_for(i, text, ignore_case);
    }
    strings.last_acting_set = i;
  }
  strings.finder = multi_finder(patterns);
  // The sets of each string in set order: a counting sort of `waits`.
  std::vector<uint32_t> waiting_begin(patterns.size() + 1, 0);
  for (const auto& w : waits) ++waiting_begin[w.first + 1];
  for (size_t t = 0; t < patterns.size(); ++t) waiting_begin[t + 1] += waiting_begin[t];
  std::vector<uint32_t> waiting(waits.size());
  std::vector<uint32_t> next(waiting_begin.begin(), waiting_begin.end() - 1);
  for (const auto& w : waits) waiting[next[w.first]++] = w.second;
  strings.single_set = waiting.size() == 1;
  strings.set_string = shared_list<int>(std::move(set_string));
  strings.always = shared_list<uint32_t>(std::move(always));
  strings.waiting_begin = shared_list<uint32_t>(std::move(waiting_begin));
  strings.waiting = shared_list<uint32_t>(std::move(waiting));
  strings.needles = needle_list(strings.finder.strings());
}

// Starts this thread's record of which strings a line holds afresh.
void reset_hits() {
  const size_t count = tables->strings.needles.size();
  line_hits& hits = tables->hits;
  hits = line_hits();
  hits.seen.assign(count, 0);
  hits.first.assign(count, 0);
  hits.pending.resize(config.sets.size());
}

}  // namespace

// Makes `strings` for the sets of the run, unless it was made for them.
void prepare_strings() {
  set_strings& strings = tables->strings;
  const std::vector<sr_set>& sets = config.sets;
  const bool trusted =
      trusted_sets && sets.data() == trusted_sets && sets.size() == trusted_count;
  if (trusted) {
    if (strings_generation == run_generation) return;
    strings = *run_strings;
    strings_generation = run_generation;
    reset_hits();
    return;
  }
  trusted_sets = nullptr;
  if (strings_generation != 0) {
    strings_generation = 0;  // made for a list of sets that is gone
  } else if (strings.sets && strings.sets->size() == sets.size() &&
             std::equal(sets.begin(), sets.end(), strings.sets->begin(),
                        [](const sr_set& s, const set_copy& c) { return c.same_as(s); })) {
    return;
  }
  make_strings(strings, sets, true);
  reset_hits();
}

// The finder of what an open block of `set` waits for; null for a pattern
// set whose end or stop pattern can match in a line without a string that
// one can look for.
multi_finder* block_finder(const sr_set& set) {
  set_strings& strings = tables->strings;
  const size_t i = static_cast<size_t>(&set - config.sets.data());
  if (strings.block_finders.size() <= i) strings.block_finders.resize(i + 1);
  std::unique_ptr<multi_finder>& f = strings.block_finders[i];
  if (!f) {
    const set_view c = set_at(strings, i);
    const bool ignore_case = (c.flags & kFlagIgnoreCase) != 0;
    std::vector<multi_finder::pattern> patterns;
    if (c.patterns) {
      for (const std::optional<pattern>* p : {&c.patterns->block_end, &c.patterns->block_stop}) {
        if (!*p) continue;
        if ((*p)->required().empty()) return nullptr;
        for (const std::string& text : (*p)->required())
          patterns.push_back({text, !(*p)->required_with_case()});
      }
    } else {
      patterns = {{c.block_end, ignore_case}, {c.block_stop, ignore_case}};
    }
    if (c.flags & kFlagInQuotes) patterns.push_back({"\"", false});
    f = std::make_unique<multi_finder>(patterns);
  }
  return f.get();
}

namespace {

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

}  // namespace

// The strings of the sets after plain set `k` that the replacements of `k`
// can help to form: those that can overlap its replacement, or, when it
// deletes, every one of two characters or more (it may join their halves).
// More than four, or more strings to examine than kExamined, make it "all".
const set_strings::formed& formed_by(size_t k) {
  // One scan of a changed part for every string costs less than a search
  // for each of a few, and less than finding out which of many can be
  // formed: with a rename map of 100,000 sets that would be quadratic.
  constexpr size_t kExamined = 16;
  constexpr size_t kSearched = 4;
  set_strings& strings = tables->strings;
  if (strings.formed_by.size() <= k) strings.formed_by.resize(k + 1);
  set_strings::formed& f = strings.formed_by[k];
  if (f.known) return f;
  f.known = true;
  const sr_set& set = config.sets[k];
  if (set.patterns || set.spellings) {
    // What a pattern's replacement writes is known only from its match, and
    // a set that keeps case writes one of several texts.
    f.all = k < strings.last_acting_set;
    return f;
  }
  const std::string_view r = set.replace ? std::string_view(*set.replace) : "";
  std::vector<uint32_t> examined;
  for (size_t j = k + 1; j < config.sets.size(); ++j) {
    const int t = strings.set_string[j];
    if (t < 0) continue;
    // A pattern set that waits for any of several strings is listed by the
    // first of them alone.
    const set_view later = set_at(strings, j);
    if (later.spellings && later.spellings->finder.size() > 1) {
      f.all = true;
      break;
    }
    if (later.patterns) {
      const pattern& first = later.activate_given ? *later.patterns->activate
                                                  : *later.patterns->search;
      if (first.required().size() > 1) {
        f.all = true;
        break;
      }
    }
    if (std::find(examined.begin(), examined.end(), t) != examined.end()) continue;
    if (examined.size() == kExamined) {
      f.all = true;
      break;
    }
    examined.push_back(static_cast<uint32_t>(t));
    const multi_finder::pattern& p = strings.finder[static_cast<size_t>(t)];
    if (r.empty() ? p.text.size() >= 2 : can_overlap(r, p.text, p.ignore_case)) {
      if (f.strings.size() == kSearched) {
        f.all = true;
        break;
      }
      f.strings.push_back(static_cast<uint32_t>(t));
    }
  }
  return f;
}

// ---- Sets that may act on a line --------------------------------------------------

// Notes which strings stand whole in the line as read that starts at file
// offset `line_pos`, and where, from the occurrences [begin, end) (in
// order), and marks the sets that wait for them.
void take_line_hits(const scan_record::hit* begin, const scan_record::hit* end,
                    size_t line_start, size_t line_size) {
  set_strings& strings = tables->strings;
  line_hits& hits = tables->hits;
  // treat_plain_line() clears every bit it visits.
  if (hits.pending_left) {
    hits.pending.clear();
    hits.pending_left = false;
  }
  if (++hits.stamp == 0) {
    std::fill(hits.seen.begin(), hits.seen.end(), 0);
    hits.stamp = 1;
  }
  for (const scan_record::hit* m = begin; m != end; ++m) {
    const uint32_t t = m->pattern;
    const size_t offset = m->at - line_start;
    if (offset + strings.finder[t].text.size() > line_size) continue;
    if (hits.seen[t] == hits.stamp) continue;
    hits.seen[t] = hits.stamp;
    hits.first[t] = static_cast<uint32_t>(offset);  // within one line
    for (uint32_t w = strings.waiting_begin[t]; w < strings.waiting_begin[t + 1]; ++w)
      mark_pending(strings.waiting[w]);
  }
}

// Marks the sets from `from_set` on that wait for a string found in
// `text`; with `as_read`, `text` is (the end of) a new line, whose sets are
// marked afresh, and where each string stands in the line as read is noted
// (`text` starts at `offset` in it).
void mark_sets_found(std::string_view text, size_t from_set, bool as_read, size_t offset) {
  set_strings& strings = tables->strings;
  line_hits& hits = tables->hits;
  if (as_read) {
    hits.pending.clear();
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
        hits.first[t] = std::min(hits.first[t], static_cast<uint32_t>(offset + m.at));
        continue;
      }
      hits.seen[t] = hits.stamp;
      hits.first[t] = static_cast<uint32_t>(offset + m.at);
    }
    for (uint32_t w = strings.waiting_begin[t]; w < strings.waiting_begin[t + 1]; ++w)
      if (strings.waiting[w] >= from_set) mark_pending(strings.waiting[w]);
  }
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
  size_t i = next_pending(static_cast<size_t>(from - config.sets.data()));
  return i == SIZE_MAX ? nullptr : &config.sets[i];
}

}  // namespace line_pass_detail

using namespace line_pass_detail;

void prepare_sets_for_run() {
  use_thread_tables();
  auto made = std::make_shared<set_strings>();
  make_strings(*made, config.sets, false);
  run_strings = std::move(made);
  trusted_sets = config.sets.data();
  trusted_count = config.sets.size();
  ++run_generation;
}
