// The undo journal end to end: runs of the built quob keep their originals
// in a journal directory of the test's own (XDG_STATE_HOME), `quob --undo`
// gives them back exactly (bytes, permission bits, owner, last-write time,
// the very inode where a link was kept), `quob --undo` takes only a run of
// its own tree and `--undo N` the run numbered N, `quob --runs` lists the
// runs with the numbers they keep, and whatever keeps a run from being
// recorded changes nothing it does but the one line that tells so.
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

// What an undo must give back of a file.
struct file_facts {
  std::string bytes;
  unsigned mode = 0;
  int64_t mtime_ns = 0;
  uint64_t inode = 0;
  unsigned uid = 0, gid = 0;
  bool operator==(const file_facts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const file_facts& f) {
  return os << "{" << f.bytes.size() << " bytes, mode " << std::oct << f.mode << std::dec
            << ", mtime " << f.mtime_ns << ", inode " << f.inode << ", owner " << f.uid << ":"
            << f.gid << "}";
}

// Path below the tree -> facts, of every regular file; links are not followed.
using tree_state = std::map<std::string, file_facts>;

// Facts without the inode: what a copy gives back (unused where no test copies).
[[maybe_unused]] tree_state without_inodes(tree_state s) {
  for (auto& [path, f] : s) f.inode = 0;
  return s;
}

// "DATE TIME" for every local date and time that --undo and --runs show
// ("2026.12.18 14:03:12").
std::string mask_when(std::string text) {
  const std::string shape = "dddd.dd.dd dd:dd:dd";
  auto fits = [&](size_t at) {
    for (size_t i = 0; i < shape.size(); ++i) {
      const char c = text[at + i];
      if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
    }
    return true;
  };
  for (size_t at = 0; at + shape.size() <= text.size(); ++at)
    if (fits(at)) text.replace(at, shape.size(), "DATE TIME");
  return text;
}

// A tree to run quob in, options files beside it, and a journal directory
// of its own.
class undo_bench {
 public:
  undo_bench() { work_.mkdir("tree"); }

  const temp_tree& work() const { return work_; }
  std::string tree_path(const std::string& rel = "") const {
    return work_.path(rel.empty() ? "tree" : "tree/" + rel);
  }
  // How quob shows the tree and the journal directory.
  std::string root() const { return display(tree_path()); }
  std::string journal_dir() const { return display(state_) + "\\quob"; }

  void write(const std::string& rel, const std::string& bytes) const {
    work_.write("tree/" + rel, bytes);
  }
  std::string read(const std::string& rel) const { return work_.read("tree/" + rel); }

  // Writes the options file `name` beside the tree: every *.txt below it,
  // rewritten in place or to `ext`, by one set from `from` to `to`, with the
  // `control` lines.
  void options(const std::string& name, const std::string& from, const std::string& to,
               const std::string& ext = "*", const std::vector<std::string>& control = {}) const {
    std::string text = kVersionLine + "FILEINCLUDE = *.txt," + ext + "\nPATHS = ON\n";
    for (const std::string& line : control) text += line + "\n";
    work_.write(name, text + "SET = START, s\nSEARCH = " + from + "\nREPLACE = " + to +
                          "\nSET = END\n");
  }

  // Runs quob in the tree with the options files (or switches) `args`.
  run_result run(const std::vector<std::string>& args, const env_list& env = {}) const {
    run_options o;
    o.cwd = tree_path();
    o.env = {{"XDG_STATE_HOME", state_}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    std::vector<std::string> full;
    for (const std::string& a : args)
      full.push_back(a.empty() || a[0] == '/' || a[0] == '-' ? a : drive_path(work_.path(a)));
    return run_quob(full, o);
  }
  // Runs quob in the directory `rel` of the work directory.
  run_result run_at(const std::string& rel, const std::vector<std::string>& args,
                    const env_list& env = {}) const {
    run_options o;
    o.cwd = work_.path(rel);
    o.env = {{"XDG_STATE_HOME", state_}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    std::vector<std::string> full;
    for (const std::string& a : args)
      full.push_back(a.empty() || a[0] == '/' || a[0] == '-' ||
                             isdigit(static_cast<unsigned char>(a[0]))
                         ? a
                         : drive_path(work_.path(a)));
    return run_quob(full, o);
  }
  run_result undo() const { return run({"--undo"}); }
  run_result runs() const { return run({"--runs"}); }

  tree_state snapshot() const {
    tree_state s;
#ifdef _WIN32
    // Windows: the read-only attribute as the mode, the file index as the inode.
    for (auto it = fs::recursive_directory_iterator(fs_path(tree_path())); it != fs::end(it);
         ++it) {
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(it->path(), ec))) continue;
      const std::string rel = utf8_path(fs::relative(it->path(), fs_path(tree_path())));
      s[rel] = {work_.read("tree/" + rel), static_cast<unsigned>(it->status().permissions()),
                file_mtime_ns(utf8_path(it->path())),
                file_id(utf8_path(it->path())), 0, 0};
    }
#else
    for (auto it = fs::recursive_directory_iterator(tree_path()); it != fs::end(it); ++it) {
      struct stat st;
      if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string rel = fs::relative(it->path(), tree_path()).string();
      s[rel] = {work_.read("tree/" + rel), static_cast<unsigned>(st.st_mode & 07777),
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                static_cast<uint64_t>(st.st_ino), st.st_uid, st.st_gid};
    }
#endif
    return s;
  }

