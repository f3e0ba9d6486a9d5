// The line pass and the debug trace through the real binary: the worked
// examples, the trace layout, the line-length limits and byte-for-byte copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// The statistics rows "     count  name" of the verbose file, in order.
std::string stats_rows(const std::string& verbose) {
  // The rows start after the ruler line, which is 21 characters long: 5 blanks, 5 dashes, 2
  // blanks, 8 dashes and the line end. A report without statistics gives an empty string.
  size_t at = verbose.find("     -----  --------\n");
  if (at == std::string::npos) return "";
  at += 21;
  // The match begins at the line end of the blank line, so the last row keeps its own. If the
  // closing line is missing, end - at is huge and substr returns everything up to the end.
  size_t end = verbose.find("\nElapsed time", at);
  return verbose.substr(at, end - at);
}

std::string changed_line(uint32_t n) {
  char text[64];
  snprintf(text, sizeof text, "Changed Lines: %10u\n", n);
  return text;
}

// Prints the count without a thousands separator, while the program writes 2,000 with one, so a
// row built here matches only for counts below 1,000. Names longer than 114 characters would be
// cut by the buffer.
std::string count_row(uint32_t count, const std::string& name) {
  char text[128];
  snprintf(text, sizeof text, "%10u  %s\n", count, name.c_str());
  return text;
}

struct worked {
  const char* name;
  std::string sets;
  std::string input;
  std::string output;
  // One row for each set, in the order of the sets, including sets that replaced nothing.
  std::string rows;
  // Counts lines, not replacements: SetsChain makes three replacements on one line and expects 1.
  // Activate expects 3 although only two lines differ, since "x = y" contains the activate string
  // and is counted without a replacement.
  uint32_t changed;
  // Extra option lines handed to run_sets, each with its own line end; empty when a case needs
  // none.
  std::string control;
};

// The block runs from START to END across lines, and both markers go with it: "aa START bb", "cc",
// "dd END ee" become "aa [R] ee". The end of the file closes an open block as well, unless
// BLOCKEOF is on. A BLOCKSTOP string met first leaves the lines as they were, and a later END then
// closes nothing.
const std::vector<std::string> kBlock = {"BLOCKSTART = ON", "SEARCH = START",
                                         "BLOCKEND = END", "REPLACE = [R]"};

// Takes the list by value, so kBlock stays unchanged for the other cases.
std::vector<std::string> with(std::vector<std::string> lines, const std::string& more) {
  lines.push_back(more);
  return lines;
}

class WorkedExampleE2E : public testing::TestWithParam<worked> {};

// Each case checks four things from one run: the exit code, the output text, the counts for each
// set and the changed-lines figure. The last two are read from the verbose file.
TEST_P(WorkedExampleE2E, OutputCountsAndChangedLines) {
  const worked& w = GetParam();
  engine_run r = run_sets(w.sets, w.input, w.control);
  EXPECT_EQ(r.console.code, 0) << r.console.out;
  EXPECT_EQ(r.output, w.output);
  EXPECT_EQ(stats_rows(r.verbose), w.rows);
  EXPECT_NE(r.verbose.find(changed_line(w.changed)), std::string::npos) << r.verbose;
}

