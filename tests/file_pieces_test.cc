// A large file cut in pieces that several threads pass must show and leave
// exactly what one pass over it does. The threshold and the pieces' size
// are made small for the tests (QUOB_TEST_PIECES), so that files of a few
// kilobytes are cut at nearly every line. Seeded random files and sets
// (every kind of set that carries nothing from line to line, pattern sets
// among them, and sometimes a block set, which keeps one pass) run with
// /J1 and in pieces; console, exit code, verbose file and every file left
// are compared. A fatal line in a later piece, a file that stays as it was
// and the quote messages, whose line numbers count over the whole file,
// have tests of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

using namespace testing_util;
namespace fs = std::filesystem;

namespace {

// Files of more than 300 bytes are cut into pieces of about `piece` bytes.
std::pair<std::string, std::string> pieces_of(int piece) {
  return {"QUOB_TEST_PIECES", "300," + std::to_string(piece)};
}

struct outcome {
  std::string console;
  int code = -1;
  std::map<std::string, std::string> files;  // relative path -> bytes
};

std::string masked(std::string text, const std::string& root) {
  for (const std::string& form : {report_dir(real_path(root)), display(real_path(root))}) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
      text.replace(at, form.size(), "<ROOT>");
  }
  return mask_times(text);
}

std::map<std::string, std::string> snapshot(const temp_tree& tree) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(tree.root())) {
    const std::string rel = fs::relative(e.path(), tree.root()).string();
    if (e.is_directory()) continue;
    files[rel] = rel == "rep.log" ? masked(tree.read(rel), tree.root()) : tree.read(rel);
  }
  return files;
}

outcome run_in(const temp_tree& tree, std::vector<std::string> args,
               const std::vector<std::pair<std::string, std::string>>& env) {
  run_options o;
  o.cwd = tree.root();
  o.env = env;
  const run_result r = run_quob(args, o);
  return {masked(r.out, tree.root()), r.code, snapshot(tree)};
}

