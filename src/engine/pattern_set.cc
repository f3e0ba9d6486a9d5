// A pattern set over the line in in_buf, by the rules of a literal set.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_core.h"
#include "engine/pass_state.h"
#include "match/pattern.h"

namespace line_pass_detail {

namespace {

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

// Fills spans[0, count) with the match and its groups; a set's search
// pattern takes them at once, which costs less than matching again for them.
void find_next(const pattern& p, std::string_view text, size_t from, next_match* m,
               std::string_view* spans, int count) {
  m->known = true;
  if (p.find(text, from, spans, count)) {
    m->at = static_cast<size_t>(spans[0].data() - text.data());
    m->end = m->at + spans[0].size();
  } else {
    m->at = std::string_view::npos;
  }
}

}  // namespace

// Applies pattern set cur_set to the line in in_buf by the rules of a
// literal set: the next match takes the place of the next occurrence of the
// string, and the scan goes on after it; after an empty match it moves one
// character on. A match lies within the line without its line end.
bool apply_pattern_set() {
  pass_buffers& line_buffers = tables->line_buffers;
  block_run& open_run = tables->open_run;
  std::vector<std::string_view>& match_groups = tables->match_groups;
  std::vector<std::string>& block_groups = tables->block_groups;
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
  // The groups of the search pattern's match, for its replacement; the
  // other patterns' matches need no groups.
  const int spans = pats.replace.spans_needed();
  std::string_view span;
  next_match current, stop;
  size_t p = 0;
  for (;;) {
    if (!current.known || current.at < p) {
      // Past a match, the rest of the line often lacks what every match
      // needs: a quick search for it spares the pattern's.
      if (p > 0 && !looked_for(pats).may_match_in(text.substr(p))) {
        current.known = true;
        current.at = std::string_view::npos;
      } else if (ps.looking == looking_for::search) {
        match_groups.assign(static_cast<size_t>(spans), std::string_view());
        find_next(*pats.search, text, p, &current, match_groups.data(), spans);
      } else {
        find_next(looked_for(pats), text, p, &current, &span, 1);
      }
    }
    const bool stop_wanted = ps.in_block && has_stop;
    if (stop_wanted && (!stop.known || stop.at < p))
      find_next(*pats.block_stop, text, p, &stop, &span, 1);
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
    if (ps.in_block || !set->block) {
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

replace_outcome replace_all_matches(const sr_set& set, std::string_view text, char* out,
                                    size_t room) {
  std::vector<std::string_view>& match_groups = tables->match_groups;
  const set_patterns& pats = *set.patterns;
  const size_t subject_length = without_line_end(text.data(), text.size());
  const std::string_view subject = text.substr(0, subject_length);
  const int spans = pats.replace.spans_needed();
  replace_outcome r;
  auto put = [&](const char* from, size_t n) {
    if (n > room - r.length) {
      r.fits = false;
      return;
    }
    memcpy(out + r.length, from, n);
    r.length += n;
  };
  size_t p = 0;
  while (r.fits) {
    if (p > 0 && !pats.search->may_match_in(subject.substr(p))) break;
    match_groups.assign(static_cast<size_t>(spans), std::string_view());
    if (!pats.search->find(subject, p, match_groups.data(), spans)) break;
    const size_t at = static_cast<size_t>(match_groups[0].data() - subject.data());
    const size_t end = at + match_groups[0].size();
    if (r.count == 0) r.first_at = at;
    ++r.count;
    r.last_end = end;
    put(text.data() + p, at - p);
    pats.replace.each_piece(match_groups.data(),
                            [&](std::string_view s) { put(s.data(), s.size()); });
    p = end;
    if (end == at) {
      // After an empty match the scan moves one character on.
      if (at >= subject_length) break;
      const size_t n = char_length(text.data() + at, text.data() + subject_length);
      put(text.data() + at, n);
      p = at + n;
    }
  }
  if (r.fits) put(text.data() + p, text.size() - p);
  return r;
}

replace_outcome replace_matches_at(const sr_set& set, std::string_view text, const scan_record::hit* begin,
                                   const scan_record::hit* end, size_t line_start, uint32_t string,
                                   char* out, size_t room) {
  const set_patterns& pats = *set.patterns;
  const std::string_view subject = text.substr(0, without_line_end(text.data(), text.size()));
  const int spans = pats.replace.spans_needed();
  // The groups of a match, here rather than in the thread's list where
  // few are needed: nothing else reads them.
  constexpr int kLocalSpans = 16;
  std::string_view local[kLocalSpans];
  std::vector<std::string_view>& match_groups = tables->match_groups;
  if (spans > kLocalSpans) match_groups.assign(static_cast<size_t>(spans), std::string_view());
  std::string_view* groups = spans > kLocalSpans ? match_groups.data() : local;
  replace_outcome r;
  auto put = [&](const char* from, size_t n) {
    if (n > room - r.length) {
      r.fits = false;
      return;
    }
    replace_detail::copy_piece(out + r.length, from, n);
    r.length += n;
  };
  size_t p = 0;
  for (const scan_record::hit* h = begin; h != end && r.fits; ++h) {
    if (h->pattern != string) continue;
    const size_t at = h->at - line_start;
    if (at < p) continue;  // within the last match
    if (!pats.search->match_at(subject, at, groups, spans)) continue;
    const size_t match_end = at + groups[0].size();
    if (r.count == 0) r.first_at = at;
    ++r.count;
    r.last_end = match_end;
    put(text.data() + p, at - p);
    pats.replace.each_piece(groups, [&](std::string_view s) { put(s.data(), s.size()); });
    p = match_end;
  }
  if (r.fits) put(text.data() + p, text.size() - p);
  return r;
}

}  // namespace line_pass_detail
