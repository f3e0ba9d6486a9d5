// Files treated side by side must leave and show exactly what a run that
// treats one at a time does. Random trees and options files (every kind of
// set, pattern sets among them, in place and output extensions, test and
// count modes, problems and fatal lines) run with /J1 and with several
// workers on copies of the same tree; console, exit code, verbose file and
// every file left are compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

using namespace testing_util;
namespace fs = std::filesystem;

namespace {

// What a run showed and left.
struct run_outcome {
  std::string console;
  int code = -1;
  std::map<std::string, std::string> files;  // relative path -> bytes
};

// `text` with the tree's own paths, which differ from run to run, masked.
std::string mask_root(std::string text, const std::string& root) {
  for (const std::string& form : {report_dir(real_path(root)), display(real_path(root))}) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
      text.replace(at, form.size(), "<ROOT>");
  }
  return mask_times(text);
}

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(fs_path(root));
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = utf8_path(fs::relative(it->path(), fs_path(root)));
    if (it->is_directory()) {
      files[rel + "/"] = "";
      continue;
    }
    std::string bytes;
    if (FILE* f = fopen(utf8_path(it->path()).c_str(), "rb")) {
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      fclose(f);
    }
    files[rel] = rel == "rep.log" ? mask_root(bytes, root) : bytes;
  }
  return files;
}

class case_maker {
 public:
  // Pattern sets come from a generator of their own, so that the other
  // choices stay what they are for every seed.
  explicit case_maker(unsigned seed) : rng_(seed), pattern_rng_(seed + 7919) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string line() {
    static const char* const kWords[] = {"alpha", "beta", "Alpha", "BETA", "gamma",
                                         "\"alpha beta\"", "\"", "<b>", "</b>", "stop",
                                         "go", "x", "", "\t", "alphabeta", "ALPHA"};
    std::string text;
    const int words = pick(7);
    for (int i = 0; i < words; ++i) {
      if (i) text += ' ';
      text += kWords[pick(static_cast<int>(std::size(kWords)))];
    }
    if (chance(3)) text += std::string(1, '\0') + "tail alpha";
    return text + (chance(20) ? "\r\n" : "\n");
  }

  std::string file_text() {
    std::string text;
    const int lines = pick(30);
    for (int i = 0; i < lines; ++i) text += line();
    if (chance(15) && !text.empty()) text.pop_back();  // no end of line at the end
    if (chance(2)) text += std::string(70000, 'a') + "\n";  // a line too long: fatal
    return text;
  }

  std::string set() {
    static const char* const kSearch[] = {"alpha", "beta", "Alpha", "go", "x", "<b>"};
    static const char* const kReplace[] = {"ALPHA", "", "b", "alpha alpha", "\"q\"", "xx"};
    std::string s = "SET = START, set " + std::to_string(sets_++) + "\n";
    const int kind = pick(6);
    if (kind == 5) {
      s += "BLOCKSTART = ON\nSEARCH = <b>\nBLOCKEND = </b>\n";
      if (chance(50)) s += "BLOCKSTOP = stop\n";
      if (chance(30)) s += "BLOCKEOF = ON\n";
      s += "REPLACE = [block]\n";
    } else {
      s += std::string("SEARCH = ") + kSearch[pick(6)] + "\n";
      s += std::string("REPLACE = ") + kReplace[pick(6)] + "\n";
      if (kind == 1) s += "IGNORECASE = ON\n";
      if (kind == 2) s += "INQUOTES = ON\n";
      if (kind == 3) s += "ACTIVATE = go\n";
    }
    return s + "SET = END\n";
  }

