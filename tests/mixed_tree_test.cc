// Trees that hold binary files and over-long lines, end to end:
// BINARYFILES = SKIP | TREAT and LONGLINES = SKIP | END, in place and to
// output files, in test and count mode, with one and several workers, the
// preview and the undo journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

const std::string kLong(70000, 'y');  // no line end in the first 65,519

std::string grow_line() {
  std::string line;
  for (int i = 0; i < 700; ++i) line += "grow ";
  return line + "\n";
}

// The tree: text files, two binary ones (a NUL at the first byte and at the
// last of the first 8 KB), one with a NUL just past them, an empty one, a
// line too long first and in the middle, and a line the sets make too long.
const std::map<std::string, std::string>& tree_files() {
  static const std::map<std::string, std::string> files = {
      {"a.txt", "old\n"},
      {"b0.txt", std::string("\0old\nold\n", 9)},
      {"b8191.txt", std::string(8191, 'x') + std::string("\0\nold\n", 6)},
      {"e.txt", ""},
      {"l1.txt", kLong + "\nold\n"},
      {"lm.txt", "old\n" + kLong + "\nold\n"},
      {"r.txt", grow_line() + "old\n"},
      {"t8192.txt", std::string(8192, 'x') + std::string("\0\nold\n", 6)},
  };
  return files;
}

// What the sets make of a file they treat to its end.
std::string rewritten(const std::string& name) {
  std::string text = tree_files().at(name);
  size_t at = text.rfind("old\n");
  if (at != std::string::npos && (at == 0 || text[at - 1] == '\n')) text.replace(at, 3, "new");
  return text;
}

// One set replaces old by new; the other makes r.txt's first line 70,700
// characters long.
std::string two_sets() {
  return set_block("s", {"SEARCH = old", "REPLACE = new"}) +
         set_block("g", {"SEARCH = grow", "REPLACE = " + std::string(100, 'g')});
}

const std::string kOriginalOut = "an earlier lm.out\n";
constexpr int64_t kOldTime = 981173106;  // the files' last-write time (2001)

// Writes the tree into `tree`/t with an lm.out from before, every file
// dated kOldTime, lm.txt read-only for the group and others.
void write_tree(const temp_tree& tree) {
  for (const auto& [name, bytes] : tree_files()) tree.write("t/" + name, bytes);
  tree.write("t/lm.out", kOriginalOut);
  chmod(tree.path("t/lm.txt").c_str(), 0640);
  for (const std::string& name : tree.list("t")) {
    set_file_time(tree.path("t/" + name), kOldTime);
  }
}

// The permission bits stat() shows for a file given `mode`: on Windows the
// read-only attribute alone, as 0444, else 0666.
unsigned shown_mode(unsigned mode) {
#ifdef _WIN32
  return mode & 0200 ? 0666u : 0444u;
#else
  return mode;
#endif
}

struct file_state {
  std::string bytes;
  int64_t mtime = 0;
  unsigned mode = 0;
  bool operator==(const file_state&) const = default;
};

std::map<std::string, file_state> tree_state(const temp_tree& tree) {
  std::map<std::string, file_state> state;
  for (const std::string& name : tree.list("t")) {
    struct stat st {};
    stat(tree.path("t/" + name).c_str(), &st);
    state[name] = {tree.read("t/" + name), st.st_mtime, st.st_mode & 07777u};
  }
  return state;
}

// The console as its lines: the progress pieces, which end in "\r", left out.
std::string without_progress(const std::string& out) {
  std::string lines, piece;
  for (char c : out) {
    piece += c;
    if (c == '\r') {
      piece.clear();
    } else if (c == '\n') {
      lines += piece;
      piece.clear();
    }
  }
  return lines + piece;
}

// The lines of `text` that contain one of `marks`.
std::vector<std::string> lines_with(const std::string& text,
                                    const std::vector<std::string>& marks) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    for (const std::string& mark : marks) {
      if (contains(line, mark)) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

const std::vector<std::string> kMessageMarks = {"left alone:", "Line too long in",
                                                 "Result line too long", "Read: "};
const std::vector<std::string> kStatsMarks = {"Found ", "Left alone ", "No files found"};

// `text` with every `from` shown as `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct mixed_run {
  std::string report_path, display_path;  // of the tree, shown as <R> and <D>
  run_result console;
  std::string verbose;  // "<none>" without one
  std::map<std::string, file_state> files;
};

