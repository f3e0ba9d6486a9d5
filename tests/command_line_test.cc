// Command-line switches that set fields, and their order with options files.
#include "config/command_line.h"

#include <gtest/gtest.h>

#include "config/date_range.h"
#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// The day takes the low five bits, the month the next four and the years since 1980 the rest, so a
// later date is a larger number. A fixed day keeps the expected results independent of the clock.
constexpr uint32_t kToday = (2024 - 1980) * 512 + 6 * 32 + 11;  // 2024-06-11

class CommandLineTest : public testing::Test {
 protected:
  // do_argument writes into the shared run object, so each test starts from a fresh one. The day
  // is set after the reset, which would otherwise overwrite it.
  void SetUp() override {
    run = run_state{};
    run.today = kToday;
  }
};

TEST_F(CommandLineTest, DebugSwitch) {
  struct {
    const char* arg;
    int32_t debug_max;
  } cases[] = {{"/D25", 25}, {"-d7", 7}, {"/D", 0}, {"/Dx", 0}, {"/D-5", -5}, {"/D12abc", 12}};
  for (const auto& c : cases) {
    // 99 is none of the expected values, so a switch that left the field alone would fail. That
    // matters most for "/D" and "/Dx", which must store 0 and not keep what was there.
    run.debug_max = 99;
    do_argument(c.arg);
    EXPECT_EQ(run.debug_max, c.debug_max) << c.arg;
  }
}

TEST_F(CommandLineTest, CountAndTestSwitches) {
  do_argument("/n");
  EXPECT_EQ(run.count_only, 1);
  // Counting alone must not turn test mode on; the two switches set separate fields.
  EXPECT_EQ(run.test_mode, 0);
  // Text after the T is ignored, and a dash works as well as a slash.
  do_argument("-Tanything");
  EXPECT_EQ(run.test_mode, 1);
}

TEST_F(CommandLineTest, RelativeDaySwitches) {
  struct {
    const char* arg;
    uint32_t from;
  } cases[] = {
      {"/M@", kToday},
      {"/M0", kToday},
      {"/m1", pack_date(44, 6, 10)},
      {"/M7", pack_date(44, 6, 4)},
      {"/M-7", pack_date(44, 6, 4)},
      {"-M-3", pack_date(44, 6, 8)},
  };
  // The number counts days back from today, with or without a minus sign: from 11 June both /M7
  // and /M-7 give 4 June, and -M-3 gives 8 June. The range always ends today.
  for (const auto& c : cases) {
    // Clearing both ends makes each case set both. Otherwise date_to would still hold kToday from
    // the case before and the second check would prove nothing.
    run.date_from = run.date_to = 0;
    do_argument(c.arg);
    EXPECT_EQ(run.date_from, c.from) << c.arg;
    EXPECT_EQ(run.date_to, kToday) << c.arg;
  }
}

// The switches here act on one run object in turn, so a later check may depend on an earlier
// switch.
TEST_F(CommandLineTest, DateAndTimeSwitches) {
  do_argument("/MD19960225");
  EXPECT_EQ(run.date_from, pack_date(16, 2, 25));
  EXPECT_EQ(run.date_to, pack_date(16, 2, 25));
  do_argument("/md19960101-19961231");
  EXPECT_EQ(run.date_from, pack_date(16, 1, 1));
  EXPECT_EQ(run.date_to, pack_date(16, 12, 31));
  do_argument("/mt0900-1300");
  // A time is packed as hour * 64 + minute, which leaves six bits for the minutes: 09:00 is 576
  // and 10:15 is 655.
  EXPECT_EQ(run.time_from, 9 * 64);
  EXPECT_EQ(run.time_to, 13 * 64);
  do_argument("/MT1015");
  EXPECT_EQ(run.time_from, 10 * 64 + 15);
  // A single time moves only the start here; the end stays at 13:00 from the switch before. With
  // no earlier range, /MT0900 is shown as 09:00 to 09:00 in the run further down.
  EXPECT_EQ(run.time_to, 13 * 64);
}

// ---- End to end -------------------------------------------------------------

