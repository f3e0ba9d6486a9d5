// The directory list: the walk order, what the walk hides, its progress
// line and spinner, and paths that grow too long.
#include "select/dir_list.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// Exercises the directory walk and the processing that follows it, mostly by running quob on a
// temporary tree with a generated options file and comparing what it prints and which files it
// changes. The walk prints a progress line for each directory it lists, and the run then treats
// the directories in tree order, showing how many are left. The trees hold links, special files,
// directories closed by their permissions, and paths at the 2000-character limit. The last fixture
// calls save_subdir directly on a vector, without a run.
TEST(DirWalk, WholeTreeInPreOrderSiblingsInByteOrder) {
  temp_tree tree;
  for (const char* f : {"A.TXT", "WORK/B.TXT", "WORK/SUB/C.TXT", "WORK.OLD/D.TXT",
                        "WORK2/E.TXT", ".CACHE/F.TXT"})
    tree.write(f, "old\n");
  int lines = write_options(tree, {"FILEINCLUDE=*.TXT", "PATHS=YES", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;

  const std::string root = display(tree.root());
  // The walk prints paths as they are, while the processing prints them in upper case, so both
  // forms are needed.
  const std::string R = upper(root);
  std::string expected = banner() + reading("./o.quo", lines) + lines_in_file(lines);
  expected += fmt("|%4d - %-69.69s\r", 1, root.c_str());
  expected += "Searching Drive for Sub-directories\n";
  // Each level is listed first, then walked.
  int n = 2;
  for (const char* sub : {".CACHE", "WORK", "WORK.OLD", "WORK2"})
    expected += fmt("|%4d - %-69.69s\r", n++, (root + "\\" + sub).c_str());
  // SUB is listed sixth, after all of its parent's siblings, although it is processed fourth.
  expected += fmt("|%4d - %-69.69s\r", n++, (root + "\\WORK\\SUB").c_str());
  expected += fmt("%-78s\n", "Finished Search for Directories - Running Search and Replace");
  // Directories still to come after the current one: six in all, so 5 at the first and 0 at the
  // last.
  int left = 5;
  // WORK\SUB comes before WORK.OLD because the order is that of the tree. Sorting whole paths by
  // bytes would turn them round, as the dot (46) is lower than the backslash (92).
  for (const auto& [dir, file] : std::vector<std::pair<std::string, std::string>>{
           {"", "A"}, {"\\.CACHE", "F"}, {"\\WORK", "B"}, {"\\WORK\\SUB", "C"},
           {"\\WORK.OLD", "D"}, {"\\WORK2", "E"}}) {
    std::string path = R + dir;
    expected += fmt("%4d (%4d) %-50.50s \r", 0, left--, path.c_str());
    expected += "   1\r   1\r   0\r";
    expected += "Read: \"" + path + "\\" + file + ".TXT\"\n";
    expected += "    : \"" + path + "\\" + file + ".UOB\"\n";
    expected += "   0\r";
  }
  expected += fmt("%78s\n", "");
  expected += "\nElapsed time: H:MM:SS\n";
  // The elapsed time differs from run to run, so it is masked before the comparison.
  EXPECT_EQ(mask_times(r.out), expected);
}

TEST(DirWalk, WithoutPathsOnlyTheStartDirectory) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("SUB/B.TXT", "old\n");
  int lines = write_options(tree, {"FILEINCLUDE=*.TXT", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string root = display(tree.root());
  const std::string R = upper(root);
  std::string expected = banner() + reading("./o.quo", lines) + lines_in_file(lines);
  expected += fmt("|%4d - %-69.69s\r", 1, root.c_str());
  // Without PATHS the line about searching for sub-directories is absent and this one is shorter.
  // As the whole output is compared, B.TXT in SUB cannot have been read unnoticed.
  expected += fmt("%-78s\n", "Running Search and Replace");
  expected += fmt("%4d (%4d) %-50.50s \r", 0, 0, R.c_str());
  expected += "   1\r   1\r   0\r";
  expected += "Read: \"" + R + "\\A.TXT\"\n    : \"" + R + "\\A.UOB\"\n   0\r";
  expected += fmt("%78s\n", "") + "\nElapsed time: H:MM:SS\n";
  EXPECT_EQ(mask_times(r.out), expected);
}

TEST(DirWalk, LinksToDirectoriesAndSpecialFilesAreHidden) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links and FIFOs (Windows reparse points have tests of their own)";
#else
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("REAL/B.TXT", "old\n");
  tree.write("OUTSIDE/C.TXT", "old\n");
  // The link's target lies in the same tree, so following it would show C.TXT a second time, under
  // REAL\LINKDIR.
  ASSERT_EQ(symlink(tree.path("OUTSIDE").c_str(), tree.path("REAL/LINKDIR").c_str()), 0);
  ASSERT_EQ(symlink("A.TXT", tree.path("L.TXT").c_str()), 0);            // a file: hidden too
  ASSERT_EQ(symlink("NOWHERE", tree.path("D.TXT").c_str()), 0);          // dangling
  ASSERT_EQ(mkfifo(tree.path("P.TXT").c_str(), 0644), 0);                // a FIFO
  // A directory whose name matches the specification is never a file.
  tree.mkdir("X.TXT");
  write_options(tree, {"FILEINCLUDE=*.TXT", "PATHS=YES", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = upper(display(tree.root()));
  EXPECT_EQ(read_paths(r.out),
            (std::vector<std::string>{R + "\\A.TXT", R + "\\OUTSIDE\\C.TXT",
                                      R + "\\REAL\\B.TXT"}));
  EXPECT_EQ(r.out.find("LINKDIR"), std::string::npos);
#endif
}

TEST(DirWalk, SpinnerTurnsEveryHundredAndFirstEntry) {
  temp_tree tree;
  // ".", ".." and 99 files are the first 101 entries; "zz" is the 102nd.
  for (int i = 1; i <= 98; ++i) tree.write(fmt("f%02d", i), "");
  write_options(tree, {"FILEINCLUDE=*.TXT", "PATHS=YES"});  // o.quo is the 99th
  tree.mkdir("zz");
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string root = display(tree.root());
  EXPECT_NE(r.out.find(fmt("|%4d - %-69.69s\r", 1, root.c_str())), std::string::npos);
  // The first character of a progress line is the spinner. It turns from "|" to "/" at entry 101
  // and is printed alone, and the line for "zz" then starts with the new character.
  EXPECT_NE(r.out.find("/\r" + fmt("/%4d - %-69.69s\r", 2, (root + "\\zz").c_str())),
            std::string::npos)
      << r.out;
}

TEST(DirWalk, DirectoryThatCannotBeEnteredEndsTheRun) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.mkdir("LOCKED");
  chmod(tree.path("LOCKED").c_str(), 0);
  write_options(tree, {"FILEINCLUDE=*.TXT", "PATHS=YES"});
  // Root may enter a directory whatever its mode, so quob must run as an unprivileged user for the
  // mode of 0 to have an effect.
  run_result r = run_quob({"./o.quo"}, unprivileged(tree));
  if (could_not_run_as_nobody(r)) GTEST_SKIP() << "quob cannot be run as nobody here";
  EXPECT_EQ(r.code, 1);
  const std::string locked = display(tree.root()) + "\\LOCKED";
  const std::string message = "\n1. Cannot change to: " + locked + "\n\a";
  ASSERT_GE(r.out.size(), message.size());
  // The message must be the very end of the output. The size check before it keeps the subtraction
  // from wrapping below zero.
  EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
  // A.TXT matches and could be read, but the walk fails before any file is processed, so it has no
  // output.
  EXPECT_FALSE(tree.exists("A.UOB"));
}

// A tree as deep as a path may be: the walk and the processing keep a
// handle on every directory from the start down, also where the process
// starts with the usual limit of 1,024 open files.
TEST(DirWalk, TreeAsDeepAsAPathMayBeIsTreated) {
  temp_tree tree;
#ifdef _WIN32
  // Longer names, as long a path in fewer levels: Wine's server finds the
  // host path of every open component by component, and 900 levels take
  // it minutes.
  const std::string level = "dddddddd";
  const size_t more_than = 200;
#else
  // A level costs two characters, its name and a separator, so 900 levels take about 1800 of the
  // 2000. A temporary directory with a long path of its own would fail the assertion below.
  const std::string level = "d";
  const size_t more_than = 900;
#endif
  std::string deep;
  // The in-place temporary name is the longest path of the run.
  while (display(tree.path(deep + "/" + level + "/TMP1.$$$")).size() <= 2000)
    deep += deep.empty() ? level : "/" + level;
  // More than `more_than` directories below the first.
  ASSERT_GT(deep.size() / (level.size() + 1), more_than);
  tree.write(deep + "/T.TXT", "old\n");
  tree.write("A.TXT", "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT,*", "PATHS=YES"});
  run_options options;
  options.cwd = tree.root();
#ifndef _WIN32
  options.in_child = [] {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered, so the process may still raise it up to the hard limit. The
    // minimum is needed because a soft limit above the hard one is refused.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &limit);
  };
#endif
  run_result r = run_quob({"./o.quo", "/J2"}, options);
  // With over 900 directories the output is long, so a failure shows only its last 2000
  // characters.
  ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_FALSE(contains(r.out, "Error detected"));
  EXPECT_EQ(tree.read(deep + "/T.TXT"), "new\n");
  EXPECT_EQ(tree.read("A.TXT"), "new\n");
}

// A directory that may be entered but not listed: the walk and the
// processing report it once, as the files of it and below it are left out,
// and the run treats every other file.
class UnreadableDirectory : public ::testing::TestWithParam<bool> {};

// With the parameter true the run starts at the top and meets HIDDEN during the walk. With false,
// HIDDEN is itself the start directory and PATHS is off.
TEST_P(UnreadableDirectory, IsReportedOnceAndTheRunGoesOn) {
  const bool paths = GetParam();
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("HIDDEN/B.TXT", "old\n");
  tree.write("HIDDEN/SUB/C.TXT", "old\n");
  tree.write("Z/D.TXT", "old\n");
  // The rewrite in place creates and renames a file in Z, for which the unprivileged user needs
  // write permission on the directory.
  chmod(tree.path("Z").c_str(), 0777);
  // Execute without read: the directory can be entered and a file in it opened by name, but its
  // entries cannot be listed.
  chmod(tree.path("HIDDEN").c_str(), 0311);
  std::vector<std::string> control = {"FILEINCLUDE=*.TXT,*"};
  if (paths) control.push_back("PATHS=YES");
  write_options(tree, control);
  run_options options = unprivileged(tree);
  options.cwd = tree.path(paths ? "." : "HIDDEN");
  run_result r = run_quob({drive_path(tree.path("o.quo"))}, options);
  if (could_not_run_as_nobody(r)) GTEST_SKIP() << "quob cannot be run as nobody here";
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string hidden = display(tree.root()) + "\\HIDDEN";
  const std::string message = "Cannot read directory, files left out:\n\"";
  // Both sides are put in upper case, so the report is found whether it shows the path as it is or
  // in upper case. The offset stays valid in the original output because the length does not
  // change.
  size_t at = upper(r.out).find(upper(message + hidden + "\"\n"));
  ASSERT_NE(at, std::string::npos) << r.out;
  // Searches on from just behind the start of the first report; a second one, from the walk or
  // from the processing, would fail here.
  EXPECT_EQ(r.out.find(message, at + 1), std::string::npos) << r.out;
  EXPECT_TRUE(contains(r.out, "\a\n****** Error detected!")) << r.out;
  // Gives back the permission to list, without which an ordinary user could not empty and remove
  // the directory.
  chmod(tree.path("HIDDEN").c_str(), 0755);
  EXPECT_EQ(tree.read("HIDDEN/B.TXT"), "old\n");
  EXPECT_EQ(tree.read("HIDDEN/SUB/C.TXT"), "old\n");
  // In the other case A.TXT and Z lie outside the start directory, so the run never comes to them.
  if (paths) {
    EXPECT_EQ(tree.read("A.TXT"), "new\n");
    EXPECT_EQ(tree.read("Z/D.TXT"), "new\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Walk, UnreadableDirectory, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Paths" : "StartDirectory"; });

// A chain of directories whose deepest kept one has a report path of
// exactly 1990 characters.
class LongPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    size_t remaining = 1990 - display(tree_.root()).size();
    while (remaining > 0) {
      // Each level takes its name and one separator. With 1960 characters to fill, nine names of
      // 200 leave 1960 - 9 * 201 = 151, so the last name has 150. Splitting only above 250 leaves
      // at least 50 for the last level, so its name is never empty, and keeps every name below the
      // usual limit of 255.
      size_t part = remaining > 250 ? 200 : remaining - 1;
      deep_ += (deep_.empty() ? "" : "/") + std::string(part, 'd');
      remaining -= part + 1;
      ++levels_;
    }
    tree_.mkdir(deep_);
    ASSERT_EQ(display(tree_.path(deep_)).size(), 1990u);
  }
  temp_tree tree_;
  std::string deep_;
  int levels_ = 0;
};

TEST_F(LongPaths, DirectoryPastTheLimitIsReportedAndLeftOut) {
  tree_.write(deep_ + "/T.TXT", "old\n");
  // The sum is 1990 + 1 for the separator + 9 = 2000, the longest path allowed; one more character
  // puts a directory and all below it out.
  tree_.mkdir(deep_ + "/" + std::string(9, 's'));               // 2000 characters: kept
  tree_.write(deep_ + "/" + std::string(10, 'x') + "/V.TXT", "old\n");  // 2001: out
  write_options(tree_, {"FILEINCLUDE=*.TXT", "PATHS=YES", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree_.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string deep = display(tree_.path(deep_));
  EXPECT_NE(r.out.find("\nDirectory path longer than 2000 characters, left out:\n" + deep +
                       "\\" + std::string(10, 'x') + "\n"),
            std::string::npos);
  // The chain and the 2000-character directory are left to process.
  EXPECT_NE(r.out.find(fmt("   0 (%4d) ", levels_ + 1)), std::string::npos) << r.out;
  EXPECT_EQ(read_paths(r.out), std::vector<std::string>{upper(deep) + "\\T.TXT"});
  EXPECT_NE(r.out.find("\a\n****** Error detected! You should re-run QUOB using the VERBOSE "
                       "option.\n"),
            std::string::npos);
}

TEST_F(LongPaths, FilePastTheLimitIsReportedAndLeftOut) {
  // Here the extension counts too: 1990 + 1 + 5 + 4 = 2000. The directory itself is within the
  // limit, so only the longer file is left out and its neighbour is still read.
  tree_.write(deep_ + "/" + std::string(5, 'k') + ".TXT", "old\n");  // 2000: kept
  tree_.write(deep_ + "/" + std::string(6, 'l') + ".TXT", "old\n");  // 2001: out
  write_options(tree_, {"FILEINCLUDE=*.TXT", "PATHS=YES", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree_.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string deep = upper(display(tree_.path(deep_)));
  EXPECT_NE(r.out.find("File path longer than 2000 characters, left out:\n\"" + deep + "\\" +
                       std::string(6, 'l') + ".TXT\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_paths(r.out), std::vector<std::string>{deep + "\\kkkkk.TXT"});
  EXPECT_NE(r.out.find("****** Error detected!"), std::string::npos);
}

// save_subdir on its own: path order, equal paths behind, "." and ".."
// skipped, and its progress line.
class SaveSubdir : public ::testing::Test {
 protected:
  // save_subdir counts and turns the spinner in the global run state, so the expected number 1 and
  // the "|" hold only after this reset.
  void SetUp() override {
    run.dirs_listed = 0;
    run.spinner_index = 0;
    run.error_detected = 0;
  }
  // Callers of this helper pass a different attribute each time, which shows in the result which
  // call an entry came from.
  void save(const char* name, unsigned attrib) {
    dir_entry e;
    e.name = name;
    e.attrib = attrib;
    save_subdir("C:\\P", e, &list_);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> result;
    for (const dir_node& n : list_)
      result.push_back(n.path + "|" + n.name + "|" + std::to_string(n.attrib));
    return result;
  }
  std::vector<dir_node> list_;
};

TEST_F(SaveSubdir, InsertsInByteOrderOfPathsEqualOnesBehind) {
  testing::internal::CaptureStdout();
  unsigned n = 0;
  // The number rises for the skipped names as well: WORK is saved as 3 and again as 7, while 2 and
  // 4 belong to "." and ".." and must not appear.
  for (const char* name : {"WORK2", ".", "WORK", "..", "WORK.OLD", "Work", "WORK"})
    save(name, ++n);
  std::string out = testing::internal::GetCapturedStdout();
  // The entry with 3 stands before the one with 7, so an equal path goes behind. "Work" comes last
  // because lower-case letters have higher byte values than upper-case ones.
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "C:\\P\\WORK|WORK|3", "C:\\P\\WORK|WORK|7",
                         "C:\\P\\WORK.OLD|WORK.OLD|5", "C:\\P\\WORK2|WORK2|1",
                         "C:\\P\\Work|Work|6"}));
  EXPECT_EQ(run.dirs_listed, 5);
  // 78 is the length of one whole progress line. The number in it is the order of saving, so WORK2
  // has 1 although it ends up fourth in the list.
  EXPECT_EQ(out.substr(0, 78), fmt("|%4d - %-69.69s\r", 1, "C:\\P\\WORK2"));
}

TEST_F(SaveSubdir, EmptyNameIsTheParentAndRootChildrenGetOneBackslash) {
  testing::internal::CaptureStdout();
  dir_entry self;
  self.attrib = kAttrDirectory;
  self.date = 33;
  // An entry without a name stands for the parent directory: its path stays "C:" with no backslash
  // added, and its date is carried over to the list.
  save_subdir("C:", self, &list_);
  dir_entry work;
  work.name = "WORK";
  save_subdir("C:", work, &list_);
  // Ends the capture; the progress lines are dropped, as this test looks only at the list.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(list_.size(), 2u);
  EXPECT_EQ(list_[0].path, "C:");
  EXPECT_EQ(list_[0].name, "");
  EXPECT_EQ(list_[0].date, 33u);
  EXPECT_EQ(list_[1].path, "C:\\WORK");
  EXPECT_EQ(list_[1].name, "WORK");
}

}  // namespace
