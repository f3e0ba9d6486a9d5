// QUOB's own directories inside the tree a run walks: the undo journal, the
// cache and the preview's scratch directory are never walked or treated,
// known by device and inode, so that `quob --undo` still gives back every
// file.
#include "run/own_dirs.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

namespace fs = std::filesystem;

// Every regular file below `dir` with its bytes.
std::map<std::string, std::string> files_below(const temp_tree& tree, const std::string& dir) {
  // The map is keyed and sorted by name, so two snapshots can be compared with one ==.
  std::map<std::string, std::string> files;
  std::error_code ec;
  // With the error code overloads a missing or unreadable `dir` gives an empty map instead of an
  // exception, so callers that need files check that the result is not empty.
  for (auto it = fs::recursive_directory_iterator(fs_path(tree.path(dir)), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_regular_file follows links, so links to files are dropped separately. The iterator does
    // not descend into linked directories by default, so files under state/ are not counted again
    // through state-link.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // Names are relative to the tree's root, not to `dir`: "state/quob" yields "state/quob/...",
    // which tree.read takes as it is.
    const std::string rel = utf8_path(fs::relative(it->path(), fs_path(tree.root())));
    files[rel] = tree.read(rel);
  }
  return files;
}

std::string one_set(const std::string& search, const std::string& replace) {
  return "SET = START, s\nSEARCH = " + search + "\nREPLACE = " + replace + "\nSET = END\n";
}

TEST(OwnDirs, JournalAndCacheInsideTheTreeAreNeverTreatedAndUndoGivesEveryFileBack) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the journal is found through XDG_STATE_HOME and a symbolic link (on Windows it lives under LOCALAPPDATA)";
#else
  // The journal's directory is given once by its real path and once through a link; comparing path
  // texts alone would miss the second.
  const struct {
    const char* label;
    const char* state_home;  // as XDG_STATE_HOME names it, below the tree
  } cases[] = {{"named as it is", "state"}, {"through a link", "state-link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    temp_tree tree;
    tree.mkdir("state");
    ASSERT_EQ(symlink("state", tree.path("state-link").c_str()), 0);
    tree.write("a.txt", "old 1\n");
    tree.write("sub/b.txt", "old 2\n");
    // Placed by hand so that the cache holds something a walk could change: it contains both "old"
    // and "d", the two search strings used below.
    tree.write("cache/quob/c.txt", "old cache\n");
    // Taken before o.quo is written, which is why o.quo is dropped again before the final
    // comparison.
    const std::map<std::string, std::string> at_start = files_below(tree, ".");
    run_options options;
    options.cwd = tree.root();
    options.env = {{"XDG_STATE_HOME", tree.path(c.state_home)},
                   {"XDG_CACHE_HOME", tree.path("cache")}};
    // Files are rewritten in place. o.quo lies in the walked tree and contains the search string
    // itself, so it has to be excluded.
    const std::string control = "FILEINCLUDE = *.*,*\nFILEEXCLUDE = o.quo\nPATHS = ON\n";

    // The first run makes the journal inside the tree.
    tree.write("o.quo", kVersionLine + control + one_set("old", "mid"));
    run_result r = run_quob({"o.quo"}, options);
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(tree.read("a.txt"), "mid 1\n");
    const std::map<std::string, std::string> journal = files_below(tree, "state/quob");
    ASSERT_FALSE(journal.empty());

    // A listing names no file of the journal or the cache.
    tree.write("o.quo", kVersionLine + control + one_set("d", "D"));
    r = run_quob({"o.quo", "/T"}, options);
    ASSERT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> listed = read_paths(r.out);
    EXPECT_EQ(listed.size(), 2u) << r.out;  // a.txt and sub/b.txt
    for (const std::string& p : listed) {
      EXPECT_FALSE(contains(p, "\\STATE\\QUOB")) << p;
      EXPECT_FALSE(contains(p, "\\CACHE\\QUOB")) << p;
    }

    // The second run, whose search string every file of the journal holds.
    r = run_quob({"o.quo"}, options);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
    EXPECT_EQ(tree.read("a.txt"), "miD 1\n");
    EXPECT_EQ(tree.read("cache/quob/c.txt"), "old cache\n");
    const std::map<std::string, std::string> after = files_below(tree, "state/quob");
    // Only names from the first run are looped over, so entries that the second run adds to the
    // journal are allowed.
    for (const auto& [name, bytes] : journal) {
      // The journal's own counter of run numbers moves on with every run.
      if (name.size() >= 9 && name.compare(name.size() - 9, 9, ".last-run") == 0) continue;
      // Stops the test here, since at() below would throw for a missing name.
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after.at(name), bytes) << name;
    }

    // Both runs undone: every file as it was at the start.
    for (int i = 0; i < 2; ++i) {
      r = run_quob({"--undo"}, options);
      EXPECT_EQ(r.code, 0) << r.out;
    }
    std::map<std::string, std::string> now = files_below(tree, ".");
    // erase returns the next iterator, so the loop head must not advance. The journal's files did
    // not exist in the first snapshot; rfind with position 0 is a prefix test.
    for (auto it = now.begin(); it != now.end();)
      it = it->first.rfind("state/", 0) == 0 || it->first == "o.quo" ? now.erase(it) : ++it;
    EXPECT_EQ(now, at_start);
  }
#endif
}

