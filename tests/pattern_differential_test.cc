// A pattern set whose patterns are escaped literal texts must do exactly what
// the literal set does: random sets (flags, ACTIVATE, blocks, empty strings)
// over random texts run once as literal sets and once as pattern sets; the
// output file, the console and the verbose file (trace and counts) must be
// the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

using namespace testing_util;

namespace {

// Characters of set texts: matches overlap often, and every punctuation
// character must be escaped in a pattern.
const char kSetChars[] = "abAB\"xy.*(";
// Characters of the files' lines.
const char kTextChars[] = "abAB\"xy.*( z\t";

class differential_maker {
 public:
  explicit differential_maker(unsigned seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string word(int min, int max, const char* chars) {
    const int length = min + pick(max - min + 1);
    const int n = static_cast<int>(std::char_traits<char>::length(chars));
    std::string text;
    for (int i = 0; i < length; ++i) text += chars[pick(n)];
    return text;
  }

  std::string text() {
    std::string t;
    const int lines = 1 + pick(8);
    for (int i = 0; i < lines; ++i) {
      lines_.push_back(word(0, 30, kTextChars));
      t += lines_.back();
      t += chance(25) ? "\r\n" : "\n";
    }
    if (chance(20)) t.pop_back();  // no line end after the last line
    return t;
  }

  // A text to look for: often a piece of a line of the text made before,
  // without its blanks.
  std::string needle(int max) {
    const std::string& line = lines_.empty() ? std::string() : lines_[pick(lines_.size())];
    if (chance(40) || line.empty()) return word(1, max, kSetChars);
    const int from = pick(static_cast<int>(line.size()));
    std::string piece;
    for (char c : line.substr(from, 1 + pick(max)))
      if (c != ' ' && c != '\t' && c != 'z') piece += c;
    return piece.empty() ? word(1, max, kSetChars) : piece;
  }

  // One random set; `literal` gets the literal form, `pattern` the pattern
  // form (the same number of lines).
  void set(int number, bool regex_line, std::string* literal, std::string* pattern) {
    std::vector<std::pair<std::string, std::string>> lines;  // keyword, text
    const bool block = chance(25);
    if (block) lines.push_back({"BLOCKSTART", "ON"});
    lines.push_back({"SEARCH", needle(6)});
    // Now and then an empty string, which is never met.
    auto maybe_empty = [this](int max) { return chance(10) ? std::string() : needle(max); };
    if (block) {
      lines.push_back({"BLOCKEND", maybe_empty(6)});
      if (chance(50)) lines.push_back({"BLOCKSTOP", maybe_empty(4)});
      if (chance(25)) lines.push_back({"BLOCKEOF", "ON"});
    } else if (chance(25)) {
      lines.push_back({"ACTIVATE", maybe_empty(3)});
    }
    lines.push_back({"REPLACE", chance(25) ? "" : word(0, 6, kTextChars)});
    if (chance(30)) lines.push_back({"IGNORECASE", "ON"});
    if (chance(30)) lines.push_back({"INQUOTES", "ON"});
    std::shuffle(lines.begin() + 1, lines.end(), rng_);

    const std::string head = "SET = START, set " + std::to_string(number) + "\n";
    *literal += head;
    *pattern += head;
    if (regex_line) {
      *literal += "REGEX = OFF\n";
      *pattern += "REGEX = ON\n";
    }
    for (const auto& [keyword, value] : lines) {
      const bool text = keyword == "SEARCH" || keyword == "ACTIVATE" || keyword == "BLOCKEND" ||
                        keyword == "BLOCKSTOP";
      const std::string as_written = keyword == "REPLACE" || text ? written(value) : value;
      *literal += keyword + " = " + as_written + "\n";
      *pattern += keyword + " = " + (text ? escaped(value) : as_written) + "\n";
    }
    *literal += "SET = END\n";
    *pattern += "SET = END\n";
  }

  // The options files' sets and control lines, literal and pattern forms.
  void options(std::string* literal, std::string* pattern) {
    std::string control = "QUOB FILE VERSION 2\nFILEINCLUDE = in.txt,out\n"
                          "VERBOSE = rep.log, OVERWRITE\n";
    if (chance(40)) control += "DEBUG = 40\n";
    if (chance(20)) control += "COMPRESSLINES = ON\n";
    if (chance(15)) control += "TESTMODE = COUNT\n";
    const bool by_default = chance(30);
    *literal = control + (by_default ? "DEFAULTREGEX = OFF\n" : "");
    *pattern = control + (by_default ? "DEFAULTREGEX = ON\n" : "");
    const int sets = 1 + pick(4);
    for (int i = 1; i <= sets; ++i) set(i, !by_default, literal, pattern);
  }

 private:
  // A value as an options file holds it: double quotes by their code, and
  // in double quotes when it is empty or has a blank at either end.
  static std::string written(const std::string& value) {
    std::string text;
    for (char c : value) text += c == '"' ? std::string("^34^") : std::string(1, c);
    const bool blank_end = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                              value.back() == ' ' || value.back() == '\t');
    return value.empty() || blank_end ? "\"" + text + "\"" : text;
  }

  // The pattern that matches `value` literally.
  static std::string escaped(const std::string& value) {
    std::string text;
    for (char c : value) {
      if (c == '"')
        text += "\\x22";
      else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        text += c;
      else
        text += std::string("\\") + c;
    }
    return text;
  }

  std::mt19937 rng_;
  std::vector<std::string> lines_;  // of the text
};

struct outcome {
  run_result console;
  std::string output;
  std::string verbose;
};

outcome run_options_file(const temp_tree& tree, const std::string& options) {
  tree.write("o.quo", options);
  outcome o;
  o.console = run_quob_in(tree.root(), {"o.quo"});
  o.console.out = mask_times(o.console.out);
  o.output = tree.exists("in.out") ? tree.read("in.out") : "<none>";
  o.verbose = tree.exists("rep.log") ? mask_times(tree.read("rep.log")) : "<none>";
  for (const char* name : {"in.out", "rep.log"})
    if (tree.exists(name)) std::remove(tree.path(name).c_str());
  return o;
}

TEST(PatternDifferential, EscapedLiteralPatternsDoWhatLiteralSetsDo) {
  // Two runs of quob a case.
  const unsigned seeds = random_cases(300, 60);
  unsigned changed = 0;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    differential_maker maker(seed);
    const std::string input = maker.text();
    std::string literal, pattern;
    maker.options(&literal, &pattern);
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + pattern);
    temp_tree tree;
    tree.write("in.txt", input);
    const outcome a = run_options_file(tree, literal);
    const outcome b = run_options_file(tree, pattern);
    ASSERT_EQ(a.console.code, 0) << a.console.out;
    EXPECT_EQ(b.console.code, a.console.code);
    EXPECT_EQ(b.console.out, a.console.out);
    EXPECT_EQ(b.output, a.output) << "input: " << input;
    EXPECT_EQ(b.verbose, a.verbose);
    if (a.output != "<none>" && a.output != input) ++changed;
    if (HasFailure()) break;
  }
  // The random cases change files often enough to mean something: more
  // than two in five.
  EXPECT_GT(changed * 5, seeds * 2);
}

}  // namespace
