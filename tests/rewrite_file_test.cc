// The file rewrite: input and output names, the same-name test, test and
// count mode, files that cannot be opened, and the in-place ending with its
// failures, permission bits, read-only files and links, and a fatal error
// in the middle of a file.
#include "engine/rewrite_file.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <filesystem>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

struct stat stat_of(const std::string& path) {
  struct stat st {};
#ifdef _WIN32
  stat(path.c_str(), &st);
#else
  lstat(path.c_str(), &st);
#endif
  return st;
}

const char kNoVerboseNotice[] =
    "\a\n****** Error detected! You should re-run QUOB using the VERBOSE option.\n";
const char kVerboseNotice[] = "\a\n****** Error detected! Check the VERBOSE file\n";

// ---- Names -------------------------------------------------------------

struct name_case {
  const char* label;
  const char* include;
  const char* input;
  const char* output;
};

class OutputName : public ::testing::TestWithParam<name_case> {};

TEST_P(OutputName, WrittenBesideTheInputWhichStaysAsItWas) {
#ifdef _WIN32
  if (std::string(GetParam().input).back() == '.')
    GTEST_SKIP() << "POSIX only: Windows drops the dot that ends a name";
#endif
  temp_tree tree;
  tree.write(GetParam().input, "old\n");
  write_options(tree, {GetParam().include});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read(GetParam().input), "old\n");
  EXPECT_EQ(tree.read(GetParam().output), "new\n");
  EXPECT_EQ(tree.list().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputName,
    ::testing::Values(name_case{"Default", "FILEINCLUDE=*.TXT", "A.TXT", "A.UOB"},
                      name_case{"NoExtension", "FILEINCLUDE=README", "README", "README.UOB"},
                      name_case{"Given", "FILEINCLUDE=*.TXT,.bak", "A.TXT", "A.bak"},
                      name_case{"TwoDots", "FILEINCLUDE=*.TXT", "OLD.LOG.TXT", "OLD.LOG.UOB"},
                      name_case{"TrailingDot", "FILEINCLUDE=NAME.", "NAME.", "NAME.UOB"},
                      name_case{"LeadingDot", "FILEINCLUDE=.PROFILE", ".PROFILE",
                                ".PROFILE.UOB"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RewriteFile, OutputIsWrittenAlsoWhenNothingChanged) {
  temp_tree tree;
  tree.write("A.TXT", "nothing here\n");
  write_options(tree, {"FILEINCLUDE=*.TXT"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.UOB"), "nothing here\n");
}

// ---- The same-name test --------------------------------------------------

TEST(RewriteFile, SameNamesOnTheConsoleAreNotAnError) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT,txt"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  EXPECT_TRUE(contains(r.out, "2. Input and Output file names are the same:\n" + R + "\\A.TXT\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected"));
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "o.quo"}));
}

TEST(RewriteFile, SameNamesInTheVerboseFileAreAnErrorAlsoInTestMode) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT,Txt", "VERBOSE=rep.log", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  EXPECT_TRUE(contains(tree.read("rep.log"),
                       "\n\n***QUOB***** 1. Input and Output file names are the same:\n" + R +
                           "\\A.TXT\n\n"));
  EXPECT_FALSE(contains(tree.read("rep.log"), "Read:"));
  EXPECT_TRUE(contains(r.out, kVerboseNotice));
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
}