const std::string kBody =
    "FILEINCLUDE=*.TXT\nVERBOSE=report.txt,OVERWRITE\nDEBUG=10\n" + kOneSet;

// Switches and options files act in the order they are given, so the same file loses to a switch
// after it and wins over one before it. OVERWRITE in kBody lets the second run replace the report
// of the first without a question.
TEST(CommandLineRunTest, LaterArgumentWins) {
  temp_tree tree;
  run_result r = run_body(tree, kBody, {"/D5", "/T"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(header_settings(tree.read("report.txt")),
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "Debug mode is ON. Maximum DEBUG lines: 5\n"
            "Test mode is ON. No changes will be made\n");
  // With opts.quo last, its DEBUG=10 replaces the 5 from /D5. The count, date and time switches
  // still hold, because the file has no line for them. The file itself is the one left in the tree
  // by run_body.
  r = run_quob_in(tree.root(), {"/D5", "/N", "/MD19960225", "/MT0900", "opts.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(header_settings(tree.read("report.txt")),
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "Date Range 1996.02.25 to 1996.02.25\n"
            "Time Range 09:00 to 09:00\n"
            "Debug mode is ON. Maximum DEBUG lines: 10\n"
            "Only doing Search String counts\n");
}

TEST(CommandLineRunTest, ArgumentIsTrimmedBeforeUse) {
  temp_tree tree;
  // This run only puts opts.quo into the tree; its result is overwritten by the next line.
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT\n");
  r = run_quob_in(tree.root(), {" \topts.quo  "});
  // Finding the text at position 0 means that the output starts with it. The name is printed
  // without the blanks and the tab, and the two lines counted are the version line and
  // FILEINCLUDE.
  EXPECT_EQ(r.out.rfind(banner() + reading("opts.quo", 2) + lines_in_file(2), 0), 0u) << r.out;
  EXPECT_EQ(r.code, 1);
}

TEST(CommandLineRunTest, UnusableModifiedFormsAreUnknownSwitches) {
  temp_tree tree;
  struct {
    const char* arg;
    const char* named;
  } cases[] = {{"/Mx", "/MX"}, {"/M", "/M"}, {"/m-x", "/M-X"}, {"-m-", "-M-"}};
  // The message names these switches in upper case, so "/m-x" comes back as "/M-X". An unknown
  // letter such as /x is echoed as typed, as EverySwitchStaysASwitch checks.
  for (const auto& c : cases) {
    run_result r = run_quob_in(tree.root(), {c.arg});
    std::string tail = std::string("\a\nUnknown Switch: ") + c.named + "\n";
    // If the output were shorter than the tail, the subtraction in the next line would wrap round
    // and substr would throw, so the case must stop here.
    ASSERT_GE(r.out.size(), tail.size()) << c.arg;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.arg;
    EXPECT_EQ(r.code, 1) << c.arg;
  }
}

// ---- Options files from standard input and absolute paths -------------------

TEST(ArgumentKind, ByItsTextAndWhatCameBefore) {
  using k = argument_kind;
  // A second '/' in an argument that begins with '/' makes it a path, so "/tmp/more.quo" is a file
  // while "/x.quo" is a switch. A slash inside a dash argument changes nothing. After "--"
  // everything here is a file name, even another "--", except "-", which still means standard
  // input.
  struct {
    const char* arg;
    bool after_double_dash;
    argument_kind kind;
  } cases[] = {
      {"opts.quo", false, k::options_file},
      {"", false, k::options_file},
      {"C:/home/me/opts.quo", false, k::options_file},
      {"-", false, k::standard_input},
      {"-", true, k::standard_input},
      {"--", false, k::end_of_switches},
      {"--", true, k::options_file},
      {"/tmp/more.quo", false, k::options_file},
      {"/data/more.quo", false, k::options_file},
      {"/home/me/jobs/rename.quo", false, k::options_file},
      {"//", false, k::options_file},
      {"/x.quo", false, k::switch_arg},
      {"/x.quo", true, k::options_file},
      {"/T", true, k::options_file},
      {"/", false, k::switch_arg},
      {"-x/y", false, k::switch_arg},
      {"-T", true, k::options_file},
  };
  for (const auto& c : cases) {
    // A fresh state for each case means that standard input has not been used yet. What a second
    // "-" does is checked by ReadOncePerRun.
    argument_state state;
    state.switches_ended = c.after_double_dash;
    EXPECT_EQ(kind_of_argument(c.arg, state), c.kind)
        << c.arg << " " << c.after_double_dash;
  }
  // Every described switch, in both cases and both forms, stays a switch.
  for (const char* arg :
       {"/?", "/?m", "-?M", "/D25", "/d", "/J4", "/M@", "/m-7", "/MD19960225-19960301",
        "/mt0900-1300", "/N", "-n", "/P", "-p", "/T", "-t", "/X"})
    EXPECT_EQ(kind_of_argument(arg, argument_state()), k::switch_arg) << arg;
}

// The extension "*" writes the result back under the same name, so the tests below can look for
// the new text in a.txt itself. With the version line in front, sets can be appended directly.
const std::string kRename = kVersionLine + "FILEINCLUDE=*.txt,*\n";

// One set named `name` that replaces `from` by `to`.
std::string set_lines(const std::string& name, const std::string& from,
                      const std::string& to) {
  // One set is four lines. The line counts expected below rely on this: kRename and one set make 2
  // + 4 = 6.
  return "SET=START," + name + "\nSEARCH=" + from + "\nREPLACE=" + to + "\nSET=END\n";
}

// Runs `script` with sh in the tree, $QUOB naming the built quob (POSIX only).
[[maybe_unused]] run_result run_shell(const temp_tree& tree, const std::string& script,
                                      std::vector<std::pair<std::string, std::string>> env = {}) {
  // sh is started in place of quob and finds the program through the environment. Scripts write
  // "$QUOB" in double quotes, so a path with blanks stays one word. The caller's variables come
  // first and QUOB is added after them.
  run_options options;
  options.cwd = tree.root();
  options.binary = "/bin/sh";
  options.env = std::move(env);
  options.env.emplace_back("QUOB", QUOB_BINARY);
  return run_quob({"-c", script}, options);
}

TEST(StdinOptions, AMapPipedFromAGenerator) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the job runs through the host sh, which Wine starts without its exit code";
#else
  temp_tree tree;
  std::string text, expected;
  // Input and expected text grow together, one line per set, so a set that was lost or mixed up
  // with another shows as a wrong line.
  for (int i = 0; i < 40; ++i) {
    text += fmt("call old_%d here\n", i);
    expected += fmt("call new_%d here\n", i);
  }
  tree.write("a.txt", text);
  // 40 sets, one per name, made by a loop as a script would make them.
  run_result r = run_shell(
      tree,
      "{ echo 'QUOB FILE VERSION 2'; echo 'FILEINCLUDE=*.txt,*';"
      "  i=0; while [ $i -lt 40 ]; do"
      "    printf 'SET=START,n%d\\nSEARCH=old_%d \\nREPLACE=new_%d \\nSET=END\\n'"
      "      $i $i $i; i=$((i+1)); done; } | \"$QUOB\" -");
  EXPECT_EQ(r.code, 0) << r.out;
  // 162 lines are the version line, FILEINCLUDE and 40 sets of four lines each.
  EXPECT_EQ(r.out.rfind(banner() + reading("<stdin>", 162) + lines_in_file(162), 0), 0u)
      << r.out;
  EXPECT_EQ(tree.read("a.txt"), expected);
#endif
}

TEST(StdinOptions, AHereDocumentWithSeveralSetsNamesAndCodes) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the job runs through the host sh, which Wine starts without its exit code";
#else
  temp_tree tree;
  // Each word belongs to one of the three sets, so the result shows which of them worked.
  tree.write("a.txt", "alpha beta gamma\n");
  run_result r =
      run_shell(tree,
                "\"$QUOB\" - <<'EOF'\n"
                "QUOB FILE VERSION 2\n"
                "; a comment\n"
                "FILEINCLUDE = *.txt,*\n"
                "SET = START, first\nSEARCH = alpha\nREPLACE = %WORD%\nSET = END\n"
                "SET = START, second\nSEARCH = beta\nREPLACE = b^65^\nSET = END\n"
                "SET = START, third\nSEARCH = gamma\nREPLACE = g\nSET = END\n"
                "EOF\n",
                {{"WORD", "omega"}});
  EXPECT_EQ(r.code, 0) << r.out;
  // The comment line counts too: three lines before the sets and 3 * 4 in them make 15.
  EXPECT_EQ(r.out.rfind(banner() + reading("<stdin>", 15) + lines_in_file(15), 0), 0u)
      << r.out;
  // %WORD% takes its value from the environment of the run, and ^65^ is the character with decimal
  // code 65, so "beta" becomes "bA". The quoted EOF makes sh pass the lines on unchanged.
  EXPECT_EQ(tree.read("a.txt"), "omega bA g\n");
#endif
}

// Input that ends too early must end in a message and exit code 1. Empty input shows no line
// counter at all, while comments, blank lines and half a line are counted. A missing SET = END is
// noticed only after the closing count of lines has been printed.
TEST(StdinOptions, EmptyOrCutInput) {
  struct {
    const char* label;
    std::string input;
    std::string after_reading;  // the console after "Reading File: <stdin>\n"
  } cases[] = {
      {"Empty", "", "\nQUOB File Version 2 - Line missing"},
      {"OnlyComments", "; nothing yet\n\n",
       counter(2) + "\nQUOB File Version 2 - Line missing"},
      {"CutBeforeTheVersionLine", "QUOB FILE VER",
       counter(1) + "\nQUOB File Version 2 - Line missing"},
      {"CutInsideASet", kRename + "SET=START,a\nSEARCH=x\n",
       counter(4) + lines_in_file(4) +
           "Last SET in file does not have \"SET = END\" line\n"},
  };
  temp_tree tree;
  for (const auto& c : cases) {
    run_options options;
    options.cwd = tree.root();
    options.stdin_bytes = c.input;
    run_result r = run_quob({"-"}, options);
    // The whole output is compared, so nothing may follow the message.
    EXPECT_EQ(r.out, std::string(banner()) + "Reading File: <stdin>\n" + c.after_reading)
        << c.label;
    EXPECT_EQ(r.code, 1) << c.label;
  }
}

// Standard input is cut into lines exactly as a file is: long lines in
// pieces, CR LF, a NUL byte, no line end at the end.
TEST(StdinOptions, ReadAsTheSameBytesInAFile) {
  const std::string set = set_lines("s", "old", "new");
  // The ';' and 65518 letters make 65519 bytes, so in the first case FILEEXCLUDE starts exactly
  // where the second piece does. In the second case the line end falls on that same place. The NUL
  // is added as a std::string of its own because a literal would end at it; the value stops there
  // too, since the result must be "new" without "junk".
  struct {
    const char* label;
    std::string body;
  } cases[] = {
      // Its second piece is a keyword line of its own.
      {"LongLine", kRename + ";" + std::string(65518, 'c') + "FILEEXCLUDE=x.y\n" + set},
      {"LineOfTheReadSize", kRename + ";" + std::string(65518, 'c') + "\n" + set},
      {"CrLf",
       "QUOB FILE VERSION 2\r\nFILEINCLUDE=*.txt,*\r\nSET=START,s\r\nSEARCH=old\r\n"
       "REPLACE=new\r\nSET=END\r\n"},
      {"NulInALine", kRename + "SET=START,s\nSEARCH=old\nREPLACE=new" +
                         std::string(1, '\0') + "junk\nSET=END"},
  };
  for (const auto& c : cases) {
    temp_tree tree;
    tree.write("a.txt", "old\n");
    tree.write("o.quo", c.body);
    // The run from a file gives the reference that the run from standard input is compared with.
    run_result from_file = run_quob_in(tree.root(), {"o.quo"});
    ASSERT_EQ(from_file.code, 0) << c.label << from_file.out;
    // The first run has already changed the text, so it is put back; otherwise the second would
    // find nothing to replace.
    tree.write("a.txt", "old\n");
    run_options options;
    options.cwd = tree.root();
    options.stdin_bytes = c.body;
    run_result from_stdin = run_quob({"-"}, options);
    EXPECT_EQ(from_stdin.code, 0) << c.label << from_stdin.out;
    // The times differ between two runs, so they are masked on both sides before the comparison.
    std::string expected = mask_times(from_file.out);
    // 19 is the length of "Reading File: o.quo". The name is the one difference allowed between
    // the two outputs.
    expected.replace(expected.find("Reading File: o.quo"), 19, "Reading File: <stdin>");
    EXPECT_EQ(mask_times(from_stdin.out), expected) << c.label;
    EXPECT_EQ(tree.read("a.txt"), "new\n") << c.label;
  }
}

TEST(StdinOptions, ThatCannotBeRead) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the job runs through the host sh, which Wine starts without its exit code";
#else
  temp_tree tree;
  // The first script closes standard input, the second opens a directory, which cannot be read as
  // a file. Both must end with the same message, after the "Reading File" line.
  for (const char* script : {"\"$QUOB\" - <&-", "\"$QUOB\" - < ."}) {
    run_result r = run_shell(tree, script);
    EXPECT_EQ(r.out, std::string(banner()) +
                         "Reading File: <stdin>\n\nCannot read Parameter file: <stdin>\n")
        << script;
    EXPECT_EQ(r.code, 1) << script;
  }
#endif
}

