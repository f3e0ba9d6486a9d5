// The usage text, the help topics, unknown switches, --help and --version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "config/command_line.h"
#include "config/control_keywords.h"
#include "config/sr_set.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// Stands after the banner for /? and before the message for an unknown switch, and also has to
// open the --help text. The comparison is byte for byte, so spacing counts.
const std::string kUsage =
    "Syntax: QUOB file [/s]\n"
    " file            option file\n"
    " /D#             Debug mode. The # is number of lines per file\n"
    " /M@|#|D|T       Files modified on date or time. See /?M\n"
    " /N              No Replace, count Search Strings found.\n"
    " /T              Test input and output file names\n"
    " /?d|f|m|n|t    Long help on switch\n";

// Each topic string opens with two line feeds and ends with an empty line, and both are part of
// the comparison with the program's output.
const std::string kTopicM =
    "\n\nExtended Help for /M@|d|t - Modified date or time.\n\n"
    "      You can limit the files that QUOB searches to a time or date range.\n"
    "\n"
    "/M@[-]#\n"
    "Files modified today (/M@), or files that were modified between today and #\n"
    "days ago. The minus sign is optional.\n"
    "\n"
    "/MDccyymmdd[-ccyymmdd]\n"
    "Files Modified on date, or within date range  (1980 - 3999).  You must keep\n"
    "proper dates.  January 32, or February 29, 1997 are not allowed.  Enter the\n"
    "dates using YearMonthDay format.  You must use full entry (ie: 4 digit year\n"
    "2 digit month and day: 19960225).\n"
    "\n"
    "/MThhmm[-hhmm]\n"
    "Files Modified at time, or within time range (0000 - 2359). Use the 24 hour\n"
    "system (9am is 0900, 12 noon is 1200, 1pm is 1300, midnight is 0000).\n"
    "\n";

const std::string kTopicD =
    "\n\nExtended Help for /D# - Debug Mode\n\n"
    "      If you are not sure what changes are being made, and want to compare\n"
    "the input and output lines, use the /D switch. The # stands for the number\n"
    "of changes shown. To use this switch, you must also use /Vfilename\n"
    "\n";

const std::string kTopicF =
    "\n\nExtended Help for @filename - Options File.\n\n"
    "  Start QUOB with the name of a file. Place one parameter per line. Blank\n"
    "lines and lines starting  with a semi-colon ';'  are ignored.  If you are\n"
    "searching or replacing spaces place double quotes around the text.\n"
    "\n"
    "  QUOB does replacement on environment variables. Put the name of the variable\n"
    "between percent signs  (ie: %path%).  To use ASCII characters, place the ASCII\n"
    "code between two '^' characters: line feed is ^10^, carriage return is ^13^,\n"
    "double quotes are ^34^.\n"
    "\n";

// The spelling must match the program's text letter for letter, so a change here needs the same
// change there.
const std::string kTopicN =
    "\n\nExtended Help for /N - No Replace - count Search Straings\n\n"
    "    QUOB normally does a Search and Replace. It then reports the S&R\n"
    "operations that it did. If you use /N, then QUOB will only count the\n"
    "search string occurances,  without actually doing a replace.  The /A\n"
    "(activate) option is honoured.\n"
    "\n";

const std::string kTopicT =
    "\n\nExtended Help for /T - Test mode.\n\n"
    "  If you are using a lot of filespecs, /E and /X switches, it could\n"
    "be difficult to determine what files will be included, and what the\n"
    "output names would be.  This switch will report the files and their\n"
    "output names. No Search and Replace will be done.\n"
    "\n";

struct help_case {
  std::vector<std::string> args;
  std::string expected;  // after the banner
};

class HelpTest : public testing::TestWithParam<help_case> {};

// Help that was asked for and a complaint about a switch end alike: banner first, code 1.
TEST_P(HelpTest, PrintsTextAndExitsOne) {
  temp_tree tree;
  run_result r = run_quob_in(tree.root(), GetParam().args);
  EXPECT_EQ(r.out, std::string(banner()) + GetParam().expected);
  EXPECT_EQ(r.code, 1);
}

