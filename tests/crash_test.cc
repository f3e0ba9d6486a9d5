// Crash consistency: an in-place run killed at random moments leaves every
// file as it was or as its complete rewrite, and no partial file behind; a
// killed run can be undone for what it renamed, and a killed undo, run
// again, finishes.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "test_util.h"

using namespace testing_util;

namespace {

// Starts quob in `cwd` with its output thrown away, the journal in
// `state` when given; returns its process id.
pid_t start_quob(const std::string& cwd, const std::string& arg, const std::string& state = "") {
  auto changes = test_home_env(cwd);
  if (!state.empty()) changes.emplace_back("XDG_STATE_HOME", state);
  const prepared_exec exec = prepare_exec(QUOB_BINARY, {arg}, changes);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = freopen("/dev/null", "w", stdout);
    if (!null || !freopen("/dev/null", "r", stdin) || chdir(cwd.c_str()) != 0) _exit(127);
    exec_prepared(exec);
  }
  return pid;
}

// The names in `rel` of `tree`; none when it does not exist.
std::vector<std::string> tree_names(const temp_tree& tree, const std::string& rel) {
  return tree.exists(rel) ? tree.list(rel) : std::vector<std::string>{};
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The two forms of file `n`: "one" or "two" throughout. Sizes vary from a
// line to several read blocks.
std::string file_text(int n, const char* word) {
  std::string text;
  int lines = n % 401 == 0 ? 40000 : 1 + n % 50;
  for (int i = 0; i < lines; ++i) text += fmt("file %d line %d says %s\n", n, i, word);
  return text;
}

std::string file_name(int n) { return fmt("D%d/F%04d.TXT", n % 7, n); }

std::string options(const char* from, const char* to) {
  return fmt("QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT,*\nPATHS = ON\n"
             "SET = START, swap\nSEARCH = %s\nREPLACE = %s\nSET = END\n", from, to);
}

// The files of the tree's seven directories that are not its own files.
std::vector<std::string> left_beside(const temp_tree& tree) {
  std::vector<std::string> left;
  for (int d = 0; d < 7; ++d) {
    const std::string dir = "D" + std::to_string(d);
    for (const std::string& name : tree.list(dir))
      if (!(name.size() == 9 && name.compare(5, 4, ".TXT") == 0)) left.push_back(dir + "/" + name);
  }
  return left;
}

TEST(CrashConsistency, AKilledRunLeavesEveryFileWholeAndNoPartialFile) {
  constexpr int kFiles = 2000;
  constexpr int kKills = 30;
  temp_tree tree;
  std::vector<std::string> one(kFiles), two(kFiles);
  for (int n = 0; n < kFiles; ++n) {
    one[n] = file_text(n, "one");
    two[n] = file_text(n, "two");
    tree.write(file_name(n), one[n]);
  }
  std::unordered_set<std::string> whole_texts(one.begin(), one.end());
  whole_texts.insert(two.begin(), two.end());
  tree.write("forth.quo", options("one", "two"));
  tree.write("back.quo", options("two", "one"));

  // A whole run there and back sets the scale of the moments to kill at:
  // the shorter of the two, so that on a machine whose load comes and goes
  // the kills still land while the runs are busy.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_quob(tree.root(), "forth.quo")), 0);
  auto whole = std::chrono::steady_clock::now() - started;
  for (int n = 0; n < kFiles; ++n) ASSERT_EQ(tree.read(file_name(n)), two[n]) << n;
  started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_quob(tree.root(), "back.quo")), 0);
  whole = std::min(whole, std::chrono::steady_clock::now() - started);

  std::mt19937 rng(1216);
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  int killed = 0, stray = 0;
  std::set<std::string> seen;
  for (int round = 0; round < kKills; ++round) {
    pid_t pid = start_quob(tree.root(), round % 2 ? "back.quo" : "forth.quo");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole_us + 1)));
    kill(pid, SIGKILL);
    int status = wait_for(pid);
    killed += WIFSIGNALED(status);

    SCOPED_TRACE("round " + std::to_string(round));
    for (int n = 0; n < kFiles; ++n) {
      std::string text = tree.read(file_name(n));
      ASSERT_TRUE(text == one[n] || text == two[n]) << file_name(n);
    }
    // A kill between naming a complete temporary file and renaming it (a
    // few microseconds) may leave that complete file; nothing else may stay.
    // Such a file stays for the next run, which removes it.
    for (const std::string& path : left_beside(tree)) {
      if (!seen.insert(path).second) continue;
      ++stray;
      EXPECT_TRUE(whole_texts.count(tree.read(path))) << "partial file left: " << path;
    }
  }
  // Most kills land while the run is busy.
  EXPECT_GT(killed, kKills / 2);
  // What the kills left under a temporary name, the next whole run removes:
  // the record of temporary files proves them its own.
  ASSERT_EQ(wait_for(start_quob(tree.root(), "forth.quo")), 0);
  EXPECT_EQ(left_beside(tree), std::vector<std::string>{});
  RecordProperty("kills", killed);
  RecordProperty("stray_files", stray);
  printf("%d kills, %d complete files left under a temporary name\n", killed, stray);
}