// Sets run in order, each on the result of the one before: "cat dog" becomes "dog dog" and then
// "bird bird", with counts 1 and 2. In BeforeBlockSkipped set a replaces the a of the first line,
// which the block then swallows, and the a after END is left alone. Compress drops the line that
// was blank from the start as well as the one emptied by the replacement.
INSTANTIATE_TEST_SUITE_P(
    Examples, WorkedExampleE2E,
    testing::Values(
        worked{"SetsChain",
               set_block("a", {"SEARCH = cat", "REPLACE = dog"}) +
                   set_block("b", {"SEARCH = dog", "REPLACE = bird"}),
               "cat dog\n", "bird bird\n", count_row(1, "a") + count_row(2, "b"), 1, ""},
        worked{"NotRescanned", set_block("a", {"SEARCH = aa", "REPLACE = a"}), "aaaa\n",
               "aa\n", count_row(2, "a"), 1, ""},
        worked{"Activate", set_block("a", {"ACTIVATE = =", "SEARCH = abc", "REPLACE = Z"}),
               "x = abc; abc\nabc = abc\nx = y\n", "x = Z; abc\nabc = Z\nx = y\n",
               count_row(2, "a"), 3, ""},
        worked{"ActivateOverlaps",
               set_block("a", {"ACTIVATE = abc", "SEARCH = ab", "REPLACE = Z"}), "abcabc\n",
               "ZcZc\n", count_row(2, "a"), 1, ""},
        worked{"InQuotes", set_block("a", {"SEARCH = abc", "REPLACE = Z", "INQUOTES = ON"}),
               "say abc \"abc\" abc\n", "say abc \"Z\" abc\n", count_row(1, "a"), 1, ""},
        worked{"IgnoreCase",
               set_block("a", {"SEARCH = abc", "REPLACE = Z", "IGNORECASE = ON"}),
               "ABC aBc abc\n", "Z Z Z\n", count_row(3, "a"), 1, ""},
        worked{"Block", set_block("a", kBlock), "one\naa START bb\ncc\ndd END ee\nff\n",
               "one\naa [R] ee\nff\n", count_row(1, "a"), 1, ""},
        worked{"TwoBlocks", set_block("a", kBlock), "x START y END z START w END v\n",
               "x [R] z [R] v\n", count_row(2, "a"), 1, ""},
        worked{"Stopped", set_block("a", with(kBlock, "BLOCKSTOP = STOP")),
               "one\naa START bb\ncc\ndd STOP ee\nff END gg\n",
               "one\naa START bb\ncc\ndd STOP ee\nff END gg\n", count_row(0, "a"), 0, ""},
        worked{"ClosedAtEof", set_block("a", kBlock), "one\naa START bb\ncc\n",
               "one\naa [R]\n", count_row(1, "a"), 1, ""},
        worked{"BlockEof", set_block("a", with(kBlock, "BLOCKEOF = ON")),
               "one\naa START bb\ncc\n", "one\naa START bb\ncc\n", count_row(0, "a"), 0, ""},
        worked{"StoppedThenNext",
               set_block("a", with(kBlock, "BLOCKSTOP = STOP")) +
                   set_block("b", {"SEARCH = a", "REPLACE = A"}),
               "one\naa START bb\ncc\ndd STOP ee\nff END gg\n",
               "one\nAA START bb\ncc\ndd STOP ee\nff END gg\n",
               count_row(0, "a") + count_row(2, "b"), 1, ""},
        worked{"BeforeBlockSkipped",
               set_block("a", {"SEARCH = a", "REPLACE = A"}) + set_block("b", kBlock),
               "x START a\nb\nc END a\n", "x [R] a\n", count_row(1, "a") + count_row(1, "b"),
               1, ""},
        worked{"Compress", set_block("a", {"SEARCH = a", "REPLACE = \"\""}), "a\n\nb\n", "b\n",
               count_row(1, "a"), 1, "COMPRESSLINES = ON\n"},
        worked{"NoCompress", set_block("a", {"SEARCH = a", "REPLACE = \"\""}), "a\n\nb\n",
               "\n\nb\n", count_row(1, "a"), 1, ""},
        worked{"BlankReread", set_block("a", with(kBlock, "BLOCKSTOP = STOP")),
               "a\n\n\nb START c\nd STOP\n", "a\n\n\nb START c\nd STOP\n", count_row(0, "a"),
               0, ""}),
    [](const testing::TestParamInfo<worked>& info) { return std::string(info.param.name); });

TEST(EngineE2E, UnbalancedQuotesAreReportedOncePerFileAndLine) {
  engine_run r = run_sets(set_block("a", {"SEARCH = abc", "REPLACE = Z", "INQUOTES = ON"}) +
                              set_block("b", {"SEARCH = q", "REPLACE = Q", "INQUOTES = ON"}),
                          "abc \"abc abc\nfine\n\"x\n");
  EXPECT_EQ(r.output, "abc \"Z Z\nfine\n\"x\n");
  EXPECT_NE(r.verbose.find("Output File: \"" ), std::string::npos);
  size_t file_line = r.verbose.find("***QUOB***** Error in file: \"");
  ASSERT_NE(file_line, std::string::npos);
  // The search starts one character after the first heading, so a second heading for the same file
  // would be found.
  EXPECT_EQ(r.verbose.find("***QUOB***** Error in file", file_line + 1), std::string::npos);
  EXPECT_NE(r.verbose.find("***QUOB*****        1) Mis-matched double quotes\n"), std::string::npos);
  EXPECT_NE(r.verbose.find("***QUOB*****        3) Mis-matched double quotes\n"), std::string::npos);
  EXPECT_NE(r.console.out.find("****** Error detected! Check the VERBOSE file\n"),
            std::string::npos);
  // Unbalanced quotes are reported but do not make the run fail.
  EXPECT_EQ(r.console.code, 0);
}

