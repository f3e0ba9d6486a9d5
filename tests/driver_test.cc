// The run from the directory list to the end: the verbose file as a whole,
// the console's closing lines, the overwrite question, the Bad End banner,
// verbose files that cannot be opened or written, and the directories that
// end_run restores.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/end_run.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// The console from the start directory's progress line on.
std::string from_start_dir(const std::string& out) {
  // The first directory is numbered 1 in a field four characters wide. When the marker is missing
  // the whole output comes back, so a failing comparison prints everything the program wrote.
  size_t at = out.find("|   1 - ");
  return at == std::string::npos ? out : out.substr(at);
}

// An empty string padded to 78 columns gives 78 spaces, so with its line end kClear is 79
// characters long.
const std::string kClear = fmt("%78s\n", "");
// Padded on the right to the same 78 columns, so the trailing blanks are part of what the tests
// match.
const std::string kRunning = fmt("%-78s\n", "Running Search and Replace");

TEST(Driver, VerboseFileWithEveryHeaderLine) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  // 10:30 on 15 January 2024 lies inside both the date range and the time range below, so the
  // filters show up in the header while the file is still found.
  tree.set_mtime("A.TXT", 2024, 1, 15, 10, 30, 0);
  write_options(tree, {"FILEINCLUDE=*.TXT", "MODIFIEDDATE=20240110-20240120",
                       "MODIFIEDTIME=0900-1359", "DEBUG=7", "TESTMODE=FILENAMES",
                       "TESTMODE=COUNT", "VERBOSE=rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string D = display(tree.root()), R = upper(D);
  // FILEINCLUDE gives no output extension here, and the expected names use UOB. With both test
  // modes on no line is read: the two lengths and the count of set "one" stay 0 although the file
  // has text.
  EXPECT_EQ(mask_times(tree.read("rep.log")),
            "Velmorin  v 2.00\n\n"
            "\nReport Generated on YYYY.MM.DD at HH:MM:SS\n"
            "File Search Specification:\n"
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "Date Range 2024.01.10 to 2024.01.20\n"
            "Time Range 09:00 to 13:59\n"
            "Debug mode is ON. Maximum DEBUG lines: 7\n"
            "Test mode is ON. No changes will be made\n"
            "Only doing Search String counts\n"
            "Maximum input/output line length is 65,520 characters\n"
            "\n"
            "Read: \"" + R + "\\A.TXT\"\n"
            "    : \"" + R + "\\A.UOB\"\n"
            "\n"
            "\n   Length of longest line read: 0 characters\n"
            "Length of longest line written: 0 characters\n"
            "\nFound 1 File in 1 Directory and Changed 0 Lines \n\n"
            "S&R Statistics:\n"
            "     Count  Set Name\n"
            "     -----  --------\n"
            "         0  one\n"
            "\nElapsed time: H:MM:SS\n\f");
  // 5 + 1 (spec) + 5 (optional lines) + 1 + 2 (names) + 1 + 7 (statistics).
  EXPECT_EQ(mask_times(from_start_dir(r.out)),
            fmt("|%4d - %-69.69s\r", 1, D.c_str()) + kRunning +
                "Only doing Search String counts\n"
                "Using Stat file: rep.log\n" +
                fmt("%4d (%4d) %-50.50s \r", 0, 0, R.c_str()) + "   1\r   1\r   0\r   0\r" +
                kClear + "\n23 lines printed to Verbose file: rep.log\n"
                "\nElapsed time: H:MM:SS\n");
}

TEST(Driver, ClosingLinesWithAnError) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  // The output extension txt gives A.TXT its own name again apart from case. That is reported as
  // an error, but the run still goes to its end with exit code 0.
  write_options(tree, {"FILEINCLUDE=*.TXT,txt", "VERBOSE=rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  // 5 + 1 + 1 (header) + 2 (same names) + 1 + 7 (statistics).
  EXPECT_TRUE(ends_with(mask_times(r.out),
                        "   0\r" + kClear +
                            "\a\n****** Error detected! Check the VERBOSE file\n"
                            "\n18 lines printed to Verbose file: rep.log\n"
                            "\nElapsed time: H:MM:SS\n"))
      << r.out;
  // An error of this kind leaves the normal ending in place: elapsed time and form feed, not the
  // Bad End banner.
  EXPECT_TRUE(ends_with(mask_times(tree.read("rep.log")), "\nElapsed time: H:MM:SS\n\f"));
}

TEST(Driver, StatisticsOnTheConsoleForAnEmptyVerboseName) {
  temp_tree tree;
  std::string thousand;
  // A thousand changed lines in each of two files make 2,000, enough to show the thousands
  // separator in the totals.
  for (int i = 0; i < 1000; ++i) thousand += "old\n";
  tree.write("A.TXT", thousand);
  tree.write("SUB1/B.TXT", thousand);
  tree.write("SUB2/X.TXT", "old\n");
  tree.mkdir("SUB3");
  // X.TXT is excluded, so the selected files lie in two directories. The expected total of 3 shows
  // that a directory without a selected file can be counted too.
  write_options(tree, {"FILEINCLUDE=*.TXT", "FILEEXCLUDE=X.TXT", "PATHS=YES", "VERBOSE="});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string out = mask_times(r.out);
  size_t clear = out.rfind(kClear);
  // This has to stop the test: npos plus the 79 characters of kClear would wrap round to 78, and
  // the tail would be cut from the wrong place without any exception.
  ASSERT_NE(clear, std::string::npos);
  std::string tail = out.substr(clear + kClear.size());
  // rfind with position 0 can match only at the very start, so this checks that the statistics
  // follow the clearing line directly.
  EXPECT_EQ(tail.rfind("\n   Length of longest line read: ", 0), 0u) << tail;
  EXPECT_NE(tail.find("\nFound 2 Files in 3 Directories and Changed 2,000 Lines \n\n"
                      "S&R Statistics:\n     Count  Set Name\n     -----  --------\n"
                      "     2,000  one\n\nElapsed time: H:MM:SS\n"),
            std::string::npos)
      << tail;
  EXPECT_EQ(out.find("lines printed"), std::string::npos);
}

// ---- The verbose file ------------------------------------------------------

struct question_case {
  const char* label;
  // Bytes given to the program as standard input; an empty string means that input ends before any
  // answer.
  const char* keys;
  bool overwrite_option;
  std::string console;  // what follows the walk's closing line
  // False means the run stops at the question, with the old verbose file kept and no output file
  // made.
  bool rewritten;
};

class OverwriteQuestion : public ::testing::TestWithParam<question_case> {};

TEST_P(OverwriteQuestion, AnsweredByOneKey) {
  const question_case& c = GetParam();
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  // The file must exist before the run, since its presence is what raises the question.
  tree.write("rep.log", "previous\n");
  write_options(tree, {"FILEINCLUDE=*.TXT",
                       c.overwrite_option ? "VERBOSE=rep.log, overwrite" : "VERBOSE=rep.log"});
  run_options options;
  options.cwd = tree.root();
  options.stdin_bytes = c.keys;
  run_result r = run_quob({"./o.quo"}, options);
  // Refusing to overwrite is an ordinary way to finish, so both answers exit with 0.
  EXPECT_EQ(r.code, 0) << r.out;
  std::string out = r.out;
  size_t at = out.find(kRunning);
  ASSERT_NE(at, std::string::npos);
  out = out.substr(at + kRunning.size());
  // Only the beginning is compared here, because after a Yes the output of the walk follows. A
  // refused run is compared in full further down.
  EXPECT_EQ(out.substr(0, c.console.size()), c.console);
  if (c.rewritten) {
    EXPECT_EQ(tree.read("rep.log").substr(0, 16), "Velmorin  v 2.00");
    EXPECT_EQ(tree.read("A.UOB"), "new\n");
  } else {
    EXPECT_EQ(out, c.console);
    EXPECT_EQ(tree.read("rep.log"), "previous\n");
    EXPECT_FALSE(tree.exists("A.UOB"));
  }
}

// The last \a belongs to the question itself. Each further \a in the cases below stands for one
// rejected key: "x?n" gives two of them before No.
const std::string kAsk = "\nFile rep.log exists - Overwrite (Y/N) \a";

// The last case leaves an n waiting in the input and still expects the file to be rewritten, which
// shows that the overwrite option skips the question instead of answering it.
INSTANTIATE_TEST_SUITE_P(
    Keys, OverwriteQuestion,
    ::testing::Values(
        question_case{"No", "n", false, kAsk + "No\nProgram Terminated\n", false},
        question_case{"NoUpper", "N", false, kAsk + "No\nProgram Terminated\n", false},
        question_case{"EndOfInput", "", false, kAsk + "No\nProgram Terminated\n", false},
        question_case{"OtherKeysBeep", "x?n", false, kAsk + "\a\aNo\nProgram Terminated\n", false},
        question_case{"Yes", "y", false, kAsk + "Yes\nUsing Stat file: rep.log\n", true},
        question_case{"BeepThenYes", "xY", false, kAsk + "\aYes\nUsing Stat file: rep.log\n",
                      true},
        question_case{"OverwriteAsksNothing", "n", true, "Using Stat file: rep.log\n", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Driver, FatalErrorEndsTheVerboseFileWithBadEnd) {
  temp_tree tree;
  // 70,000 characters without a line end are more than the 65,520 that the header gives as the
  // maximum line length.
  tree.write("A.TXT", std::string(70000, 'x'));
  write_options(tree, {"FILEINCLUDE=*.TXT", "VERBOSE=rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string R = upper(display(tree.root()));
  EXPECT_TRUE(ends_with(tree.read("rep.log"),
                        "******** Line too long in input file: \"" + R + "\\A.TXT\"\n"
                        "\n\n********************** Bad End **********************\n"));
  EXPECT_EQ(tree.read("A.TXT"), std::string(70000, 'x'));
}

TEST(Driver, VerboseFileThatCannotBeOpened) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  // The directory nodir is not created, so opening the file fails. The run must end there with
  // code 1, before A.TXT is processed.
  write_options(tree, {"FILEINCLUDE=*.TXT", "VERBOSE=nodir/rep.log"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(ends_with(r.out, kRunning + "\nCannot open Stat file \"nodir/rep.log\" for output\n\a"))
      << r.out;
  EXPECT_FALSE(tree.exists("A.UOB"));
}

TEST(Driver, VerboseFileThatCannotBeWrittenIsAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a file size limit (RLIMIT_FSIZE) makes the write fail";
#else
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT", "VERBOSE=rep.log"});
  // The verbose file needs more than the 100 bytes allowed, while the four bytes of A.UOB fit. So
  // the replacement succeeds and the failed report alone does not change the exit code.
  run_result r = run_quob({"./o.quo"}, size_limited(tree.root(), 100));
  EXPECT_EQ(r.code, 0) << r.out;
  // The limit keeps the undo journal from being written too.
  EXPECT_NE(r.out.find(kClear + "Undo journal not kept: the journal cannot be written\n"
                                "\nCannot write Verbose file:\n\"rep.log\"\n"
                                "\a\n****** Error detected! Check the VERBOSE file\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree.read("A.UOB"), "new\n");
#endif
}

// ---- end_run restores the directories -------------------------------------

class RestoreDirectories : public ::testing::Test {
 protected:
  // The current directory and the fields of run belong to the whole process, so they are saved
  // here and put back in TearDown to keep one test from affecting the next. HOME and START differ
  // so that a test can tell which one was restored.
  void SetUp() override {
    saved_cwd_ = host_cwd();
    saved_start_ = run.start_dir;
    saved_home_ = run.Home_dir;
    saved_drive_ = run.home_drive;
    for (const char* d : {"HOME", "START", "ELSEWHERE"}) tree_.mkdir(d);
    run.start_dir = display(tree_.path("START"));
    run.Home_dir = display(tree_.path("HOME"));
    run.home_drive = current_drive();
  }
  void TearDown() override {
    run.start_dir = saved_start_;
    run.Home_dir = saved_home_;
    run.home_drive = saved_drive_;
    // TearDown runs before the members are destroyed, so the process has left the temporary tree
    // by the time tree_ goes away.
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
  }
  temp_tree tree_;
  std::string saved_cwd_, saved_start_, saved_home_;
  int saved_drive_ = 0;
};

TEST_F(RestoreDirectories, BackToTheHomeDirectory) {
  ASSERT_EQ(chdir(tree_.path("ELSEWHERE").c_str()), 0);
  restore_directories();
  // Home_dir wins over start_dir. The expected side goes through real_path so that a link in the
  // path of the temporary tree does not make one directory look like two.
  EXPECT_EQ(host_cwd(), real_path(tree_.path("HOME")));
}

TEST_F(RestoreDirectories, NothingRecordedNothingChanged) {
  // With both names empty there is nowhere to return to, so the current directory must stay as it
  // is, even though home_drive is still set.
  run.start_dir.clear();
  run.Home_dir.clear();
  ASSERT_EQ(chdir(tree_.path("ELSEWHERE").c_str()), 0);
  restore_directories();
  EXPECT_EQ(host_cwd(), real_path(tree_.path("ELSEWHERE")));
}

// Writes to stderr because that is the stream a death test matches. The attribute is needed on
// Windows, where the one use below is compiled out.
[[maybe_unused]] void print_cwd_at_exit() { fprintf(stderr, "cwd=%s\n", host_cwd().c_str()); }

TEST_F(RestoreDirectories, EveryWayOutEndsInTheHomeDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the death test child forks; on Windows it runs the test again in a tree of its own";
#else
  // The forked child keeps this fixture's tree.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the child is forked and runs the statement directly. The flag is global, so the
  // old value is put back after the loop.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string expected = "cwd=" + real_path(tree_.path("HOME")) + "\n";
  const std::string elsewhere = tree_.path("ELSEWHERE");
  for (int code : {0, 1}) {
    // The handler runs during exit, so the directory it prints is the one end_run left behind.
    // Code 9 marks a failed chdir and matches neither expected code, so a broken setup cannot
    // pass.
    EXPECT_EXIT(
        {
          if (chdir(elsewhere.c_str()) != 0) _exit(9);
          atexit(print_cwd_at_exit);
          end_run(code);
        },
        ::testing::ExitedWithCode(code), expected)
        << "code " << code;
  }
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

}  // namespace
