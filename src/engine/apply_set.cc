// A literal set over the line in in_buf: the scan byte by byte, stopping at
// the bytes that can start what the set looks for, and the replacement.
#include <cstring>
#include <string_view>
#include <vector>

#include "base/run_core.h"
#include "base/thread_objects.h"
#include "engine/pass_state.h"
#include "match/find.h"
#include "match/linear_find.h"
#include "match/whole_word.h"
#include "platform/ascii.h"

namespace line_pass_detail {

namespace {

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
  if (s == &set.search) {
    d.whole_word = (set.flags & kFlagWholeWord) != 0;
    if (set.spellings) d.choices = &set.spellings->finder;
  }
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
// The matches a thread keeps, and where the spellings of a KEEPCASE set
// next stand in the line it is applied to; emptied with the long matches.
struct kept_matches {
  long_match long_matches[4];
  choice_finder::cursor choice_cursor;
};

void forget_long_matches() {
  kept_matches& kept = thread_object<kept_matches>();
  for (long_match& m : kept.long_matches) m.text = nullptr;
  kept.choice_cursor = choice_finder::cursor();
}

// As matches_at(), for positions `p` that only grow between two calls of
// forget_long_matches().
bool matches_here(const match_desc& m, const char* p, const char* end, bool ignore_case) {
  if (m.length < kLongMatch) return matches_at(m, p, end, ignore_case);
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c != m.first_upper && c != m.first_lower) return false;
  long_match* found = nullptr;
  for (long_match& l : thread_object<kept_matches>().long_matches) {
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

// The length of what `m` matches at `p` in the line in in_buf, or 0, for
// positions that only grow between two calls of forget_long_matches(). A
// KEEPCASE set's spelling that matched is left in ps.choice.
size_t match_length_here(const match_desc& m, const char* p, const char* end, bool ignore_case) {
  const std::string_view line(ps.in_buf, static_cast<size_t>(end - ps.in_buf));
  const size_t at = static_cast<size_t>(p - ps.in_buf);
  if (m.choices) {
    // The positions asked for only grow: one cursor serves the whole line.
    const choice_finder::found f = m.choices->find(line, at, line.size(), &thread_object<kept_matches>().choice_cursor);
    if (f.at != at) return 0;
    ps.choice = f.which;
    return m.choices->string(f.which).size();
  }
  if (!matches_here(m, p, end, ignore_case)) return 0;
  if (m.whole_word && !whole_word_at(line, at, m.length)) return 0;
  return m.length;
}

void add_interest(unsigned char c) {
  for (int i = 0; i < ps.interest_count; ++i)
    if (ps.interest[i] == c) return;
  if (ps.interest_count == pass_state::kInterestMax) {
    ps.interest_all = true;
    return;
  }
  ps.interest[ps.interest_count++] = c;
}

// Gathers the bytes at which the scan must stop: a double quote in in-quotes
// mode, the first character of the stop string in a block, and the first
// character of the current match.
void update_interest() {
  ps.interest_count = 0;
  ps.interest_all = false;
  if (ps.in_quotes_mode) add_interest('"');
  if (ps.in_block && ps.stop.length > 0) {
    add_interest(ps.stop.first_upper);
    add_interest(ps.stop.first_lower);
  }
  if (ps.current.choices) {
    for (unsigned char c : ps.current.choices->first_bytes()) add_interest(c);
  } else if (ps.current.length > 0) {
    add_interest(ps.current.first_upper);
    add_interest(ps.current.first_lower);
  }
}

// The next position at or after `p` that holds a byte of interest, or `end`.
char* next_interest(char* p, char* end) {
  std::string_view rest(p, static_cast<size_t>(end - p));
  size_t hit = std::string_view::npos;
  if (ps.interest_all) return p;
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

}  // namespace


// Applies cur_set to the line in in_buf. False when a stop string stopped
// the block (the pass then continues with a fresh read).
bool apply_set() {
  pass_buffers& line_buffers = tables->line_buffers;
  block_run& open_run = tables->open_run;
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
    const size_t matched = match_length_here(ps.current, ps.in_cur, end, ignore_case);
    if (matched > 0 && ps.inside_quotes) {
      ps.line_changed = true;
      if (set->activate.given && !ps.activated) {
        // The search string is looked for from the activate string's first
        // character on, so the two may overlap.
        ps.current = select_match(*set, false, false, false);
        ps.activated = true;
      } else if (ps.in_block || !set->block) {
        size_t skip = ps.in_block ? ps.block_set->block_end.text.size() : matched;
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

}  // namespace line_pass_detail