// The letter after /? may be m or M, and what follows it is ignored, so /?mxyz gives the topic of
// /?m. An unknown letter brings the usage text, a bell and the message. A slash switch is echoed
// trimmed and in capitals, /Mx as /MX, while -x and --helpx come back as typed; -?z is the
// exception and is shown as /?Z. In the last case the switches before /?t don't keep its topic
// from being printed.
INSTANTIATE_TEST_SUITE_P(
    Topics, HelpTest,
    testing::Values(
        help_case{{}, "You must specify at least one file specification and one\n"
                      "Search and Replace set.\n"},
        help_case{{"/?"}, kUsage},
        help_case{{"/?d"}, kTopicD},
        help_case{{"/?f"}, kTopicF},
        help_case{{"/?m"}, kTopicM},
        help_case{{"/?M"}, kTopicM},
        help_case{{"-?m"}, kTopicM},
        help_case{{"/?mxyz"}, kTopicM},
        help_case{{"/?n"}, kTopicN},
        help_case{{"/?t"}, kTopicT},
        help_case{{"/?z"}, kUsage + "\a\nUnknown Switch: /?Z\n"},
        help_case{{"-?z"}, kUsage + "\a\nUnknown Switch: /?Z\n"},
        help_case{{"/X"}, kUsage + "\a\nUnknown Switch: /X\n"},
        help_case{{"-x"}, kUsage + "\a\nUnknown Switch: -x\n"},
        help_case{{"/V"}, kUsage + "\a\nUnknown Switch: /V\n"},
        help_case{{"/Mx"}, kUsage + "\a\nUnknown Switch: /MX\n"},
        help_case{{"/mx"}, kUsage + "\a\nUnknown Switch: /MX\n"},
        help_case{{"/M"}, kUsage + "\a\nUnknown Switch: /M\n"},
        help_case{{"/M-x"}, kUsage + "\a\nUnknown Switch: /M-X\n"},
        help_case{{"  /X  "}, kUsage + "\a\nUnknown Switch: /X\n"},
        help_case{{"--helpx"}, kUsage + "\a\nUnknown Switch: --helpx\n"},
        help_case{{"--HELP"}, kUsage + "\a\nUnknown Switch: --HELP\n"},
        help_case{{"--version=1"}, kUsage + "\a\nUnknown Switch: --version=1\n"},
        help_case{{"-h"}, kUsage + "\a\nUnknown Switch: -h\n"},
        help_case{{"/T", "/N", "/D5", "/?t"}, kTopicT}));

// The output of `quob --help` alone, run once.
const std::string& help_output() {
  // A local static runs the lambda on the first call and keeps the text until the program ends, so
  // the returned reference stays valid for the callers.
  static const std::string out = [] {
    temp_tree tree;
    return run_quob_in(tree.root(), {"--help"}).out;
  }();
  return out;
}

// --help and --version come before the banner and end with code 0, wherever
// they stand; the arguments before them are not looked at.
struct gnu_case {
  std::vector<std::string> args;
  bool help;  // the whole --help text; else the two lines of --version
};

class GnuOptionTest : public testing::TestWithParam<gnu_case> {};