mixed_run run_tree(const std::vector<std::string>& control, const std::string& include,
                   const std::string& ext, const std::string& workers) {
  temp_tree tree;
  write_tree(tree);
  std::string options = kVersionLine + "FILEINCLUDE = " + include + "," + ext + "\n";
  for (const std::string& line : control) options += line + "\n";
  tree.write("o.quo", options + two_sets());
  mixed_run r;
  r.console = run_quob_in(tree.path("t"), {"../o.quo", workers});
  r.report_path = report_dir(real_path(tree.path("t")));
  r.display_path = display(real_path(tree.path("t")));
  // The tree's own path, which differs from run to run, shown as <R>.
  const std::string R = report_dir(real_path(tree.path("t")));
  const std::string D = display(real_path(tree.path("t")));
  r.console.out = replace_all(replace_all(mask_times(r.console.out), R, "<R>"), D, "<D>");
  r.verbose =
      tree.exists("rep.log") ? replace_all(mask_times(tree.read("rep.log")), R, "<R>") : "<none>";
  r.files = tree_state(tree);
  return r;
}

struct mixed_case {
  const char* label;
  std::vector<std::string> control;
  std::string ext;  // "*": in place
  int code;
  std::set<std::string> treated;   // the files the run rewrites
  std::vector<std::string> verbose;  // its lines on files left alone or too long
  std::vector<std::string> console;  // the same on the console
  std::vector<std::string> stats;    // the Found, Left alone and No files lines
  std::string include = "*.txt";
};

std::string bin(const char* name) {
  return std::string("***QUOB***** Binary file left alone: \"<R>\\") + name + "\"";
}
std::string too_long(const char* name, bool verbose) {
  return std::string(verbose ? "******** " : "") + "Line too long in input file: \"<R>\\" +
         name + "\", file left unchanged";
}
std::string result_too_long(const char* name, bool verbose) {
  return std::string(verbose ? "******** " : "") + "Result line too long in file: \"<R>\\" +
         name + "\", file left unchanged";
}
const char kVerbose[] = "VERBOSE = ../rep.log";
const char kSkipBinary[] = "BINARYFILES = SKIP";
const char kSkipLong[] = "LONGLINES = skip";
const std::string kAllLong = "Left alone 2 Binary Files and 3 Files with a Line too long";

class MixedTree : public testing::TestWithParam<mixed_case> {};