// A tree of in-place files and of files whose outputs the run creates or
// replaces, for the undo of killed runs.
struct undo_tree {
  std::map<std::string, std::string> originals;  // every file before the run
  std::vector<std::string> created;              // outputs the run creates
};

undo_tree make_undo_tree(const temp_tree& tree, int files) {
  undo_tree t;
  for (int n = 0; n < files; ++n) {
    const std::string dir = fmt("D%d/", n % 5);
    t.originals[dir + fmt("F%04d.TXT", n)] = file_text(n, "one");
    if (n % 3 != 0) continue;
    t.originals[dir + fmt("G%04d.DAT", n)] = file_text(n + 1, "one");
    const std::string out = dir + fmt("G%04d.OUT", n);
    if (n % 9 == 0)
      t.originals[out] = "an old output\n";
    else
      t.created.push_back(out);
  }
  for (const auto& [rel, text] : t.originals) tree.write(rel, text);
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT,*\nFILEINCLUDE = *.DAT,OUT\n"
                      "PATHS = ON\nSET = START, swap\nSEARCH = one\nREPLACE = two\nSET = END\n");
  return t;
}

// Whether a name is one a killed run may leave a complete result under.
bool temporary_name(const std::string& name) {
  return (name.compare(0, 3, "TMP") == 0 || name.compare(0, 3, "OUT") == 0) &&
         name.size() > 7 && name.compare(name.size() - 4, 4, ".$$$") == 0;
}