  // A pattern set, with groups in its replacement.
  std::string pattern_set() {
    static const char* const kSets[] = {
        "SEARCH = a(l+)pha\nREPLACE = <$1>\n",
        "SEARCH = (?i)(alpha|beta)\nREPLACE = [$1]\n",
        "SEARCH = \\b(\\w)(\\w*)\\b\nREPLACE = $2$1\n",
        "SEARCH = (?P<w>be+ta)\\s+\nREPLACE = ${w}_\n",
        "SEARCH = x*\nREPLACE = -\n",
        "SEARCH = \\s+$\nREPLACE = \"\"\n",
        "SEARCH = ALPHA|b(e)ta\nREPLACE = $0$1\nIGNORECASE = ON\n",
        "SEARCH = alpha\\s?\nREPLACE = a\nINQUOTES = ON\n",
        "ACTIVATE = g[o]\nSEARCH = (\\w+)\nREPLACE = $1!\n",
        "BLOCKSTART = ON\nSEARCH = <(b)>\nBLOCKEND = </\\w>\nREPLACE = [$1]\n",
        ("BLOCKSTART = ON\nSEARCH = <(b)>\nBLOCKEND = </\\w>\nBLOCKSTOP = st(o|0)p\n"
         "BLOCKEOF = ON\nREPLACE = [$1]\n"),
    };
    std::uniform_int_distribution<int> which(0, static_cast<int>(std::size(kSets)) - 1);
    return "SET = START, set " + std::to_string(sets_++) + "\nREGEX = ON\n" +
           kSets[which(pattern_rng_)] + "SET = END\n";
  }

  // Writes a random tree and its options file o.quo into `tree`; returns
  // the command-line switches.
  std::vector<std::string> make(const temp_tree& tree) {
    static const char* const kDirs[] = {".", "sub", "sub/deep", "other"};
    static const char* const kNames[] = {"a.txt", "b.txt", "c.TXT", "d.dat", "d.txt",
                                         "a.out", "e.txt", "f.txt", "g.txt", "h.txt"};
    const int dirs = 1 + pick(4);
    for (int d = 0; d < dirs; ++d) {
      for (const char* name : kNames) {
        if (!chance(60)) continue;
        const std::string rel = std::string(kDirs[d]) + "/" + name;
        tree.write(rel, file_text());
        if (chance(4)) fs::permissions(tree.path(rel), fs::perms::owner_write,
                                       fs::perm_options::remove);
      }
    }
    std::string o = "QUOB FILE VERSION 2\n";
    switch (pick(4)) {
      case 0: o += "FILEINCLUDE = *.txt,*\n"; break;
      case 1: o += "FILEINCLUDE = *.txt,out\n"; break;
      // d.dat writes d.txt, which is read after it.
      case 2: o += "FILEINCLUDE = *.dat,txt\nFILEINCLUDE = *.txt,*\n"; break;
      default: o += "FILEINCLUDE = *.*,new\n"; break;
    }
    if (chance(30)) o += "FILEEXCLUDE = b.txt\n";
    if (chance(60)) o += "PATHS = ON\n";
    if (chance(50)) o += "VERBOSE = rep.log, OVERWRITE\n";
    if (chance(20)) o += "COMPRESSLINES = ON\n";
    const int sets = 1 + pick(4);
    for (int i = 0; i < sets; ++i) o += set();
    const int patterns = std::uniform_int_distribution<int>(0, 2)(pattern_rng_);
    for (int i = 0; i < patterns; ++i) o += pattern_set();
    tree.write("o.quo", o);
    std::vector<std::string> args = {"o.quo"};
    if (chance(10)) args.push_back("/T");
    if (chance(15)) args.push_back("/N");
    return args;
  }

 private:
  std::mt19937 rng_;
  std::mt19937 pattern_rng_;
  int sets_ = 0;
};

run_outcome run_with(unsigned seed, const std::string& workers) {
  temp_tree tree;
  case_maker maker(seed);
  std::vector<std::string> args = maker.make(tree);
  args.push_back(workers);
  run_result r = run_quob_in(tree.root(), args);
  run_outcome o;
  o.console = mask_root(r.out, tree.root());
  o.code = r.code;
  o.files = snapshot(tree.root());
  return o;
}

TEST(ParallelTest, RandomRunsShowAndLeaveWhatOneAtATimeDoes) {
  // Three runs of quob a case.
  const unsigned seeds = random_cases(120, 30);
  int fatal = 0;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const run_outcome one = run_with(seed, "/J1");
    if (one.code != 0) ++fatal;
    for (const char* workers : {"/J2", "/J5"}) {
      SCOPED_TRACE(workers);
      const run_outcome many = run_with(seed, workers);
      EXPECT_EQ(many.code, one.code);
      EXPECT_EQ(many.console, one.console);
      ASSERT_EQ(many.files.size(), one.files.size());
      for (const auto& [name, bytes] : one.files) {
        auto it = many.files.find(name);
        ASSERT_NE(it, many.files.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name;
      }
    }
  }
  // The random cases reach the paths that matter.
  EXPECT_GT(fatal, 0);
}

