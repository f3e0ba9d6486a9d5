// The SET blocks of an options file held in memory, parsed ahead on several
// threads: a rename map of 100,000 sets is read in a fraction of the time
// one thread takes. Only the lines a rename map is made of are parsed so
// (see quick_set_start and check_quick_value); the reader treats every
// other line, and every block it cannot take as parsed, one line at a time
// as before, so that what it prints and the sets it makes stay the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/sr_set.h"

// One SET block parsed ahead: from its SET = START line up to the next
// block's, or to the end of its SET = END line for the last of a piece.
struct parsed_block {
  size_t begin = 0;  // where its SET = START line begins in the text
  size_t end = 0;
  int lines = 0;     // the lines from `begin` to `end`
  std::string_view name;
  uint32_t values_begin = 0, values_end = 0;  // its values in options_piece::values
  bool replaces = false;                      // one of them stores a replace text
};

// A part of the text, cut at line starts, as parse_ahead left it.
struct options_piece {
  size_t from = 0, to = 0;
  // What a first look at every line of the part finds: whether one holds
  // the keyword REGEX, and how many hold the keyword SET.
  bool regex = false;
  size_t set_lines = 0;
  // The blocks in a row from the part's first SET = START line on, up to
  // the first line that is not one a rename map is made of.
  std::vector<parsed_block> blocks;
  std::vector<quick_value> values;
  bool failed = false;  // no memory to be had: nothing of it is known
};

// Cuts `text` at line starts into up to `pieces` parts of at least
// `min_bytes` each and parses them, each on a thread of its own but the
// first. The views point into `text`.
std::vector<options_piece> parse_ahead(std::string_view text, unsigned pieces,
                                       size_t min_bytes);

// Parses one part [from, to) of `text` (both at line starts) as
// parse_ahead does; where memory runs out, it is left `failed`.
void parse_piece(std::string_view text, options_piece* piece);

// The lines of an options file held in memory, cut as text_reader cuts
// them from a file: up to and including a LF, at most `max_chars` each.
class text_lines {
 public:
  explicit text_lines(std::string_view text) : text_(text) {}
  bool read_line(std::string_view* line, size_t max_chars) {
    if (at_ == text_.size()) return false;
    const std::string_view rest = text_.substr(at_);
    const size_t lf = rest.find('\n');
    const size_t line_end = lf == std::string_view::npos ? rest.size() : lf + 1;
    const size_t n = line_end < max_chars ? line_end : max_chars;
    *line = rest.substr(0, n);
    at_ += n;
    return true;
  }
  bool error() const { return false; }
  void close() {}
  // Where the next line begins; moving it to a later line start.
  size_t position() const { return at_; }
  void skip_to(size_t at) { at_ = at; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The keyword of a line's text before its '=' (upper case, no blanks) into
// `room` (kShortKeyword bytes); false for a longer one.
constexpr size_t kShortKeyword = 16;
bool short_keyword_of(std::string_view before_equals, char* room, std::string_view* keyword);

// What the first look at an options file notes of one line as read: a
// keyword REGEX, a keyword SET.
void survey_line(std::string_view raw, bool* regex, size_t* set_lines);