void expect_same(const outcome& one, const outcome& many) {
  EXPECT_EQ(many.code, one.code);
  EXPECT_EQ(many.console, one.console);
  ASSERT_EQ(many.files.size(), one.files.size());
  for (const auto& [name, bytes] : one.files) {
    auto it = many.files.find(name);
    ASSERT_NE(it, many.files.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name << "\n" << it->second.substr(0, 2000);
  }
}

class case_maker {
 public:
  explicit case_maker(unsigned seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string line() {
    static const char* const kWords[] = {"foo_bar", "foo_baz", "alpha", "Alpha", "ALPHA",
                                         "beta", "\"", "\"alpha beta\"", "go", "x", "",
                                         "\t", "fooBar", "FOO_BAR", "alphabeta", "<b>", "</b>"};
    std::string text;
    const int words = pick(8);
    for (int i = 0; i < words; ++i) {
      if (i) text += ' ';
      text += kWords[pick(static_cast<int>(std::size(kWords)))];
    }
    if (chance(2)) text += std::string(1, '\0') + "tail alpha";
    return text + (chance(20) ? "\r\n" : "\n");
  }

  std::string file_text(bool large) {
    std::string text;
    const int lines = large ? 100 + pick(600) : pick(8);
    const int too_long_at = chance(4) ? pick(lines + 1) : -1;
    for (int i = 0; i < lines; ++i) {
      if (i == too_long_at) text += std::string(70000, 'a') + "\n";  // fatal, or skipped
      text += line();
    }
    // A line longer than a read takes that holds a CR is read in parts.
    if (large && chance(3)) text += std::string(40000, 'b') + "\r" + std::string(40000, 'c') + "\n";
    if (chance(15) && !text.empty()) text.pop_back();  // no line end at the end
    return text;
  }

  std::string literal_set() {
    static const char* const kSearch[] = {"alpha", "foo_bar", "Alpha", "go", "x", "beta"};
    static const char* const kReplace[] = {"ALPHA", "", "b", "alpha alpha", "\"q\"", "xx"};
    std::string s = std::string("SEARCH = ") + kSearch[pick(6)] + "\n";
    s += std::string("REPLACE = ") + kReplace[pick(6)] + "\n";
    switch (pick(7)) {
      case 0: s += "IGNORECASE = ON\n"; break;
      case 1: s += "INQUOTES = ON\n"; break;
      case 2: s += "ACTIVATE = go\n"; break;
      case 3: s += "WHOLEWORD = ON\n"; break;
      case 4: s = "SEARCH = foo_bar\nREPLACE = baz_qux\nKEEPCASE = ON\n"; break;
      default: break;
    }
    return s;
  }

  std::string pattern_set() {
    static const char* const kSets[] = {
        "SEARCH = foo_(ba[rz])\nREPLACE = ${1}_foo\n",
        "SEARCH = (?i)(alpha|beta)\nREPLACE = [$1]\n",
        "SEARCH = \\b(\\w)(\\w*)\\b\nREPLACE = $2$1\n",
        "SEARCH = x*\nREPLACE = -\n",
        "SEARCH = \\s+$\nREPLACE = \"\"\n",
        "SEARCH = alpha\\s?\nREPLACE = a\nINQUOTES = ON\n",
        "ACTIVATE = g[o]\nSEARCH = (\\w+)\nREPLACE = $1!\n",
    };
    return std::string("REGEX = ON\n") + kSets[pick(static_cast<int>(std::size(kSets)))];
  }

  std::string set() {
    std::string s = "SET = START, set " + std::to_string(sets_++) + "\n";
    if (chance(5))
      s += "BLOCKSTART = ON\nSEARCH = <b>\nBLOCKEND = </b>\nREPLACE = [block]\n";
    else
      s += chance(40) ? pattern_set() : literal_set();
    return s + "SET = END\n";
  }

  // Writes a tree and its options file o.quo; returns the switches.
  std::vector<std::string> make(const temp_tree& tree) {
    static const char* const kNames[] = {"a.txt", "b.txt", "c.txt", "d.txt"};
    for (const char* name : kNames) {
      if (!chance(75)) continue;
      tree.write(name, file_text(chance(80)));
      if (chance(3)) fs::permissions(tree.path(name), fs::perms::owner_write,
                                     fs::perm_options::remove);
    }
    std::string o = "QUOB FILE VERSION 2\n";
    o += chance(70) ? "FILEINCLUDE = *.txt,*\n" : "FILEINCLUDE = *.txt,out\n";
    if (chance(50)) o += "VERBOSE = rep.log, OVERWRITE\n";
    if (chance(20)) o += "COMPRESSLINES = ON\n";
    if (chance(25)) o += "LONGLINES = SKIP\n";
    const int sets = 1 + pick(4);
    for (int i = 0; i < sets; ++i) o += set();
    tree.write("o.quo", o);
    std::vector<std::string> args = {"o.quo"};
    if (chance(15)) args.push_back("/N");
    // A preview keeps one pass a file: its patch is what one pass gives.
    if (chance(8)) args.push_back("/P");
    return args;
  }

 private:
  std::mt19937 rng_;
  int sets_ = 0;
};

outcome random_run(unsigned seed, const std::string& workers,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  temp_tree tree;
  case_maker maker(seed);
  std::vector<std::string> args = maker.make(tree);
  args.push_back(workers);
  return run_in(tree, args, env);
}

TEST(FilePiecesTest, RandomFilesInPiecesShowAndLeaveWhatOnePassDoes) {
  // Three runs of quob a case.
  const unsigned seeds = random_cases(150, 30);
  int failed = 0;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const outcome one = random_run(seed, "/J1", {});
    if (one.code != 0) ++failed;
    // Pieces of one line and pieces of a few lines.
    for (int piece : {1, 200}) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      expect_same(one, random_run(seed, "/J4", {pieces_of(piece)}));
    }
  }
  // The random cases reach the fatal lines.
  EXPECT_GT(failed, 0);
}

std::string many_lines(int n, const std::string& text) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += text + " " + std::to_string(i) + "\n";
  return lines;
}

const char kOneSet[] = "SET = START, s\nSEARCH = alpha\nREPLACE = omega\nSET = END\n";

// Each thread cuts its own piece where a line begins in it: lines longer
// than many pieces (which leave the pieces they cover empty), a line end
// on a piece's first or last byte, a file without a line end at its end or
// without any line end: every line is passed once, in one piece.
TEST(FilePiecesTest, LinesAcrossPieceBoundaries) {
  const std::string long_line = std::string(5000, 'a') + " alpha";
  const std::string lines = many_lines(60, "alpha");
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"one long line, no line end", long_line + long_line},
      {"one long line", long_line + "\n"},
      {"long line first", long_line + "\n" + lines},
      {"long line last, no line end", lines + long_line},
      {"long lines between short ones", lines + long_line + "\n" + lines + long_line + "\n" + lines},
      {"line ends on the pieces' edges", std::string(99, 'x') + "\n" + std::string(99, 'y') +
                                             "\nalpha\n" + std::string(193, 'z') + "\n" + lines},
      {"blank lines", std::string(1000, '\n') + "alpha\n" + std::string(1000, '\n')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, outcome> runs;
    for (const char* workers : {"/J1", "/J4"}) {
      temp_tree tree;
      tree.write("a.txt", c.text);
      tree.write("o.quo", std::string("QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,out\n"
                                      "VERBOSE = rep.log\n") + kOneSet);
      runs[workers] = run_in(tree, {"o.quo", workers}, {pieces_of(100)});
    }
    expect_same(runs["/J1"], runs["/J4"]);
    EXPECT_EQ(runs["/J4"].code, 0) << runs["/J4"].console;
    std::string want = c.text;
    for (size_t at = want.find("alpha"); at != std::string::npos; at = want.find("alpha", at))
      want.replace(at, 5, "omega");
    EXPECT_TRUE(runs["/J4"].files["a.out"] == want);
  }
}