TEST(EngineE2E, QuoteMessagesGoToTheConsoleWithoutVerboseFile) {
  temp_tree tree;
  tree.write("in.txt", "abc \"abc\n");
  // No VERBOSE line is given, so the messages have to appear in the console output.
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = in.txt,out\n" +
                          set_block("a", {"SEARCH = abc", "REPLACE = Z", "INQUOTES = ON"}));
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  // Only the first two characters of the path are compared, which keeps the check independent of
  // where the temporary tree lies.
  EXPECT_NE(r.out.find("Error in file: \"" + display(tree.root()).substr(0, 2)), std::string::npos);
  EXPECT_NE(r.out.find("       1) Mis-matched double quotes\n"), std::string::npos);
  EXPECT_EQ(tree.read("in.out"), "abc \"Z\n");
}

TEST(EngineE2E, DoubleQuoteAtActivateStartCountsTwice) {
  // The activate string starts at a double quote, which is counted once for
  // the activate match and again when the search looks at that position:
  // the search string (a quote) is then outside quotes there, and only the
  // next quote, inside again, is replaced. Three toggles leave the line odd.
  engine_run r = run_sets(
      set_block("a", {"ACTIVATE = ^34^x", "SEARCH = ^34^", "REPLACE = Q", "INQUOTES = ON"}),
      "\"x\" y\n");
  // ^34^ stands for the double quote by its character code. The one at the start stays and the one
  // after x becomes Q.
  EXPECT_EQ(r.output, "\"xQ y\n");
  EXPECT_EQ(stats_rows(r.verbose), count_row(1, "a"));
  EXPECT_NE(r.verbose.find("***QUOB*****        1) Mis-matched double quotes\n"),
            std::string::npos);
}

TEST(EngineE2E, TraceMatchesTheDescribedLayout) {
  engine_run r = run_sets(set_block("s", {"SEARCH = abc", "REPLACE = X"}), "abc abc\nxyz\n",
                          "DEBUG = 5\n");
  const std::string expected =
      "       1) abc abc\n"
      "          X\n"
      "          X X\n"
      "       -  X X\n"
      "       2) xyz\n"
      "Changed Lines:          1\n";
  EXPECT_NE(r.verbose.find(expected), std::string::npos) << r.verbose;
  // Header 5 + spec 1 + debug 1 + max length 1 + output name 1 + trace 2 +
  // changed 1 + blank 1 + statistics 7, plus one.
  EXPECT_NE(r.console.out.find("\n21 lines printed to Verbose file: rep.log\n"),
            std::string::npos) << r.console.out;
}

TEST(EngineE2E, TraceLimitCountsOverTheWholeRun) {
  temp_tree tree;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) tree.write(name, "old\n");
  // Each of the three files has one traced line, so a limit of 2 for the whole run is used up by
  // the second file. A limit for each file would not be reached at all.
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,out\nVERBOSE = rep.log\n"
                      "DEBUG = 2\n" + set_block("s", {"SEARCH = old", "REPLACE = new"}));
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 0);
  std::string v = tree.read("rep.log");
  size_t limit = v.find("       -  new\n****** Maximum Debug Count Reached (2) ******\n");
  ASSERT_NE(limit, std::string::npos) << v;
  // The first result row and the last one before the limit are the same, so exactly one traced
  // result comes before the one that reaches the limit.
  EXPECT_EQ(v.find("       -  new\n"), v.rfind("       -  new\n", limit - 1));
  EXPECT_EQ(v.find("       1) old", limit), std::string::npos);  // c.txt is not traced
  // Reaching the limit ends the trace but not the replacing.
  EXPECT_EQ(tree.read("c.out"), "new\n");
}

TEST(EngineE2E, RereadLinesCarryNewNumbers) {
  engine_run r = run_sets(set_block("a", with(kBlock, "BLOCKSTOP = STOP")),
                          "a\n\n\nb START c\nd STOP\n", "DEBUG = 5\n");
  EXPECT_NE(r.verbose.find("       1) a\n       2) \n       3) \n       4) b START c\n"
                           "       5) d STOP\n       6) \n       7) \n       8) b START c\n"
                           "       9) d STOP\nChanged Lines:          0\n"),
            std::string::npos)
      << r.verbose;
}

