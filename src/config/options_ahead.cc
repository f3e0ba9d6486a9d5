#include "config/options_ahead.h"

#include <algorithm>
#include <new>
#include <thread>

#include "base/run_core.h"
#include "config/parse_util.h"
#include "config/trim.h"

namespace {

// How the quick path sees a line as read.
enum class line_kind { blank, start, end, value, other };

struct seen_line {
  line_kind kind = line_kind::other;
  std::string_view name;  // of a SET = START line
  quick_value value;      // of a set keyword line
};

seen_line look_at(std::string_view raw) {
  seen_line seen;
  const std::string_view line = trim_string(raw.substr(0, raw.find('\0')));
  if (line.empty() || line[0] == ';') {
    seen.kind = line_kind::blank;
    return seen;
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos || line.find('%') != std::string_view::npos) return seen;
  char room[kShortKeyword];
  std::string_view keyword;
  if (!short_keyword_of(line.substr(0, equals), room, &keyword)) return seen;
  const std::string_view value = line.substr(equals + 1);
  if (keyword != "SET") {
    if (check_quick_value(keyword, value, &seen.value)) seen.kind = line_kind::value;
    return seen;
  }
  const std::string_view what = trim_string(value);
  if (equal_ignore_case(what.substr(0, 5), "START")) {
    const size_t comma = what.find(',');
    if (comma == std::string_view::npos) return seen;
    seen.name = unquote(trim_string(what.substr(comma + 1)));
    if (seen.name.find('^') == std::string_view::npos) seen.kind = line_kind::start;
  } else if (equal_ignore_case(what, "END")) {
    seen.kind = line_kind::end;
  }
  return seen;
}

// Parses the lines of one part; a failed allocation leaves it `failed`.
void parse_part(std::string_view text, options_piece* piece) {
  enum class state { seeking, in_block, between, stopped };
  state now = state::seeking;
  text_lines lines(text.substr(0, piece->to));
  lines.skip_to(piece->from);
  // Room for as many as the part can hold, made at once: only what is
  // written to takes memory, and all of it goes back to the system when
  // the reader is done with the part (lists grown step by step would leave
  // their earlier room behind, where the sets cannot use it).
  const size_t bytes = piece->to - piece->from;
  piece->values.reserve(bytes / 8 + 1);
  piece->blocks.reserve(bytes / 16 + 1);
  parsed_block block;
  bool searches = false, replaces = false;
  int lines_between = 0;  // after the last block, before the next one
  std::string_view raw;
  while (true) {
    const size_t line_start = lines.position();
    if (!lines.read_line(&raw, kReadMax)) break;
    survey_line(raw, &piece->regex, &piece->set_lines);
    if (now == state::stopped) continue;
    const seen_line seen = look_at(raw);
    if (now == state::seeking && seen.kind != line_kind::start) continue;
    if (now == state::between) {
      if (seen.kind == line_kind::blank) {
        ++lines_between;
        continue;
      }
      if (seen.kind != line_kind::start) {
        now = state::stopped;
        continue;
      }
      piece->blocks.back().end = line_start;
      piece->blocks.back().lines += lines_between;
    }
    if (seen.kind == line_kind::start && now != state::in_block) {
      block = parsed_block();
      block.begin = line_start;
      block.name = seen.name;
      block.values_begin = block.values_end = static_cast<uint32_t>(piece->values.size());
      searches = replaces = false;
      block.lines = 1;
      now = state::in_block;
      continue;
    }
    ++block.lines;
    if (seen.kind == line_kind::blank) continue;
    if (seen.kind == line_kind::value) {
      const bool search = quick_value_searches(seen.value);
      const bool replace = quick_value_replaces(seen.value);
      // A second one ends the run: the reader says so.
      if (!(search && searches) && !(replace && replaces)) {
        searches = searches || search;
        replaces = replaces || replace;
        piece->values.push_back(seen.value);
        continue;
      }
    } else if (seen.kind == line_kind::end) {
      block.values_end = static_cast<uint32_t>(piece->values.size());
      block.replaces = replaces;
      block.end = lines.position();
      piece->blocks.push_back(block);
      lines_between = 0;
      now = state::between;
      continue;
    }
    // A line the reader treats itself: the block is left to it.
    piece->values.resize(block.values_begin);
    now = state::stopped;
  }
}

}  // namespace

bool short_keyword_of(std::string_view before_equals, char* room, std::string_view* keyword) {
  size_t n = 0;
  for (char c : before_equals) {
    if (c == ' ') continue;
    if (n == kShortKeyword) return false;
    room[n++] = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
  }
  *keyword = std::string_view(room, n);
  return true;
}

void survey_line(std::string_view raw, bool* regex, size_t* set_lines) {
  const std::string_view line = trim_string(raw.substr(0, raw.find('\0')));
  const size_t equals = line.find('=');
  if (line.empty() || line[0] == ';' || equals == std::string_view::npos) return;
  const std::string_view before = line.substr(0, equals);
  char room[kShortKeyword];
  std::string_view keyword;
  if (!short_keyword_of(before, room, &keyword)) return;  // neither REGEX nor SET
  if (keyword == "REGEX") *regex = true;
  if (keyword == "SET") ++*set_lines;
}

void parse_piece(std::string_view text, options_piece* piece) {
  try {
    parse_part(text, piece);
  } catch (const std::bad_alloc&) {
    piece->failed = true;
    piece->blocks.clear();
    piece->values.clear();
  }
}

std::vector<options_piece> parse_ahead(std::string_view text, unsigned pieces,
                                       size_t min_bytes) {
  std::vector<options_piece> parts;
  size_t from = 0;
  for (unsigned i = 1; from < text.size() || parts.empty(); ++i) {
    size_t to = i >= pieces ? text.size() : std::max(from + min_bytes, text.size() / pieces * i);
    if (to >= text.size()) {
      to = text.size();
    } else {
      const size_t lf = text.find('\n', to);
      to = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    options_piece piece;
    piece.from = from;
    piece.to = to;
    parts.push_back(std::move(piece));
    from = to;
  }
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < parts.size(); ++i)
      threads.emplace_back(parse_piece, text, &parts[i]);
  } catch (const std::exception&) {
    // No thread to be had: the rest on this one.
    for (size_t i = threads.size() + 1; i < parts.size(); ++i) parse_piece(text, &parts[i]);
  }
  parse_piece(text, &parts[0]);
  for (std::thread& t : threads) t.join();
  return parts;
}
