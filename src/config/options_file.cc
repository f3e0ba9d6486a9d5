#include "config/options_file.h"

#include <cstdio>
#include <memory>
#include <new>

#include "config/control_keywords.h"
#include "config/expand.h"
#include "config/parse_util.h"
#include "config/sr_set.h"
#include "config/trim.h"
#include "platform/platform.h"
#include "platform/text_stream.h"
#include "run/end_run.h"
#include "run/run_state.h"

namespace {

void do_set_line(std::string_view value) {
  value = trim_string(value);
  if (equal_ignore_case(value.substr(0, 5), "START")) {
    if (run.in_set == 1) fail("\nCannot start a SET within another SET\n");
    run.in_set = 1;
    ++run.set_count;
    size_t comma = value.find(',');
    if (comma == std::string_view::npos)
      fail("\nSET=START must have a name (SET=START,\"Name\"\n");
    do_set_keyword("NAME", value.substr(comma + 1), run.set_count);
  } else if (equal_ignore_case(value, "END")) {
    if (run.in_set == 0) fail("\nCannot end a set without starting one\n");
    run.in_set = 0;
    end_of_set(run.set_count);
  } else {
    fail("\nSet keyword only uses the parameter START or END (Set=Start)\n");
  }
}

// The reader of one options file, with its block buffer.
std::unique_ptr<text_reader> open_reader(const std::string& path) {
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
  return reader;
}

// The keyword of a line's text before its '=': upper case, without blanks.
void keyword_of(std::string_view before_equals, std::string* keyword) {
  keyword->clear();
  for (char c : before_equals)
    if (c != ' ') keyword->push_back(ascii_upper(c));
}

// Whether some line of the options file at `path` holds the keyword REGEX
// (as written: a keyword made by %name% is not seen). Only such a file can
// make a set a pattern set after its search string was given.
bool mentions_regex(const std::string& path) {
  std::unique_ptr<text_reader> reader = open_reader(path);
  std::string_view raw;
  std::string keyword;
  while (reader->read_line(&raw, kReadMax)) {
    std::string_view line = trim_string(raw.substr(0, raw.find('\0')));
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == ';' || equals == std::string_view::npos) continue;
    keyword_of(line.substr(0, equals), &keyword);
    if (keyword == "REGEX") return true;
  }
  return false;
}

}  // namespace

void read_parameter_file(const std::string& path) {
  std::unique_ptr<text_reader> reader = open_reader(path);
  defer_bad_codes(mentions_regex(path));
  printf("Reading File: %s\n", path.c_str());
  int line_count = 0;
  bool header_seen = false;
  std::string_view raw;
  while (reader->read_line(&raw, kReadMax)) {
    ++line_count;
    printf("Line: %5d\r", line_count);
    // The line's text ends at a NUL byte.
    raw = raw.substr(0, raw.find('\0'));
    std::string_view line = trim_string(raw);
    if (line.empty() || line[0] == ';') continue;
    if (!header_seen) {
      if (!equal_ignore_case(line, "QUOB FILE VERSION 2"))
        fail("\nQUOB File Version 2 - Line missing");
      header_seen = true;
      continue;
    }
    do_keyword(line);
  }
  if (reader->error()) {
    // A file read only in part would configure a different run.
    printf("\nCannot read Parameter file: %s\n", path.c_str());
    end_run(1);
  }
  reader->close();
  printf("Lines in file: %5d\n", line_count);
  if (run.in_set == 1) fail("Last SET in file does not have \"SET = END\" line\n");
}

int do_keyword(std::string_view line) {
  std::string expanded = expand_env(line);
  std::string keyword;
  std::string_view value = split_keyword(expanded, &keyword);
  if (keyword == "SET") {
    do_set_line(value);
  } else if (run.in_set == 1) {
    do_set_keyword(keyword, value, run.set_count);
  } else {
    do_control_keyword(keyword, value);
  }
  return run.in_set;
}

std::string_view split_keyword(std::string_view line, std::string* keyword) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) fail("\nMissing Equals Sign \"=\"after Key Word\n");
  keyword_of(line.substr(0, equals), keyword);
  return line.substr(equals + 1);
}