// Standard input can be read to its end only once, so a second "-" is taken as the name of a file,
// which does not exist here.
TEST(StdinOptions, ReadOncePerRun) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  const std::string body = kRename + set_lines("s", "old", "new");
  run_options options;
  options.cwd = tree.root();
  options.stdin_bytes = body;
  run_result r = run_quob({"-", "-"}, options);
  EXPECT_EQ(r.out, banner() + reading("<stdin>", 6) + lines_in_file(6) +
                       "Cannot open Parameter file: -\n");
  EXPECT_EQ(r.code, 1);
  // The first "-" gave a complete set, yet nothing is replaced: the arguments are all dealt with
  // before any text file is touched.
  EXPECT_EQ(tree.read("a.txt"), "old\n");
}

TEST(StdinOptions, SetsNumberedOnAcrossFilesBeforeAndAfter) {
  const std::string first =
      kRename + set_lines("one", "a", "b") + set_lines("two", "c", "d");
  // The group opened by "(" is never closed, so the pattern is refused. Its set number shows how
  // the sets were counted.
  const std::string bad = "SET=START,bad\nREGEX=ON\nSEARCH=(\nREPLACE=x\nSET=END\n";
  struct {
    const char* label;
    std::string from_stdin;
    std::string last;
    std::string expected;  // what the console holds
  } cases[] = {
      {"AllGood", kVersionLine + set_lines("three", "e", "f"),
       kVersionLine + set_lines("four", "g", "h"),
       "S&R Statistics:\n     Count  Set Name\n     -----  --------\n"
       "         1  one\n         1  two\n         1  three\n         1  four\n"},
      {"BadSetOnStdin", kVersionLine + bad, kVersionLine + set_lines("four", "g", "h"),
       "Pattern not valid. Set number 3, SEARCH \"(\""},
      {"BadSetAfterIt", kVersionLine + set_lines("three", "e", "f"), kVersionLine + bad,
       "Pattern not valid. Set number 4, SEARCH \"(\""},
  };
  for (const auto& c : cases) {
    temp_tree tree;
    // Each search string occurs once, and no replacement is another set's search string, so each
    // of the four sets counts exactly 1.
    tree.write("t.txt", "a c e g\n");
    // VERBOSE without a name turns the report on with no file for it, and the statistics are
    // looked for in the console output.
    tree.write("first.quo", first + "VERBOSE=\n");
    tree.write("last.quo", c.last);
    run_options options;
    options.cwd = tree.root();
    options.stdin_bytes = c.from_stdin;
    // first.quo has sets 1 and 2, so the set from standard input is number 3 and the one in
    // last.quo number 4.
    run_result r = run_quob({"first.quo", "-", "last.quo"}, options);
    EXPECT_TRUE(contains(r.out, "Reading File: first.quo\n")) << c.label << r.out;
    EXPECT_TRUE(contains(r.out, "Reading File: <stdin>\n")) << c.label << r.out;
    // This must hold for a bad set on standard input as well, so patterns are refused only after
    // the last options file has been read.
    EXPECT_TRUE(contains(r.out, "Reading File: last.quo\n")) << c.label << r.out;
    EXPECT_TRUE(contains(r.out, c.expected)) << c.label << r.out;
  }
}

