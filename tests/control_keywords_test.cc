// Control keywords: the fields each one sets, their value forms and their
// messages.
#include "config/control_keywords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// The day before this date is 29 February, so going back one day tests both the change of month
// and the leap year.
constexpr uint32_t kToday = (2024 - 1980) * 512 + 3 * 32 + 1;  // 2024-03-01

class ControlKeywordTest : public testing::Test {
 protected:
  // do_control_keyword stores into the shared run object. A new one for each test keeps earlier
  // settings out, and today is set afterwards because the reset replaces it.
  void SetUp() override {
    run = run_state{};
    run.today = kToday;
  }
};

// The words are accepted in any case and with blanks around them. COUNT and FILENAMES set separate
// fields, so COUNT must leave test_mode at 0. COMPRESSLINES can be switched off again, unlike
// PATHS, which refuses OFF in the table of messages below.
TEST_F(ControlKeywordTest, ModeSwitches) {
  do_control_keyword("PATHS", " yes ");
  EXPECT_EQ(run.paths_mode, 1);
  do_control_keyword("TESTMODE", "count");
  EXPECT_EQ(run.count_only, 1);
  EXPECT_EQ(run.test_mode, 0);
  do_control_keyword("TESTMODE", "FileNames");
  EXPECT_EQ(run.test_mode, 1);
  do_control_keyword("COMPRESSLINES", "TRUE");
  EXPECT_EQ(run.compress_lines, 1);
  do_control_keyword("COMPRESSLINES", "off");
  EXPECT_EQ(run.compress_lines, 0);
}

TEST_F(ControlKeywordTest, BinaryFilesAndLongLines) {
  struct {
    const char* keyword;
    const char* value;
    int skip_binary, skip_long_lines;
  } cases[] = {{"BINARYFILES", "SKIP", 1, 0},   {"BINARYFILES", " skip ", 1, 0},
               {"BINARYFILES", "Treat", 0, 0},  {"LONGLINES", "sKip", 0, 1},
               {"LONGLINES", "END", 0, 0},      {"LONGLINES", "end", 0, 0}};
  for (const auto& c : cases) {
    // The reset lets a 0 in the table mean that the keyword did not touch the other field, not
    // that an earlier case left it so.
    run = run_state{};
    do_control_keyword(c.keyword, c.value);
    EXPECT_EQ(run.skip_binary, c.skip_binary) << c.keyword << c.value;
    EXPECT_EQ(run.skip_long_lines, c.skip_long_lines) << c.keyword << c.value;
  }
  // The last line given holds.
  do_control_keyword("BINARYFILES", "SKIP");
  do_control_keyword("BINARYFILES", "TREAT");
  EXPECT_EQ(run.skip_binary, 0);
}

TEST_F(ControlKeywordTest, Debug) {
  struct {
    const char* value;
    int32_t debug_max;
  } cases[] = {{"25", 25}, {" 25 lines", 25}, {"lots", 0}, {"", 0}, {"-5", -5}, {"+7", 7}};
  // There is no reset here: "lots" follows a 25 and must bring the field back to 0. A leading
  // blank or sign is accepted, and words after the number are ignored.
  for (const auto& c : cases) {
    do_control_keyword("DEBUG", c.value);
    EXPECT_EQ(run.debug_max, c.debug_max) << c.value;
  }
}

