#include "config/options_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/config_state.h"
#include "config/control_keywords.h"
#include "config/expand.h"
#include "config/options_ahead.h"
#include "config/parse_util.h"
#include "config/sr_set.h"
#include "config/trim.h"
#include "platform/platform.h"
#include "platform/text_stream.h"
#include "platform/whole_file.h"

namespace {

void do_set_line(std::string_view value) {
  value = trim_string(value);
  if (equal_ignore_case(value.substr(0, 5), "START")) {
    if (core.in_set == 1) fail("\nCannot start a SET within another SET\n");
    core.in_set = 1;
    ++core.set_count;
    size_t comma = value.find(',');
    if (comma == std::string_view::npos)
      fail("\nSET=START must have a name (SET=START,\"Name\"\n");
    do_set_keyword("NAME", value.substr(comma + 1), core.set_count);
  } else if (equal_ignore_case(value, "END")) {
    if (core.in_set == 0) fail("\nCannot end a set without starting one\n");
    core.in_set = 0;
    end_of_set(core.set_count);
  } else {
    fail("\nSet keyword only uses the parameter START or END (Set=Start)\n");
  }
}

// The reader of one options file, with its block buffer; its host path
// into `*host_path`.
std::unique_ptr<text_reader> open_reader(const std::string& path, std::string* host_path) {
  std::unique_ptr<text_reader> reader;
  try {
    reader = std::make_unique<text_reader>(1 << 16, kLineMax);
  } catch (const std::bad_alloc&) {
    out_of_memory("read_parameter_file( reader )", (1 << 16) + kLineMax);
  }
  std::optional<std::string> host = resolve_path(path);
  if (!host || !reader->open_exact(*host)) {
    printf("Cannot open Parameter file: %s\n", path.c_str());
    end_run(1);
  }
  *host_path = std::move(*host);
  return reader;
}

// The keyword of a line's text before its '=': upper case, without blanks.
void keyword_of(std::string_view before_equals, std::string* keyword) {
  keyword->resize(before_equals.size());
  size_t n = 0;
  for (char c : before_equals)
    if (c != ' ') (*keyword)[n++] = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
  keyword->resize(n);
}

// The "Line: %5d\r" counter printed for each line read: a rename map has a
// line per keyword, and a printf each would cost more than reading it. The
// counters of the lines that print nothing else are kept and written
// together; flush() writes them before anything else is printed.
class line_counter {
 public:
  void add(int line) {
    char text[32] = "Line: ";
    char digits[12];
    size_t count = 0;
    for (unsigned v = static_cast<unsigned>(line); count == 0 || v != 0; v /= 10)
      digits[count++] = static_cast<char>('0' + v % 10);
    size_t at = 6;
    for (size_t width = count; width < 5; ++width) text[at++] = ' ';
    while (count > 0) text[at++] = digits[--count];
    text[at++] = '\r';
    kept_.append(text, at);
    if (kept_.size() >= kKept) flush();
  }
  void flush() {
    if (kept_.empty()) return;
    fwrite(kept_.data(), 1, kept_.size(), stdout);
    kept_.clear();
  }

