// Reading options files: version line, comments, the line counter, keyword
// lines, SET blocks, and hostile input.
#include "config/options_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <random>

#include "config/trim.h"
#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;
using namespace std::string_literals;

namespace {

const std::string kVersion = kVersionLine;

// A small options file of seven lines: one include specification, one set.
const std::string kSampleFile =
    "QUOB FILE VERSION 2\n"
    "; files to treat\n"
    "FILEINCLUDE = *.TXT,BAK\n"
    "SET = START, Rename product\n"
    "SEARCH = old name\n"
    "REPLACE = new name\n"
    "SET = END\n";

// ---- End to end -----------------------------------------------------------

struct reader_error_case {
  // Becomes the last part of the test's name, so each label must be unique and made of letters and
  // digits, as GoogleTest requires.
  const char* label;
  // A std::string and not a C string, because one case has NUL bytes in the middle of its
  // contents.
  std::string file;
  int lines;            // lines read before the message
  std::string message;  // printed after the counter
};

class ReaderErrorTest : public testing::TestWithParam<reader_error_case> {};

// Runs the program on the case's contents and compares the whole console, so any text printed
// after the message fails the test as well.
TEST_P(ReaderErrorTest, PrintsMessageAndExitsOne) {
  const reader_error_case& c = GetParam();
  temp_tree tree;
  tree.write("opts.quo", c.file);
  run_result r = run_quob_in(tree.root(), {"opts.quo"});
  EXPECT_EQ(r.out, banner() + reading("opts.quo", c.lines) + c.message);
  EXPECT_EQ(r.code, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ReaderErrorTest,
    testing::Values(
        reader_error_case{"NoVersionLine", "; comment\nFILEINCLUDE=*.TXT\n", 2,
                          "\nQUOB File Version 2 - Line missing"},
        reader_error_case{"VersionWithTwoSpaces", "QUOB  FILE VERSION 2\n", 1,
                          "\nQUOB File Version 2 - Line missing"},
        reader_error_case{"SecondVersionLine", kVersion + kVersion, 2,
                          "\nMissing Equals Sign \"=\"after Key Word\n"},
        reader_error_case{"NestedSet", kVersion + "SET=START,a\nSET = start , b\n", 3,
                          "\nCannot start a SET within another SET\n"},
        reader_error_case{"StartWithoutComma", kVersion + "SET=START\n", 2,
                          "\nSET=START must have a name (SET=START,\"Name\"\n"},
        reader_error_case{"EndWithoutStart", kVersion + "SET=END\n", 2,
                          "\nCannot end a set without starting one\n"},
        reader_error_case{"EndsIsNotEnd", kVersion + "SET=START,a\nSET=ENDS\n", 3,
                          "\nSet keyword only uses the parameter START or END (Set=Start)\n"},
        reader_error_case{"EmptySetValue", kVersion + "SET=\n", 2,
                          "\nSet keyword only uses the parameter START or END (Set=Start)\n"},
        reader_error_case{"OpenSetAtEnd", kVersion + "SET=START,a\nSEARCH=x\n", 3,
                          lines_in_file(3) +
                              "Last SET in file does not have \"SET = END\" line\n"},
        reader_error_case{"TabInKeyword", kVersion + "FILEINCLUDE\t= *.TXT\n", 2,
                          "\nUnknown Control Keyword: FILEINCLUDE\t\n"},
        reader_error_case{"CommentsOnlyFileNeedsNoVersionLine", "\n   ; indented\n\t;tab\n\n", 4,
                          lines_in_file(4) +
                              "You must specify at least one file specification and one\n"
                              "Search and Replace set.\n"},
        // 70,000 characters: the second piece holds no '=' and is a keyword line.
        reader_error_case{"LongLineIsReadInPieces", kVersion + ";" + std::string(69999, 'x') + "\n",
                          3, "\nMissing Equals Sign \"=\"after Key Word\n"},
        // The second piece starts with ';', so both pieces are comments.
        reader_error_case{"PieceBoundaryFallsAfter65519Characters",
                          kVersion + ";" + std::string(65518, 'x') + ";" +
                              std::string(4480, 'y') + "\nFILEINCLUDE=*.TXT\n",
                          4,
                          lines_in_file(4) +
                              "You must specify at least one file specification and one\n"
                              "Search and Replace set.\n"},
        reader_error_case{"NulBytesAndCrLfNeverCrash",
                          "QUOB FILE VERSION 2\r\n"
                          "; comment \0 \xff\x01\r\n"
                          "FILEINCLUDE = *.TXT,OUT\0ignored\r\n"
                          "\0SEARCH = not a keyword line\r\n"
                          "SET = START, set one\0tail\r\n"
                          "SEARCH = old\0\0=new\r\n"
                          "REPLACE = new\r\n"
                          "SET = END\r\n"
                          "\x01\xfe\xff\0=\r\n"s,
                          9, "\nMissing Equals Sign \"=\"after Key Word\n"}),
    [](const testing::TestParamInfo<reader_error_case>& info) { return info.param.label; });

// The message follows the banner directly. No reading line or counter comes between them, since
// those belong to a file that was opened.
TEST(ReaderTest, MissingFileCannotBeOpened) {
  temp_tree tree;
  run_result r = run_quob_in(tree.root(), {"missing.quo"});
  EXPECT_EQ(r.out, banner() + std::string("Cannot open Parameter file: missing.quo\n"));
  EXPECT_EQ(r.code, 1);
}

// An argument of two blanks is shown in the message as an empty name, so it is trimmed before use.
// A directory gets the same message as a missing file rather than a read error.
TEST(ReaderTest, EmptyArgumentAndDirectoryCannotBeOpened) {
  temp_tree tree;
  tree.mkdir("sub");
  run_result r = run_quob_in(tree.root(), {"  "});
  EXPECT_EQ(r.out, banner() + std::string("Cannot open Parameter file: \n"));
  EXPECT_EQ(r.code, 1);
  r = run_quob_in(tree.root(), {"sub"});
  EXPECT_EQ(r.out, banner() + std::string("Cannot open Parameter file: sub\n"));
  EXPECT_EQ(r.code, 1);
}

TEST(ReaderTest, ReadErrorEndsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the read error comes from /proc/self/mem";
#else
  // Reading a process's own memory at offset 0 fails with an I/O error.
  temp_tree tree;
  // The link gives the device a plain name inside the tree. Opening it succeeds and the first read
  // fails, which reaches a different message from that of a file that cannot be opened, with the
  // counter still at 0.
  ASSERT_EQ(symlink("/proc/self/mem", tree.path("mem.quo").c_str()), 0);
  run_result r = run_quob_in(tree.root(), {"mem.quo"});
  EXPECT_EQ(r.out, banner() + reading("mem.quo", 0) +
                       "\nCannot read Parameter file: mem.quo\n");
  EXPECT_EQ(r.code, 1);
#endif
}

// The result goes to a.BAK, named by the extension after the comma in FILEINCLUDE, and a.txt must
// keep its old text. The file specification is upper case and still finds the lower-case name.
TEST(ReaderTest, SampleFileRewritesTheFiles) {
  temp_tree tree;
  tree.write("opts.quo", kSampleFile);
  tree.write("a.txt", "the old name here\nnothing\n");
  run_result r = run_quob_in(tree.root(), {"opts.quo"});
  EXPECT_EQ(r.code, 0);
  // rfind with position 0 can match only at the start, so this checks a prefix. What the run
  // prints after the line count is left open.
  EXPECT_EQ(r.out.rfind(banner() + reading("opts.quo", 7) + lines_in_file(7), 0), 0u) << r.out;
  EXPECT_EQ(tree.read("a.BAK"), "the new name here\nnothing\n");
  EXPECT_EQ(tree.read("a.txt"), "the old name here\nnothing\n");
}

// A rename map of more lines than the counter's five digits hold: the
// counter widens as printf's would, and every set, a code among them, acts.
TEST(ReaderTest, LargeMapCountsEveryLineAndEachSetActs) {
  temp_tree tree;
  std::string map = "QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT, .BAK\n";
  // 25,000 name sets from the loop, which stops before kSets, and one set with a character code
  // added after it.
  const int kSets = 25001;
  for (int i = 1; i < kSets; ++i)
    map += "SET = START, s" + std::to_string(i) + "\nSEARCH = \"old_name_" + std::to_string(i) +
           "\"\nREPLACE = \"new_name_" + std::to_string(i) + "\"\nSET = END\n";
  // The number between the carets is a character code: 65 is 'A', so the search text is "aAb",
  // which stands in a.txt below.
  map += "SET = START, code\nSEARCH = \"a^65^b\"\nREPLACE = \"x\"\nSET = END\n";
  // Two control lines and four lines a set: 2 + 4 * 25001 = 100006, the first count range with six
  // digits.
  const int lines = 2 + 4 * kSets;
  tree.write("map.quo", map);
  // The last word is longer than any name in the map. A set whose search text is the start of it,
  // such as old_name_25000, replaces that part and leaves the rest, so new_name_250001 is expected
  // although no set has that number.
  tree.write("a.txt", "old_name_7 aAb old_name_25000 old_name_250001\n");
  run_result r = run_quob_in(tree.root(), {"map.quo"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind(banner() + reading("map.quo", lines) + lines_in_file(lines), 0), 0u);
  EXPECT_EQ(tree.read("a.BAK"), "new_name_7 x new_name_25000 new_name_250001\n");
}

// A rename map of kMapSets sets, large enough to be parsed ahead in several
// parts, with set `first` and set `second` spoiled as `fault` says; the
// first fault's message stands after the counter of its line.
constexpr int kMapSets = 20000;

// One way to spoil a set. The line numbers of the messages are computed from these fields, so a
// change to control, fault or drops_end needs lines_to_fault checked again.
struct map_fault_case {
  const char* label;
  const char* control;   // control lines before the map
  const char* fault;     // the line spoiling a set, after its SEARCH
  bool drops_end;        // the spoiled set has no SET = END
  // Counted with the SET = START line as 0. A spoiling line comes after SEARCH and so is 2. With
  // no spoiling line and no SET = END, REPLACE is 2 and the next set's SET = START, where the
  // message appears, is 3.
  int lines_to_fault;    // from its SET = START line to the line of the message
  const char* message;
};

// Builds the map and stores in *fault_line where the message for set `first` is expected. Passing
// 0 for both sets spoils none and leaves *fault_line untouched.
std::string spoiled_map(const map_fault_case& c, int first, int second, int* fault_line) {
  std::string map = kVersion + c.control;
  // The number of the last line written so far; it must grow with each line appended below, or the
  // expected counters go wrong.
  int line = 1 + count_lines(c.control);
  for (int i = 1; i <= kMapSets; ++i) {
    const std::string n = std::to_string(i);
    const bool spoiled = i == first || i == second;
    // Taken before the set is written, so line + 1 is its SET = START line. For set 3 with an
    // empty control, line is 1 + 2 * 4 = 9, the set starts at 10, and a fault of 2 lines further
    // gives 12.
    if (i == first) *fault_line = line + 1 + c.lines_to_fault;
    map += "SET = START, s" + n + "\nSEARCH = \"old_name_" + n + "\"\n";
    line += 2;
    // An empty fault adds no line; such a case spoils the set through drops_end instead.
    if (spoiled && *c.fault) {
      map += std::string(c.fault) + "\n";
      ++line;
    }
    map += "REPLACE = new_name_" + n + "\n";
    ++line;
    if (!(spoiled && c.drops_end)) {
      map += "SET = END\n";
      ++line;
    }
  }
  return map;
}

class MapFaultTest : public testing::TestWithParam<map_fault_case> {};

// Two sets are spoiled in the first two pairs, so a later part that finds its fault sooner must
// not win over the earlier one. The last pair names the same set twice and spoils just one. It
// uses the last set but one, because a set without SET = END is noticed at the SET = START that
// follows.
TEST_P(MapFaultTest, FirstFaultOfTheMapEndsTheRunAtItsLine) {
  const map_fault_case& c = GetParam();
  // Faults early and late, near the start of a part and in the last one.
  for (const auto& [first, second] : {std::pair{3, 17000}, std::pair{9000, 9001},
                                      std::pair{kMapSets - 1, kMapSets - 1}}) {
    temp_tree tree;
    int fault_line = 0;
    tree.write("opts.quo", spoiled_map(c, first, second, &fault_line));
    run_result r = run_quob_in(tree.root(), {"opts.quo"});
    // Thousands of counters: on a failure, the end of the console.
    const std::string expected = banner() + reading("opts.quo", fault_line) + c.message;
    // The minimum keeps the start of the substring from wrapping below zero when the console holds
    // fewer than 80 characters.
    EXPECT_TRUE(r.out == expected) << "fault at set " << first << ", console ends: "
                                   << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 80));
    EXPECT_EQ(r.code, 1);
  }
}

// An unknown keyword is reported without its blanks and in upper case, so "  colour" becomes
// COLOUR. In ReplaceAfterTheEnd the extra SET = END closes the set early, and the REPLACE after it
// is then read as a control keyword. ControlKeywordInASet is the reverse: FILEINCLUDE is known
// outside a set but refused inside one.
INSTANTIATE_TEST_SUITE_P(
    Messages, MapFaultTest,
    testing::Values(
        map_fault_case{"SecondSearch", "", "SEARCH = again", false, 2,
                       "\nCan only have one SET search\n"},
        map_fault_case{"SecondName", "", "NAME = other", false, 2,
                       "\nCan only have one SET name\n"},
        map_fault_case{"UnknownKeyword", "", "  colour = red", false, 2,
                       "\nUnknown S&R Set Keyword: COLOUR\n"},
        map_fault_case{"NotOnOrOff", "", "IGNORECASE = maybe", false, 2,
                       "\nYou must use \"ON\", \"OFF\", \"YES\", \"NO\", \"TRUE\", or \"FALSE\" "
                       "for options\n"},
        map_fault_case{"CodeNotValid", "", "ACTIVATE = a^999^b", false, 2,
                       "\nWhen using '^##^', value must be between 1 and 255\a\n"},
        map_fault_case{"SetNotEnded", "", "", true, 3,
                       "\nCannot start a SET within another SET\n"},
        map_fault_case{"ReplaceAfterTheEnd", "", "SET = END", false, 3,
                       "\nUnknown Control Keyword: REPLACE\n"},
        map_fault_case{"ControlKeywordInASet", "", "FILEINCLUDE = *.TXT", false, 2,
                       "\nUnknown S&R Set Keyword: FILEINCLUDE\n"}),
    [](const testing::TestParamInfo<map_fault_case>& info) { return info.param.label; });

// A default replacement already fills the set when it starts, so the set's own REPLACE counts as a
// second one. The lines are version 1, DEFAULTREPLACE 2, SET = START 3, SEARCH 4 and REPLACE 5,
// where the run ends. No set is spoiled here.
TEST(ReaderTest, DefaultReplaceMakesTheMapsFirstReplaceAnError) {
  temp_tree tree;
  map_fault_case c{"", "DEFAULTREPLACE = x\n", "", false, 0, ""};
  int unused = 0;
  tree.write("opts.quo", spoiled_map(c, 0, 0, &unused));
  run_result r = run_quob_in(tree.root(), {"opts.quo"});
  EXPECT_EQ(r.out, banner() + reading("opts.quo", 5) + "\nCan only have one SET replace\n");
  EXPECT_EQ(r.code, 1);
}

// Checks that keywords act together on a counting run. Of the five files two are counted:
// sub/a.txt and sub/deep/b.txt, the latter dated on the last day of the range, which is included.
// skip.txt is excluded by name, late.txt is a day too late, and top.txt lies outside PATHREAD.
TEST(ReaderTest, FileWithEveryKeywordDrivesTheRun) {
  temp_tree tree;
  tree.write("sub/a.txt", "Old old \"old\"\ngo old\n");
  tree.write("sub/deep/b.txt", "old\n");
  tree.write("sub/skip.txt", "old\n");
  tree.write("sub/late.txt", "old\n");
  tree.write("top.txt", "old\n");
  tree.set_mtime("sub/a.txt", 1996, 2, 25, 10, 0);
  tree.set_mtime("sub/deep/b.txt", 1996, 3, 1, 12, 0);
  tree.set_mtime("sub/skip.txt", 1996, 2, 26, 12, 0);
  tree.set_mtime("sub/late.txt", 1996, 3, 2, 12, 0);
  tree.set_mtime("top.txt", 1996, 2, 26, 12, 0);
  tree.write("opts.quo",
             "; every keyword\n"
             "QUOB FILE VERSION 2\n"
             "FILEINCLUDE = *.TXT, .BAK\n"
             "FILEEXCLUDE = SKIP.TXT\n"
             "PATHS = yes\n"
             "PATHREAD = sub\n"
             "TESTMODE = count\n"
             "VERBOSE = report.txt, overwrite\n"
             "DEBUG = 3\n"
             "MODIFIED DATE = 19960225-19960301\n"
             "MODIFIED TIME = 0900-1300\n"
             "COMPRESSLINES = on\n"
             "DEFAULTIGNORECASE = on\n"
             "SET = START, any case\n  SEARCH = old\n  REPLACE = old\nSET = END\n"
             "DEFAULTIGNORECASE = off\n"
             "DEFAULTINQUOTES = \"on\"\n"
             "DEFAULTREPLACE = \"x\"\n"
             "SET = START, quoted only\n  SEARCH = old\nSET = END\n"
             "DEFAULTINQUOTES = off\n"
             "DEFAULTACTIVATE = go\n"
             "SET = START, after go\n  SEARCH = old\nSET = END\n"
             "DEFAULTBLOCKEOF = on\n"
             "SET = START, block\n  BLOCKSTART = ON\n  SEARCH = <\n  BLOCKEND = >\n"
             "  BLOCKSTOP = |\n  ACTIVATE = \"\"\n  IGNORECASE = yes\n  INQUOTES = no\n"
             "  BLOCKEOF = on\nSET = END\n");
  run_result r = run_quob_in(tree.root(), {"opts.quo"});
  // The checks below read the report, which is of use only if the run succeeded, so the test stops
  // here otherwise and shows the console.
  ASSERT_EQ(r.code, 0) << r.out;
  std::string report = tree.read("report.txt");
  // The leading dot of ".BAK" is dropped, hence "Ext: BAK".
  EXPECT_EQ(header_settings(report),
            "                     File: *.TXT\n"
            "                      Ext: BAK\n"
            "Date Range 1996.02.25 to 1996.03.01\n"
            "Time Range 09:00 to 13:00\n"
            "Debug mode is ON. Maximum DEBUG lines: 3\n"
            "Only doing Search String counts\n");
  size_t stats = report.find("S&R Statistics:\n");
  // Must stop the test on failure, as substr below would throw when given npos.
  ASSERT_NE(stats, std::string::npos) << report;
  // Cut off before the elapsed time, which differs from run to run. "any case" counts four in
  // a.txt and one in b.txt, 5 in all. DEFAULTIGNORECASE and DEFAULTINQUOTES are switched off
  // between sets, so each set shows the defaults in force at its start. The sets without a REPLACE
  // line rely on DEFAULTREPLACE.
  EXPECT_EQ(report.substr(stats, report.find("\nElapsed time") - stats),
            "S&R Statistics:\n"
            "     Count  Set Name\n"
            "     -----  --------\n"
            "         5  any case\n"
            "         1  quoted only\n"
            "         1  after go\n"
            "         0  block\n");
  // Counting must not write output files, either for the two files counted or for the one outside
  // the start directory.
  for (const char* out : {"sub/a.BAK", "sub/deep/b.BAK", "top.BAK"}) EXPECT_FALSE(tree.exists(out));
}

TEST(ReaderTest, SecondFileNeedsItsOwnVersionLine) {
  temp_tree tree;
  tree.write("a.quo", kVersion + "FILEINCLUDE=*.TXT\n");
  tree.write("b.quo", "SET=START,x\n");
  run_result r = run_quob_in(tree.root(), {"a.quo", "b.quo"});
  EXPECT_EQ(r.out, banner() + reading("a.quo", 2) + lines_in_file(2) + reading("b.quo", 1) +
                       "\nQUOB File Version 2 - Line missing");
  EXPECT_EQ(r.code, 1);
}

// The SET=END in b.quo cannot close the set opened in a.quo: the run ends at the end of a.quo, and
// b.quo is not reported as read.
TEST(ReaderTest, SetLeftOpenInOneFileIsAnErrorAtItsEnd) {
  temp_tree tree;
  tree.write("a.quo", kVersion + "SET=START,x\n");
  tree.write("b.quo", kVersion + "SET=END\n");
  run_result r = run_quob_in(tree.root(), {"a.quo", "b.quo"});
  EXPECT_EQ(r.out, banner() + reading("a.quo", 2) + lines_in_file(2) +
                       "Last SET in file does not have \"SET = END\" line\n");
  EXPECT_EQ(r.code, 1);
}

// A NUL cuts a value in the options file, so the search text is "old" and the extension OUT. In
// the treated file it is ordinary data, and "\0tail" must come through unchanged. The s suffix on
// the literals keeps what follows the NUL.
TEST(ReaderTest, CrLfFileWorksAndNulEndsAValue) {
  temp_tree tree;
  std::string file =
      "QUOB FILE VERSION 2\r\n"
      "FILEINCLUDE = *.TXT,OUT\0ignored\r\n"
      "SET = START, set one\r\n"
      "SEARCH = old\0tail\r\n"
      "REPLACE = new\r\n"
      "SET = END\r\n"s;
  tree.write("opts.quo", file);
  tree.write("a.txt", "old\0tail\n"s);
  run_result r = run_quob_in(tree.root(), {"opts.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("a.OUT"), "new\0tail\n"s);
}

TEST(ReaderTest, RandomBytesNeverCrash) {
  temp_tree tree;
  // The fixed seed, with plain remainders instead of library distributions, gives the same files
  // on each platform, so a failing round can be repeated.
  std::mt19937 rng(20240611);
  const std::string alphabet = "=;,\"%^ \t\r\n\0SETSTARTENDxy19"s;
  for (int round = 0; round < 24; ++round) {
    // Odd rounds begin with a version line, so that half of the files get past that check and
    // reach the keyword code.
    std::string file = round % 2 ? kVersion : "";
    size_t size = rng() % 3000;
    // Rounds divisible by 3 use arbitrary bytes. The others draw from the alphabet, whose
    // separators and letters of SET, START and END make near-valid lines likelier.
    for (size_t i = 0; i < size; ++i)
      file += round % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() & 0xff);
    tree.write("opts.quo", file);
    run_result r = run_quob_in(tree.root(), {"opts.quo"});
    // Both success and a reported error are fine for random input; any other exit code fails the
    // round.
    EXPECT_TRUE(r.code == 0 || r.code == 1) << "round " << round << " code " << r.code;
  }
}

// ---- In process ------------------------------------------------------------

class OptionsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // run is a global shared by the tests in this process, so it is reset first; otherwise sets
    // and defaults of an earlier test would remain.
    run = run_state{};
    // A fixed day, packed as (year - 1980) * 512 + month * 32 + day: 22528 + 192 + 11 = 22731.
    run.today = (2024 - 1980) * 512 + 6 * 32 + 11;
  }
  // Reads `text` as an options file, keeping the console output.
  void read(const std::string& text, const std::string& name = "opts.quo") {
    tree_.write(name, text);
    // Capturing starts just before the read and ends just after it, so out_ holds the output of
    // the latest read alone. run is not reset here, which lets a test read several files in a row
    // and see them add up.
    testing::internal::CaptureStdout();
    read_parameter_file(tree_.path(name));
    out_ = testing::internal::GetCapturedStdout();
  }
  temp_tree tree_;
  std::string out_;
};