// Temporary names that are taken: one that exists is passed over, and a
// file that itself bears the next name is rewritten under the one after.
TEST(InPlace, TakenTemporaryNamesArePassedOver) {
  temp_tree tree;
  tree.write("TMP1.$$$", "old\n");
  tree.write("TMP2.$$$", "kept\n");
  tree.write("Z.TXT", "old\n");
  write_options(tree, {"FILEINCLUDE=TMP1.$$$,*", "FILEINCLUDE=*.TXT,*", "VERBOSE=rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  std::string report = tree.read("rep.log");
  EXPECT_TRUE(contains(report, "\\TMP1.$$$\"\nOutput File: \"" + R + "\\TMP3.$$$\"\n")) << report;
  EXPECT_TRUE(contains(report, "\\Z.TXT\"\nOutput File: \"" + R + "\\TMP4.$$$\"\n")) << report;
  EXPECT_EQ(tree.read("TMP1.$$$"), "new\n");
  EXPECT_EQ(tree.read("Z.TXT"), "new\n");
  EXPECT_EQ(tree.read("TMP2.$$$"), "kept\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"TMP1.$$$", "TMP2.$$$", "Z.TXT", "o.quo",
                                                    "rep.log"}));
}

// ---- Test mode and count mode ---------------------------------------------

TEST(RewriteFile, TestModeShowsTheNamesAndTouchesNothing) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("B.TXT", "old\n");
  tree.write("TMP1.$$$", "");  // taken: the first name is TMP2.$$$
  write_options(tree, {"FILEINCLUDE=*.TXT,*", "TESTMODE=FILENAMES"});
  std::vector<std::string> before = tree.list();
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  EXPECT_TRUE(contains(r.out, "Read: \"" + R + "\\A.TXT\"\n    : \"" + R + "\\TMP2.$$$\"\n"));
  EXPECT_TRUE(contains(r.out, "Read: \"" + R + "\\B.TXT\"\n    : \"" + R + "\\TMP3.$$$\"\n"));
  EXPECT_EQ(tree.list(), before);
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
}

TEST(RewriteFile, CountModeWritesNothingButReportsTheNames) {
  temp_tree tree;
  tree.write("A.TXT", "old old\n");
  tree.write("B.DAT", "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT,*", "FILEINCLUDE=*.DAT", "TESTMODE=COUNT",
                       "VERBOSE=rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  std::string report = tree.read("rep.log");
  EXPECT_TRUE(contains(report, " Input File: \"" + R + "\\A.TXT\"\nOutput File: \"" + R +
                                   "\\TMP1.$$$\"\nChanged Lines: "))
      << report;
  EXPECT_TRUE(contains(report, "Output File: \"" + R + "\\B.UOB\"\nChanged Lines: "));
  EXPECT_TRUE(contains(report, "         3  one\n"));
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "B.DAT", "o.quo", "rep.log"}));
  EXPECT_EQ(tree.read("A.TXT"), "old old\n");
}

// ---- Files that cannot be opened -----------------------------------------

TEST(RewriteFile, UnreadableInputIsSkippedAndTheRunGoesOn) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("B.TXT", "old\n");
  chmod(tree.path("A.TXT").c_str(), 0);
  write_options(tree, {"FILEINCLUDE=*.TXT", "VERBOSE=rep.log"});
  run_result r = run_quob(std::vector<std::string>{"./o.quo"}, unprivileged(tree));
  if (could_not_run_as_nobody(r)) GTEST_SKIP() << "quob cannot be run as nobody here";
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  // On the console although a verbose file is in use; not an error.
  EXPECT_TRUE(contains(r.out, "Cannot open file for INPUT:\n\"" + R + "\\A.TXT\"\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected"));
  EXPECT_FALSE(tree.exists("A.UOB"));
  EXPECT_EQ(tree.read("B.UOB"), "new\n");
}

class UnwritableDirectory : public ::testing::TestWithParam<bool> {};