// The options have used up standard input, so the question about the existing report meets the end
// of the input. That counts as No, and neither the report nor the text may change.
TEST(StdinOptions, TheOverwriteQuestionThenFindsTheEndAndAnswersNo) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("rep.log", "previous\n");
  run_options options;
  options.cwd = tree.root();
  options.stdin_bytes = kRename + "VERBOSE=rep.log\n" + set_lines("s", "old", "new");
  run_result r = run_quob({"-"}, options);
  EXPECT_TRUE(ends_with(
      r.out, "\nFile rep.log exists - Overwrite (Y/N) \aNo\nProgram Terminated\n"))
      << r.out;
  // Declining to overwrite ends the run early but is not an error.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tree.read("rep.log"), "previous\n");
  EXPECT_EQ(tree.read("a.txt"), "old\n");
}

TEST(StdinOptions, TheRunsListShowsIt) {
  temp_tree tree, state;
  tree.write("w/a.txt", "old x\n");
  tree.write("w/first.quo", kRename + set_lines("s", "old", "new"));
  run_options options;
  options.cwd = tree.path("w");
  // A state directory of its own keeps the record apart from those of other runs. The --runs call
  // below reuses these options and so looks in the same place.
  options.env = {{"XDG_STATE_HOME", state.root()}};
  options.stdin_bytes = kVersionLine + set_lines("t", "x", "y");
  run_result r = run_quob({"first.quo", "-"}, options);
  ASSERT_EQ(r.code, 0) << r.out;
  // "old" is replaced by the set from the file and "x" by the one from standard input, so both
  // sources took part before the list is checked.
  ASSERT_EQ(tree.read("w/a.txt"), "new y\n");
  r = run_quob({"--runs"}, options);
  EXPECT_TRUE(
      contains(r.out, "   Options file: " + display(real_path(tree.path("w/first.quo"))) +
                          "\n   Options file: <stdin>\n   Files: 1"))
      << r.out;
}