TEST_P(GnuOptionTest, PrintsTextAndExitsZero) {
  temp_tree tree;
  run_result r = run_quob_in(tree.root(), GetParam().args);
  if (GetParam().help) {
    EXPECT_EQ(r.out, help_output());
  } else {
    // rfind with position 0 tests just the start of the output; what follows "Built with" is not
    // compared.
    EXPECT_EQ(r.out.rfind("quob 2.00\nBuilt with ", 0), 0u) << r.out;
    // Two line feeds mean exactly the two lines, with no banner or usage text after them.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  }
  EXPECT_EQ(r.code, 0);
  // Neither option may leave a file in the directory it was run in.
  EXPECT_TRUE(tree.list().empty());
}

// When both options are given, the first one decides: --help before --version prints the help, and
// /? --version --help prints the version. /X and missing.quo in front show that earlier arguments
// raise no complaint.
INSTANTIATE_TEST_SUITE_P(Gnu, GnuOptionTest,
                         testing::Values(gnu_case{{"--help"}, true},
                                         gnu_case{{"missing.quo", "/X", "--help"}, true},
                                         gnu_case{{"--help", "--version"}, true},
                                         gnu_case{{"/P", "--help"}, true},
                                         gnu_case{{"--help", "--undo"}, true},
                                         gnu_case{{"--version"}, false},
                                         gnu_case{{"/?", "--version", "--help"}, false}));

// ---- The --help text --------------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
  // getline drops the line feeds and adds no empty entry after a final one, so two ended lines
  // give two entries.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HelpTextTest, UsageFirstThenMoreOnStandardOutputOnly) {
  temp_tree tree;
  // The error file lies in the run's own directory, so the listing below must hold it and nothing
  // else.
  const std::string err = tree.path("err");
  run_options options;
  options.cwd = tree.root();
  options.err = err_to::file;
  options.err_file = err;
  run_result r = run_quob({"--help"}, options);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tree.read("err"), "");
  EXPECT_EQ(tree.list(), std::vector<std::string>{"err"});
  ASSERT_GT(r.out.size(), kUsage.size());
  EXPECT_EQ(r.out.substr(0, kUsage.size()), kUsage);
  EXPECT_EQ(r.out.back(), '\n');
  for (const std::string& line : lines_of(r.out)) {
    // The size leaves the line feed out, so 80 is the printed width, given that each character is
    // one printable ASCII byte.
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(std::all_of(line.begin(), line.end(),
                            [](char c) { return c >= ' ' && c <= '~'; }))
        << line;
  }
  EXPECT_TRUE(contains(r.out, "man quob")) << r.out;
  EXPECT_TRUE(contains(r.out, "share/doc/quob/examples/")) << r.out;
}

// The first word of each help line that begins with a blank: "/D#", "--undo",
// "FILEINCLUDE", "file".
std::vector<std::string> first_words() {
  std::vector<std::string> words;
  for (const std::string& line : lines_of(help_output())) {
    // A line with two leading blanks is indented text and not an entry, and a line of fewer than
    // two characters has no word to take.
    if (line.size() < 2 || line[0] != ' ' || line[1] == ' ') continue;
    // For " /D#   Debug" the next blank is at 4, so three characters from 1 give "/D#". Without
    // another blank, find gives npos and the rest of the line is taken.
    words.push_back(line.substr(1, line.find(' ', 1) - 1));
  }
  return words;
}

// Works on its own copy and keeps duplicates, so comparing two sorted lists also catches a name
// that is listed twice.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Each switch and long option the command line accepts has one line, and
// each switch line is one it accepts: "/D#" is the line of "/D".
TEST(HelpTextTest, OneLinePerSwitchAndLongOption) {
  // One character after the slash is enough: "/M@|#|D|T" becomes "/M" and "/?d|f|m|n|t" becomes
  // "/?". Long options stay whole.
  std::vector<std::string> shown;
  for (const std::string& word : first_words()) {
    if (word.rfind("--", 0) == 0)
      shown.push_back(word);
    else if (word[0] == '/' && word.size() > 1)
      shown.push_back(std::string("/") + upper(word.substr(1, 1)));
  }
  EXPECT_EQ(sorted(shown), sorted(command_line_options()));
}

// Each keyword the options file accepts has one line, and each keyword line
// names one it accepts.
TEST(HelpTextTest, OneLinePerKeyword) {
  // SET is added by hand, beside the names that the two keyword lists give.
  std::vector<std::string> accepted = {"SET"};
  for (std::string_view name : control_keyword_names()) accepted.emplace_back(name);
  for (std::string_view name : set_keyword_names()) accepted.emplace_back(name);
  std::vector<std::string> shown;
  // Capitals alone mark a keyword here, so "file", "/D#" and "--undo" drop out.
  for (const std::string& word : first_words())
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      shown.push_back(word);
  EXPECT_EQ(sorted(shown), sorted(accepted));
}

}  // namespace