TEST_P(UnwritableDirectory, OutputIsSkippedAndTheRunGoesOn) {
  const bool in_place = GetParam();
  temp_tree tree;
  tree.write("RO/A.TXT", "old\n");
  tree.write("RO/C.TXT", "nothing to replace\n");
  tree.write("RW/B.TXT", "old\n");
  chmod(tree.path("RW").c_str(), 0777);
  chmod(tree.path("RO").c_str(), 0555);
  write_options(tree, {in_place ? "FILEINCLUDE=*.TXT,*" : "FILEINCLUDE=*.TXT", "PATHS=YES",
                       "VERBOSE=rep.log"});
  run_result r = run_quob(std::vector<std::string>{"./o.quo"}, unprivileged(tree));
  if (could_not_run_as_nobody(r)) GTEST_SKIP() << "quob cannot be run as nobody here";
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  // In place, the temporary file is made only when the first changed byte
  // is written, and a file without a change needs none: both are reported
  // as before, and what their passes showed is taken back.
  for (const std::string& out_name : in_place ? std::vector<std::string>{"TMP1.$$$", "TMP2.$$$"}
                                              : std::vector<std::string>{"A.UOB", "C.UOB"}) {
    EXPECT_TRUE(contains(r.out, "Cannot open file for OUTPUT:\n\"" + R + "\\RO\\" + out_name +
                                    "\"\n"))
        << r.out;
  }
  const std::string verbose = tree.read("rep.log");
  EXPECT_FALSE(contains(verbose, "\\RO\\")) << verbose;
  EXPECT_TRUE(contains(verbose, "\\RW\\")) << verbose;
  EXPECT_EQ(tree.list("RO"), (std::vector<std::string>{"A.TXT", "C.TXT"}));
  EXPECT_EQ(tree.read("RO/A.TXT"), "old\n");
  EXPECT_EQ(tree.read(in_place ? "RW/B.TXT" : "RW/B.UOB"), "new\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, UnwritableDirectory, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InPlace" : "Output"; });

// Every way an output file cannot be opened ends alike: the name on the
// console (also with a verbose file), the file skipped, what stands at the
// output's name left as it was, no error, and the next file treated. The
// directory W is walked; the options and the verbose file lie above it.
const std::string kRunning = fmt("%-78s\n", "Running Search and Replace");
const std::string kClear = fmt("%78s\n", "");

enum class blocked_by { directory, read_only_file, read_only_directory, long_name };

struct output_open_case {
  const char* label;
  blocked_by cause;
  bool in_place;
  bool verbose;
  int verbose_lines;  // what the console says was printed to the verbose file
};

class OutputNotOpened : public ::testing::TestWithParam<output_open_case> {};