// Absolute paths: an options file named by one is read, whatever letter
// follows its first '/': /T, /D and /P would be switches.
TEST(AbsolutePathOptions, AreOptionsFilesNotSwitches) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: an absolute host path that begins with / (on Windows paths have a drive)";
#else
  temp_tree tree;
  const std::string root = real_path(tree.root());
  // The three paths lead to the same more.quo but start with different letters. "/dev/.." goes
  // back to the root directory, and "/proc/self/cwd" is the directory in which quob was started,
  // so the last one works only while that is the tree.
  struct {
    const char* label;
    std::string path;  // of more.quo in the tree
  } cases[] = {
      {"Tmp", root + "/more.quo"},
      {"Dev", "/dev/.." + root + "/more.quo"},
      {"Proc", "/proc/self/cwd/more.quo"},
  };
  // The first case tests the letter T only if the tree's own path starts with "/t".
  ASSERT_EQ(root.rfind("/t", 0), 0u) << "the test's tree is expected under /tmp";
  for (const auto& c : cases) {
    // Each case rewrites the file, so it is set up anew. "old" is changed by job.quo and "one" by
    // more.quo; "new two" therefore proves that both were read.
    tree.write("a.txt", "old one\n");
    tree.write("job.quo", kRename + set_lines("s", "old", "new"));
    tree.write("more.quo", kVersionLine + set_lines("m", "one", "two"));
    run_result r = run_quob_in(tree.root(), {"job.quo", c.path});
    EXPECT_EQ(r.code, 0) << c.label << r.out;
    EXPECT_TRUE(contains(r.out, "Reading File: " + c.path + "\n")) << c.label << r.out;
    // Neither test mode nor a preview: the file is rewritten.
    EXPECT_EQ(tree.read("a.txt"), "new two\n") << c.label << r.out;
    EXPECT_FALSE(contains(r.out, "Unknown Switch")) << c.label;
  }