TEST_F(ControlKeywordTest, VerboseForms) {
  // Blanks are trimmed only at the ends of the whole value, so the one before the comma stays in
  // the name "report.txt ". Quotes stay as well, a comma with nothing after it is allowed, and an
  // empty name still turns the report on.
  struct {
    const char* value;
    const char* name;
    int overwrite;
  } cases[] = {
      {"report.txt", "report.txt", 0},
      {" report.txt,overwrite ", "report.txt", 1},
      {"report.txt , OverWrite", "report.txt ", 1},
      {"report.txt,", "report.txt", 0},
      {"\"q.txt\"", "\"q.txt\"", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    run = run_state{};
    do_control_keyword("VERBOSE", c.value);
    EXPECT_EQ(run.verbose_on, 1) << c.value;
    EXPECT_EQ(run.Stat_filename, c.name) << c.value;
    EXPECT_EQ(run.overwrite_verbose, c.overwrite) << c.value;
  }
}

TEST_F(ControlKeywordTest, ModifiedDateForms) {
  do_control_keyword("MODIFIEDDATE", "today");
  EXPECT_EQ(run.date_from, kToday);
  EXPECT_EQ(run.date_to, kToday);
  do_control_keyword("MODIFIEDDATE", "-1");
  // One day before 1 March 2024 is 29 February; the end of the range stays today.
  EXPECT_EQ(run.date_from, (2024u - 1980) * 512 + 2 * 32 + 29);  // leap day
  EXPECT_EQ(run.date_to, kToday);
  do_control_keyword("MODIFIEDDATE", "-0");
  EXPECT_EQ(run.date_from, kToday);
  // The reset also clears today, which a range with both dates written out does not need.
  run = run_state{};
  do_control_keyword("MODIFIEDDATE", "19960225-19960301");
  EXPECT_EQ(run.date_from, (1996u - 1980) * 512 + 2 * 32 + 25);
  EXPECT_EQ(run.date_to, (1996u - 1980) * 512 + 3 * 32 + 1);
}

TEST_F(ControlKeywordTest, ModifiedTime) {
  do_control_keyword("MODIFIEDTIME", "0000-2359");
  // Midnight is packed as 0 and 23:59 as 23 * 64 + 59 = 1531, the two ends of the day.
  EXPECT_EQ(run.time_from, 0);
  EXPECT_EQ(run.time_to, 23 * 64 + 59);
}

TEST_F(ControlKeywordTest, DefaultsAreUnquotedAndExpanded) {
  // The outer blanks go first, then the quotes, and ^33^ becomes "!". Blanks inside the quotes
  // belong to the value, so two remain in front and one behind.
  do_control_keyword("DEFAULTREPLACE", " \"  r^33^ \" ");
  do_control_keyword("DEFAULTIGNORECASE", "\"ON\"");
  do_control_keyword("DEFAULTINQUOTES", "yes");
  do_control_keyword("DEFAULTBLOCKEOF", "true");
  do_control_keyword("DEFAULTACTIVATE", "\"go^33^\"");
  EXPECT_EQ(run.set_defaults.replace, "  r! ");
  // Three keywords share one flags field, each with its own bit. Setting one must keep the others,
  // and the words off, no and false clear them again below.
  EXPECT_EQ(run.set_defaults.flags, kFlagIgnoreCase | kFlagInQuotes | kFlagBlockEof);
  EXPECT_EQ(run.set_defaults.activate.text, "go!");
  do_control_keyword("DEFAULTIGNORECASE", "off");
  do_control_keyword("DEFAULTINQUOTES", "no");
  do_control_keyword("DEFAULTBLOCKEOF", "false");
  EXPECT_EQ(run.set_defaults.flags, 0u);
  // Defaults are kept apart from the sets; giving them must not create one.
  EXPECT_TRUE(run.sets.empty());
}

TEST_F(ControlKeywordTest, FileIncludeKeepsQuotesAndBlanks) {
  do_control_keyword("FILEINCLUDE", "\"*.TXT\"");
  do_control_keyword("FILEINCLUDE", "*.TXT ,BAK");
  do_control_keyword("FILEEXCLUDE", "*.BAK, OLD");
  // The checks below index the list, so a wrong size has to stop the test here.
  ASSERT_EQ(run.include_specs.size(), 2u);
  EXPECT_EQ(run.include_specs[0].Spec, "\"*.TXT\"");
  EXPECT_EQ(run.include_specs[1].Spec, "*.TXT ");
  EXPECT_EQ(run.include_specs[1].out_ext, "BAK");
  // FILEINCLUDE is split at the comma into a pattern and an extension, but FILEEXCLUDE keeps the
  // comma and what follows as part of its one pattern.
  EXPECT_EQ(run.exclude_specs.at(0).Spec, "*.BAK, OLD");
}

TEST_F(ControlKeywordTest, PathReadForms) {
  std::string cwd = drive_path(host_cwd());
  std::replace(cwd.begin(), cwd.end(), '/', '\\');
  // The current directory ends in a backslash already when it is the root of a drive; a second one
  // would spoil the expected paths.
  if (cwd.back() != '\\') cwd += '\\';
  // The current drive: C: on POSIX, the drive of the current directory on
  // Windows.
  const std::string drive = cwd.substr(0, 2);
  // A drive followed by a name without a slash is relative to the current directory on that drive,
  // so this must give the same result as plain "sub".
  const std::string on_drive = drive + "sub";
  struct {
    std::string value;
    std::string start_dir;
  } cases[] = {
      {"", ""},
      {"C:\\work\\dir", "C:\\work\\dir"},
      {"c:/work/dir/", "c:\\work\\dir\\"},
      {"/abs/dir", drive + "\\abs\\dir"},
      {"sub/dir", cwd + "sub\\dir"},
      {on_drive, cwd + "sub"},
      {"C:", "C:"},
      {"D:\\x", "D:\\x"},
  };
  for (const auto& c : cases) {
    // The filler shows that an empty value really clears the directory and does not just leave it
    // alone. The other cases turn slashes into backslashes but keep the case of the drive letter
    // and a slash at the end.
    run.start_dir = "unchanged";
    do_control_keyword("PATHREAD", c.value);
    EXPECT_EQ(run.start_dir, c.start_dir) << c.value;
  }
}

// ---- End to end -------------------------------------------------------------

class ControlErrorTest : public testing::TestWithParam<body_error_case> {};

// Each case puts its line into an options file for a complete run, so the message and the exit
// code are seen as a user would see them.
TEST_P(ControlErrorTest, PrintsMessageAndExitsOne) { expect_body_error(GetParam()); }

// Some cases lie close to another rule. PATHS = OFF has a message of its own, while other wrong
// words get the general one. A bare 7 is read as a date and fails on its year, since only -7 means
// days. 2001 letters are the first length too long for a report name. A second DEFAULTREPLACE is
// refused even when its value is empty.
INSTANTIATE_TEST_SUITE_P(
    Messages, ControlErrorTest,
    testing::Values(
        body_error_case{"PathsOff", "PATHS = OFF\n",
                        "\nPaths keyword only uses the parameter ON (Paths=YES)\n"},
        body_error_case{"PathsOtherWord", "PATHS = all\n", kOnOff},
        body_error_case{"TestMode", "TESTMODE = names\n",
                        "\nTestMode keyword uses COUNT or FILENAMES\n"},
        body_error_case{"BinaryFilesWord", "BINARYFILES = ON\n",
                        "\nBinaryFiles keyword uses SKIP or TREAT\n"},
        body_error_case{"BinaryFilesEmpty", "BINARYFILES =\n",
                        "\nBinaryFiles keyword uses SKIP or TREAT\n"},
        body_error_case{"LongLinesWord", "LONGLINES = \"skip\"\n",
                        "\nLongLines keyword uses SKIP or END\n"},
        body_error_case{"VerboseAppend", "VERBOSE = c:report.txt,APPEND\n",
                        "\nVerbose keyword uses OVERWRITE after the filename "
                        "(Verbose = c:dump, OVERWRITE)\n"},
        body_error_case{"VerboseTooLong", "VERBOSE = " + std::string(2001, 'v') + "\n",
                        "\nVerbose file name is longer than 2000 characters\n"},
        body_error_case{"ModifiedDateWord", "MODIFIEDDATE = yesterday\n",
                        "\nModifiedDate keyword only uses: TODAY\n"
                        "                            or: -<days>\n"
                        "                            or: CCYYMMDD[-CCYYMMDD]\n"},
        body_error_case{"ModifiedDateEmpty", "MODIFIEDDATE =\n",
                        "\nModifiedDate keyword only uses: TODAY\n"
                        "                            or: -<days>\n"
                        "                            or: CCYYMMDD[-CCYYMMDD]\n"},
        body_error_case{"ModifiedDateBareNumber", "MODIFIEDDATE = 7\n",
                        "Error in Start date: Year must be between 1980 and 3999\n"},
        body_error_case{"ModifiedTimeWord", "MODIFIEDTIME = noon\n",
                        "\nModifiedTime keyword only uses: HHMM[-HHMM]\n"},
        body_error_case{"CompressLinesWord", "COMPRESSLINES = 1\n", kOnOff},
        body_error_case{"DefaultFlagWord", "DEFAULTINQUOTES = \"maybe\"\n", kOnOff},
        body_error_case{"SecondDefaultReplace", "DEFAULTREPLACE=a\nDEFAULTREPLACE=\"\"\n",
                        "\nCan only have one SET replace\n"},
        body_error_case{"SearchOutsideSet", "Search = x\n",
                        "\nUnknown Control Keyword: SEARCH\n"},
        body_error_case{"PathReadTooLong", "PATHREAD = C:\\" + std::string(1999, 'p') + "\n",
                        "\nPathRead directory is longer than 2000 characters\n"}),
    case_label);

TEST(ControlKeywordRunTest, SettingsAppearInTheVerboseHeader) {
  temp_tree tree;
  run_result r = run_body(tree,
                          "FILEINCLUDE = *.TXT, .BAK\n"
                          "FILEINCLUDE = *.DOC,*\n"
                          "FILEINCLUDE = *.TXT,..OLD\n"
                          "VERBOSE = report.txt\n"
                          "DEBUG = 25\n"
                          "MODIFIEDDATE = 19960225-19961231\n"
                          "MODIFIEDTIME = 0900-1300\n"
                          "TESTMODE = FileNames\n"
                          "TESTMODE = count\n" +
                              kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  // The third FILEINCLUDE repeats *.TXT, so it changes the extension of the first entry in place
  // and adds no new one. Both TESTMODE lines appear because they set separate fields.
  EXPECT_EQ(header_settings(tree.read("report.txt")),
            "                     File: *.TXT\n"
            "                      Ext: .OLD\n"
            "                     File: *.DOC\n"
            "                      Ext: *\n"
            "Date Range 1996.02.25 to 1996.12.31\n"
            "Time Range 09:00 to 13:00\n"
            "Debug mode is ON. Maximum DEBUG lines: 25\n"
            "Test mode is ON. No changes will be made\n"
            "Only doing Search String counts\n");
}

TEST(ControlKeywordRunTest, CountModeWritesNoFile) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT\nTESTMODE=COUNT\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  // The exact list shows that no result file was created beside the input and the options file.
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"a.txt", "opts.quo"}));
}