TEST(CrashConsistency, AKilledRunIsUndoneAndAKilledUndoFinishes) {
  constexpr int kFiles = 300;
  constexpr int kRounds = 20;
  temp_tree tree, state;
  const undo_tree t = make_undo_tree(tree, kFiles);
  const std::string options = "C:" + tree.path("o.quo");
  run_options undo;
  undo.cwd = tree.root();
  undo.env = {{"XDG_STATE_HOME", state.root()}};

  // Whole runs set the scale of the moments to kill at.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_quob(tree.root(), options, state.root())), 0);
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started).count();
  started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_quob({"--undo"}, undo).code, 0);
  const auto undo_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - started).count();

  std::mt19937 rng(1217);
  int undone_after_kill = 0, undos_killed = 0, stray = 0;
  // On a loaded machine a run may start later than the first run did: a
  // kill that came before any change widens the window of the next ones,
  // and rounds go on until enough kills found something to undo.
  auto window_us = run_us;
  for (int round = 0; round < kRounds || (undone_after_kill <= kRounds / 3 && round < 4 * kRounds);
       ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(state.path("quob"));
    pid_t pid = start_quob(tree.root(), options, state.root());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (window_us + 1)));
    kill(pid, SIGKILL);
    wait_for(pid);
    if (round % 2) {
      pid = start_quob(tree.root(), "--undo", state.root());
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (undo_us + 1)));
      kill(pid, SIGKILL);
      undos_killed += WIFSIGNALED(wait_for(pid));
    }
    run_result r = run_quob({"--undo"}, undo);
    ASSERT_TRUE(r.code == 0 ||
                r.out == "No run to undo in " + display(tree.root()) + "\n")
        << r.out;
    const bool worked = r.code == 0 && !contains(r.out, "\n0 files given back, 0 output");
    undone_after_kill += worked;
    if (!worked) window_us += window_us / 2;

    for (const auto& [rel, text] : t.originals) ASSERT_EQ(tree.read(rel), text) << rel;
    for (const std::string& rel : t.created) ASSERT_FALSE(tree.exists(rel)) << rel;
    // Only a complete result named in the microseconds before its rename
    // may stay; it is no original and goes.
    for (int d = 0; d < 5; ++d) {
      const std::string dir = fmt("D%d", d);
      for (const std::string& name : tree.list(dir)) {
        if (t.originals.count(dir + "/" + name)) continue;
        EXPECT_TRUE(temporary_name(name)) << "left in the tree: " << dir << "/" << name;
        ++stray;
        std::remove(tree.path(dir + "/" + name).c_str());
      }
    }
  }
  // Most kills land while the run is busy, and the undos after them work.
  EXPECT_GT(undone_after_kill, kRounds / 3);
  printf("%d runs killed and undone with work, %d undos killed, %d complete files left\n",
         undone_after_kill, undos_killed, stray);
}

// Files and directories renamed with their contents (RENAMES = ALL), killed
// at random moments: every file stays whole, under its old or its new
// name, in its directory under its old or its new name, once; an undo then
// gives back the tree as it was.
TEST(CrashConsistency, AKilledRenamingRunLeavesEachFileWholeUnderOneNameAndIsUndone) {
  constexpr int kFiles = 300;
  constexpr int kRounds = 12;
  temp_tree tree, state;
  auto path = [](int n, const char* dir_word, const char* file_word) {
    return fmt("%s_D%d/%s_F%04d.TXT", dir_word, n % 5, file_word, n);
  };
  std::vector<std::string> one(kFiles), two(kFiles);
  for (int n = 0; n < kFiles; ++n) {
    one[n] = file_text(n, "one");
    two[n] = file_text(n, "two");
  }
  auto write_tree = [&] {
    for (int d = 0; d < 5; ++d) {
      for (const char* w : {"one", "two"})
        std::filesystem::remove_all(tree.path(fmt("%s_D%d", w, d)));
    }
    for (int n = 0; n < kFiles; ++n) tree.write(path(n, "one", "one"), one[n]);
  };
  write_tree();
  tree.write("r.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT,*\nPATHS = ON\nRENAMES = ALL\n"
                      "SET = START, swap\nSEARCH = one\nREPLACE = two\nSET = END\n");
  const std::string options = "C:" + tree.path("r.quo");
  run_options undo;
  undo.cwd = tree.root();
  undo.env = {{"XDG_STATE_HOME", state.root()}};

  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_quob(tree.root(), options, state.root())), 0);
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started).count();
  for (int n = 0; n < kFiles; ++n) ASSERT_EQ(tree.read(path(n, "two", "two")), two[n]) << n;
  ASSERT_EQ(run_quob({"--undo"}, undo).code, 0);

  std::mt19937 rng(1219);
  int undone = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_tree();
    std::filesystem::remove_all(state.path("quob"));
    pid_t pid = start_quob(tree.root(), options, state.root());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (run_us + 1)));
    kill(pid, SIGKILL);
    wait_for(pid);
    for (int n = 0; n < kFiles; ++n) {
      int found = 0;
      for (const char* d : {"one", "two"})
        for (const char* f : {"one", "two"}) {
          if (!tree.exists(path(n, d, f))) continue;
          ++found;
          const std::string text = tree.read(path(n, d, f));
          ASSERT_TRUE(text == one[n] || text == two[n]) << path(n, d, f);
        }
      ASSERT_EQ(found, 1) << "file " << n;
    }
    run_result r = run_quob({"--undo"}, undo);
    ASSERT_TRUE(r.code == 0 || r.out == "No run to undo in " + display(tree.root()) + "\n")
        << r.out;
    undone += r.code == 0;
    for (int n = 0; n < kFiles; ++n) ASSERT_EQ(tree.read(path(n, "one", "one")), one[n]) << n;
    for (int d = 0; d < 5; ++d) {
      ASSERT_FALSE(tree.exists(fmt("two_D%d", d)));
      ASSERT_EQ(tree.list(fmt("one_D%d", d)).size(), static_cast<size_t>(kFiles / 5));
    }
  }
  printf("%d renaming runs killed, %d undone with work\n", kRounds, undone);
}