TEST_P(OutputNotOpened, NamedOnTheConsoleAndTheFileSkipped) {
  const output_open_case& c = GetParam();
  // The long name fits the file system; its output, one letter longer, not.
  const bool long_name = c.cause == blocked_by::long_name;
  const std::string a_stem = long_name ? std::string(251, 'A') : "A";
  const std::string a_name = a_stem + ".TXT";
  const std::string ext = long_name ? "UOBX" : "UOB";
  temp_tree tree;
  tree.write("W/" + a_name, "old\n");
  tree.write("W/B.TXT", "old\n");
  if (c.cause == blocked_by::directory) tree.write("W/A.UOB/inside", "kept\n");
  if (c.cause == blocked_by::read_only_file) {
    tree.write("W/A.UOB", "earlier\n");
    chmod(tree.path("W/A.UOB").c_str(), 0444);
  }
  std::vector<std::string> control = {"FILEINCLUDE=*.TXT," + (c.in_place ? "*" : ext)};
  if (c.verbose) control.push_back("VERBOSE=../rep.log");
  write_options(tree, control);
  run_options options = unprivileged(tree);
  chmod(tree.path("W").c_str(), c.cause == blocked_by::read_only_directory ? 0555 : 0777);
  options.cwd = tree.path("W");
  const std::vector<std::string> before = tree.list("W");
  run_result r = run_quob({"../o.quo"}, options);
  if (could_not_run_as_nobody(r)) GTEST_SKIP() << "quob cannot be run as nobody here";
  ASSERT_EQ(r.code, 0) << r.out;

  // A is treated first (the long name too sorts before B). In a read-only
  // directory B's output cannot be opened either; in place the outputs are
  // the temporary files, TMP1.$$$ for A and TMP2.$$$ for B.
  const bool b_blocked = c.cause == blocked_by::read_only_directory;
  const std::string W = report_dir(tree.path("W"));
  auto cannot_open = [&](const std::string& out_name) {
    return "Cannot open file for OUTPUT:\n\"" + W + "\\" + out_name + "\"\n";
  };
  const std::string a_out = c.in_place ? "TMP1.$$$" : a_stem + "." + ext;
  const std::string b_out = c.in_place ? "TMP2.$$$" : "B." + ext;
  const std::string treated = "   1\r" + cannot_open(a_out) + "   0\r" +
                              (b_blocked ? cannot_open(b_out) : "");
  const std::string expected =
      fmt("|%4d - %-69.69s\r", 1, display(tree.path("W")).c_str()) + kRunning +
      (c.verbose ? "Using Stat file: ../rep.log\n" : "") +
      fmt("%4d (%4d) %-50.50s \r", 0, 0, W.c_str()) + "   1\r   2\r   2\r" + treated + "   0\r" +
      kClear + (c.verbose ? fmt("\n%d lines printed to Verbose file: ../rep.log\n", c.verbose_lines) : "") +
      "\nElapsed time: H:MM:SS\n";
  const std::string out = mask_times(r.out);
  EXPECT_EQ(out.substr(std::min(out.find("|   1 - "), out.size())), expected);

  std::vector<std::string> after = before;
  if (!b_blocked && !c.in_place) {
    after.push_back(b_out);
    std::sort(after.begin(), after.end());
  }
  EXPECT_EQ(tree.list("W"), after);
  EXPECT_EQ(tree.read("W/" + a_name), "old\n");
  EXPECT_EQ(tree.read(b_blocked || c.in_place ? "W/B.TXT" : "W/" + b_out),
            b_blocked ? "old\n" : "new\n");
  if (c.cause == blocked_by::directory) {
    EXPECT_EQ(tree.read("W/A.UOB/inside"), "kept\n");
  } else if (c.cause == blocked_by::read_only_file) {
    EXPECT_EQ(tree.read("W/A.UOB"), "earlier\n");
  }
  if (c.verbose) {
    const std::string verbose = tree.read("rep.log");
    EXPECT_FALSE(contains(verbose, a_name)) << verbose;
    EXPECT_FALSE(contains(verbose, "***QUOB*****")) << verbose;
    EXPECT_TRUE(contains(verbose, "Found 2 Files in 1 Directory")) << verbose;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OutputNotOpened,
    ::testing::Values(
        output_open_case{"Directory", blocked_by::directory, false, false, 0},
        output_open_case{"DirectoryWithVerboseFile", blocked_by::directory, false, true, 18},
        output_open_case{"ReadOnlyFile", blocked_by::read_only_file, false, false, 0},
        output_open_case{"ReadOnlyDirectory", blocked_by::read_only_directory, false, false, 0},
        output_open_case{"ReadOnlyDirectoryInPlace", blocked_by::read_only_directory, true, true,
                         16},
        output_open_case{"NameTooLong", blocked_by::long_name, false, true, 18}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- In place ------------------------------------------------------------

TEST(InPlace, ChangedFileTakesTheNewTextAndNoTemporaryFileStays) {
  temp_tree tree;
  tree.write("A.TXT", "old\nkeep\n");
  write_options(tree, {"FILEINCLUDE=*.TXT,*", "VERBOSE=rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  EXPECT_EQ(tree.read("A.TXT"), "new\nkeep\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "o.quo", "rep.log"}));
  EXPECT_TRUE(contains(tree.read("rep.log"),
                       "\n Input File: \"" + R + "\\A.TXT\"\nOutput File: \"" + R +
                           "\\TMP1.$$$\"\nChanged Lines:          1\n"));
}

TEST(InPlace, UnchangedFileKeepsItsDate) {
  temp_tree tree;
  tree.write("A.TXT", "nothing\n");
  tree.set_mtime("A.TXT", 2020, 2, 3, 4, 5, 6);
  time_t before = stat_of(tree.path("A.TXT")).st_mtime;
  const uint64_t inode = file_id(tree.path("A.TXT"));
  write_options(tree, {"FILEINCLUDE=*.TXT,*"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(stat_of(tree.path("A.TXT")).st_mtime, before);
  EXPECT_EQ(file_id(tree.path("A.TXT")), inode);
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "o.quo"}));
}

class KeepsMode : public ::testing::TestWithParam<mode_t> {};

TEST_P(KeepsMode, PermissionBitsSurviveTheReplacement) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: permission bits (Windows keeps the attributes and the security descriptor)";
#else
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  chmod(tree.path("A.TXT").c_str(), GetParam());
  write_options(tree, {"FILEINCLUDE=*.TXT,*"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "new\n");
  EXPECT_EQ(stat_of(tree.path("A.TXT")).st_mode & 07777, GetParam());
#endif
}

INSTANTIATE_TEST_SUITE_P(Modes, KeepsMode, ::testing::Values(0640, 0755, 0600, 0644, 02775));

TEST(InPlace, OwnerAndGroupSurviveWhereTheyMayBeSet) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: owner and group";
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  ASSERT_EQ(chown(tree.path("A.TXT").c_str(), 1234, 4321), 0);
  write_options(tree, {"FILEINCLUDE=*.TXT,*"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "new\n");
  EXPECT_EQ(stat_of(tree.path("A.TXT")).st_uid, 1234u);
  EXPECT_EQ(stat_of(tree.path("A.TXT")).st_gid, 4321u);
#endif
}

// A file whose owner may not write it stays as it was, whoever runs QUOB:
// no temporary file, one message, the error notice, and the run goes on.
TEST(InPlace, ReadOnlyFileIsLeftAsItWas) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("B.TXT", "old\n");
  ASSERT_EQ(chmod(tree.path("A.TXT").c_str(), 0444), 0);
  const uint64_t inode = file_id(tree.path("A.TXT"));
  write_options(tree, {"FILEINCLUDE=*.TXT,*"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  EXPECT_TRUE(contains(r.out, "File is read-only, file left unchanged:\n\"" + R + "\\A.TXT\"\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, kNoVerboseNotice));
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
  EXPECT_EQ(file_id(tree.path("A.TXT")), inode);
  EXPECT_EQ(stat_of(tree.path("A.TXT")).st_mode & 07777, 0444u);
  EXPECT_EQ(tree.read("B.TXT"), "new\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "B.TXT", "o.quo"}));
}

// Test mode, count mode and output files treat a read-only input as before.
TEST(InPlace, ReadOnlyFileIsStillCountedAndReadForOutputFiles) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  ASSERT_EQ(chmod(tree.path("A.TXT").c_str(), 0444), 0);
  write_options(tree, {"FILEINCLUDE=*.TXT"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "read-only")) << r.out;
  EXPECT_EQ(tree.read("A.UOB"), "new\n");
  write_options(tree, {"FILEINCLUDE=*.TXT,*", "TESTMODE=COUNT", "VERBOSE=rep.log"});
  r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
  EXPECT_TRUE(contains(tree.read("rep.log"), "Changed Lines:          1\n"));
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
}

// A symbolic link is never selected: the file it points to is treated once,
// under its own name, and a file outside the tree is never written through
// one.
TEST(InPlace, LinksAreNeverTreatedAndEachFileOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links (Windows reparse points have tests of their own)";
#else
  temp_tree outside;
  outside.write("hosts", "a\n");
  temp_tree tree;
  tree.write("b.txt", "a\n");
  ASSERT_EQ(symlink("b.txt", tree.path("a.txt").c_str()), 0);
  tree.mkdir("sub");
  ASSERT_EQ(symlink("../b.txt", tree.path("sub/c.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.path("hosts").c_str(), tree.path("sub/hosts.txt").c_str()), 0);
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE=*.txt,*\nPATHS=ON\n"
                      "SET=START, one\nSEARCH=a\nREPLACE=aa\nSET=END\n");
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
  EXPECT_EQ(tree.read("b.txt"), "aa\n");
  EXPECT_EQ(outside.read("hosts"), "a\n");
  for (const char* link : {"a.txt", "sub/c.txt", "sub/hosts.txt"})
    EXPECT_TRUE(S_ISLNK(stat_of(tree.path(link)).st_mode)) << link;
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"a.txt", "b.txt", "o.quo", "sub"}));
  EXPECT_EQ(tree.list("sub"), (std::vector<std::string>{"c.txt", "hosts.txt"}));
#endif
}

// A hard link is a name of its own: rewriting it splits the link.
TEST(InPlace, AHardLinkIsRewrittenUnderEachName) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  std::error_code ec;
  std::filesystem::create_hard_link(fs_path(tree.path("A.TXT")), fs_path(tree.path("B.TXT")), ec);
  ASSERT_FALSE(ec) << ec.message();
  write_options(tree, {"FILEINCLUDE=*.TXT,*"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "new\n");
  EXPECT_EQ(tree.read("B.TXT"), "new\n");
  EXPECT_NE(file_id(tree.path("A.TXT")), file_id(tree.path("B.TXT")));
}

// ---- A fatal error in the middle of a file ---------------------------------

// The third line's result passes the longest line; the run ends there.
struct fatal_line_case {
  const char* label;
  const char* include;
  const char* output;  // what the output file holds afterwards; "" none
};

class FatalLine : public ::testing::TestWithParam<fatal_line_case> {};

TEST_P(FatalLine, LeavesTheInputAndWhatWasWrittenBeforeIt) {
  temp_tree tree;
  std::string input = "old 1\nold 2\n";
  input += std::string(40000, 'x');  // doubled: past the longest result line
  input += "\nold 4\n";
  // A first file, treated completely before the fatal one.
  tree.write("A.TXT", "old\n");
  tree.write("B.TXT", input);
  tree.write("o.quo", std::string("QUOB FILE VERSION 2\n") + GetParam().include +
                          "\nVERBOSE=rep.log\nSET=START, one\nSEARCH=old\nREPLACE=new\n"
                          "SET=END\nSET=START, two\nSEARCH=x\nREPLACE=xx\nSET=END\n");
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(ends_with(tree.read("rep.log"),
                        "Result line too long\n"
                        "\n\n********************** Bad End **********************\n"));
  EXPECT_EQ(tree.read("B.TXT"), input);
  std::vector<std::string> want = {"A.TXT", "B.TXT", "o.quo", "rep.log"};
  if (*GetParam().output) {
    EXPECT_EQ(tree.read("A.UOB"), "new\n");
    EXPECT_EQ(tree.read("B.UOB"), GetParam().output);
    want = {"A.TXT", "A.UOB", "B.TXT", "B.UOB", "o.quo", "rep.log"};
  } else {
    EXPECT_EQ(tree.read("A.TXT"), "new\n");
  }
  EXPECT_EQ(tree.list(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FatalLine,
    ::testing::Values(fatal_line_case{"InPlace", "FILEINCLUDE=*.TXT,*", ""},
                      fatal_line_case{"Output", "FILEINCLUDE=*.TXT", "new 1\nnew 2\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A write that fails part way (the file-size limit) must leave the input
// byte for byte as it was, report once, and let the run go on to the next
// file; in place, the temporary file goes too.
class FailedWrite : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(FailedWrite, InputStaysAsItWasAndTheRunGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a file size limit (RLIMIT_FSIZE) makes the write fail";
#else
  const auto [in_place, verbose] = GetParam();
  temp_tree tree;
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "an old line " + std::to_string(i) + "\n";
  tree.write("BIG.TXT", big);
  tree.write("Z.TXT", "old\n");
  std::vector<std::string> control = {in_place ? "FILEINCLUDE=*.TXT,*" : "FILEINCLUDE=*.TXT"};
  if (verbose) control.push_back("VERBOSE=rep.log");
  write_options(tree, control);
  run_result r = run_quob(std::vector<std::string>{"./o.quo"}, size_limited(tree.root(), 100000));
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  const std::string message =
      in_place ? "Cannot write temporary file, file left unchanged:\n\"" + R + "\\BIG.TXT\"\n"
               : "Cannot write output file:\n\"" + R + "\\BIG.UOB\"\n";
  if (verbose) {
    EXPECT_TRUE(contains(tree.read("rep.log"), "\n***QUOB***** " + message));
    EXPECT_TRUE(contains(r.out, kVerboseNotice));
  } else {
    EXPECT_TRUE(contains(r.out, message)) << r.out;
    EXPECT_TRUE(contains(r.out, kNoVerboseNotice));
  }
  EXPECT_TRUE(tree.read("BIG.TXT") == big);
  EXPECT_EQ(tree.read(in_place ? "Z.TXT" : "Z.UOB"), "new\n");
  if (in_place) {
    for (const std::string& name : tree.list()) EXPECT_EQ(name.find("TMP"), std::string::npos);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FailedWrite, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "InPlace" : "Output") +
             (std::get<1>(info.param) ? "Verbose" : "Console");
    });

// ---- Nothing is written for a file without a replacement ---------------------

// In place, a file in which no set replaced anything is only read: under a
// file-size limit smaller than it, it stays as it was without a failure,
// keeping its inode and date, and no temporary file is left. Files with a
// replacement are rewritten, the first replacement anywhere in them.
struct untouched_case {
  const char* label;
  std::vector<std::string> control;  // before the sets
  std::string sets;                  // after the one that replaces old by new
  // A file the sets leave as it is: head, about 5 MB of lines, tail. The
  // lines are made when the case runs, not when the cases are listed.
  std::string head;
  std::string tail;
  bool size_limit = true;            // off where the trace shows every line
};

// About 5 MB of lines, blank ones among them.
std::string big_unchanged() {
  std::string text;
  const std::string row = "nothing to see\r\n\n\"quoted\" text\n" + std::string(1000, 'z') + "\n";
  while (text.size() < (5u << 20)) text += row;
  return text;
}

class Untouched : public ::testing::TestWithParam<untouched_case> {};

TEST_P(Untouched, FileWithoutAReplacementIsOnlyRead) {
  const untouched_case& c = GetParam();
  const std::string unchanged = c.head + big_unchanged() + c.tail;
  temp_tree tree;
  // Past three read blocks of plain lines, then the string.
  std::string filler;
  while (filler.size() < (3u << 20) + 12345) filler += "plain line of text\n";
  const std::string late = filler + "an old line\n";
  std::string text = "QUOB FILE VERSION 2\nFILEINCLUDE=*.TXT,*\n";
  for (const std::string& line : c.control) text += line + "\n";
  tree.write("o.quo", text + "SET=START, one\nSEARCH=old\nREPLACE=new\nSET=END\n" + c.sets);
  tree.write("A.TXT", unchanged);
  tree.write("B.TXT", "old\n");
  tree.write("C.TXT", late);
  tree.set_mtime("A.TXT", 2020, 2, 3, 4, 5, 6);
#ifdef _WIN32
  if (c.size_limit) GTEST_SKIP() << "POSIX only: a file size limit (RLIMIT_FSIZE)";
#endif
  const struct stat before = stat_of(tree.path("A.TXT"));
  const uint64_t before_id = file_id(tree.path("A.TXT"));
  run_options options = c.size_limit ? size_limited(tree.root(), 4u << 20) : run_options{};
  options.cwd = tree.root();
  run_result r = run_quob(std::vector<std::string>{"./o.quo"}, options);
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 2000);
  EXPECT_FALSE(contains(r.out, "Error detected")) << r.out.substr(0, 2000);
  const struct stat after = stat_of(tree.path("A.TXT"));
  EXPECT_TRUE(tree.read("A.TXT") == unchanged);
  EXPECT_EQ(file_id(tree.path("A.TXT")), before_id);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(tree.read("B.TXT"), "new\n");
  EXPECT_TRUE(tree.read("C.TXT") == filler + "an new line\n");
  for (const std::string& name : tree.list()) EXPECT_EQ(name.find("TMP"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Untouched,
    ::testing::Values(
        untouched_case{"Plain", {}, "", "", ""},
        // Blank lines dropped do not make a change of their own.
        untouched_case{"CompressLines", {"COMPRESSLINES=ON"}, "", "", ""},
        untouched_case{"DebugTrace", {"VERBOSE=rep.log", "DEBUG=5"}, "", "", "", false},
        // A block opens and is given up at its stop string; one opens and
        // the end of the file gives it up.
        untouched_case{"BlocksGivenUp", {"COMPRESSLINES=ON"},
                       "SET=START, blk\nBLOCKSTART=ON\nSEARCH=<b>\nBLOCKEND=</b>\n"
                       "BLOCKSTOP=<s>\nBLOCKEOF=ON\nREPLACE=gone\nSET=END\n",
                       "a <b> b\n\nc <s> d\ne\n", "f <b> g\n\nh\n"},
        untouched_case{"InQuotes", {},
                       "SET=START, q\nSEARCH=see\nREPLACE=x\nINQUOTES=ON\nSET=END\n", "", ""},
        untouched_case{"Activate", {},
                       "SET=START, act\nSEARCH=see\nACTIVATE=never\nREPLACE=x\nSET=END\n", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A replacement that gives the same text still counts as a change: the file
// is rewritten, as every file with a replacement is.
TEST(InPlace, ReplacementBySameTextStillReplacesTheFile) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE=*.TXT,*\n"
                      "SET=START, one\nSEARCH=old\nREPLACE=old\nSET=END\n");
  const uint64_t inode = file_id(tree.path("A.TXT"));
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
  EXPECT_NE(file_id(tree.path("A.TXT")), inode);
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "o.quo"}));
}

// ---- The pieces on their own ---------------------------------------------

TEST(ReplaceInPlace, RenamesOverTheTarget) {
  temp_tree tree;
  tree.write("T.TXT", "old\n");
  tree.write("TMP9.$$$", "new\n");
  EXPECT_TRUE(replace_in_place(tree.path("TMP9.$$$"), tree.path("T.TXT")));
  EXPECT_EQ(tree.read("T.TXT"), "new\n");
  EXPECT_FALSE(tree.exists("TMP9.$$$"));
}

TEST(ReplaceInPlace, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
  temp_tree tree;
  tree.write("T/inside", "kept\n");  // a target that cannot be renamed over
  tree.write("TMP9.$$$", "new\n");
  EXPECT_FALSE(replace_in_place(tree.path("TMP9.$$$"), tree.path("T")));
  EXPECT_FALSE(tree.exists("TMP9.$$$"));
  EXPECT_EQ(tree.read("T/inside"), "kept\n");
}

TEST(TempName, CountsOnAndSkipsNamesThatExist) {
  temp_tree tree;
  std::string dir = tree.root() + "/";
  std::string first = temp_name(dir);
  ASSERT_EQ(first.substr(0, 3), "TMP");
  ASSERT_EQ(first.substr(first.size() - 4), ".$$$");
  unsigned n = std::stoul(first.substr(3));
  tree.write("TMP" + std::to_string(n + 1) + ".$$$", "");
  tree.write("tmp" + std::to_string(n + 2) + ".$$$", "");
#ifdef _WIN32
  // The file system finds a name without regard to case: the other
  // spelling is the very entry a create would reach, so it is taken too.
  const unsigned free_after = n + 3;
#else
  const unsigned free_after = n + 2;  // another spelling: free
#endif
  EXPECT_EQ(temp_name(dir), "TMP" + std::to_string(free_after) + ".$$$");
  EXPECT_EQ(temp_name(dir), "TMP" + std::to_string(free_after + 1) + ".$$$");
}

}  // namespace