  // The runs in the journal directory, oldest first.
  std::vector<std::string> run_dirs() const {
    std::vector<std::string> runs;
    if (!fs::exists(state_ + "/quob")) return runs;
    for (const auto& e : fs::directory_iterator(state_ + "/quob"))
      if (e.path().filename().string()[0] != '.') runs.push_back(e.path().filename().string());
    std::sort(runs.begin(), runs.end());
    return runs;
  }
  std::string run_file(const std::string& run, const std::string& name) const {
    std::ifstream in(state_ + "/quob/" + run + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // How --undo names an original that stays in the journal.
  std::string kept_as(const std::string& run, int n) const {
    return journal_dir() + "\\" + run + "\\" + std::to_string(n);
  }
  // Entries of the journal directory that a run leaves only when killed:
  // runs dropped or being made.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    if (!fs::exists(state_ + "/quob")) return names;
    for (const auto& e : fs::directory_iterator(state_ + "/quob")) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".drop-", 0) == 0 || name.rfind(".new-", 0) == 0)
        names.push_back(name);
    }
    return names;
  }
  // Where the journal lives; a test may point it elsewhere.
  void set_state(const std::string& dir) { state_ = dir; }
  const std::string& state() const { return state_; }

 private:
  temp_tree work_;
  std::string state_ = work_.path("state");
};

// A tree of files in three levels: changed ones, with odd names, modes and
// times, and one the set leaves alone.
void write_tree(const undo_bench& b) {
  b.write("a.txt", "old one\nold two\n");
  b.write("n.txt", "nothing here\n");
  b.write("sub/b.txt", "an old line\r\nkept\r\n");
#ifdef _WIN32
  // Windows names hold no line end: blanks and letters beyond ASCII then.
  b.write("sub/deep/with blank and \xc3\xa9t\xc3\xa9.txt", "old\n");
#else
  b.write("sub/deep/with blank\nand line end.txt", "old\n");
#endif
  b.write("sub/deep/e%.txt", "x old x");
  chmod(b.tree_path("a.txt").c_str(), 0640);
  b.work().set_mtime("tree/sub/b.txt", 2001, 2, 3, 4, 5, 6);
  // Where the test may, the owner is another user's.
#ifndef _WIN32
  if (geteuid() == 0) chown(b.tree_path("sub/b.txt").c_str(), 65534, 65534);
#endif
}

// The line that names the run before an undo's first change.
std::string undoing(const undo_bench& b, int files, int number = 1) {
  return "Undoing run " + std::to_string(number) + " of DATE TIME in " + b.root() + ", " +
         std::to_string(files) + (files == 1 ? " file\n" : " files\n");
}

// What --undo says in the tree when no run of it is left.
std::string nothing(const undo_bench& b) {
  return "No run to undo in " + b.root() + "\n";
}

// ---- One run, given back ---------------------------------------------------

struct job_case {
  const char* label;
  const char* ext;         // "*": in place
  const char* summary;     // the last line of the undo
  int files;               // the files the run put in place
};

class UndoOneRun : public ::testing::TestWithParam<job_case> {};