// A fatal line ends the run there: no file after it is changed, and the
// outputs already written for later files are dropped.
TEST(ParallelTest, FatalLineLeavesLaterFilesAlone) {
  temp_tree tree;
  for (char c = 'a'; c <= 'l'; ++c) tree.write(std::string(1, c) + ".txt", "alpha\n");
  tree.write("c.txt", "alpha\n" + std::string(70000, 'a') + "\n");
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,*\n"
                      "SET = START, s\nSEARCH = alpha\nREPLACE = omega\nSET = END\n");
  run_result r = run_quob_in(tree.root(), {"o.quo", "/J4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "Line too long in input file"));
  EXPECT_EQ(tree.read("a.txt"), "omega\n");
  EXPECT_EQ(tree.read("b.txt"), "omega\n");
  EXPECT_EQ(tree.read("c.txt"), "alpha\n" + std::string(70000, 'a') + "\n");
  for (char c = 'd'; c <= 'l'; ++c) EXPECT_EQ(tree.read(std::string(1, c) + ".txt"), "alpha\n");
  EXPECT_EQ(tree.list().size(), 13u);  // the twelve files and o.quo: nothing left over
}

// A file that an earlier file of the run writes is read as that one left
// it: d.dat writes d.txt, which the second specification then rewrites.
TEST(ParallelTest, OutputOfAnEarlierFileIsReadAsItLeftIt) {
  for (const char* workers : {"/J1", "/J3"}) {
    SCOPED_TRACE(workers);
    temp_tree tree;
    for (char c = 'a'; c <= 'h'; ++c) tree.write(std::string(1, c) + ".dat", "alpha\n");
    tree.write("d.txt", "old\n");
    tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.dat,txt\nFILEINCLUDE = d.txt,*\n"
                        "SET = START, s\nSEARCH = alpha\nREPLACE = alpha beta\nSET = END\n");
    run_result r = run_quob_in(tree.root(), {"o.quo", workers});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tree.read("a.txt"), "alpha beta\n");
    EXPECT_EQ(tree.read("d.txt"), "alpha beta beta\n");
  }
}

// An output file replaces the one it finds by a rename, keeping its
// permission bits; one that may not be written is refused as before.
TEST(ParallelTest, OutputFileKeepsTheModeOfTheFileItReplaces) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: permission bits";
#else
  temp_tree tree;
  tree.write("a.txt", "alpha\n");
  tree.write("a.out", "old\n");
  fs::permissions(tree.path("a.out"), fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read);
  tree.write("b.txt", "alpha\n");
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,out\n"
                      "SET = START, s\nSEARCH = alpha\nREPLACE = omega\nSET = END\n");
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("a.out"), "omega\n");
  EXPECT_EQ(fs::status(tree.path("a.out")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(tree.read("b.out"), "omega\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"a.out", "a.txt", "b.out", "b.txt", "o.quo"}));
#endif
}

// The switch that sets how many files are treated at once.
TEST(ParallelTest, WorkerSwitch) {
  struct switch_case {
    const char* arg;
    bool usable;
  };
  const switch_case cases[] = {{"/J1", true},   {"/j3", true},    {"-J16", true},
                               {"/J1024", true}, {"/J", false},    {"/J0", false},
                               {"/J1025", false}, {"/J2x", false}, {"/J-1", false},
                               {"/J99999", false}};
  for (const switch_case& c : cases) {
    SCOPED_TRACE(c.arg);
    temp_tree tree;
    tree.write("a.txt", "alpha\n");
    tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,*\n"
                        "SET = START, s\nSEARCH = alpha\nREPLACE = omega\nSET = END\n");
    run_result r = run_quob_in(tree.root(), {c.arg, "o.quo"});
    if (c.usable) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(tree.read("a.txt"), "omega\n");
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(contains(r.out, std::string("Unknown Switch")));
      EXPECT_TRUE(contains(r.out, c.arg)) << r.out;
      EXPECT_EQ(tree.read("a.txt"), "alpha\n");
    }
  }
}

}  // namespace