TEST_P(MixedTree, LeavesAloneWhatItShouldAndReportsIt) {
  const mixed_case& c = GetParam();
  const mixed_run one = run_tree(c.control, c.include, c.ext, "/J1");
  EXPECT_EQ(one.console.code, c.code) << one.console.out;
  EXPECT_EQ(lines_with(one.verbose, kMessageMarks), c.verbose) << one.verbose;
  EXPECT_EQ(lines_with(without_progress(one.console.out), kMessageMarks), c.console)
      << one.console.out;
  const std::string& stats_in = one.verbose != "<none>" ? one.verbose : one.console.out;
  EXPECT_EQ(lines_with(stats_in, kStatsMarks), c.stats);
  // Every file is its rewrite or stays as it was, bytes, date and mode; an
  // output file is written for a treated file alone, and nothing else is left.
  const bool in_place = c.ext == "*";
  std::map<std::string, file_state> expected;
  for (const auto& [name, bytes] : tree_files()) {
    const bool treated = c.treated.count(name) > 0;
    expected[name] = {in_place && treated ? rewritten(name) : bytes, kOldTime,
                      shown_mode(name == "lm.txt" ? 0640u : 0644u)};
    if (!in_place && treated) {
      // Written now, with the bits the process's mask gives.
      const std::string out = name.substr(0, name.size() - 3) + c.ext;
      const file_state written = one.files.count(out) ? one.files.at(out) : file_state{};
      expected[out] = {rewritten(name), written.mtime, written.mode};
    }
  }
  expected["lm.out"] = {kOriginalOut, kOldTime, shown_mode(0644u)};
  for (auto& [name, state] : expected) {
    if (in_place && c.treated.count(name) && state.bytes != tree_files().at(name))
      state.mtime = one.files.count(name) ? one.files.at(name).mtime : 0;
  }
  EXPECT_EQ(one.files, expected);
  // Three workers show and leave exactly what one does.
  const mixed_run three = run_tree(c.control, c.include, c.ext, "/J3");
  EXPECT_EQ(three.console.code, one.console.code);
  EXPECT_EQ(three.console.out, one.console.out);
  EXPECT_EQ(three.verbose, one.verbose);
  std::map<std::string, std::string> bytes_one, bytes_three;
  for (const auto& [name, state] : one.files) bytes_one[name] = state.bytes;
  for (const auto& [name, state] : three.files) bytes_three[name] = state.bytes;
  EXPECT_EQ(bytes_three, bytes_one);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MixedTree,
    testing::Values(
        // The defaults: binary files treated, the first line too long ends the run.
        mixed_case{"Defaults",
                   {kVerbose},
                   "*",
                   1,
                   {"a.txt", "b0.txt", "b8191.txt", "e.txt"},
                   {"******** Line too long in input file: \"<R>\\l1.txt\""},
                   {},
                   {}},
        mixed_case{"SkipBinaryEndAtLongLine",
                   {kVerbose, kSkipBinary, "LONGLINES = END"},
                   "*",
                   1,
                   {"a.txt", "e.txt"},
                   {bin("b0.txt"), bin("b8191.txt"),
                    "******** Line too long in input file: \"<R>\\l1.txt\""},
                   {},
                   {}},
        mixed_case{"SkipBothInPlace",
                   {kVerbose, kSkipBinary, kSkipLong},
                   "*",
                   0,
                   {"a.txt", "e.txt", "t8192.txt"},
                   {bin("b0.txt"), bin("b8191.txt"), too_long("l1.txt", true),
                    too_long("lm.txt", true), result_too_long("r.txt", true)},
                   {too_long("l1.txt", false), too_long("lm.txt", false),
                    result_too_long("r.txt", false)},
                   {"Found 3 Files in 1 Directory and Changed 2 Lines ", kAllLong}},
        mixed_case{"TreatBinarySkipLongToOutputs",
                   {kVerbose, "BINARYFILES = Treat", kSkipLong},
                   "out",
                   0,
                   {"a.txt", "b0.txt", "b8191.txt", "e.txt", "t8192.txt"},
                   {too_long("l1.txt", true), too_long("lm.txt", true),
                    result_too_long("r.txt", true)},
                   {too_long("l1.txt", false), too_long("lm.txt", false),
                    result_too_long("r.txt", false)},
                   {"Found 5 Files in 1 Directory and Changed 4 Lines ",
                    "Left alone 3 Files with a Line too long"}},
        // Without a verbose file the statistics come on the console, and
        // binary files are not named.
        mixed_case{"SkipBothToOutputsNoVerboseFile",
                   {"VERBOSE =", "binaryfiles = skip", kSkipLong},
                   "out",
                   0,
                   {"a.txt", "e.txt", "t8192.txt"},
                   {},
                   {too_long("l1.txt", false), too_long("lm.txt", false),
                    result_too_long("r.txt", false)},
                   {"Found 3 Files in 1 Directory and Changed 2 Lines ", kAllLong}},
        // Test mode reads no line: only the binary files are left alone.
        mixed_case{"TestMode",
                   {kVerbose, kSkipBinary, kSkipLong, "TESTMODE = FILENAMES"},
                   "out",
                   0,
                   {},
                   {"Read: \"<R>\\a.txt\"", bin("b0.txt"), bin("b8191.txt"),
                    "Read: \"<R>\\e.txt\"", "Read: \"<R>\\l1.txt\"", "Read: \"<R>\\lm.txt\"",
                    "Read: \"<R>\\r.txt\"", "Read: \"<R>\\t8192.txt\""},
                   {},
                   {"Found 6 Files in 1 Directory and Changed 0 Lines ",
                    "Left alone 2 Binary Files"}},
        mixed_case{"TestModeOnTheConsole",
                   {kSkipBinary, "TESTMODE = FILENAMES"},
                   "*",
                   0,
                   {},
                   {},
                   {"Read: \"<R>\\a.txt\"", "Binary file left alone: \"<R>\\b0.txt\"",
                    "Binary file left alone: \"<R>\\b8191.txt\"", "Read: \"<R>\\e.txt\"",
                    "Read: \"<R>\\l1.txt\"", "Read: \"<R>\\lm.txt\"", "Read: \"<R>\\r.txt\"",
                    "Read: \"<R>\\t8192.txt\""},
                   {}},
        mixed_case{"CountMode",
                   {kVerbose, kSkipBinary, kSkipLong, "TESTMODE = COUNT"},
                   "*",
                   0,
                   {},
                   {bin("b0.txt"), bin("b8191.txt"), too_long("l1.txt", true),
                    too_long("lm.txt", true), result_too_long("r.txt", true)},
                   {too_long("l1.txt", false), too_long("lm.txt", false),
                    result_too_long("r.txt", false)},
                   {"Found 3 Files in 1 Directory and Changed 2 Lines ", kAllLong}},
        // Every selected file left alone: no file found, and why.
        mixed_case{"AllLeftAlone",
                   {kVerbose, kSkipBinary},
                   "*",
                   0,
                   {},
                   {bin("b0.txt"), bin("b8191.txt")},
                   {},
                   {"No files found that match File Search Specification",
                    "Left alone 2 Binary Files"},
                   "b*.txt"}),
    [](const testing::TestParamInfo<mixed_case>& info) { return std::string(info.param.label); });