#endif
}

TEST(AbsolutePathOptions, HomeAsTheShellExpandsTilde) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the job runs through the host sh, which Wine starts without its exit code";
#else
  temp_tree tree, home;
  tree.write("a.txt", "old\n");
  home.write("jobs/rename.quo", kRename + set_lines("s", "old", "new"));
  // The tilde stands outside the quotes, so sh replaces it with HOME and quob receives an absolute
  // path.
  run_result r = run_shell(tree, "\"$QUOB\" ~/jobs/rename.quo", {{"HOME", home.root()}});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Reading File: " + home.root() + "/jobs/rename.quo\n"))
      << r.out;
  EXPECT_EQ(tree.read("a.txt"), "new\n");
#endif
}

TEST(DoubleDash, EndsTheSwitches) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("job.quo", kRename + set_lines("s", "old", "new"));
  // After "--" each name is opened as a file, and none of the last ones exists.
  struct {
    const char* label;
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      // A one-level absolute name: without "--" it would be the switch /T.
      {"OneLevelAbsoluteName",
       {"job.quo", "--", "/T.quo"},
       "Cannot open Parameter file: /T.quo\n"},
      {"SwitchForm", {"--", "job.quo", "/T"}, "Cannot open Parameter file: /T\n"},
      {"DashForm", {"--", "job.quo", "-n"}, "Cannot open Parameter file: -n\n"},
      {"ASecondDoubleDash", {"--", "job.quo", "--"}, "Cannot open Parameter file: --\n"},
      {"LongOptionAfterIt", {"--", "--help"}, "Cannot open Parameter file: --help\n"},
  };
  for (const auto& c : cases) {
    run_result r = run_quob_in(tree.root(), c.args);
    EXPECT_TRUE(ends_with(r.out, c.tail)) << c.label << r.out;
    EXPECT_EQ(r.code, 1) << c.label;
    // A readable job.quo earlier on the line does not lead to a partial run: one file that cannot
    // be opened stops everything before the replacing starts.
    EXPECT_EQ(tree.read("a.txt"), "old\n") << c.label;
  }
  // Before "--" the switches act; after it "-" is still standard input.
  run_options options;
  options.cwd = tree.root();
  // The empty VERBOSE brings the settings to the console, where the line about counting shows that
  // /N was obeyed before "--".
  options.stdin_bytes = kVersionLine + "VERBOSE=\n";
  run_result r = run_quob({"/N", "job.quo", "--", "-"}, options);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Only doing Search String counts\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Reading File: <stdin>\n")) << r.out;
  EXPECT_EQ(tree.read("a.txt"), "old\n");
}