 private:
  static constexpr size_t kKept = 1 << 14;
  std::string kept_;
};

// What a first look at an options file tells: whether some line holds the
// keyword REGEX (as written: a keyword made by %name% is not seen; only
// such a file can make a set a pattern set after its search string was
// given), and about how many sets it starts.
struct options_survey {
  bool regex = false;
  size_t sets = 0;
};

template <class Lines>
options_survey survey(Lines& lines) {
  options_survey found;
  std::string_view raw;
  while (lines.read_line(&raw, kReadMax)) survey_line(raw, &found.regex, &found.sets);
  found.sets /= 2;  // a START and an END each
  return found;
}

// The same from the parts parsed ahead, which cover every line.
options_survey survey_of(const std::vector<options_piece>& pieces) {
  options_survey found;
  for (const options_piece& piece : pieces) {
    found.regex = found.regex || piece.regex;
    found.sets += piece.set_lines;
  }
  found.sets /= 2;
  return found;
}

// Room for the sets a file starts, so that a rename map's sets are not
// moved as the list grows.
void make_room(const options_survey& found) {
  try {
    config.sets.reserve(config.sets.size() + found.sets);
  } catch (const std::bad_alloc&) {
    out_of_memory("get_sr_blank()", found.sets * sizeof(sr_set));
  }
}

// Does what do_keyword does with `line` (trimmed, neither empty nor a
// comment) where it is one of the lines a rename map is made of: a SET
// line or a set keyword, without '%'. False, having changed nothing, for
// any other line and wherever do_keyword would print something.
bool quick_keyword(std::string_view line) {
  if (line.find('%') != std::string_view::npos) return false;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  char room[kShortKeyword];
  std::string_view keyword;
  if (!short_keyword_of(line.substr(0, equals), room, &keyword)) return false;
  const std::string_view value = line.substr(equals + 1);
  if (keyword != "SET") return core.in_set == 1 && quick_set_keyword(keyword, value, core.set_count);
  const std::string_view what = trim_string(value);
  if (equal_ignore_case(what.substr(0, 5), "START")) {
    const size_t comma = what.find(',');
    if (core.in_set == 1 || comma == std::string_view::npos ||
        !quick_set_start(core.set_count + 1, unquote(trim_string(what.substr(comma + 1)))))
      return false;
    core.in_set = 1;
    ++core.set_count;
    return true;
  }
  if (!equal_ignore_case(what, "END") || core.in_set == 0 || !quick_set_end(core.set_count))
    return false;
  core.in_set = 0;
  return true;
}

enum class version_line { optional, required };

// Blocks parsed ahead: none, for a file read as a stream.
struct nothing_ahead {
  template <class Lines>
  void take(Lines&, line_counter&, int*) {}
};

// The blocks parse_ahead parsed, taken in order where the reader reaches
// them outside a set.
class blocks_ahead {
 public:
  explicit blocks_ahead(std::vector<options_piece> pieces) : pieces_(std::move(pieces)) {}

  // Makes the sets of the blocks that begin where `lines` stands, as the
  // reader would, and moves `lines` past them.
  void take(text_lines& lines, line_counter& counter, int* line_count) {
    const size_t at = lines.position();
    // Blocks the reader went through line by line are passed.
    while (piece_ < pieces_.size()) {
      const options_piece& p = pieces_[piece_];
      while (block_ < p.blocks.size() && p.blocks[block_].begin < at) ++block_;
      if (block_ < p.blocks.size()) break;
      next_piece();
    }
    if (piece_ == pieces_.size() || pieces_[piece_].blocks[block_].begin != at) return;
    for (;;) {
      options_piece& p = pieces_[piece_];
      const parsed_block& b = p.blocks[block_];
      // Sets take the default replace text: a block's own is an error.
      if (b.replaces && config.set_defaults.replace) return;
      if (!quick_set_start(core.set_count + 1, b.name)) return;
      ++core.set_count;
      for (uint32_t v = b.values_begin; v < b.values_end; ++v)
        apply_quick_value(p.values[v], core.set_count);
      for (int i = 0; i < b.lines; ++i) counter.add(++*line_count);
      const size_t end = b.end;  // next_piece() frees `b`
      lines.skip_to(end);
      if (++block_ < p.blocks.size()) {
        if (p.blocks[block_].begin != end) return;
        continue;
      }
      next_piece();
      if (piece_ == pieces_.size() || pieces_[piece_].blocks.empty() ||
          pieces_[piece_].blocks[0].begin != end)
        return;
    }
  }