TEST(ControlKeywordRunTest, ExcludeAndInPlace) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("skip.txt", "old\n");
  run_result r =
      run_body(tree, "FILEINCLUDE=*.txt,*\nFILEEXCLUDE=SKIP.*\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  // The extension "*" writes back to the same name, and SKIP.* matches skip.txt whatever the case
  // of its letters.
  EXPECT_EQ(tree.read("a.txt"), "new\n");
  EXPECT_EQ(tree.read("skip.txt"), "old\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"a.txt", "opts.quo", "skip.txt"}));
}

TEST(ControlKeywordRunTest, PathsWalksSubdirectories) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("sub/deep/b.txt", "old\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,OUT\nPATHS=ON\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("a.OUT"), "new\n");
  // Directories are entered at any depth, and each result lands next to its input. The extension
  // OUT keeps the inputs apart from the results.
  EXPECT_EQ(tree.read("sub/deep/b.OUT"), "new\n");
}

TEST(ControlKeywordRunTest, CompressLinesDropsBlankLines) {
  temp_tree tree;
  tree.write("a.txt", "old\n\nkeep\n\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,OUT\nCOMPRESSLINES=yes\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  // Blank lines are dropped both between lines and at the end, also where no replacement took
  // place.
  EXPECT_EQ(tree.read("a.OUT"), "new\nkeep\n");
}

TEST(ControlKeywordRunTest, VerboseOverwriteSkipsTheQuestion) {
  temp_tree tree;
  tree.write("report.txt", "previous");
  // Without OVERWRITE the question is asked; no input answers N.
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT\nVERBOSE=report.txt\n" + kOneSet);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\nFile report.txt exists - Overwrite (Y/N) \aNo\nProgram Terminated\n"),
            std::string::npos);
  // The refused run must leave the old report as it was, because the next run needs a file that
  // already exists.
  EXPECT_EQ(tree.read("report.txt"), "previous");
  r = run_body(tree, "FILEINCLUDE=*.TXT\nVERBOSE=report.txt,OVERWRITE\n" + kOneSet);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Overwrite (Y/N)"), std::string::npos);
  // Finding the banner at position 0 shows that the old content was replaced, not added to.
  EXPECT_EQ(tree.read("report.txt").rfind("Velmorin  v 2.00\n", 0), 0u);
}