// A first run from work/ builds a journal beside it. Runs started inside that journal must then
// report this, exit with 0 and change nothing, and the first run must still be undoable.
TEST(OwnDirs, StartDirectoryInsideTheJournalTreatsNothing) {
  temp_tree tree;
  tree.write("work/a.txt", "old\n");
  run_options options;
  options.env = {{"XDG_STATE_HOME", tree.path("state")}};
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.*,*\nPATHS = ON\n" + one_set("old", "new"));
  // The run starts below o.quo, so the options file is outside the walk and needs no exclusion.
  options.cwd = tree.path("work");
  ASSERT_EQ(run_quob({"../o.quo"}, options).code, 0);
  ASSERT_EQ(tree.read("work/a.txt"), "new\n");
  const std::map<std::string, std::string> journal = files_below(tree, "state/quob");
  std::string run_dir;
  // The run's directory is found by the "journal" file it holds, so the test does not depend on
  // how that directory is named.
  for (const auto& [name, bytes] : journal)
    if (ends_with(name, "/journal")) run_dir = name.substr(0, name.rfind('/'));
  ASSERT_FALSE(run_dir.empty());
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.*,*\nPATHS = ON\n" + one_set("a", "A"));
  // Tries both the top of QUOB's directory and a directory deeper inside it.
  for (const std::string& cwd : {std::string("state/quob"), run_dir}) {
    SCOPED_TRACE(cwd);
    options.cwd = tree.path(cwd);
    std::string up;
    // One "../" for each path component: "state/quob/" has two slashes and gives "../../", which
    // leads back to the tree's root.
    for (char c : cwd + "/") up += c == '/' ? "../" : "";
    run_result r = run_quob({up + "o.quo"}, options);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "\nStart directory lies in QUOB's own files, nothing treated:\n\"" +
                                    display(tree.path(cwd)) +
                                    "\"\nSearching Drive for Sub-directories\n" + fmt("%-78s\n", "Finished Search for Directories - Running Search and Replace")))
        << r.out;
    // The whole map is compared, run counter included, so a run that treats nothing must not even
    // move that counter.
    EXPECT_EQ(files_below(tree, "state/quob"), journal);
  }
  options.cwd = tree.path("work");
  // A single undo must reach the first run, so the two runs started in the journal may not count
  // as runs to undo.
  EXPECT_EQ(run_quob({"--undo"}, options).code, 0);
  EXPECT_EQ(tree.read("work/a.txt"), "old\n");
}