// Reads the sample in process, to see the fields behind the end to end test. After the final SET =
// END, in_set must be back at 0.
TEST_F(OptionsFileTest, SampleFileSetsItsFields) {
  read(kSampleFile);
  ASSERT_EQ(run.include_specs.size(), 1u);
  EXPECT_EQ(run.include_specs[0].Spec, "*.TXT");
  EXPECT_EQ(run.include_specs[0].out_ext, "BAK");
  ASSERT_EQ(run.sets.size(), 1u);
  const sr_set& s = run.sets[0];
  EXPECT_EQ(s.number, 1);
  EXPECT_EQ(s.name, "Rename product");
  EXPECT_EQ(s.search.text, "old name");
  EXPECT_EQ(s.search.first, 'o');
  EXPECT_EQ(s.search.length(), 8);
  EXPECT_EQ(s.replace, "new name");
  EXPECT_EQ(run.set_count, 1);
  EXPECT_EQ(run.in_set, 0);
  EXPECT_EQ(out_, reading(tree_.path("opts.quo"), 7) + lines_in_file(7));
}

TEST_F(OptionsFileTest, EveryKeywordSetsItsField) {
  // PATHREAD below is relative, so the expected start directory is built from the directory the
  // test runs in.
  const std::string cwd = host_cwd();
  read(
      "  quob file version 2  \n"
      "FILEINCLUDE = *.TXT, .BAK\n"
      "FILEINCLUDE = *.DOC,*\n"
      "FILEEXCLUDE = SKIP*.TXT,OLD\n"
      "PATHS = yes\n"
      "TESTMODE = count\n"
      "TESTMODE = FileNames\n"
      "VERBOSE = report.txt, overwrite\n"
      "DEBUG = 25\n"
      "MODIFIEDDATE = 19960225-19961231\n"
      "MODIFIEDTIME = 0900-1300\n"
      "COMPRESSLINES = ON\n"
      "DEFAULTIGNORECASE = \"on\"\n"
      "DEFAULTINQUOTES = yes\n"
      "DEFAULTACTIVATE = \" act^33^\"\n"
      "PATHREAD = sub/dir\n"
      "SET = START, \"First set\"\n"
      "  SEARCH = \"  two  \"\n"
      "  REPLACE = \"\"\n"
      "  IGNORECASE = off\n"
      "  INQUOTES = no\n"
      "  ACTIVATE = go\n"
      "SET = END\n"
      "DEFAULTREPLACE = shared\n"
      "DEFAULTBLOCKEOF = true\n"
      "Set=Start,Block set\n"
      "  BLOCK START = ON\n"
      "  SEARCH = <b>\n"
      "  BLOCKEND = </b>\n"
      "  BLOCKSTOP = <stop>\n"
      "Set=End\n");
  ASSERT_EQ(run.include_specs.size(), 2u);
  EXPECT_EQ(run.include_specs[0].out_ext, "BAK");
  EXPECT_EQ(run.include_specs[1].Spec, "*.DOC");
  EXPECT_EQ(run.include_specs[1].out_ext, "*");
  EXPECT_EQ(run.include_count, 2);
  ASSERT_EQ(run.exclude_specs.size(), 1u);
  // Unlike FILEINCLUDE, FILEEXCLUDE does not split at the comma: the whole value is the
  // specification.
  EXPECT_EQ(run.exclude_specs[0].Spec, "SKIP*.TXT,OLD");
  EXPECT_EQ(run.paths_mode, 1);
  // Both fields stand at 1 after the two TESTMODE lines, so the second line does not clear what
  // the first one set.
  EXPECT_EQ(run.count_only, 1);
  EXPECT_EQ(run.test_mode, 1);
  EXPECT_EQ(run.verbose_on, 1);
  EXPECT_EQ(run.Stat_filename, "report.txt");
  EXPECT_EQ(run.overwrite_verbose, 1);
  EXPECT_EQ(run.debug_max, 25);
  // Dates use the same packing as run.today: 8192 + 64 + 25 = 8281 here, and 8192 + 384 + 31 =
  // 8607 for the end.
  EXPECT_EQ(run.date_from, (1996u - 1980) * 512 + 2 * 32 + 25);
  EXPECT_EQ(run.date_to, (1996u - 1980) * 512 + 12 * 32 + 31);
  // An hour is 64 units, so 0900 becomes 576 and 1300 becomes 832.
  EXPECT_EQ(run.time_from, 9 * 64);
  EXPECT_EQ(run.time_to, 13 * 64);
  EXPECT_EQ(run.compress_lines, 1);
  std::string expected_dir = drive_path(cwd) + "/sub/dir";
  // start_dir is kept with backslashes, whichever slash the options file uses.
  for (char& c : expected_dir) c = c == '/' ? '\\' : c;
  EXPECT_EQ(run.start_dir, expected_dir);

  ASSERT_EQ(run.sets.size(), 2u);
  const sr_set& first = run.sets[0];
  EXPECT_EQ(first.name, "First set");
  EXPECT_EQ(first.search.text, "  two  ");
  EXPECT_EQ(first.replace, "");
  // Tells that the replacement is empty on purpose, through REPLACE = "". The second set, which
  // has a text from DEFAULTREPLACE, must leave it at 0.
  EXPECT_EQ(first.replace_empty, 1);
  EXPECT_EQ(first.flags, 0u);  // both defaults switched off in the set
  EXPECT_EQ(first.activate.text, "go");
  EXPECT_EQ(first.block, 0);

  const sr_set& block = run.sets[1];
  EXPECT_EQ(block.number, 2);
  EXPECT_EQ(block.name, "Block set");
  EXPECT_EQ(block.block, 1);
  EXPECT_EQ(block.search.text, "<b>");
  EXPECT_EQ(block.block_end.text, "</b>");
  EXPECT_EQ(block.block_end.first, '<');
  EXPECT_EQ(block.block_stop.text, "<stop>");
  EXPECT_EQ(block.replace, "shared");
  EXPECT_EQ(block.replace_empty, 0);
  // The three flags come from the defaults alone, as this set has no option lines for them. The
  // first set started before DEFAULTBLOCKEOF, so it does not have that one.
  EXPECT_EQ(block.flags, kFlagIgnoreCase | kFlagInQuotes | kFlagBlockEof);
  // The quotes keep the leading blank, and ^33^ is the character '!'. The first character of the
  // text is therefore the blank.
  EXPECT_EQ(block.activate.text, " act!");
  EXPECT_EQ(block.activate.first, ' ');
  EXPECT_TRUE(validate_sets());
}