TEST(EngineE2E, BlockClosedAtEofIsTraced) {
  engine_run r = run_sets(set_block("a", kBlock), "aa START bb\ncc\n", "DEBUG = 1\n");
  EXPECT_EQ(r.output, "aa [R]\n");
  // A limit of 1 does not cut the block short: both of its lines and the result rows come before
  // the notice. The result appears twice, and neither row has the dash of an ordinary finished
  // line.
  EXPECT_NE(r.verbose.find("       1) aa START bb\n       2) cc\n          aa [R]\n"
                           "          aa [R]\n****** Maximum Debug Count Reached ******\n"),
            std::string::npos)
      << r.verbose;
}

TEST(EngineE2E, ResultOfExactlyTheLimitIsWrittenOneMoreIsFatal) {
  std::string sets = set_block("a", {"SEARCH = x", "REPLACE = " + std::string(100, 'y')});
  // 655 replacements of 100 characters and a line end: 65,501 characters.
  std::string fits = std::string(655, 'x') + std::string(19, 'z') + "\n";  // 65,520
  // The input line has only 675 characters, so this tests the length of the result and not that of
  // the line read. 65,500 replaced characters, 19 z and the line end make exactly 65,520.
  engine_run ok = run_sets(sets, fits);
  EXPECT_EQ(ok.console.code, 0);
  EXPECT_EQ(ok.output.size(), 65520u);
  std::string too_long = std::string(655, 'x') + std::string(20, 'z') + "\n";  // 65,521
  engine_run bad = run_sets(sets, too_long);
  EXPECT_EQ(bad.console.code, 1);
  // The message is followed by two blank lines and the start of the Bad End banner, so the verbose
  // file is still closed off after the fatal error.
  EXPECT_NE(bad.verbose.find("Result line too long\n\n\n****************"), std::string::npos)
      << bad.verbose.substr(0, 400);
}

TEST(EngineE2E, LineTooLongIsFatalAndLeavesTheInputAlone) {
  temp_tree tree;
  // The line has no line end, and 65,519 characters are already one too many for it.
  std::string input = std::string(65519, 'a');
  tree.write("in.txt", input);
  // The extension * keeps the name, so the result replaces in.txt itself. That is why the test
  // checks that a failed run leaves the file as it was.
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = in.txt,*\n" +
                          set_block("a", {"SEARCH = a", "REPLACE = b"}));
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Line too long in input file: \"" + display(tree.root()).substr(0, 2)),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree.read("in.txt"), input);
  // One character less is an ordinary last line.
  tree.write("in.txt", input.substr(1));
  r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 0);
  // The result has no line end either, so none is added to the last line.
  EXPECT_EQ(tree.read("in.txt"), std::string(65518, 'b'));
}

TEST(EngineE2E, FilesNoSetMatchesAreCopiedByteForByte) {
  // The length 6 is given because the text contains zero bytes; without it the string would end
  // after the a. The last input has a run of 80,000 r, more than a line may hold, and is still
  // expected to be copied with exit code 0.
  const std::string inputs[] = {
      "lf\nlines\n", "crlf\r\nlines\r\n\r\n", "no final line end", std::string("a\0b\n\0\n", 6),
      "\n\n  \n\t\n", std::string(65518, 'q') + "\n" + std::string(100, 'r') + "\r" +
                          std::string(80000, 'r') + "\n"};
  for (const std::string& input : inputs) {
    // Q9, ignoring case, and r9 begin with letters that occur in the inputs, but no input contains
    // a 9. So a search may start to match but cannot complete.
    engine_run r = run_sets(set_block("a", {"SEARCH = zz9", "REPLACE = y"}) +
                                set_block("b", {"SEARCH = Q9", "REPLACE = y", "IGNORECASE = ON"}) +
                                set_block("c", {"SEARCH = r9", "REPLACE = y", "INQUOTES = ON"}),
                            input);
    EXPECT_EQ(r.console.code, 0);
    EXPECT_EQ(r.output, input);
  }
}

TEST(EngineE2E, CountModeWritesNothing) {
  temp_tree tree;
  tree.write("in.txt", "old old\nnew\n");
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = in.txt,*\nTESTMODE = COUNT\n"
                      "VERBOSE = rep.log\n" + set_block("a", {"SEARCH = old", "REPLACE = x"}));
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tree.read("in.txt"), "old old\nnew\n");
  // The exact list shows that counting leaves nothing behind but the verbose file. Since in.txt,*
  // writes back to the input, the unchanged text above matters as well.
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"in.txt", "o.quo", "rep.log"}));
  // Both matches on the line are counted although neither is replaced.
  EXPECT_EQ(stats_rows(tree.read("rep.log")), count_row(2, "a"));
}

}  // namespace