 private:
  // Done with a part: its memory goes back at once.
  void next_piece() {
    pieces_[piece_] = options_piece();
    ++piece_;
    block_ = 0;
  }
  std::vector<options_piece> pieces_;
  size_t piece_ = 0, block_ = 0;
};



// Reads the options file whose lines `lines` gives, shown as `name`. With
// the version line required, a file without one ends the run even when it
// holds nothing but comments.
template <class Lines, class Ahead>
void read_options(Lines& lines, const std::string& name, version_line version, Ahead& ahead) {
  printf("Reading File: %s\n", name.c_str());
  int line_count = 0;
  bool header_seen = false;
  std::string_view raw;
  line_counter counter;
  while (true) {
    if (header_seen && core.in_set == 0) ahead.take(lines, counter, &line_count);
    if (!lines.read_line(&raw, kReadMax)) break;
    ++line_count;
    counter.add(line_count);
    // The line's text ends at a NUL byte.
    raw = raw.substr(0, raw.find('\0'));
    std::string_view line = trim_string(raw);
    if (line.empty() || line[0] == ';') continue;
    if (header_seen && quick_keyword(line)) continue;
    counter.flush();
    if (!header_seen) {
      if (!equal_ignore_case(line, "QUOB FILE VERSION 2"))
        fail("\nQUOB File Version 2 - Line missing");
      header_seen = true;
      continue;
    }
    do_keyword(line);
  }
  counter.flush();
  if (lines.error()) {
    // A file read only in part would configure a different run.
    printf("\nCannot read Parameter file: %s\n", name.c_str());
    end_run(1);
  }
  lines.close();
  if (!header_seen && version == version_line::required)
    fail("\nQUOB File Version 2 - Line missing");
  printf("Lines in file: %5d\n", line_count);
  if (core.in_set == 1) fail("Last SET in file does not have \"SET = END\" line\n");
}

// Parts of at least this size are parsed ahead, one per processor: a file
// of a few sets costs no thread.
constexpr size_t kAheadPart = 64 << 10;

// Reads the options file `text` held in memory, shown as `name`.
void read_text(std::string_view text, const std::string& name, version_line version) {
  std::vector<options_piece> pieces;
  bool failed = false;
  try {
    pieces = parse_ahead(text, usable_processors(), kAheadPart);
    failed = std::any_of(pieces.begin(), pieces.end(),
                         [](const options_piece& p) { return p.failed; });
  } catch (const std::bad_alloc&) {
    failed = true;  // every line read one by one
  }
  text_lines lines(text);
  const options_survey found = failed ? survey(lines) : survey_of(pieces);
  defer_bad_codes(found.regex);
  make_room(found);
  if (failed) pieces.clear();
  blocks_ahead ahead(std::move(pieces));
  lines.skip_to(0);
  read_options(lines, name, version, ahead);
}

}  // namespace

void read_parameter_file(const std::string& path) {
  std::string host;
  std::unique_ptr<text_reader> reader = open_reader(path, &host);
  std::string text;
  whole_file read = whole_file::failed;
  try {
    read = read_host_file(host, true, &text);
  } catch (const std::bad_alloc&) {
    std::string().swap(text);  // too large to hold: read as a stream
  }
  if (read == whole_file::read) {
    // Held in memory, the file's blocks are parsed ahead.
    reader.reset();
    read_text(text, path, version_line::optional);
    return;
  }
  // Not a regular file, or a read that failed: read as a stream.
  const options_survey found = survey(*open_reader(path, &host));
  defer_bad_codes(found.regex);
  make_room(found);
  nothing_ahead none;
  read_options(*reader, path, version_line::optional, none);
}

void read_parameter_stdin(bool* stdin_read) {
  if (*stdin_read) {
    printf("Cannot open Parameter file: %s\n", "-");
    end_run(1);
  }
  *stdin_read = true;
  std::optional<std::string> text;
  try {
    text = read_standard_input();
  } catch (const std::bad_alloc&) {
    out_of_memory("read_parameter_stdin( text )", kLineMax);
  }
  if (!text) {
    printf("Reading File: %s\n", kStandardInputName);
    printf("\nCannot read Parameter file: %s\n", kStandardInputName);
    end_run(1);
  }
  read_text(*text, kStandardInputName, version_line::required);
}

int do_keyword(std::string_view line) {
  std::string expanded;
  if (line.find('%') != std::string_view::npos) {
    expanded = expand_env(line);
    line = expanded;
  }
  std::string keyword;
  std::string_view value = split_keyword(line, &keyword);
  if (keyword == "SET") {
    do_set_line(value);
  } else if (core.in_set == 1) {
    do_set_keyword(keyword, value, core.set_count);
  } else {
    do_control_keyword(keyword, value);
  }
  return core.in_set;
}

std::string_view split_keyword(std::string_view line, std::string* keyword) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) fail("\nMissing Equals Sign \"=\"after Key Word\n");
  keyword_of(line.substr(0, equals), keyword);
  return line.substr(equals + 1);
}