// The second read adds to the sets of the first, and the numbering runs on: c becomes number 3,
// not 1.
TEST_F(OptionsFileTest, SetsAreNumberedOnAcrossFiles) {
  read(kVersion + "SET=START,a\nSET=END\nSET=START,b\nSET=END\n", "a.quo");
  read(kVersion + "SET=START,c\nSET=END\n", "b.quo");
  ASSERT_EQ(run.sets.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run.sets[i].number, i + 1);
    EXPECT_EQ(run.sets[i].name, std::string(1, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(run.set_count, 3);
}

// A generated rename map: every set keeps its own keywords and the
// defaults in force when it started, in the order of the file.
TEST_F(OptionsFileTest, LargeMapKeepsEachSetsKeywordsInOrder) {
  std::string text = kVersion + "DEFAULTIGNORECASE=ON\n";
  const int kSets = 20000;
  for (int i = 1; i <= kSets; ++i) {
    // Written before set 10000, so sets 1 to 9999 ignore case and those from 10000 on do not, as
    // checked below with i < kSets / 2.
    if (i == kSets / 2) text += "DEFAULTIGNORECASE=OFF\n";
    text += "SET=START,s" + std::to_string(i) + "\nSEARCH=old" + std::to_string(i) +
            "\nREPLACE=new" + std::to_string(i) + "\nSET=END\n";
  }
  read(text, "map.quo");
  ASSERT_EQ(run.sets.size(), static_cast<size_t>(kSets));
  for (int i = 1; i <= kSets; ++i) {
    const sr_set& set = run.sets[static_cast<size_t>(i - 1)];
    // ASSERT rather than EXPECT in this loop, so that one wrong set ends the test instead of
    // giving thousands of messages.
    ASSERT_EQ(set.number, i);
    ASSERT_EQ(set.name, "s" + std::to_string(i));
    ASSERT_EQ(set.search.text, "old" + std::to_string(i));
    ASSERT_EQ(set.replace, "new" + std::to_string(i));
    ASSERT_EQ((set.flags & kFlagIgnoreCase) != 0, i < kSets / 2) << i;
  }
  EXPECT_TRUE(validate_sets());
}

// Sets made from `text` by handing its lines to do_keyword one by one.
std::vector<sr_set> sets_line_by_line(const std::string& text) {
  // Works on the global run, so whatever a test had read before is lost. Callers have to call this
  // before read().
  run = run_state{};
  testing::internal::CaptureStdout();
  bool header = false;
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    // A last line without a line end runs to the end of the text; from then passes the size and
    // ends the loop.
    if (lf == std::string::npos) lf = text.size();
    std::string_view raw(text.data() + from, lf - from);
    from = lf + 1;
    // Cuts the line at its first NUL. Without one, find returns npos and the line stays whole.
    raw = raw.substr(0, raw.find('\0'));
    const std::string_view line = trim_string(raw);
    if (line.empty() || line[0] == ';') continue;
    // The first line that is neither blank nor a comment is taken to be the version line and
    // skipped unchecked, since do_keyword expects keyword lines.
    if (!header) {
      header = true;
      continue;
    }
    do_keyword(line);
  }
  testing::internal::GetCapturedStdout();
  std::vector<sr_set> sets = std::move(run.sets);
  // Clears the defaults and counts left by the text as well; otherwise the next read would start
  // with them and its sets would differ.
  run = run_state{};
  return sets;
}

// Compares the strings field by field, with the set's number in each message, since the caller
// runs through thousands of sets.
void expect_same_match(const match_string& a, const match_string& b, int set) {
  EXPECT_EQ(a.given, b.given) << set;
  EXPECT_EQ(a.text, b.text) << set;
  EXPECT_EQ(a.written, b.written) << set;
  EXPECT_EQ(a.first, b.first) << set;
  EXPECT_EQ(a.bad_code, b.bad_code) << set;
}

TEST_F(OptionsFileTest, MapParsedAheadMakesTheSetsLineByLineReadingMakes) {
  // Every form the quick path takes, and some it leaves to the reader,
  // spread over the parts: blanks, quotes, comments between sets, CR LF,
  // ON/OFF keywords, block strings, codes, %name%, and defaults that
  // change halfway.
  setenv("QUOB_TEST_MAP", "from_env", 1);
  std::string text = kVersion + "DEFAULTACTIVATE = go\n";
  for (int i = 1; i <= kMapSets; ++i) {
    const std::string n = std::to_string(i);
    // From set 6666 on the default supplies the replacement. Those sets must then have no REPLACE
    // line of their own, which would be a second one and end the run; the condition i < kMapSets /
    // 3 below keeps to this.
    if (i == kMapSets / 3) text += "DEFAULTIGNORECASE = ON\nDEFAULTREPLACE = \"\"\n";
    if (i == kMapSets / 2) text += "; the second half\n\nDEFAULTIGNORECASE=off\n";
    text += i % 7 == 0 ? "  set=start ,  \"s " + n + "\"\r\n" : "SET = START, s" + n + "\n";
    if (i % 5 == 0) text += "IGNORECASE = " + std::string(i % 10 == 0 ? "yes" : "False") + "\n";
    if (i % 11 == 0) text += "; a comment inside\n\n";
    text += "SEARCH = " + std::string(i % 3 ? "\"old " : "old_") + n + (i % 3 ? "\"" : "") + "\n";
    // BLOCKSTOP has ";;" as its value. A semicolon makes a comment only at the start of a line, so
    // this one must be kept as text.
    if (i % 13 == 0) text += "BLOCKSTART = ON\nBLOCK END = \"}\"\nBLOCKSTOP = ;;\n";
    if (i % 17 == 0) text += "ACTIVATE = a^65^" + n + "\n";
    // Sets divisible by both 17 and 19, such as 323, get two ACTIVATE lines on top of the default.
    // This is not an error as a second SEARCH is, and both ways of reading must settle on the same
    // text.
    if (i % 19 == 0) text += "ACTIVATE = %QUOB_TEST_MAP%\n";
    if (i < kMapSets / 3) text += "REPLACE = \"new \"\"" + n + "\"\"\"\n";  // then the default
    text += i % 23 == 0 ? "SET = END \t\n\n" : "SET = END\n";
  }
  // Has to come before read(), because it resets run on entry and on return.
  const std::vector<sr_set> expected = sets_line_by_line(text);
  read(text, "map.quo");
  ASSERT_EQ(run.sets.size(), expected.size());
  ASSERT_EQ(run.sets.size(), static_cast<size_t>(kMapSets));
  for (size_t i = 0; i < expected.size(); ++i) {
    const sr_set& a = run.sets[i];
    const sr_set& b = expected[i];
    const int n = b.number;
    ASSERT_EQ(a.number, n);
    EXPECT_EQ(a.name, b.name) << n;
    EXPECT_EQ(a.replace, b.replace) << n;
    EXPECT_EQ(a.replace_empty, b.replace_empty) << n;
    EXPECT_EQ(a.flags, b.flags) << n;
    EXPECT_EQ(a.block, b.block) << n;
    expect_same_match(a.search, b.search, n);
    expect_same_match(a.activate, b.activate, n);
    expect_same_match(a.block_end, b.block_end, n);
    expect_same_match(a.block_stop, b.block_stop, n);
    // Stops at the first set that differs, after reporting its fields; the sets after it would
    // mostly repeat the same fault.
    if (testing::Test::HasFailure()) break;
  }
  // The counter covers comments, blank lines and lines inside sets, though the map was parsed
  // ahead of it.
  EXPECT_EQ(out_, "Reading File: " + tree_.path("map.quo") + "\n" +
                      counter(count_lines(text)) + lines_in_file(count_lines(text)));
}

struct set_name_case {
  const char* line;
  const char* name;
};

class SetStartNameTest : public OptionsFileTest,
                         public testing::WithParamInterface<set_name_case> {};

// The closing line is written as "end" in lower case, so this also checks that END is matched in
// any case.
TEST_P(SetStartNameTest, OpensSetWithName) {
  read(kVersion + GetParam().line + "\nSET=end\n");
  ASSERT_EQ(run.sets.size(), 1u);
  EXPECT_EQ(run.sets[0].name, GetParam().name);
  EXPECT_EQ(run.in_set, 0);
}

// The name is what follows the first comma, so "a,b" keeps its own comma and nothing after the
// comma gives an empty name. STARTUP is accepted as START, while ENDS is refused as END in the
// error cases above. Codes work in names too: A^33^ becomes "A!".
INSTANTIATE_TEST_SUITE_P(Forms, SetStartNameTest,
                         testing::Values(set_name_case{"SET = Start , \"My name\"", "My name"},
                                         set_name_case{"SET=START,", ""},
                                         set_name_case{"SET=STARTUP,x", "x"},
                                         set_name_case{"sEt=start,a,b", "a,b"},
                                         set_name_case{"SET=START, A^33^", "A!"}));

// The NUL is inside the literal, so the s suffix is needed; without it the text would stop at
// "abc" and SET=END would be missing.
TEST_F(OptionsFileTest, NulEndsTheLineText) {
  read(kVersion + "SET=START,a\nSEARCH = abc\0def\nSET=END\n"s);
  ASSERT_EQ(run.sets.size(), 1u);
  EXPECT_EQ(run.sets[0].search.text, "abc");
}

// The line is split at the first '=', so a later one stays in the value. Blanks are removed from
// the keyword, even inside it, and letters made upper case, but a tab stays and makes the keyword
// unknown. The value keeps its leading blank; an '=' alone gives two empty parts.
TEST(SplitKeywordTest, NormalisesKeywordAndKeepsValue) {
  struct {
    const char* line;
    const char* keyword;
    const char* value;
  } cases[] = {
      {"Search = x", "SEARCH", " x"},
      {"SEA RCH = x", "SEARCH", " x"},
      {"Modified Date=1", "MODIFIEDDATE", "1"},
      {"SEARCH = a=b", "SEARCH", " a=b"},
      {"SEARCH\t= x", "SEARCH\t", " x"},
      {"=", "", ""},
  };
  for (const auto& c : cases) {
    std::string keyword;
    std::string_view value = split_keyword(c.line, &keyword);
    EXPECT_EQ(keyword, c.keyword) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

// Expansion comes before the split at '='. The second variable therefore supplies the equals sign:
// the line becomes "REPLACE = a=b", and the value is "a=b". The first one is found although the
// options file writes its name in lower case.
TEST_F(OptionsFileTest, EnvironmentVariableInKeywordIsExpandedFirst) {
  setenv("QUOB_TEST_KW", "search", 1);
  setenv("QUOB_TEST_EQ", "REPLACE = a", 1);
  read(kVersion + "SET=START,a\n%quob_test_kw% = x\n%QUOB_TEST_EQ%=b\nSET=END\n");
  ASSERT_EQ(run.sets.size(), 1u);
  EXPECT_EQ(run.sets[0].search.text, "x");
  EXPECT_EQ(run.sets[0].replace, "a=b");
}

// The return value tells whether a set is open after the line: 1 from SET=START on, and 0 again
// from SET=END. DEBUG is a control keyword and comes last, as it is only known outside a set.
TEST_F(OptionsFileTest, DoKeywordReturnsInSet) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(do_keyword("SET=START,x"), 1);
  EXPECT_EQ(do_keyword("SEARCH=y"), 1);
  EXPECT_EQ(do_keyword("SET=END"), 0);
  EXPECT_EQ(do_keyword("DEBUG=3"), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.debug_max, 3);
}

}  // namespace