// A number from the environment variable `name`, or `fallback`.
int scale_from_env(const char* name, int fallback) {
  const char* text = getenv(name);
  return text && atoi(text) > 0 ? atoi(text) : fallback;
}

// Runs killed at random moments, each followed by an undo or by the same
// run again: whatever moment the kill came at, the tree ends exactly as
// before (the undo) or as the complete run makes it (the run again), with
// no temporary file anywhere and no record of one left. QUOB_KILL_FILES and
// QUOB_KILL_ROUNDS scale it up (2,000 files and 30 rounds each for the
// figures in doc/RELIABILITY.md).
TEST(CrashConsistency, AKilledRunLeavesNoTemporaryFileOnceUndoneOrRunAgain) {
  const int files = scale_from_env("QUOB_KILL_FILES", 300);
  const int rounds = scale_from_env("QUOB_KILL_ROUNDS", 5);
  temp_tree tree, state;
  std::vector<std::string> one(files), two(files);
  for (int n = 0; n < files; ++n) {
    one[n] = file_text(n, "one");
    two[n] = file_text(n, "two");
  }
  auto write_tree = [&] {
    for (int n = 0; n < files; ++n) tree.write(file_name(n), one[n]);
  };
  write_tree();
  tree.write("forth.quo", options("one", "two"));
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_quob(tree.root(), "forth.quo", state.root())), 0);
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started).count();
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (int d = 0; d < 7; ++d)
      for (const std::string& name : tree.list(fmt("D%d", d)))
        if (temporary_name(name)) found.push_back(fmt("D%d/", d) + name);
    return found;
  };
  auto records = [&] {
    int n = 0;
    for (const std::string& name : tree_names(state, "quob")) n += name.compare(0, 6, ".temps") == 0;
    return n;
  };
  std::mt19937 rng(1218);
  int left_by_kills = 0;
  for (const bool undo : {true, false}) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(fmt("%s round %d", undo ? "undo" : "again", round));
      write_tree();
      pid_t pid = start_quob(tree.root(), "forth.quo", state.root());
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole_us + 1)));
      kill(pid, SIGKILL);
      wait_for(pid);
      left_by_kills += static_cast<int>(temporaries().size());
      const int code = wait_for(start_quob(tree.root(), undo ? "--undo" : "forth.quo", state.root()));
      ASSERT_TRUE(WIFEXITED(code));
      for (int n = 0; n < files; ++n)
        ASSERT_EQ(tree.read(file_name(n)), undo ? one[n] : two[n]) << file_name(n);
      ASSERT_EQ(temporaries(), std::vector<std::string>{});
      EXPECT_EQ(records(), 0);
    }
  }
  RecordProperty("temporaries_left_by_kills", left_by_kills);
  printf("%d files, %d kills followed by an undo and %d by the run again: %d complete "
         "temporary files left by the kills, all removed\n",
         files, rounds, rounds, left_by_kills);
}

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

TEST(CrashTest, PosixOnly) { GTEST_SKIP() << "a run killed at random moments is started with fork and killed by signal: POSIX only"; }
#endif  // _WIN32
