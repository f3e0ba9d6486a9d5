// Helpers for the options-file tests: the console text the reader prints,
// and writing and running an options file end to end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"

namespace testing_util {

inline const std::string kVersionLine = "QUOB FILE VERSION 2\n";

// The line counter as the reader prints it for `lines` lines.
inline std::string counter(int lines) {
  std::string s;
  char b[32];
  for (int i = 1; i <= lines; ++i) {
    snprintf(b, sizeof b, "Line: %5d\r", i);
    s += b;
  }
  return s;
}

inline std::string reading(const std::string& name, int lines) {
  return "Reading File: " + name + "\n" + counter(lines);
}

inline std::string lines_in_file(int lines) {
  char b[40];
  snprintf(b, sizeof b, "Lines in file: %5d\n", lines);
  return b;
}

// Lines in `text` as the reader counts them (every line end, and a last
// line without one).
inline int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

// Writes `body` after the version line to opts.quo in `tree` and runs quob
// on it with `extra` arguments after it.
inline run_result run_body(const temp_tree& tree, const std::string& body,
                              const std::vector<std::string>& extra = {}) {
  tree.write("opts.quo", kVersionLine + body);
  std::vector<std::string> args = {"opts.quo"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_quob_in(tree.root(), args);
}

// Writes o.quo in `tree`: the version line, the `control` lines and one set
// "one" that replaces old by new. Returns the file's line count.
inline int write_options(const temp_tree& tree, const std::vector<std::string>& control) {
  std::string text = kVersionLine;
  for (const std::string& line : control) text += line + "\n";
  text += "SET=START, one\nSEARCH=old\nREPLACE=new\nSET=END\n";
  tree.write("o.quo", text);
  return static_cast<int>(control.size()) + 5;
}

// What a run of run_body prints before the keyword line that fails.
inline std::string failing_at(const std::string& body) {
  return banner() + reading("opts.quo", 1 + count_lines(body));
}

// What a run of run_body prints once the whole file has been read.
inline std::string after_reading(const std::string& body) {
  int lines = 1 + count_lines(body);
  return banner() + reading("opts.quo", lines) + lines_in_file(lines);
}

// One set that replaces old by new, as options-file lines.
inline const std::string kOneSet = "SET=START,s\nSEARCH=old\nREPLACE=new\nSET=END\n";

// The message for a flag value that is none of the six words.
inline const char kOnOff[] =
    "\nYou must use \"ON\", \"OFF\", \"YES\", \"NO\", \"TRUE\", or \"FALSE\" for options\n";

// An options-file body whose last line ends the run with `message`.
struct body_error_case {
  const char* label;
  std::string body;
  std::string message;
};

inline std::string case_label(const testing::TestParamInfo<body_error_case>& info) {
  return info.param.label;
}

// Runs the case's body: the reader's lines up to the failing one, then the
// message alone, and exit code 1.
inline void expect_body_error(const body_error_case& c) {
  temp_tree tree;
  run_result r = run_body(tree, c.body);
  EXPECT_EQ(r.out, failing_at(c.body) + c.message);
  EXPECT_EQ(r.code, 1);
}

// The settings part of a verbose file's header: the lines after
// "File Search Specification:" up to the maximum line length line.
inline std::string header_settings(const std::string& verbose) {
  const std::string from = "File Search Specification:\n";
  size_t start = verbose.find(from);
  if (start == std::string::npos) return "<no header>";
  start += from.size();
  size_t end = verbose.find("Maximum input/output line length", start);
  return verbose.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One run of sets over a file: the console, the output file and the
// verbose file.
struct engine_run {
  run_result console;
  std::string output;   // in.out
  std::string verbose;  // rep.log
};

using env_list = std::vector<std::pair<std::string, std::string>>;

// Runs `sets` (options-file SET blocks) over `input` as in.txt in `tree`,
// writing in.out, with a verbose file and the `control` lines before the sets.
inline engine_run run_in(const temp_tree& tree, const std::string& sets, const std::string& input,
                         const std::string& control = "", const env_list& env = {}) {
  tree.write("in.txt", input);
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = in.txt,out\n"
                      "VERBOSE = rep.log, OVERWRITE\n" + control + sets);
  run_options options;
  options.cwd = tree.root();
  options.env = env;
  engine_run r;
  r.console = run_quob({"o.quo"}, options);
  r.output = tree.exists("in.out") ? tree.read("in.out") : "<no in.out>";
  r.verbose = tree.exists("rep.log") ? tree.read("rep.log") : "<no rep.log>";
  return r;
}

// The same in a fresh tree.
inline engine_run run_sets(const std::string& sets, const std::string& input,
                           const std::string& control = "", const env_list& env = {}) {
  temp_tree tree;
  return run_in(tree, sets, input, control, env);
}

// A SET block named `name` holding `lines`.
inline std::string set_block(const std::string& name, const std::vector<std::string>& lines) {
  std::string text = "SET = START, " + name + "\n";
  for (const std::string& l : lines) text += l + "\n";
  return text + "SET = END\n";
}

}  // namespace testing_util