TEST_P(UndoOneRun, EveryFileComesBackExactly) {
  const job_case& c = GetParam();
  undo_bench b;
  write_tree(b);
  // An output that stands there already is replaced, and given back.
  b.write("sub/b.out", "the old output\n");
  b.options("o.quo", "old", "new", c.ext);
  const tree_state before = b.snapshot();

  run_result r = b.run({"o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const tree_state after_run = b.snapshot();
  ASSERT_NE(after_run, before);
  ASSERT_EQ(b.run_dirs().size(), 1u);

  r = b.undo();
  EXPECT_EQ(mask_when(r.out), undoing(b, c.files) + c.summary);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(b.snapshot(), before);
  // Everything came back: the run is gone from the journal, which keeps
  // only the last run number given.
  EXPECT_TRUE(b.run_dirs().empty());
  EXPECT_EQ(b.work().list("state/quob"), std::vector<std::string>{".last-run"});
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, UndoOneRun,
    ::testing::Values(job_case{"InPlace", "*",
                               "4 files given back, 0 output files removed\n", 4},
                      job_case{"OutputExtension", "out",
                               "1 file given back, 4 output files removed\n", 5}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Undo, SeveralRunsComeBackOneByOneNewestFirst) {
  undo_bench b;
  write_tree(b);
  b.options("one.quo", "old", "new");
  b.options("two.quo", "new", "newer", "out");
  b.options("three.quo", "new", "third");
  std::vector<tree_state> states = {b.snapshot()};
  for (const char* options : {"one.quo", "two.quo", "three.quo"}) {
    ASSERT_EQ(b.run({options}).code, 0) << options;
    states.push_back(b.snapshot());
  }
  ASSERT_EQ(b.run_dirs().size(), 3u);
  for (int back = 2; back >= 0; --back) {
    run_result r = b.undo();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(b.snapshot(), states[back]) << "after undoing run " << back + 1;
  }
  run_result r = b.undo();
  EXPECT_EQ(r.out, nothing(b));
  EXPECT_EQ(r.code, 1);
}

// The same output written twice by one run (a.txt and a.dat both give
// a.out) comes back newest first: the first file written, then none.
TEST(Undo, AnOutputWrittenTwiceInOneRunIsUndoneNewestFirst) {
  undo_bench b;
  b.write("a.txt", "old text\n");
  b.write("a.dat", "old data\n");
  b.work().write("o.quo", kVersionLine +
                              "FILEINCLUDE = *.txt,out\nFILEINCLUDE = *.dat,out\n"
                              "SET = START, s\nSEARCH = old\nREPLACE = new\nSET = END\n");
  const tree_state before = b.snapshot();
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  ASSERT_EQ(b.read("a.out").substr(0, 4), "new ");
  run_result r = b.undo();
  EXPECT_EQ(mask_when(r.out),
            undoing(b, 2) + "1 file given back, 1 output file removed\n");
  EXPECT_EQ(b.snapshot(), before);
}

// A fatal line ends the run: what it renamed before is recorded all the same.
TEST(Undo, ARunEndedByAFatalLineIsUndoneForWhatItRenamed) {
  undo_bench b;
  b.write("a.txt", "old\n");
  b.write("z.txt", "old " + std::string(70000, 'x') + "\n");
  b.options("o.quo", "old", "new");
  const tree_state before = b.snapshot();
  run_result r = b.run({"o.quo", "/J1"});
  ASSERT_EQ(r.code, 1) << r.out;
  ASSERT_EQ(b.read("a.txt"), "new\n");
  r = b.undo();
  EXPECT_EQ(mask_when(r.out),
            undoing(b, 1) + "1 file given back, 0 output files removed\n");
  EXPECT_EQ(b.snapshot(), before);
}

// ---- What an undo leaves alone ---------------------------------------------

TEST(Undo, AFileChangedOrGoneSinceTheRunIsLeftNamedAndKept) {
  undo_bench b;
  b.write("a.txt", "old a\n");
  b.write("c.txt", "old c\n");
  b.write("sub/b.txt", "old b\n");
  b.write("sub/d.txt", "old d\n");
  b.options("o.quo", "old", "new", "out");
  b.write("sub/d.out", "the old output\n");
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  // Run order: a.out 1, c.out 2, sub/b.out 3, sub/d.out 4 (replacing one).
  b.write("sub/b.out", "edited by hand\n");
  fs::remove(b.tree_path("c.out"));
  b.write("sub/d.out", "edited too\n");
  const std::string run = b.run_dirs().at(0);

  run_result r = b.undo();
  EXPECT_EQ(mask_when(r.out),
            undoing(b, 4) + "File changed since the run, left as it is:\n\"" + b.root() +
                "\\sub\\d.out\"\nIts original stays in:\n\"" + b.kept_as(run, 4) +
                "\"\n" + "Output file changed since the run, left as it is:\n\"" +
                b.root() + "\\sub\\b.out\"\n" +
                "0 files given back, 2 output files removed, 2 files left as they are\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(b.work().exists("tree/a.out"));
  EXPECT_EQ(b.read("sub/b.out"), "edited by hand\n");
  EXPECT_EQ(b.read("sub/d.out"), "edited too\n");
  // The original stays where the message says; the run leaves the list.
  EXPECT_EQ(b.run_file(run, "4"), "the old output\n");
  EXPECT_EQ(b.runs().out, "No runs recorded\n");
  r = b.undo();
  EXPECT_EQ(r.out, nothing(b));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(b.run_file(run, "4"), "the old output\n");
}

TEST(Undo, AFileGoneSinceTheRunIsLeftAndItsOriginalKept) {
  undo_bench b;
  b.write("a.txt", "old a\n");
  b.write("c.txt", "old c\n");
  b.options("o.quo", "old", "new");
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  fs::remove(b.tree_path("c.txt"));
  const std::string run = b.run_dirs().at(0);
  run_result r = b.undo();
  EXPECT_EQ(mask_when(r.out),
            undoing(b, 2) + "File gone since the run, left as it is:\n\"" + b.root() +
                "\\c.txt\"\nIts original stays in:\n\"" + b.kept_as(run, 2) + "\"\n" +
                "1 file given back, 0 output files removed, 1 file left as it is\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(b.read("a.txt"), "old a\n");
  EXPECT_EQ(b.run_file(run, "2"), "old c\n");
}

// A directory swapped for a link after the run: the undo never follows it,
// even to the very file the run left.
TEST(Undo, ALinkPlantedInTheTreeIsNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links planted in the tree (Windows reparse points have tests of their own)";
#else
  undo_bench b;
  b.write("a.txt", "old a\n");
  b.write("sub/b.txt", "old b\n");
  b.write("c.txt", "old c\n");
  b.options("o.quo", "old", "new");
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  fs::rename(b.tree_path("sub"), b.work().path("moved"));
  fs::create_directory_symlink(b.work().path("moved"), b.tree_path("sub"));
  // And a file swapped for a link to the file the run left elsewhere.
  fs::rename(b.tree_path("c.txt"), b.work().path("c.txt"));
  fs::create_symlink(b.work().path("c.txt"), b.tree_path("c.txt"));
  const std::string run = b.run_dirs().at(0);

  run_result r = b.undo();
  EXPECT_EQ(mask_when(r.out),
            undoing(b, 3) + "Cannot reach file, left as it is:\n\"" + b.root() +
                "\\sub\\b.txt\"\nIts original stays in:\n\"" + b.kept_as(run, 3) +
                "\"\n" + "File changed since the run, left as it is:\n\"" + b.root() +
                "\\c.txt\"\nIts original stays in:\n\"" + b.kept_as(run, 2) + "\"\n" +
                "1 file given back, 0 output files removed, 2 files left as they are\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(b.work().read("moved/b.txt"), "new b\n");
  EXPECT_EQ(b.work().read("c.txt"), "new c\n");
  EXPECT_TRUE(fs::is_symlink(b.tree_path("c.txt")));
  EXPECT_EQ(b.read("a.txt"), "old a\n");
#endif
}

TEST(Undo, AStartDirectoryThatIsNoLongerTheRunsGivesNothingBack) {
  undo_bench b;
  b.write("a.txt", "old\n");
  b.options("o.quo", "old", "new");
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  const std::string root = b.root();
  fs::rename(b.tree_path(), b.work().path("moved"));
  b.work().mkdir("tree");
  run_result r = b.undo();
  EXPECT_EQ(mask_when(r.out),
            undoing(b, 1) +
                "Cannot reach the start directory of the run, nothing given "
                "back:\n\"" +
                root + "\"\n");
  EXPECT_EQ(r.code, 1);
  // The run stays to be undone once its directory is back.
  fs::remove(b.tree_path());
  fs::rename(b.work().path("moved"), b.tree_path());
  r = b.undo();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(b.read("a.txt"), "old\n");
}

// ---- Where no journal is kept -----------------------------------------------

TEST(Undo, NothingToUndoAndNoRuns) {
  undo_bench b;
  run_result r = b.undo();
  EXPECT_EQ(r.out, nothing(b));
  EXPECT_EQ(r.code, 1);
  r = b.runs();
  EXPECT_EQ(r.out, "No runs recorded\n");
  EXPECT_EQ(r.code, 0);
  // A run that changed nothing leaves nothing either.
  b.write("a.txt", "nothing\n");
  b.options("o.quo", "old", "new");
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  EXPECT_TRUE(b.run_dirs().empty());
}

struct keep_none_case {
  const char* label;
  std::vector<std::string> control;
  std::vector<std::string> switches;
  bool changes;  // the run changes the tree
};

class KeepsNoJournal : public ::testing::TestWithParam<keep_none_case> {};

TEST_P(KeepsNoJournal, TheRunRecordsNothing) {
  const keep_none_case& c = GetParam();
  undo_bench b;
  b.write("a.txt", "old\n");
  b.options("o.quo", "old", "new", "*", c.control);
  std::vector<std::string> args = {"o.quo"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  run_result r = b.run(args);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(b.read("a.txt"), c.changes ? "new\n" : "old\n");
  EXPECT_TRUE(b.run_dirs().empty());
  EXPECT_EQ(b.undo().out, nothing(b));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeepsNoJournal,
    ::testing::Values(keep_none_case{"UndoOff", {"UNDO = OFF"}, {}, true},
                      keep_none_case{"UndoNo", {"Undo=no"}, {}, true},
                      keep_none_case{"CountMode", {"TESTMODE = COUNT"}, {}, false},
                      keep_none_case{"TestMode", {"TESTMODE = FILENAMES"}, {}, false},
                      keep_none_case{"CountSwitch", {}, {"/N"}, false},
                      keep_none_case{"TestSwitch", {}, {"/T"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UndoKeyword, TakesOnlyTheOnOffWords) {
  expect_body_error({"Bad", "UNDO = SOMETIMES\n", kOnOff});
}

// `r` is the run `off` (the same run with UNDO = OFF, with a verbose file)
// but for the line that says why no journal was kept: on the console after
// the blank line that ends the files' lines, in the verbose file after them and
// before the statistics, counted among its lines. Times masked.
void expect_told_not_kept(const engine_run& r, const engine_run& off,
                          const std::string& why) {
  EXPECT_EQ(r.console.code, off.console.code);
  EXPECT_EQ(r.output, off.output);
  const std::string line = "Undo journal not kept: " + why + "\n";
  std::string verbose = mask_times(r.verbose);
  const size_t at = verbose.find("***QUOB***** " + line);
  ASSERT_NE(at, std::string::npos) << verbose;
  EXPECT_EQ(verbose.substr(at + 13 + line.size(), 9), "\n\n   Leng") << verbose;
  EXPECT_EQ(verbose.erase(at, 13 + line.size()), mask_times(off.verbose));

  std::string expected = mask_times(off.console.out);
  const size_t closing = expected.find(std::string(78, ' ') + "\n");
  ASSERT_NE(closing, std::string::npos) << expected;
  expected.insert(closing + 79, line);
  const size_t lines_at = expected.find(" lines printed to Verbose file");
  ASSERT_NE(lines_at, std::string::npos) << expected;
  const size_t start = expected.rfind('\n', lines_at) + 1;
  const int n = std::stoi(expected.substr(start, lines_at - start));
  expected.replace(start, lines_at - start, std::to_string(n + 1));
  EXPECT_EQ(mask_times(r.console.out), expected);
}

struct no_state_case {
  const char* label;
  // XDG_STATE_HOME and HOME, "<WORK>" standing for the work directory.
  const char* state_home;
  const char* home;
  const char* why;        // what the run says
  const char* runs = "";  // QUOB_UNDO_RUNS, "" for unset
};

class NoStateDirectory : public ::testing::TestWithParam<no_state_case> {};

// Where no journal can be kept, the run shows and leaves byte for byte what
// it does without one, and one line that says so.
TEST_P(NoStateDirectory, TheRunGoesOnExactlyAsWithoutAJournal) {
  const no_state_case& c = GetParam();
  temp_tree work;
  work.write("a-file", "not a directory\n");
  auto with_work = [&](std::string text) {
    const size_t at = text.find("<WORK>");
    return at == std::string::npos ? text : text.replace(at, 6, work.root());
  };
  env_list env = {{"XDG_STATE_HOME", with_work(c.state_home)},
                  {"HOME", with_work(c.home)}};
  if (*c.runs) env.push_back({"QUOB_UNDO_RUNS", c.runs});
  const std::string sets = set_block("s", {"SEARCH = old", "REPLACE = new"});
  const std::string input = "old\nkept\nold old\n";
  temp_tree tree;
  // The output replaces a file that a journal would keep.
  tree.write("in.out", "an old output\n");
  const engine_run off = run_in(tree, sets, input, "UNDO = OFF\n", env);
  tree.write("in.out", "an old output\n");
  const engine_run r = run_in(tree, sets, input, "UNDO = ON\n", env);
  expect_told_not_kept(r, off, c.why);
  EXPECT_EQ(r.output, "new\nkept\nnew new\n");
  // Where the state directory can be made, the record of the run's
  // temporary files makes it, and leaves no file there.
  std::vector<std::string> left = work.list();
  if (left.size() == 2 && left[1] == "state") {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path("state")))
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    left.pop_back();
  }
  EXPECT_EQ(left, std::vector<std::string>{"a-file"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoStateDirectory,
    ::testing::Values(
        no_state_case{"UnderAFile", "<WORK>/a-file/state", "",
                      "the journal directory cannot be used"},
        no_state_case{"HomeUnderAFile", "", "<WORK>/a-file",
                      "the journal directory cannot be used"},
        no_state_case{"NoAbsolutePath", "state", "home",
                      "no journal directory (neither XDG_STATE_HOME nor HOME names one)"},
        no_state_case{"NoRunsKept", "<WORK>/state", "", "QUOB_UNDO_RUNS is 0", "0"}),
    [](const auto& info) { return std::string(info.param.label); });

struct unsafe_case {
  const char* label;
  unsigned mode;
  bool other_owner;  // needs root
  bool link;         // the journal directory is a link to a safe one
};

class UnsafeStateDirectory : public ::testing::TestWithParam<unsafe_case> {};

// A journal directory that someone else may control is never written to.
TEST_P(UnsafeStateDirectory, IsNotUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a journal directory of another owner, open modes or a symbolic link";
#else
  const unsafe_case& c = GetParam();
  if (c.other_owner && geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  undo_bench b;
  b.write("a.txt", "old\n");
  b.options("o.quo", "old", "new");
  b.work().mkdir("state");
  const std::string quob = b.state() + "/quob";
  if (c.link) {
    b.work().mkdir("elsewhere");
    chmod(b.work().path("elsewhere").c_str(), 0700);
    fs::create_directory_symlink(b.work().path("elsewhere"), quob);
  } else {
    b.work().mkdir("state/quob");
    chmod(quob.c_str(), c.mode);
    if (c.other_owner) {
      ASSERT_EQ(chown(quob.c_str(), 65534, 65534), 0);
    }
  }
  run_result r = b.run({"o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(b.read("a.txt"), "new\n");
  EXPECT_TRUE(contains(
      r.out, std::string(78, ' ') +
                 "\nUndo journal not kept: the journal directory cannot be used\n"))
      << r.out;
  const std::string listed = c.link ? b.work().path("elsewhere") : quob;
  EXPECT_TRUE(fs::is_empty(listed));
  const std::string refused = "Undo journal not used: it is not the user's own, or others may "
                              "write it:\n\"" + b.journal_dir() + "\"\n";
  r = b.undo();
  EXPECT_EQ(r.out, refused);
  EXPECT_EQ(r.code, 1);
  r = b.runs();
  EXPECT_EQ(r.out, refused);
  EXPECT_EQ(r.code, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeStateDirectory,
    ::testing::Values(unsafe_case{"WritableByOthers", 0707, false, false},
                      unsafe_case{"WritableByGroup", 0770, false, false},
                      unsafe_case{"AnotherUsers", 0700, true, false},
                      unsafe_case{"ALink", 0700, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- The limits -------------------------------------------------------------

// Runs that swap a file's word there and back, each keeping `size` bytes.
class swapping_runs {
 public:
  explicit swapping_runs(const undo_bench& b, size_t size) : b_(b) {
    b.write("a.txt", "one" + std::string(size - 3, '.'));
    b.options("forth.quo", "one", "two");
    b.options("back.quo", "two", "one");
    states_.push_back(b.snapshot());
  }
  void run(int n, const env_list& env) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(b_.run({states_.size() % 2 ? "forth.quo" : "back.quo"}, env).code, 0);
      states_.push_back(b_.snapshot());
    }
  }
  const tree_state& after(size_t runs) const { return states_.at(runs); }

 private:
  const undo_bench& b_;
  std::vector<tree_state> states_;
};

// Only the last runs are kept; the undo goes back as far as they reach.
struct limit_case {
  const char* label;
  env_list env;
  size_t file_size;
  int runs;
  int kept;
};

class JournalLimits : public ::testing::TestWithParam<limit_case> {};

TEST_P(JournalLimits, TheOldestRunsAreDropped) {
  const limit_case& c = GetParam();
  undo_bench b;
  swapping_runs s(b, c.file_size);
  s.run(c.runs, c.env);
  EXPECT_EQ(b.run_dirs().size(), static_cast<size_t>(c.kept));
  // What the runs dropped is gone with them.
  EXPECT_EQ(b.leftovers(), std::vector<std::string>{});
  for (int i = 0; i < c.kept; ++i) {
    run_result r = b.undo();
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(b.snapshot(), s.after(c.runs - 1 - i));
  }
  EXPECT_EQ(b.undo().out, nothing(b));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalLimits,
    ::testing::Values(limit_case{"TenRuns", {}, 100, 12, 10},
                      limit_case{"Runs", {{"QUOB_UNDO_RUNS", "3"}}, 100, 5, 3},
                      limit_case{"Bytes", {{"QUOB_UNDO_BYTES", "250"}}, 100, 4, 2},
                      limit_case{"BytesExactly", {{"QUOB_UNDO_BYTES", "300"}}, 100, 4, 3},
                      limit_case{"NotANumber", {{"QUOB_UNDO_RUNS", "3x"}}, 100, 11, 10}),
    [](const auto& info) { return std::string(info.param.label); });

// A run whose own originals pass the byte limit keeps none, and says so in
// its verbose file; nothing else it shows changes.
TEST(JournalLimits, ARunOverTheByteLimitKeepsNoneAndSaysSo) {
  temp_tree tree;
  const std::string state = tree.path("state");
  const std::string sets = set_block("s", {"SEARCH = old", "REPLACE = new"});
  const std::string input = "old\n";
  const std::string output = "an output of 101 bytes" + std::string(78, '.') + "\n";
  auto run_with = [&](const std::string& bytes, const std::string& control) {
    tree.write("in.out", output);
    return run_in(tree, sets, input, control, {{"XDG_STATE_HOME", state}, {"QUOB_UNDO_BYTES", bytes}});
  };
  // Within the limit the run is kept.
  ASSERT_EQ(run_with("101", "").console.code, 0);
  ASSERT_EQ(tree.list("state/quob").size(), 2u);  // the run and the run counter
  fs::remove_all(state);

  const engine_run off = run_with("100", "UNDO = OFF\n");
  const engine_run r = run_with("100", "UNDO = ON\n");
  EXPECT_EQ(tree.list("state/quob"), std::vector<std::string>{".last-run"});
  expect_told_not_kept(r, off, "the originals pass 100 bytes");
}

// The byte limit holds for the journal as a whole: a run whose own
// originals pass it keeps nothing and still drops older runs to fit.
TEST(JournalLimits, ARunThatKeepsNothingStillDropsOlderRunsToFit) {
  undo_bench b;
  swapping_runs s(b, 40);
  s.run(2, {});
  ASSERT_EQ(b.run_dirs().size(), 2u);
  // The third run keeps 40 + 60 bytes: over a limit of 50 on its own.
  b.write("big.txt", "two" + std::string(57, '.'));
  run_result r = b.run({"back.quo"}, {{"QUOB_UNDO_BYTES", "50"}});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(
      r.out,
      std::string(78, ' ') + "\nUndo journal not kept: the originals pass 50 bytes\n\n"))
      << r.out;
  // 80 bytes of older originals: the oldest run goes, the other fits.
  const std::vector<std::string> runs = b.run_dirs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(ends_with(runs[0], ".2")) << runs[0];
  EXPECT_EQ(b.leftovers(), std::vector<std::string>{});
}

// Another process reads a run's record file (as `quob --runs` does) while
// a run drops that run. Windows removes a file only at its last close and
// renames no directory holding an open file, so the dropped run may stay
// (as a dropped directory, or in the list) until the reader is done; the
// next run that keeps a journal takes it away. POSIX drops it at once.
TEST(JournalLimits, ARunDroppedWhileAnotherProcessReadsItGoesByTheNextRun) {
  undo_bench b;
  swapping_runs s(b, 40);
  const env_list one = {{"QUOB_UNDO_RUNS", "1"}};
  s.run(1, one);
  const std::vector<std::string> first = b.run_dirs();
  ASSERT_EQ(first.size(), 1u);
  {
    const std::string records = b.state() + "/quob/" + first[0] + "/journal";
#ifdef _WIN32
    // Held as QUOB holds a record file: others may read, write and delete.
    HANDLE held = CreateFileW(fs_path(records).wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    s.run(1, one);
    CloseHandle(held);
#else
    std::ifstream held(records, std::ios::binary);
    ASSERT_TRUE(held.is_open());
    s.run(1, one);
#endif
  }
  s.run(1, one);
  const std::vector<std::string> runs = b.run_dirs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(ends_with(runs[0], ".3")) << runs[0];
  EXPECT_EQ(b.leftovers(), std::vector<std::string>{});
  run_result r = b.undo();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(b.snapshot(), s.after(2));
  EXPECT_EQ(b.undo().out, nothing(b));
}

// ---- Which run an undo takes ---------------------------------------------------

// Trees side by side: `tree` with a directory below it, and `other`.
void write_two_trees(const undo_bench& b) {
  b.write("a.txt", "old a\n");
  b.write("sub/b.txt", "old b\n");
  b.work().write("other/c.txt", "old c\n");
  b.options("one.quo", "old", "new");
  b.options("two.quo", "new", "third");
}

TEST(UndoTree, TakesTheNewestRunOfTheTreeItIsRunIn) {
  undo_bench b;
  write_two_trees(b);
  ASSERT_EQ(b.run_at("tree", {"one.quo"}).code, 0);      // run 1: a.txt, sub/b.txt
  ASSERT_EQ(b.run_at("other", {"one.quo"}).code, 0);     // run 2: c.txt
  ASSERT_EQ(b.run_at("tree/sub", {"two.quo"}).code, 0);  // run 3: sub/b.txt
  const std::string other = display(b.work().path("other"));
  const std::string sub = b.root() + "\\sub";
  const tree_state after = b.snapshot();

  struct undo_case {
    const char* where;
    std::string out;  // the first line
    int code;
  };
  const undo_case cases[] = {
      // The newest run is another tree's: this tree's own is taken.
      {"other", "Undoing run 2 of DATE TIME in " + other + ", 1 file\n", 0},
      // A run below the directory belongs to it.
      {"tree", "Undoing run 3 of DATE TIME in " + sub + ", 1 file\n", 0},
      // A run above it does not: nothing is touched.
      {"tree/sub", "No run to undo in " + sub + "\n", 1},
      {"other", "No run to undo in " + other + "\n", 1},
      {"tree", "Undoing run 1 of DATE TIME in " + b.root() + ", 2 files\n", 0},
      {"", "No run to undo in " + display(b.work().root()) + "\n", 1},
  };
  for (const undo_case& c : cases) {
    const tree_state before = b.snapshot();
    run_result r = b.run_at(c.where, {"--undo"});
    EXPECT_EQ(mask_when(r.out).substr(0, c.out.size()), c.out) << c.where << "\n"
                                                               << r.out;
    EXPECT_EQ(r.code, c.code) << c.where << "\n" << r.out;
    if (c.code == 1) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(b.snapshot(), before) << c.where;
    }
  }
  EXPECT_NE(after, b.snapshot());
  EXPECT_EQ(b.read("a.txt"), "old a\n");
  EXPECT_EQ(b.read("sub/b.txt"), "old b\n");
  EXPECT_EQ(b.work().read("other/c.txt"), "old c\n");
}

TEST(UndoNumber, TakesTheRunNumberedNWhereverItWas) {
  undo_bench b;
  write_two_trees(b);
  ASSERT_EQ(b.run_at("tree", {"one.quo"}).code, 0);   // 1
  ASSERT_EQ(b.run_at("other", {"one.quo"}).code, 0);  // 2
  ASSERT_EQ(b.run_at("tree", {"two.quo"}).code, 0);   // 3
  const std::string other = display(b.work().path("other"));
  run_result r = b.run_at("", {"--undo", "2"});
  EXPECT_EQ(mask_when(r.out),
            "Undoing run 2 of DATE TIME in " + other +
                ", 1 file\n1 file given back, 0 output files removed\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(b.work().read("other/c.txt"), "old c\n");
  EXPECT_EQ(b.read("a.txt"), "third a\n");
  // Run 2 is gone; the others keep their numbers, and no number comes twice.
  for (const char* n : {"2", "9", "0"}) {
    r = b.run_at("tree", {"--undo", n});
    EXPECT_EQ(r.out, std::string("No run ") + n + " in the undo journal\n");
    EXPECT_EQ(r.code, 1);
  }
  ASSERT_EQ(b.run_at("other", {"one.quo"}).code, 0);
  r = b.runs();
  const std::string listed = mask_when(r.out);
  size_t at = 0;
  for (const std::string& line :
       {"\n4. DATE TIME  " + other + "\n", "\n3. DATE TIME  " + b.root() + "\n",
        "\n1. DATE TIME  " + b.root() + "\n"}) {
    at = listed.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << listed;
  }
  EXPECT_FALSE(contains(listed, "\n2. ")) << listed;
  r = b.run_at("other", {"--undo", "3"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(b.read("a.txt"), "new a\n");
}

// Runs that start together each take a number of their own.
TEST(UndoNumber, RunsAtTheSameTimeTakeDistinctNumbers) {
  undo_bench b;
  constexpr int kRuns = 6;
  for (int i = 0; i < kRuns; ++i) {
    const std::string dir = "t" + std::to_string(i);
    std::string text;  // long enough for the runs to overlap
    for (int line = 0; line < 4000; ++line) text += "a line that is old\n";
    b.work().write(dir + "/a.txt", text);
    b.work().write(dir + "/o.quo", kVersionLine +
                                       "FILEINCLUDE = *.txt,*\nSET = START, s\n"
                                       "SEARCH = old\nREPLACE = new\nSET = END\n");
  }
#ifdef _WIN32
  // Windows: each run started from a thread of its own.
  std::vector<std::thread> runs;
  std::vector<int> codes(kRuns, -1);
  for (int i = 0; i < kRuns; ++i) {
    run_options o;
    o.cwd = b.work().path("t" + std::to_string(i));
    o.env = {{"XDG_STATE_HOME", b.state()}};
    runs.emplace_back([o, i, &codes] { codes[i] = run_quob({"o.quo"}, o).code; });
  }
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(codes, std::vector<int>(kRuns, 0));
#else
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    const std::string dir = b.work().path("t" + std::to_string(i));
    const prepared_exec exec =
        prepare_exec(QUOB_BINARY, {"o.quo"}, {{"XDG_STATE_HOME", b.state()}});
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout) || chdir(dir.c_str()) != 0) _exit(127);
      exec_prepared(exec);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
#endif
  std::vector<int> numbers;
  for (const std::string& run : b.run_dirs())
    numbers.push_back(std::stoi(run.substr(run.rfind('.') + 1)));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(b.work().read("state/quob/.last-run"), "6\n");
}

// A journal an older QUOB wrote: its runs have no number in their names
// and there is no counter. They get numbers once, oldest first, and undo.
TEST(UndoNumber, RunsAnOlderQuobRecordedAreNumberedOnce) {
  undo_bench b;
  write_two_trees(b);
  const tree_state first = b.snapshot();
  ASSERT_EQ(b.run({"one.quo"}).code, 0);
  const tree_state second = b.snapshot();
  ASSERT_EQ(b.run({"two.quo"}).code, 0);
  const std::string quob = b.state() + "/quob/";
  for (const std::string& run : b.run_dirs())
    fs::rename(quob + run, quob + run.substr(0, run.rfind('.')));
  fs::remove(quob + ".last-run");
  const std::vector<std::string> old = b.run_dirs();
  ASSERT_EQ(old.size(), 2u);

  run_result r = b.runs();
  EXPECT_TRUE(contains(mask_when(r.out), "newest first:\n\n2. DATE TIME  " + b.root()))
      << r.out;
  EXPECT_TRUE(contains(mask_when(r.out), "\n1. DATE TIME  " + b.root())) << r.out;
  EXPECT_EQ(b.run_dirs(), (std::vector<std::string>{old[0] + ".1", old[1] + ".2"}));
  ASSERT_EQ(b.runs().out, r.out);
  r = b.undo();
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(mask_when(r.out), "Undoing run 2 of DATE TIME")) << r.out;
  EXPECT_EQ(b.snapshot(), second);
  ASSERT_EQ(b.run({"one.quo"}).code, 0);  // nothing to change: no run
  b.write("sub/new.txt", "old\n");
  ASSERT_EQ(b.run({"one.quo"}).code, 0);  // run 3
  EXPECT_TRUE(ends_with(b.run_dirs().back(), ".3")) << b.run_dirs().back();
  ASSERT_EQ(b.undo().code, 0);
  fs::remove(b.tree_path("sub/new.txt"));
  ASSERT_EQ(b.undo().code, 0);
  EXPECT_EQ(b.snapshot(), first);
}

// ---- --runs ------------------------------------------------------------------

TEST(Runs, ListsTheRunsNewestFirstWithTheirFigures) {
  undo_bench b;
  b.write("a.txt", "old a\n");        // 6 bytes
  b.write("sub/b.txt", "old b b\n");  // 8 bytes
  b.options("one.quo", "old", "new");
  b.options("two.quo", "new", "newer", "out");
  b.work().write("sub dir/extra.quo", kVersionLine + "FILEEXCLUDE = none.txt\n");
  b.write("sub/b.out", "an old output\n");  // 14 bytes
  ASSERT_EQ(b.run({"one.quo"}).code, 0);
  ASSERT_EQ(b.run({"two.quo", "sub dir/extra.quo"}).code, 0);
  const std::string work = display(b.work().root());
  run_result r = b.runs();
  EXPECT_EQ(mask_when(r.out), "Runs recorded in " + b.journal_dir() +
                                  ", newest first:\n"
                                  "\n2. DATE TIME  " +
                                  b.root() +
                                  "\n"
                                  "   Options file: " +
                                  work +
                                  "\\two.quo\n"
                                  "   Options file: " +
                                  work +
                                  "\\sub dir\\extra.quo\n"
                                  "   Files: 2 (1 created), bytes of originals: 14\n"
                                  "\n1. DATE TIME  " +
                                  b.root() +
                                  "\n"
                                  "   Options file: " +
                                  work +
                                  "\\one.quo\n"
                                  "   Files: 2, bytes of originals: 14\n");
  EXPECT_EQ(r.code, 0);
  // The newest run undone, the other one stays listed.
  ASSERT_EQ(b.undo().code, 0);
  r = b.runs();
  EXPECT_TRUE(contains(mask_when(r.out), "\n1. DATE TIME  " + b.root() + "\n   Options file: " +
                                             work + "\\one.quo\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "2. ")) << r.out;
}

// --undo and --runs act before any other argument, whole arguments only.
TEST(Runs, UndoAndRunsActBeforeAnyOtherArgument) {
  undo_bench b;
  b.write("a.txt", "old\n");
  b.options("o.quo", "old", "new");
  struct arg_case {
    std::vector<std::string> args;
    std::string out;
  };
  const arg_case cases[] = {
      {{"o.quo", "--undo"}, nothing(b)},
      {{"/T", "--runs", "--undo"}, "No runs recorded\n"},
      {{"--undo", "--runs"}, nothing(b)},
  };
  for (const arg_case& c : cases) {
    run_result r = b.run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args.size();
  }
  EXPECT_EQ(b.read("a.txt"), "old\n");
  EXPECT_TRUE(contains(b.run({"--undo=1"}).out, "Unknown Switch: --undo=1"));
}

// ---- Another file system ------------------------------------------------------

// With the journal on another file system the originals are copies: given
// back with their bytes, permission bits, owner and times.
TEST(Undo, OriginalsCopiedToAnotherFileSystemComeBack) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: /dev/shm as another file system";
#else
  std::error_code ec;
  if (!fs::is_directory("/dev/shm", ec)) GTEST_SKIP() << "no /dev/shm";
  std::string state = "/dev/shm/quob-undo-XXXXXX";
  if (!mkdtemp(state.data())) GTEST_SKIP() << "cannot make a directory in /dev/shm";
  struct cleanup {
    std::string dir;
    ~cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove_state{state};
  undo_bench b;
  struct stat shm, tree;
  if (stat(state.c_str(), &shm) != 0 || stat(b.tree_path().c_str(), &tree) != 0 ||
      shm.st_dev == tree.st_dev)
    GTEST_SKIP() << "/dev/shm is on the tree's file system";
  b.set_state(state);
  write_tree(b);
  b.write("sub/b.out", "the old output\n");
  b.options("o.quo", "old", "new", "out");
  b.options("p.quo", "old", "new");
  const tree_state before = b.snapshot();
  ASSERT_EQ(b.run({"o.quo"}).code, 0);
  ASSERT_EQ(b.run({"p.quo"}).code, 0);
  const std::string records = b.run_file(b.run_dirs().back(), "journal");
  EXPECT_TRUE(contains(records, "\nkept 1 copy ") || contains(records, "\nkept 1 clone "))
      << records;
  for (int i = 0; i < 2; ++i) {
    run_result r = b.undo();
    EXPECT_EQ(r.code, 0) << r.out;
  }
  EXPECT_EQ(without_inodes(b.snapshot()), without_inodes(before));
  EXPECT_TRUE(b.run_dirs().empty());
  // No copy stays behind in the tree.
  for (auto it = fs::recursive_directory_iterator(b.tree_path()); it != fs::end(it); ++it)
    EXPECT_FALSE(contains(it->path().filename().string(), "$$$")) << it->path();
#endif
}

}  // namespace