// A line too long in a later piece ends the run there as one pass does: an
// output file keeps the lines before it, an in-place file stays as it was,
// and nothing of the pieces after it is written.
TEST(FilePiecesTest, FatalLineInALaterPiece) {
  const std::string before = many_lines(400, "alpha");
  const std::string text = before + std::string(70000, 'a') + "\n" + many_lines(400, "alpha");
  for (const char* ext : {"*", "out"}) {
    SCOPED_TRACE(ext);
    std::map<std::string, outcome> runs;
    for (const char* workers : {"/J1", "/J3"}) {
      temp_tree tree;
      tree.write("a.txt", text);
      tree.write("o.quo", std::string("QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,") + ext + "\n" +
                              kOneSet);
      runs[workers] = run_in(tree, {"o.quo", workers}, {pieces_of(100)});
    }
    expect_same(runs["/J1"], runs["/J3"]);
    const outcome& r = runs["/J3"];
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.console, "Line too long in input file")) << r.console;
    if (ext[0] == '*') {
      EXPECT_EQ(r.files.at("a.txt"), text);
      EXPECT_EQ(r.files.size(), 2u);  // a.txt and o.quo: no temporary file left
    } else {
      EXPECT_EQ(r.files.at("a.out"), many_lines(400, "omega"));
    }
  }
}

// Mis-matched quotes name the file once and each line by its number over
// the whole file, in pieces as in one pass.
TEST(FilePiecesTest, QuoteMessagesCountLinesOverTheWholeFile) {
  std::string text;
  for (int i = 1; i <= 600; ++i) text += i % 97 == 0 ? "say \"alpha\n" : "say \"alpha\"\n";
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    std::map<std::string, outcome> runs;
    for (const char* workers : {"/J1", "/J4"}) {
      temp_tree tree;
      tree.write("a.txt", text);
      tree.write("o.quo", std::string("QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,*\n") +
                              (verbose ? "VERBOSE = rep.log, OVERWRITE\n" : "") +
                              "SET = START, s\nSEARCH = alpha\nREPLACE = omega\n"
                              "INQUOTES = ON\nSET = END\n");
      runs[workers] = run_in(tree, {"o.quo", workers}, {pieces_of(50)});
    }
    expect_same(runs["/J1"], runs["/J4"]);
    const std::string& shown = verbose ? runs["/J4"].files.at("rep.log") : runs["/J4"].console;
    EXPECT_TRUE(contains(shown, "     485) Mis-matched double quotes\n")) << shown;
    EXPECT_EQ(shown.find("Error in file:"), shown.rfind("Error in file:")) << shown;
  }
}

// A file the sets leave as it is is not written, in pieces as in one pass:
// it keeps its inode and its last-write time.
TEST(FilePiecesTest, UnchangedFileIsNotWritten) {
  temp_tree tree;
  const std::string text = many_lines(2000, "beta");
  tree.write("a.txt", text);
  tree.set_mtime("a.txt", 2020, 1, 2);
  tree.write("o.quo", std::string("QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,*\n") + kOneSet);
  struct stat before {};
  ASSERT_EQ(stat(tree.path("a.txt").c_str(), &before), 0);
  const outcome r = run_in(tree, {"o.quo", "/J4"}, {pieces_of(100)});
  EXPECT_EQ(r.code, 0) << r.console;
  struct stat after {};
  ASSERT_EQ(stat(tree.path("a.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(tree.read("a.txt"), text);
}

// The same sets over a large file give the same counts and file with every
// worker as with one: a dense job over many pieces.
TEST(FilePiecesTest, DensePatternJobOverManyPieces) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "x foo_bar y foo_baz z " + std::to_string(i) + "\r\n";
  std::map<std::string, outcome> runs;
  for (const char* workers : {"/J1", "/J8"}) {
    temp_tree tree;
    tree.write("a.txt", text);
    tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,*\nVERBOSE = rep.log\n"
                        "SET = START, p\nREGEX = ON\nSEARCH = foo_(ba[rz])\nREPLACE = ${1}_foo\n"
                        "SET = END\n");
    runs[workers] = run_in(tree, {"o.quo", workers}, {pieces_of(4096)});
  }
  expect_same(runs["/J1"], runs["/J8"]);
  EXPECT_TRUE(contains(runs["/J8"].files.at("rep.log"), "    40,000  p\n"))
      << runs["/J8"].files.at("rep.log");
}

}  // namespace