TEST(MixedTree, ConsoleAndVerboseFileBytes) {
  const mixed_run r = run_tree({kVerbose, kSkipBinary, kSkipLong}, "*.txt", "*", "/J1");
  ASSERT_EQ(r.console.code, 0);
  auto masked = [&](const std::string& text) {
    return replace_all(replace_all(text, r.report_path, "<R>"), r.display_path, "<D>");
  };
  // Temporary names are taken as the files are named, the binary ones too.
  auto in_place = [](const char* name, int temp) {
    return fmt(" Input File: \"<R>\\%s\"\nOutput File: \"<R>\\TMP%d.$$$\"\n", name, temp);
  };
  EXPECT_EQ(r.verbose,
            "Velmorin  v 2.00\n\n"
            "\nReport Generated on YYYY.MM.DD at HH:MM:SS\n"
            "File Search Specification:\n"
            "                     File: *.txt\n"
            "                      Ext: *\n"
            "Maximum input/output line length is 65,520 characters\n"
            "\n" +
                in_place("a.txt", 1) + "Changed Lines:          1\n" + bin("b0.txt") + "\n" +
                bin("b8191.txt") + "\n" + in_place("e.txt", 4) + "Changed Lines:          0\n" +
                in_place("l1.txt", 5) + too_long("l1.txt", true) + "\n" + in_place("lm.txt", 6) +
                too_long("lm.txt", true) + "\n" + in_place("r.txt", 7) +
                result_too_long("r.txt", true) + "\n" + in_place("t8192.txt", 8) +
                "Changed Lines:          1\n"
                "\n"
                "\n   Length of longest line read: 8,194 characters\n"
                "Length of longest line written: 8,194 characters\n"
                "\nFound 3 Files in 1 Directory and Changed 2 Lines \n"
                "Left alone 2 Binary Files and 3 Files with a Line too long\n"
                "\n"
                "S&R Statistics:\n"
                "     Count  Set Name\n"
                "     -----  --------\n"
                "         2  s\n"
                "         0  g\n"
                "\nElapsed time: H:MM:SS\n\f");
  const std::string options = kVersionLine + "FILEINCLUDE = *.txt,*\n" + kVerbose + "\n" +
                              kSkipBinary + "\n" + kSkipLong + "\n" + two_sets();
  const int lines = count_lines(options);
  // The header 7, three lines for each file in place but one for a binary
  // one, the blank line and 9 of statistics, plus one.
  EXPECT_EQ(r.console.out,
            masked(banner() + reading("../o.quo", lines) + lines_in_file(lines) +
                   fmt("|%4d - %-69.69s\r", 1, r.display_path.c_str()) +
                   fmt("%-78s\n", "Running Search and Replace") +
                   "Using Stat file: ../rep.log\n" +
                   fmt("%4d (%4d) %-50.50s \r", 0, 0, r.report_path.c_str())) +
                "   1\r   2\r   3\r   4\r   5\r   6\r   7\r   8\r   8\r   7\r   6\r   5\r   4\r"
                "   3\r" + too_long("l1.txt", false) + "\n"
                "   2\r" + too_long("lm.txt", false) + "\n"
                "   1\r" + result_too_long("r.txt", false) + "\n"
                "   0\r   0\r" + fmt("%78s\n", "") +
                "\a\n****** Error detected! Check the VERBOSE file\n"
                "\n38 lines printed to Verbose file: ../rep.log\n"
                "\nElapsed time: H:MM:SS\n");
}