TEST(AbsolutePathOptions, EverySwitchStaysASwitch) {
  temp_tree tree;
  tree.write("job.quo", kRename + set_lines("s", "old", "new"));
  // /M@ selects files changed today, which fits the a.txt just written, so it is rewritten.
  // /MD19800101 still runs but leaves the file out by its date. /T, -n and /P only report.
  struct {
    std::vector<std::string> args;
    std::string shows;
    bool rewritten;
  } cases[] = {
      {{"job.quo", "/T"}, "Read:", false},
      {{"job.quo", "-n"}, "Only doing Search String counts\n", false},
      {{"job.quo", "/P"}, "+new\n", false},
      {{"job.quo", "/J1", "/D3", "/M@"}, "Running Search and Replace", true},
      {{"job.quo", "/MD19800101"}, "Running Search and Replace", false},
      {{"job.quo", "/x"}, "\a\nUnknown Switch: /x\n", false},
      {{"job.quo", "/"}, "\a\nUnknown Switch: /\n", false},
      {{"/?m"}, "/M", false},
  };
  for (const auto& c : cases) {
    tree.write("a.txt", "old\n");
    run_result r = run_quob_in(tree.root(), c.args);
    // The cases have no label, so the last argument names the one that failed.
    EXPECT_TRUE(contains(r.out, c.shows)) << c.args.back() << r.out;
    EXPECT_EQ(tree.read("a.txt"), c.rewritten ? "new\n" : "old\n") << c.args.back();
  }
}

}  // namespace