TEST(OwnDirs, PreviewScratchInsideTheTreeIsNotWalked) {
  temp_tree tree;
  tree.mkdir("tmp");
  tree.write("a.txt", "old\n");
  tree.write("sub/b.txt", "old\n");
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.txt,out\nPATHS = ON\n" + one_set("old", "new"));
  run_options options;
  options.cwd = tree.root();
  // Puts the scratch directory inside the tree being walked, where a walk that did not skip it
  // would meet it.
  options.env = {{"TMPDIR", tree.path("tmp")}};
  // The console, on standard error, joins the patch on standard output.
  options.err = err_to::out;
  run_result r = run_quob({"o.quo", "/J1", "/P"}, options);
  ASSERT_EQ(r.code, 0) << r.out;
  // The scratch path is looked for in both spellings the console may use, as given and in upper
  // case.
  for (const std::string& scratch :
       {display(tree.root()) + "\\tmp\\quob-", report_dir(tree.root()) + "\\TMP\\QUOB-"})
    EXPECT_FALSE(contains(r.out, scratch)) << r.out;
  EXPECT_TRUE(contains(r.out, "+++ b/a.out\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "+++ b/sub/b.out\n")) << r.out;
  // Patch headers use forward slashes, so the backslash forms above would not catch a scratch file
  // there.
  EXPECT_FALSE(contains(r.out, "tmp/")) << r.out;
  // The scratch directory must also be gone once the run has ended.
  EXPECT_TRUE(tree.list("tmp").empty());
}

// The platform's identity of a directory by its path, which the run takes
// its own directories by.
TEST(OwnDirs, DirectoryIdentityFollowsLinksAndRefusesWhatIsNoDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a directory identity by device and inode, through a symbolic link";
#else
  temp_tree tree;
  tree.mkdir("d");
  tree.write("f", "x");
  ASSERT_EQ(symlink("d", tree.path("link").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(tree.path("d").c_str(), &st), 0);
  const file_identity d{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  // The link and the trailing slash must both give the identity of d itself, while a plain file or
  // a missing path gives none.
  EXPECT_EQ(directory_identity(tree.path("d")), d);
  EXPECT_EQ(directory_identity(tree.path("link")), d);
  EXPECT_EQ(directory_identity(tree.path("d/")), d);
  EXPECT_EQ(directory_identity(tree.path("f")), std::nullopt);
  EXPECT_EQ(directory_identity(tree.path("missing")), std::nullopt);
  EXPECT_EQ(directory_identity(""), std::nullopt);
#endif
}

// An absolute XDG_CACHE_HOME wins; a relative one is passed over for HOME, and a relative HOME
// gives no root. "/h/" must not lead to a double slash.
TEST(OwnDirs, CacheRootFollowsTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the cache follows XDG_CACHE_HOME and HOME";
#else
  const struct {
    const char* cache;  // nullptr: unset
    const char* home;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"/c", "/h", "/c/quob"},           {nullptr, "/h", "/h/.cache/quob"},
      {"relative", "/h/", "/h/.cache/quob"}, {"", nullptr, nullptr},
      {nullptr, "relative", nullptr},
  };
  const char* saved_cache = getenv("XDG_CACHE_HOME");
  const char* saved_home = getenv("HOME");
  // Copied because setenv and unsetenv may invalidate what getenv returned; afterwards the old
  // pointers only tell whether a variable was set.
  const std::string keep_cache = saved_cache ? saved_cache : "";
  const std::string keep_home = saved_home ? saved_home : "";
  for (const auto& c : cases) {
    if (c.cache) setenv("XDG_CACHE_HOME", c.cache, 1); else unsetenv("XDG_CACHE_HOME");
    if (c.home) setenv("HOME", c.home, 1); else unsetenv("HOME");
    // This call runs in the test's own process, so the real environment is changed, unlike the
    // tests that hand options.env to quob.
    const std::optional<std::string> root = cache_root_path();
    // EXPECT, not ASSERT: leaving early would skip the restoring below.
    EXPECT_EQ(root.has_value(), c.expected != nullptr);
    if (root && c.expected) {
      EXPECT_EQ(*root, c.expected);
    }
  }
  // Later tests in this process see the environment as it was, with an unset variable unset again
  // rather than empty.
  if (saved_cache) setenv("XDG_CACHE_HOME", keep_cache.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
  if (saved_home) setenv("HOME", keep_home.c_str(), 1); else unsetenv("HOME");
#endif
}

}  // namespace