// A result line made too long by sets of every kind: the file stays as it
// was and the run goes on with the next one.
TEST(MixedTree, ResultTooLongOnEveryPath) {
  const std::string big(60000, 'B');
  struct {
    const char* label;
    std::string set;
    std::string input;
  } cases[] = {
      {"Plain", set_block("s", {"SEARCH = grow", "REPLACE = " + std::string(100, 'g')}),
       grow_line()},
      {"Activated",
       set_block("s", {"ACTIVATE = grow", "SEARCH = grow", "REPLACE = " + std::string(100, 'g')}),
       grow_line()},
      {"Pattern", set_block("s", {"REGEX = ON", "SEARCH = g(r)ow", "REPLACE = " + big + "$1"}),
       "x grow " + std::string(6000, 'x') + "\n"},
      {"Block", set_block("s", {"BLOCKSTART = ON", "SEARCH = {", "BLOCKEND = }", "REPLACE = " + big}),
       "a {\nb\n} " + std::string(6000, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    temp_tree tree;
    const std::string input = "old\n" + c.input + "old\n";
    tree.write("t/p.txt", input);
    tree.write("t/q.txt", "old\n");
    tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.txt,*\n" + kSkipLong + "\n" +
                            set_block("o", {"SEARCH = old", "REPLACE = new"}) + c.set);
    run_result r = run_quob_in(tree.path("t"), {"../o.quo"});
    EXPECT_EQ(r.code, 0) << c.label;
    EXPECT_TRUE(contains(r.out, "Result line too long in file: \"" +
                                    report_dir(real_path(tree.path("t"))) +
                                    "\\p.txt\", file left unchanged\n"))
        << c.label << r.out;
    EXPECT_EQ(tree.read("t/p.txt"), input) << c.label;
    EXPECT_EQ(tree.read("t/q.txt"), "new\n") << c.label;
    EXPECT_EQ(tree.list("t"), (std::vector<std::string>{"p.txt", "q.txt"})) << c.label;
  }
}

// The names of the tree's files that `patch` shows a change of.
std::set<std::string> patched(const std::string& patch) {
  std::set<std::string> names;
  for (const std::string name : {"a", "b0", "b8191", "e", "l1", "lm", "r", "t8192"})
    for (const char* ext : {".txt", ".out"})
      if (contains(patch, "diff --git a/" + name + ext + " ")) names.insert(name + ext);
  return names;
}

// A preview shows no patch for a file left alone and changes nothing.
TEST(MixedTree, PreviewShowsNoPatchForFilesLeftAlone) {
  for (const std::string ext : {"*", "out"}) {
    temp_tree tree;
    write_tree(tree);
    tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.txt," + ext + "\n" + kSkipBinary +
                            "\n" + kSkipLong + "\n" + two_sets());
    const auto before = tree_state(tree);
    run_options options;
    options.cwd = tree.path("t");
    const std::string err = tree.path("err");
    options.err = err_to::file;
    options.err_file = err;
    run_result r = run_quob({"../o.quo", "/P"}, options);
    EXPECT_EQ(r.code, 0) << ext;
    const std::set<std::string> shown =
        ext == "*" ? std::set<std::string>{"a.txt", "t8192.txt"}
                   : std::set<std::string>{"a.out", "e.out", "t8192.out"};
    EXPECT_EQ(patched(r.out), shown) << ext << r.out;
    EXPECT_TRUE(contains(tree.read("err"), "Line too long in input file: \"")) << ext;
    EXPECT_EQ(tree_state(tree), before) << ext;
  }
}

// The undo journal records only what the run renamed: the treated files
// come back, and the files left alone are never touched.
TEST(MixedTree, UndoGivesBackOnlyTheTreatedFiles) {
  struct {
    std::string ext;
    std::string undone;
  } cases[] = {{"*", "2 files given back, 0 output files removed\n"},
               {"out", "0 files given back, 3 output files removed\n"}};
  for (const auto& c : cases) {
    temp_tree tree;
    write_tree(tree);
    tree.mkdir("state");
    tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.txt," + c.ext + "\n" + kSkipBinary +
                            "\n" + kSkipLong + "\n" + two_sets());
    const auto before = tree_state(tree);
    run_options options;
    options.cwd = tree.path("t");
    options.env = {{"XDG_STATE_HOME", tree.path("state")}};
    run_result r = run_quob({"../o.quo"}, options);
    ASSERT_EQ(r.code, 0) << c.ext << r.out;
    EXPECT_NE(tree_state(tree), before) << c.ext;
    run_result undo = run_quob({"--undo"}, options);
    EXPECT_EQ(undo.code, 0) << c.ext << undo.out;
    EXPECT_TRUE(ends_with(undo.out, c.undone)) << c.ext << undo.out;
    EXPECT_EQ(tree_state(tree), before) << c.ext;
  }
}

}  // namespace