// The relative path counts from the directory quob was started in. Files there, such as a.txt, are
// then outside the search.
TEST(ControlKeywordRunTest, PathReadStartsInThatDirectory) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("sub/b.txt", "old\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,OUT\nPATHREAD=sub\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("sub/b.OUT"), "new\n");
  EXPECT_FALSE(tree.exists("a.OUT"));
}

TEST(ControlKeywordRunTest, PathReadThatCannotBeEntered) {
  temp_tree tree;
  const std::string body = "FILEINCLUDE=*.TXT\nPATHREAD=missing\n" + kOneSet;
  run_result r = run_body(tree, body);
  std::string dir = drive_path(tree.root()) + "/missing";
  // The message shows the path in upper case with backslashes, so the expected text is converted
  // likewise. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  for (char& c : dir) c = c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(r.out, after_reading(body) + "2. Cannot change to path: " + dir + "\n");
  EXPECT_EQ(r.code, 1);
  const std::string other = "FILEINCLUDE=*.TXT\nPATHREAD=D:\\data\n" + kOneSet;
  r = run_body(tree, other);
  // A drive that cannot be selected has its own message, which names only the drive and not the
  // directory.
  EXPECT_EQ(r.out, after_reading(other) + "Cannot change to drive D:\n");
  EXPECT_EQ(r.code, 1);
}

}  // namespace
