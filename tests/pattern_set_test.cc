// Pattern sets (REGEX = ON) through the real binary: the pattern syntax,
// group references in REPLACE, lines and line ends, UTF-8, the set flags,
// ACTIVATE and blocks, counts and the trace, and the broken patterns that end
// the run before any file is touched.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// A pattern set named p.
std::string pattern(std::vector<std::string> lines) {
  // REGEX goes in ahead of the other lines, so the strings that follow are read with the set
  // already a pattern set. RegexAfterTheStringsTakesThemAsPatterns covers the opposite order.
  lines.insert(lines.begin(), "REGEX = ON");
  // The fixed name p is what ties this to the count rows: a case built on this helper expects its
  // row under "p".
  return set_block("p", lines);
}

// The statistics rows "     count  name" of the verbose file, in order.
std::string stats_rows(const std::string& verbose) {
  // The rule under the table's heading marks where the rows begin. When it is missing, the marker
  // text returned below makes the comparison fail with a readable value instead of an exception
  // from substr.
  size_t at = verbose.find("     -----  --------\n");
  if (at == std::string::npos) return "<no statistics>";
  // 21 is the length of the rule just found: 5 blanks, 5 dashes, 2 blanks, 8 dashes and the line
  // end. Change both together, or the rows start in the wrong column.
  at += 21;
  // The match begins at a newline, which is left out of the result. The last row keeps its own
  // line end because a blank line is expected before "Elapsed time"; count_row relies on that.
  size_t end = verbose.find("\nElapsed time", at);
  // If "Elapsed time" is not found, end is npos and the length is huge, so substr returns
  // everything up to the end of the text.
  return verbose.substr(at, end - at);
}

// One row as stats_rows returns it, with the count right-aligned in 10 columns: 2 and "p" give
// nine blanks, "2", two blanks, "p" and a line end. Rows of several sets are joined with + in the
// order of the sets.
std::string count_row(uint32_t count, const std::string& name) {
  return fmt("%10u  %s\n", count, name.c_str());
}

// ---- Output and counts ------------------------------------------------------

struct pattern_case {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters and digits, as GoogleTest demands.
  const char* name;
  // Options text for one or more sets. Lines such as DEFAULTREGEX may stand between the sets,
  // where they act on the sets that follow.
  std::string sets;
  // The exact bytes of the input file. Text with a NUL inside has to be built with an explicit
  // length, since a plain literal would be cut at the NUL.
  std::string input;
  std::string output;
  std::string rows;  // the statistics rows
  // Option lines outside the sets. They must be in force before the first set: DefaultRegexOff
  // puts DEFAULTREGEX = ON here and expects the set that comes first to be a pattern set.
  std::string control = "";
  // Variables for the run's environment: with WORD=cat, the search %WORD%\d+%% becomes cat\d+%,
  // which meets "cat50%" but not "cat7".
  env_list env = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const pattern_case& c, std::ostream* os) { *os << c.name; }

// A case of one pattern set p.
pattern_case one(const char* name, std::vector<std::string> lines, std::string input,
                 std::string output, uint32_t count) {
  // control and env keep their empty defaults. A case that needs either of them, another set name
  // or several sets spells out pattern_case itself.
  return pattern_case{name, pattern(std::move(lines)), std::move(input), std::move(output),
                      count_row(count, "p")};
}

// A block whose start pattern captures one digit for the replacement and whose end pattern allows
// blanks before the bracket. From "aa <b7> bb" down to "dd </b > ee" the lines shrink to "aa [7]
// ee": the text before the start and after the end stays.
const std::vector<std::string> kBlock = {"BLOCKSTART = ON", "SEARCH = <b(\\d)>",
                                         "BLOCKEND = </b\\s*>", "REPLACE = [$1]"};

// Takes its lines by value, so kBlock itself is unchanged and can be extended differently by
// several cases.
std::vector<std::string> with(std::vector<std::string> lines, const std::string& more) {
  lines.push_back(more);
  return lines;
}

// Twelve groups make $12 a real reference, so the test can tell group 12 from group 1 followed by
// the digit 2. On "abcdefghijkl", $12$1 gives "la".
const std::string kTwelveGroups = "SEARCH = (a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)";

// The count is the number of replacements, not of changed lines, and empty matches count too. x*
// on "abc" is met at positions 0 to 3, giving "-a-b-c-" and 4. b* on "abc" is met empty before a,
// then as b, then empty before c and at the end, giving "-a--c-" and again 4. On "a", a blank line
// and "b", x* also counts 4, two for each letter, because the blank line does not reach the set.
std::vector<pattern_case> all_cases() {
  using L = std::vector<std::string>;
  // ACTIVATE has to be met anew in the rest of the line after a replacement. With ab+c and the
  // search ab, "abcabbc ab" becomes Z, then "cabbc ab" still holds abbc and gives a second Z, but
  // "bc ab" holds no ab+c, so its last ab stays: "ZcZbc ab", count 2. In the UTF-8 cases a literal
  // is split after \xfe, because the hex escape would otherwise swallow the letters a, b and b.
  // The lines of 60,000 characters stay unmatched, and the short line after them proves that the
  // pattern does work.
  return {
      // Syntax.
      one("Class", L{"SEARCH = [0-9]+", "REPLACE = #"}, "a12b345\n", "a#b#\n", 2),
      one("PosixClass", L{"SEARCH = [[:digit:]]+", "REPLACE = #"}, "a12b3\n", "a#b#\n", 2),
      one("NegatedClass", L{"SEARCH = [^a-c]+", "REPLACE = -"}, "abxyc\n", "ab-c\n", 1),
      one("Digit", L{"SEARCH = \\d+", "REPLACE = N"}, "x1 22\n", "xN N\n", 2),
      one("NotDigit", L{"SEARCH = \\D+", "REPLACE = -"}, "a1bb2\n", "-1-2\n", 2),
      one("Word", L{"SEARCH = \\w+", "REPLACE = W"}, "ab, c_d!\n", "W, W!\n", 2),
      one("NotWord", L{"SEARCH = \\W", "REPLACE = \"\""}, "a-b c\n", "abc\n", 2),
      one("Space", L{"SEARCH = \\s+", "REPLACE = _"}, "a \t b\n", "a_b\n", 1),
      one("NotSpace", L{"SEARCH = \\S+", "REPLACE = x"}, " ab  c\n", " x  x\n", 2),
      one("WordBoundary", L{"SEARCH = \\bcat\\b", "REPLACE = dog"}, "cat concat cat.\n",
          "dog concat dog.\n", 2),
      one("NotWordBoundary", L{"SEARCH = \\Bb", "REPLACE = B"}, "bab bb\n", "baB bB\n", 2),
      one("UnicodeLetters", L{"SEARCH = \\p{L}+", "REPLACE = L"}, "héllo 42 wörld\n",
          "L 42 L\n", 2),
      one("NotUnicodeLetters", L{"SEARCH = \\PL+", "REPLACE = _"}, "é1ü 2\n", "é_ü_\n", 2),
      one("Greedy", L{"SEARCH = a.*b", "REPLACE = X"}, "a1b2b3\n", "X3\n", 1),
      one("Lazy", L{"SEARCH = a.*?b", "REPLACE = X"}, "a1b2b3\n", "X2b3\n", 1),
      one("LazyPlus", L{"SEARCH = <.+?>", "REPLACE = T"}, "<a><bb>\n", "TT\n", 2),
      one("Optional", L{"SEARCH = colou?r", "REPLACE = C"}, "color colour colouur\n",
          "C C colouur\n", 2),
      one("Exactly", L{"SEARCH = a{2}", "REPLACE = X"}, "aaaaa\n", "XXa\n", 2),
      one("Range", L{"SEARCH = a{2,3}", "REPLACE = X"}, "aaaaaaa\n", "XXa\n", 2),
      one("LazyRange", L{"SEARCH = a{2,3}?", "REPLACE = X"}, "aaaaaaa\n", "XXXa\n", 3),
      one("AtLeast", L{"SEARCH = a{2,}", "REPLACE = X"}, "a aa aaaa\n", "a X X\n", 2),
      one("Group", L{"SEARCH = (ab)+", "REPLACE = X"}, "ababa ab\n", "Xa X\n", 2),
      one("NonCapturing", L{"SEARCH = (?:ab)+(c)", "REPLACE = [$1]"}, "ababc\n", "[c]\n", 1),
      one("Alternation", L{"SEARCH = cat|dog", "REPLACE = pet"}, "cat dog cow\n",
          "pet pet cow\n", 2),
      one("LeftmostFirst", L{"SEARCH = a|ab", "REPLACE = X"}, "ab\n", "Xb\n", 1),
      one("InlineIgnoreCase", L{"SEARCH = (?i)abc", "REPLACE = X"}, "ABC aBc abc\n",
          "X X X\n", 3),
      one("InlineIgnoreCaseGroup", L{"SEARCH = (?i:a)b", "REPLACE = X"}, "Ab AB ab\n",
          "X AB X\n", 2),
      one("EscapedDot", L{"SEARCH = a\\.b", "REPLACE = !"}, "a.b axb\n", "! axb\n", 1),
      one("EscapeTab", L{"SEARCH = a\\tb", "REPLACE = X"}, "a\tb a\\tb\n", "X a\\tb\n", 1),
      one("EscapeHex", L{"SEARCH = \\x41", "REPLACE = b"}, "ABA\n", "bBb\n", 2),
      one("EscapeHexBraces", L{"SEARCH = \\x{263a}", "REPLACE = :)"}, "a☺b\n", "a:)b\n", 1),

      // Anchors, line ends, the end of the text in a line.
      one("StartAnchor", L{"SEARCH = ^a", "REPLACE = X"}, "aaa\na\nba\n", "Xaa\nX\nba\n", 2),
      one("TextStartAnchor", L{"SEARCH = \\Aa", "REPLACE = X"}, "aaa\na\nba\n", "Xaa\nX\nba\n",
          2),
      one("EndAnchorLf", L{"SEARCH = a$", "REPLACE = X"}, "aaa\nab\n", "aaX\nab\n", 1),
      one("EndAnchorCrLf", L{"SEARCH = a$", "REPLACE = X"}, "aaa\r\nba\r\n", "aaX\r\nbX\r\n",
          2),
      one("LineMadeBlank", L{"SEARCH = \\s+$", "REPLACE = \"\""}, "x \n   \ny\n", "x\n\ny\n",
          2),
      one("TrailingBlanksCrLf", L{"SEARCH = \\s+$", "REPLACE = \"\""}, "abc  \r\nx \t\n",
          "abc\r\nx\n", 2),
      one("EndOfTextCrLf", L{"SEARCH = x\\z", "REPLACE = Y"}, "xx\r\n", "xY\r\n", 1),
      one("LineEndNotInSubject", L{"SEARCH = \\r|\\n", "REPLACE = X"}, "a\r\nb\n",
          "a\r\nb\n", 0),
      one("DotStaysInTheLine", L{"SEARCH = a.*", "REPLACE = X"}, "a1\r\nb\na2\n",
          "X\r\nb\nX\n", 2),
      // Blank lines never pass through the sets; a line of blanks does.
      one("BlankLineNotPassed", L{"SEARCH = \\A\\z", "REPLACE = E"}, "a\n\nb\n", "a\n\nb\n",
          0),
      one("LineOfBlanks", L{"SEARCH = \\A *\\z", "REPLACE = E"}, "  \n\n", "E\n\n", 1),
      one("EmptyLine", L{"SEARCH = ^$", "REPLACE = E"}, "a\n\nb\n", "a\n\nb\n", 0),
      one("NoFinalLineEnd", L{"SEARCH = b$", "REPLACE = X"}, "ab\nab", "aX\naX", 2),
      one("NulEndsTheSubject", L{"SEARCH = a.*", "REPLACE = X"}, std::string("ab\0ab\n", 6),
          std::string("X\0ab\n", 5), 1),
      one("NulIsTheEndForTheAnchor", L{"SEARCH = b$", "REPLACE = X"},
          std::string("ab\0cb\r\n", 7), std::string("aX\0cb\r\n", 7), 1),

      // Empty matches.
      one("EmptyEverywhere", L{"SEARCH = x*", "REPLACE = -"}, "abc\n", "-a-b-c-\n", 4),
      one("EmptyAfterMatch", L{"SEARCH = b*", "REPLACE = -"}, "abc\n", "-a--c-\n", 4),
      one("EmptyAtTheLineStart", L{"SEARCH = ^", "REPLACE = \"> \""}, "a\nb\n", "> a\n> b\n", 2),
      one("EmptyAroundABlankLine", L{"SEARCH = x*", "REPLACE = -"}, "a\n\nb\n",
          "-a-\n\n-b-\n", 4),
      one("EmptyAtTheEndAfterWholeLine", L{"SEARCH = .*", "REPLACE = X"}, "abc\n", "XX\n", 2),
      one("EmptyStepsOverACharacter", L{"SEARCH = x*", "REPLACE = -"}, "é\n", "-é-\n", 2),

      // UTF-8.
      one("DotIsACharacter", L{"SEARCH = h.llo", "REPLACE = X"}, "héllo hallo\n", "X X\n", 2),
      one("CountedCharacters", L{"SEARCH = ^.{5}$", "REPLACE = X"}, "héllo\nhéllo!\n",
          "X\nhéllo!\n", 1),
      one("InvalidBytesCarried", L{"SEARCH = b+", "REPLACE = X"}, "\xff\xfe" "abb\xc3 b\n",
          "\xff\xfe" "aX\xc3 X\n", 2),
      one("IgnoreCaseUnicode", L{"SEARCH = äpfel", "REPLACE = X", "IGNORECASE = ON"},
          "ÄPFEL äpfel ÄpFeL\n", "X X X\n", 3),
      one("IgnoreCaseAccent", L{"SEARCH = é+", "REPLACE = e", "IGNORECASE = YES"}, "ÉéÉ\n",
          "e\n", 1),
      one("CaseKeptWithoutIgnoreCase", L{"SEARCH = äpfel", "REPLACE = X"}, "ÄPFEL äpfel\n",
          "ÄPFEL X\n", 1),
      pattern_case{"LiteralIgnoreCaseIsAscii",
                   set_block("lit", {"SEARCH = äpfel", "REPLACE = X", "IGNORECASE = ON"}),
                   "ÄPFEL äPFEL\n", "ÄPFEL X\n", count_row(1, "lit")},

      // Group references.
      one("Numbered", L{"SEARCH = (\\w+)@(\\w+)", "REPLACE = $2 at $1"}, "ann@host\n",
          "host at ann\n", 1),
      one("LongestDigits", L{kTwelveGroups, "REPLACE = $12$1"}, "abcdefghijkl\n", "la\n", 1),
      one("DigitsThenLetter", L{"SEARCH = (\\d)", "REPLACE = $1a"}, "5\n", "5a\n", 1),
      one("BracedNumber", L{"SEARCH = (\\d)", "REPLACE = ${1}0"}, "7\n", "70\n", 1),
      one("Name", L{"SEARCH = (?P<w>\\w+)", "REPLACE = <$w>"}, "hi yo\n", "<hi> <yo>\n", 2),
      one("AngleName", L{"SEARCH = (?<y>\\d{4})-(?<m>\\d\\d)", "REPLACE = $m/$y"},
          "2024-05\n", "05/2024\n", 1),
      one("AngleNameBeyondAscii", L{"SEARCH = (?<中文>\\d+)-(?<é>\\pL)", "REPLACE = ${é}${中文}"},
          "12-x 3-é\n", "x12 é3\n", 2),
      one("LongestName", L{"SEARCH = (?P<w>[a-z]+)(?P<w2>\\d)", "REPLACE = $w2$w"}, "ab7\n",
          "7ab\n", 1),
      one("BracedName", L{"SEARCH = (?P<w_1>[a-z]+)", "REPLACE = ${w_1}_x"}, "ab\n",
          "ab_x\n", 1),
      one("NameWithUnderscore", L{"SEARCH = (?P<_n>\\d)", "REPLACE = <$_n>"}, "4\n", "<4>\n",
          1),
      one("WholeMatch", L{"SEARCH = \\d+", "REPLACE = [$0]"}, "a12b\n", "a[12]b\n", 1),
      one("Dollar", L{"SEARCH = \\d+", "REPLACE = $$$0"}, "12\n", "$12\n", 1),
      one("DollarThenDigit", L{"SEARCH = (\\d)", "REPLACE = $$1"}, "9\n", "$1\n", 1),
      one("LoneDollar", L{"SEARCH = \\d", "REPLACE = $-$ $.$0"}, "1\n", "$-$ $.1\n", 1),
      one("DollarAtTheEnd", L{"SEARCH = \\d", "REPLACE = cost$"}, "1\n", "cost$\n", 1),
      one("GroupNotTaken", L{"SEARCH = (a)|(b)", "REPLACE = [$1$2]"}, "ab\n", "[a][b]\n", 2),
      pattern_case{"LiteralSetDollar", set_block("lit", {"SEARCH = a", "REPLACE = $1$0$$${1}"}),
                   "a\n", "$1$0$$${1}\n", count_row(1, "lit")},

      // Codes and environment references.
      one("CodeInReplace", L{"SEARCH = ,\\s*", "REPLACE = ^9^"}, "a, b\n", "a\tb\n", 1),
      one("NoCodeInSearch", L{"SEARCH = ^9^", "REPLACE = X"}, "9^\t9\n", "9^\t9\n", 0),
      one("CaretIsTheAnchor", L{"SEARCH = ^\\d", "REPLACE = X"}, "12\n", "X2\n", 1),
      pattern_case{"EnvironmentInSearch", pattern({"SEARCH = %WORD%\\d+%%", "REPLACE = P"}),
                   "cat50% cat7 dog5%\n", "P cat7 dog5%\n", count_row(1, "p"), "",
                   env_list{{"WORD", "cat"}}},

      // Flags.
      one("InQuotes", L{"SEARCH = b+", "REPLACE = X", "INQUOTES = ON"}, "bb \"bb\" bb\n",
          "bb \"X\" bb\n", 1),
      one("InQuotesTwoStrings", L{"SEARCH = \\w+", "REPLACE = X", "INQUOTES = ON"},
          "a \"b c\" d \"e\"\n", "a \"X X\" d \"X\"\n", 3),
      pattern_case{"RegexOffAfterOn",
                   set_block("p", {"REGEX = ON", "SEARCH = a.c", "REGEX = OFF", "REPLACE = X"}),
                   "abc a.c\n", "abc X\n", count_row(1, "p")},
      pattern_case{"RegexAfterSearch",
                   set_block("p", {"SEARCH = a.c", "REPLACE = X", "REGEX = NO", "REGEX = TRUE"}),
                   "abc a.c\n", "X X\n", count_row(2, "p")},
      pattern_case{"RegexWords",
                   set_block("p", {"REGEX = yes", "REGEX = false", "SEARCH = a.c",
                                   "REPLACE = X"}),
                   "abc a.c\n", "abc X\n", count_row(1, "p")},
      pattern_case{"DefaultRegexForTheSetsThatFollow",
                   set_block("lit", {"SEARCH = a.c", "REPLACE = X"}) +
                       "DEFAULTREGEX = ON\n" +
                       set_block("pat", {"SEARCH = b.d", "REPLACE = Y"}) +
                       set_block("off", {"REGEX = OFF", "SEARCH = c.e", "REPLACE = Z"}),
                   "abc a.c bxd c.e cxe\n", "abc X Y Z cxe\n",
                   count_row(1, "lit") + count_row(1, "pat") + count_row(1, "off")},
      pattern_case{"DefaultRegexOff",
                   set_block("pat", {"SEARCH = b.d", "REPLACE = Y"}) + "DEFAULTREGEX = OFF\n" +
                       set_block("lit", {"SEARCH = a.c", "REPLACE = X"}),
                   "abc a.c bxd\n", "abc X Y\n", count_row(1, "pat") + count_row(1, "lit"),
                   "DEFAULTREGEX = ON\n"},
      pattern_case{"LiteralThenPatternChain",
                   set_block("lit", {"SEARCH = cat", "REPLACE = dog"}) +
                       pattern({"SEARCH = d(o)g", "REPLACE = <$1>"}),
                   "cat dog\n", "<o> <o>\n", count_row(1, "lit") + count_row(2, "p")},

      // ACTIVATE.
      one("Activate", L{"ACTIVATE = =\\s*", "SEARCH = \\d+", "REPLACE = N"},
          "x = 1 2\n3 = 4\n5\n", "x = N 2\n3 = N\n5\n", 2),
      one("ActivateAgainAfterEachReplacement", L{"ACTIVATE = ab+c", "SEARCH = ab", "REPLACE = Z"},
          "abcabbc ab\n", "ZcZbc ab\n", 2),
      one("ActivateFromItsStart", L{"ACTIVATE = k\\d", "SEARCH = \\w\\d", "REPLACE = Z"},
          "a1 k2 b3\n", "a1 Z b3\n", 1),

      one("ActivateAtTheLineStart", L{"ACTIVATE = ^k", "SEARCH = \\d", "REPLACE = X"},
          "k1 k2\nak3\n", "kX k2\nak3\n", 1),

      // Blocks.
      one("BlockEndAtTheLineStart",
          L{"BLOCKSTART = ON", "SEARCH = <b(\\d)>", "BLOCKEND = ^</b>", "REPLACE = [$1]"},
          "a <b1> </b>\n</b> z\n", "a [1] z\n", 1),
      one("Block", kBlock, "one\naa <b7> bb\ncc\ndd </b > ee\nff\n", "one\naa [7] ee\nff\n", 1),
      one("TwoBlocksInALine", kBlock, "x <b1> y </b> z <b2> w </b> v\n", "x [1] z [2] v\n", 2),
      one("BlockStopped", with(kBlock, "BLOCKSTOP = ST[O0]P"),
          "one\naa <b1> bb\ncc ST0P\ndd </b> ee\n", "one\naa <b1> bb\ncc ST0P\ndd </b> ee\n", 0),
      one("BlockNotStopped", with(kBlock, "BLOCKSTOP = ST[O0]P"),
          "aa <b1> bb\ncc STAP\ndd </b> ee\n", "aa [1] ee\n", 1),
      one("BlockClosedAtEof", kBlock, "one\naa <b3> bb\ncc\n", "one\naa [3]\n", 1),
      one("BlockEof", with(kBlock, "BLOCKEOF = ON"), "one\naa <b3> bb\ncc\n",
          "one\naa <b3> bb\ncc\n", 0),
      one("BlockStartGroups",
          L{"BLOCKSTART = ON", "SEARCH = <!-- draft (\\w+) -->", "BLOCKEND = <!-- end -->",
            "REPLACE = [draft $1 removed]"},
          "a <!-- draft intro -->\nx\n<!-- end --> b\n", "a [draft intro removed] b\n", 1),
      one("BlockWholeStartMatch",
          L{"BLOCKSTART = ON", "SEARCH = \\{(\\w)", "BLOCKEND = \\}", "REPLACE = $0|$1"},
          "1 {x 2 } 3\n", "1 {x|x 3\n", 1),

      // Line compression.
      pattern_case{"CompressLines", pattern({"SEARCH = ^\\s*#.*", "REPLACE = \"\""}),
                   "a\n  # c\nb\n#\n", "a\nb\n", count_row(2, "p"), "COMPRESSLINES = ON\n"},

      // Patterns that take exponential time with backtracking.
      one("NestedAlternation", L{"SEARCH = (a|aa)*c", "REPLACE = X"},
          std::string(60000, 'a') + "\naac\n", std::string(60000, 'a') + "\nX\n", 1),
      one("NestedStar", L{"SEARCH = (a*)*b", "REPLACE = X"},
          std::string(60000, 'a') + "\naab\n", std::string(60000, 'a') + "\nX\n", 1),
      one("CountedDotStar", L{"SEARCH = (.*a){12}z", "REPLACE = X"},
          std::string(60000, 'a') + "\n" + std::string(12, 'a') + "z\n",
          std::string(60000, 'a') + "\nX\n", 1),
  };
}

// Adds no state of its own; it binds the suite to its parameter type, and every run gets its own
// files through the helper.
class PatternSetTest : public testing::TestWithParam<pattern_case> {};

// Runs one row of the table from options text to statistics. The checks are EXPECT and not ASSERT,
// so a failing case shows its exit code, output and counts together.
TEST_P(PatternSetTest, OutputAndCounts) {
  const pattern_case& c = GetParam();
  // One run supplies all that is checked below: the console text with the exit code, the rewritten
  // input and the verbose file.
  engine_run r = run_sets(c.sets, c.input, c.control, c.env);
  EXPECT_EQ(r.console.code, 0) << r.console.out;
  EXPECT_EQ(r.output, c.output);
  // Compares the whole block of rows, so an extra row, a missing row or sets in another order
  // fails too.
  EXPECT_EQ(stats_rows(r.verbose), c.rows);
}

// The lambda names the tests after the cases, which makes a single one selectable with a filter
// such as Cases/PatternSetTest.OutputAndCounts/Greedy. The default would be a bare index that
// shifts when a row is inserted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternSetTest, testing::ValuesIn(all_cases()),
    [](const testing::TestParamInfo<pattern_case>& info) { return std::string(info.param.name); });

// ---- Empty strings -----------------------------------------------------------

// An empty ACTIVATE, BLOCKEND or BLOCKSTOP in a pattern set is never met, as
// in a literal set: the run is the literal set's, byte for byte.
struct empty_string_case {
  const char* name;
  // REGEX is left out because the test adds it twice, once OFF and once ON, to the same lines.
  std::vector<std::string> lines;  // the set's lines, without REGEX
  // One value for both runs: the literal set and the pattern set must each produce it.
  std::string output;
};

// Same purpose as the PrintTo above: failures show the case name and not the bytes of the struct.
void PrintTo(const empty_string_case& c, std::ostream* os) { *os << c.name; }

class EmptyString : public testing::TestWithParam<empty_string_case> {};

// Runs the same lines as a literal set and as a pattern set and compares the results with each
// other as well as with the expected output. The comparison covers console and verbose text, which
// the table does not spell out.
TEST_P(EmptyString, NeverMetAsInALiteralSet) {
  const empty_string_case& c = GetParam();
  const std::string input = "xay b c\nab\n";
  // Works on a copy of the case's lines, so the two calls differ in nothing but the REGEX line put
  // first.
  auto with_regex = [&c](const char* regex) {
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.begin(), regex);
    return set_block("p", lines);
  };
  // Both runs share one tree, so a path that shows up in the console or verbose text is the same
  // in both and cannot upset the comparison.
  temp_tree tree;
  const engine_run literal = run_in(tree, with_regex("REGEX = OFF"), input);
  const engine_run patterns = run_in(tree, with_regex("REGEX = ON"), input);
  EXPECT_EQ(patterns.console.code, 0) << patterns.console.out;
  EXPECT_EQ(patterns.output, c.output);
  EXPECT_EQ(literal.output, c.output);
  // Times differ from run to run and are masked on both sides; the remaining text must be equal.
  EXPECT_EQ(mask_times(patterns.console.out), mask_times(literal.console.out));
  EXPECT_EQ(mask_times(patterns.verbose), mask_times(literal.verbose));
}

// The input is "xay b c" and "ab". An empty ACTIVATE leaves it unchanged although SEARCH occurs in
// both lines. With an empty BLOCKEND the block opened at the first a swallows the rest of the
// file, leaving "xX". With an empty BLOCKSTOP the first block still ends at c, giving "xX", and
// the a of the second line opens another that the end of the file closes, giving "X".
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyString,
    testing::Values(
        empty_string_case{"Activate", {"ACTIVATE = \"\"", "SEARCH = a", "REPLACE = X"},
                          "xay b c\nab\n"},
        empty_string_case{"ActivateUnquoted", {"ACTIVATE =", "SEARCH = a", "REPLACE = X"},
                          "xay b c\nab\n"},
              // The block never ends: the end of the file closes it.
        empty_string_case{"BlockEnd",
                          {"BLOCKSTART = ON", "SEARCH = a", "BLOCKEND = \"\"", "REPLACE = X"},
                          "xX\n"},
        empty_string_case{"BlockStop",
                          {"BLOCKSTART = ON", "SEARCH = a", "BLOCKEND = c", "BLOCKSTOP = \"\"",
                           "REPLACE = X"},
                          "xX\nX\n"}),
    [](const testing::TestParamInfo<empty_string_case>& info) {
      return std::string(info.param.name);
    });

// ---- Count mode, the trace ---------------------------------------------------

TEST(PatternSetRun, CountModeCountsAndWritesNothing) {
  temp_tree tree;
  // The mixed line ends let the later comparison notice any rewriting of the file, even one that
  // would change nothing but a line end.
  tree.write("in.txt", "a1 b22\r\nc333\n");
  // The options file is written out here, because the test needs its own TESTMODE and VERBOSE
  // lines and looks at the whole directory afterwards.
  tree.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = in.txt,*\nTESTMODE = COUNT\n"
                      "VERBOSE = rep.log\n" +
                          pattern({"SEARCH = \\d+", "REPLACE = N"}) +
                          pattern({"SEARCH = (?i)[ac]", "REPLACE = x"}));
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("in.txt"), "a1 b22\r\nc333\n");
  // The exact listing shows that the log is the one file the run added: there is no backup and no
  // leftover output file.
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"in.txt", "o.quo", "rep.log"}));
  // Both sets are named p, yet each keeps its own row, in the order of the sets: 1, 22 and 333
  // make 3 for the first, a and c make 2 for the second.
  EXPECT_EQ(stats_rows(tree.read("rep.log")), count_row(3, "p") + count_row(2, "p"));
}

// A pattern set that replaces what a literal set replaces leaves the same
// trace, changed lines and counts in the verbose file.
TEST(PatternSetRun, TraceIsTheLiteralSetsTrace) {
  // Two spellings of one set. The pattern must match exactly the text the literal strings match in
  // this input, or the comparison means nothing.
  struct trace_case {
    const char* name;
    std::vector<std::string> literal;
    std::vector<std::string> pattern;
    std::string input;
  };
  // The inputs reach beyond a simple hit: Plain mixes line ends and has none after its last line,
  // Block leaves its second block open at the end of the file, and Activate has an abc before the
  // "=" that must stay. In "x = abc; abc" one abc is replaced, since no second "=" follows.
  const trace_case cases[] = {
      {"Plain", {"SEARCH = abc", "REPLACE = X"}, {"SEARCH = a[b]c", "REPLACE = X"},
       "abc abc\nxyz\r\nabc"},
      {"Block",
       {"BLOCKSTART = ON", "SEARCH = <b>", "BLOCKEND = </b>", "REPLACE = [R]"},
       {"BLOCKSTART = ON", "SEARCH = <b+>", "BLOCKEND = </b{1}>", "REPLACE = [R]"},
       "one\naa <b> bb\ncc\ndd </b> ee\nff <b> x\n"},
      {"Activate",
       {"ACTIVATE = =", "SEARCH = abc", "REPLACE = Z"},
       {"ACTIVATE = =", "SEARCH = \\w{2}c", "REPLACE = Z"},
       "x = abc; abc\nabc = abc\nx = y\n"},
  };
  for (const trace_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_tree tree;
    // The set is named s in both runs, because the name shows up in the statistics and a
    // difference there would fail the comparison of the verbose files.
    engine_run lit = run_in(tree, set_block("s", c.literal), c.input, "DEBUG = 50\n");
    std::vector<std::string> lines = c.pattern;
    lines.insert(lines.begin(), "REGEX = ON");
    engine_run pat = run_in(tree, set_block("s", lines), c.input, "DEBUG = 50\n");
    EXPECT_EQ(pat.console.code, 0) << pat.console.out;
    // Guards the comparison below: two verbose files without any trace would be equal as well, so
    // the literal run must first show that it wrote one.
    EXPECT_TRUE(contains(lit.verbose, "Changed Lines:")) << lit.verbose;
    EXPECT_EQ(pat.output, lit.output);
    EXPECT_EQ(mask_times(pat.verbose), mask_times(lit.verbose));
  }
}

// Pins the layout of the trace itself, which the comparison with a literal set cannot do: a change
// that hits both kinds of set alike would pass there.
TEST(PatternSetRun, TraceShowsTheChangedLine) {
  // The colon ends the reference $2, so the replacement is group 2, a colon and group 1:
  // "ann@host" becomes "host:ann".
  engine_run r = run_sets(pattern({"SEARCH = (\\w+)@(\\w+)", "REPLACE = $2:$1"}),
                          "mail ann@host now\nnone\n", "DEBUG = 5\n");
  EXPECT_EQ(r.output, "mail host:ann now\nnone\n");
  // Under the numbered input line comes the result as far as it is built when the replacement is
  // made, so it ends at "host:ann" without the rest of the line. The expected text stops there
  // too.
  EXPECT_TRUE(contains(r.verbose, "       1) mail ann@host now\n          mail host:ann"))
      << r.verbose;
  EXPECT_TRUE(contains(r.verbose, "       -  mail host:ann now\n       2) none\n"
                                  "Changed Lines:          1\n"))
      << r.verbose;
}

// Checks both sides of the limit on a result line, 65,520 characters including the line end, with
// inputs that differ by one z.
TEST(PatternSetRun, ResultOfExactlyTheLimitIsWrittenOneMoreIsFatal) {
  // The lazy x+? takes a single x at a time, so a run of 655 x is 655 matches. A greedy x+ would
  // take the run as one match and give 100 characters.
  const std::string sets = pattern({"SEARCH = x+?", "REPLACE = " + std::string(100, 'y')});
  // 655 replacements of 100 characters and a line end: 65,501 characters.
  const std::string fits = std::string(655, 'x') + std::string(19, 'z') + "\n";  // 65,520
  engine_run ok = run_sets(sets, fits);
  EXPECT_EQ(ok.console.code, 0);
  EXPECT_EQ(ok.output, std::string(65500, 'y') + std::string(19, 'z') + "\n");
  const std::string too_long = std::string(655, 'x') + std::string(20, 'z') + "\n";  // 65,521
  engine_run bad = run_sets(sets, too_long);
  EXPECT_EQ(bad.console.code, 1);
  // A failure prints just the first 400 characters, since the verbose text may hold a line of tens
  // of thousands.
  EXPECT_TRUE(contains(bad.verbose, "Result line too long\n")) << bad.verbose.substr(0, 400);
}

// ---- Broken patterns ---------------------------------------------------------

struct broken_case {
  const char* name;
  std::string set_lines;  // the lines of set 1 (REGEX = ON comes first)
  // Compared literally, right after the console text of the reading. It fixes the set number, the
  // option at fault and the pattern as quoted in the message.
  std::string prefix;     // the message up to and including `": `
  // Each part must occur somewhere in the rest of the message; their order is not checked. A part
  // that ends in a line end also pins the end of the message, because the test allows one line
  // end, at the very end.
  std::vector<std::string> reason_parts;
};

void PrintTo(const broken_case& c, std::ostream* os) { *os << c.name; }

// These two tails follow the usual reason and offset when the pattern uses a construct that a
// linear-time matcher cannot support, so the user learns that it is not a typing error.
const char* kBackReference = "; back-references cannot be matched in linear time";
const char* kLookAround = "; look-around cannot be matched in linear time";

// The text is short, 32 times 9 characters, and valid as syntax. Its repetitions stand for 32,000
// copies of a Unicode letter class, so the failure comes from the size of the compiled pattern and
// not from parsing.
std::string too_large() {
  std::string p;
  for (int i = 0; i < 32; ++i) p += "\\pL{1000}";
  return p;
}

// Offsets count from 0 at the start of the pattern: in (\w)\1 the reference begins at 4, and in
// ab\p{Foo} the class at 2. An unbalanced parenthesis is reported at 0 wherever it stands, as in
// "a(b" and "a)", while a missing bracket is reported at its opening, 1 in "a[b".
std::vector<broken_case> broken_cases() {
  const std::string n1 = "Pattern not valid. Set number 1, ";
  // A reference to a missing group is reported against SEARCH, although it stands in REPLACE.
  // References take the longest number or name: $10 with one group is group 10, not group 1 and a
  // 0, and $word is not $w followed by "ord", while $1a is group 1 and the letter a. In a block
  // the groups of SEARCH count and those of BLOCKEND do not.
  return {
      {"MissingParen", "SEARCH = a(b\nREPLACE = x\n", n1 + "SEARCH \"a(b\": ",
       {"missing )", " (at offset 0)\n"}},
      {"MissingBracket", "SEARCH = a[b\nREPLACE = x\n", n1 + "SEARCH \"a[b\": ",
       {"missing ]", " (at offset 1)\n"}},
      {"UnexpectedParen", "SEARCH = a)\nREPLACE = x\n", n1 + "SEARCH \"a)\": ",
       {"unexpected )", " (at offset 0)\n"}},
      {"BadRepetition", "SEARCH = a**\nREPLACE = x\n", n1 + "SEARCH \"a**\": ",
       {"bad repetition operator", " (at offset 1)\n"}},
      {"RepetitionSize", "SEARCH = x{2,1}\nREPLACE = x\n", n1 + "SEARCH \"x{2,1}\": ",
       {"invalid repetition size", " (at offset 1)\n"}},
      {"UnknownClass", "SEARCH = ab\\p{Foo}\nREPLACE = x\n", n1 + "SEARCH \"ab\\p{Foo}\": ",
       {"\\p{Foo}", " (at offset 2)\n"}},
      {"BackReference", "SEARCH = (\\w)\\1\nREPLACE = x\n", n1 + "SEARCH \"(\\w)\\1\": ",
       {"invalid escape sequence: \\1", "(at offset 4)", kBackReference}},
      {"LookAhead", "SEARCH = a(?=b)\nREPLACE = x\n", n1 + "SEARCH \"a(?=b)\": ",
       {"invalid perl operator: (?=", "(at offset 1)", kLookAround}},
      {"NegativeLookAhead", "SEARCH = a(?!b)\nREPLACE = x\n", n1 + "SEARCH \"a(?!b)\": ",
       {"invalid perl operator: (?!", "(at offset 1)", kLookAround}},
      {"LookBehind", "SEARCH = (?<=a)b\nREPLACE = x\n", n1 + "SEARCH \"(?<=a)b\": ",
       {"invalid perl operator", "(at offset 0)", kLookAround}},
      {"NegativeLookBehind", "SEARCH = x(?<!a)b\nREPLACE = x\n", n1 + "SEARCH \"x(?<!a)b\": ",
       {"invalid perl operator", "(at offset 1)", kLookAround}},
      {"BadGroupName", "SEARCH = x(?<a b>y)\nREPLACE = x\n", n1 + "SEARCH \"x(?<a b>y)\": ",
       {"invalid named capture group: (?<a b> (at offset 1)\n"}},
      // An empty search would match at every position: one missing value
      // would rewrite every file.
      {"EmptySearch", "SEARCH = \"\"\nREPLACE = x\n", n1 + "SEARCH \"\": ",
       {"an empty pattern would match at every position\n"}},
      {"EmptySearchUnquoted", "SEARCH =\nREPLACE = x\n", n1 + "SEARCH \"\": ",
       {"an empty pattern would match at every position\n"}},
      {"EmptyBlockStart", "BLOCKSTART = ON\nSEARCH = \"\"\nBLOCKEND = b\nREPLACE = x\n",
       n1 + "SEARCH \"\": ", {"an empty pattern would match at every position\n"}},
      {"TooLarge", "SEARCH = " + too_large() + "\nREPLACE = x\n",
       n1 + "SEARCH \"" + too_large() + "\": ", {"pattern too large - compile failed\n"}},
      {"Activate", "ACTIVATE = [\nSEARCH = a\nREPLACE = x\n", n1 + "ACTIVATE \"[\": ",
       {"missing ]", " (at offset 0)\n"}},
      {"BlockEnd", "BLOCKSTART = ON\nSEARCH = a\nBLOCKEND = (\nREPLACE = x\n",
       n1 + "BLOCKEND \"(\": ", {"missing )", " (at offset 0)\n"}},
      {"BlockStop", "BLOCKSTART = ON\nSEARCH = a\nBLOCKEND = b\nBLOCKSTOP = c**\nREPLACE = x\n",
       n1 + "BLOCKSTOP \"c**\": ", {"bad repetition operator", " (at offset 1)\n"}},
      {"MissingGroup", "SEARCH = (a)(b)\nREPLACE = $3\n", n1 + "SEARCH \"(a)(b)\": ",
       {"REPLACE refers to group 3, which the pattern does not have\n"}},
      {"MissingBracedGroup", "SEARCH = (a)\nREPLACE = ${2}\n", n1 + "SEARCH \"(a)\": ",
       {"REPLACE refers to group 2, which the pattern does not have\n"}},
      {"LongestDigitsGroup", "SEARCH = (a)\nREPLACE = $10\n", n1 + "SEARCH \"(a)\": ",
       {"REPLACE refers to group 10, which the pattern does not have\n"}},
      {"NoGroupAtAll", "SEARCH = a\nREPLACE = $1a\n", n1 + "SEARCH \"a\": ",
       {"REPLACE refers to group 1, which the pattern does not have\n"}},
      {"MissingName", "SEARCH = (?P<w>a)\nREPLACE = $word\n", n1 + "SEARCH \"(?P<w>a)\": ",
       {"REPLACE refers to group word, which the pattern does not have\n"}},
      {"MissingBracedName", "SEARCH = (?P<w>a)\nREPLACE = ${w_2}x\n",
       n1 + "SEARCH \"(?P<w>a)\": ",
       {"REPLACE refers to group w_2, which the pattern does not have\n"}},
      {"BlockReplaceUsesTheStartGroups",
       "BLOCKSTART = ON\nSEARCH = <b>\nBLOCKEND = </(b)>\nREPLACE = $1\n",
       n1 + "SEARCH \"<b>\": ",
       {"REPLACE refers to group 1, which the pattern does not have\n"}},
  };
}

class BrokenPatternTest : public testing::TestWithParam<broken_case> {};

// Cuts the console text in three: what is printed while the options are read, the fixed prefix of
// the message, and the reason, which is checked in parts.
TEST_P(BrokenPatternTest, OneLineThenExitOneBeforeAnyFile) {
  const broken_case& c = GetParam();
  temp_tree tree;
  // Holds text that many of the patterns or their neighbours would match, so a run that went on
  // despite the error would be likely to change it.
  tree.write("a.txt", "a(b ab aab x a1\n");
  const std::string body = "FILEINCLUDE=*.txt\nSET=START,s\nREGEX=ON\n" + c.set_lines +
                           "SET=END\n";
  run_result r = run_body(tree, body);
  EXPECT_EQ(r.code, 1);
  // after_reading must get the very body that is run, since the expected console text is derived
  // from it.
  const std::string head = after_reading(body) + c.prefix;
  // ASSERT is needed here: if the output were shorter than the head, the substr below would throw,
  // and if it differed, the reason would be cut at the wrong place.
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const std::string reason = r.out.substr(head.size());
  // The first line end must be the last character, which rules out a second message or any later
  // output.
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "one line: " << reason;
  for (const std::string& part : c.reason_parts)
    EXPECT_TRUE(contains(reason, part)) << part << " in " << reason;
  EXPECT_EQ(tree.read("a.txt"), "a(b ab aab x a1\n");
  // Nothing but the input and the options file may be left, so no backup, log or temporary file
  // was made before the error.
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"a.txt", "opts.quo"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenPatternTest, testing::ValuesIn(broken_cases()),
    [](const testing::TestParamInfo<broken_case>& info) { return std::string(info.param.name); });

// Errors are collected over all sets before the run ends, so one run shows the user everything
// that must be corrected.
TEST(BrokenPatterns, EveryBrokenPatternOfEverySetIsReported) {
  temp_tree tree;
  tree.write("a.txt", "abc\n");
  // Sets 1, 4 and 5 are broken, set 5 in two strings while its SEARCH is valid. Set 2 is a good
  // pattern set. Set 3 has the same a( as set 1 and a $7, but as a literal set it has neither a
  // syntax nor groups to check.
  const std::string body =
      "FILEINCLUDE=*.txt,*\n"
      "SET=START,one\nREGEX=ON\nSEARCH=a(\nREPLACE=x\nSET=END\n"
      "SET=START,fine\nREGEX=ON\nSEARCH=a+\nREPLACE=x\nSET=END\n"
      "SET=START,literal\nSEARCH=a(\nREPLACE=$7\nSET=END\n"
      "SET=START,two\nREGEX=ON\nACTIVATE=x{3,2}\nSEARCH=b\nREPLACE=x\nSET=END\n"
      "SET=START,block\nREGEX=ON\nBLOCKSTART=ON\nSEARCH=<\nBLOCKEND=[\nBLOCKSTOP=)\n"
      "REPLACE=x\nSET=END\n";
  run_result r = run_body(tree, body);
  EXPECT_EQ(r.code, 1);
  const std::string head = after_reading(body);
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const std::string lines = r.out.substr(head.size());
  // The numbers count every set in the file, good and literal ones included, which is why the
  // third broken set is number 5.
  for (const char* start : {"Pattern not valid. Set number 1, SEARCH \"a(\": ",
                            "Pattern not valid. Set number 4, ACTIVATE \"x{3,2}\": ",
                            "Pattern not valid. Set number 5, BLOCKEND \"[\": ",
                            "Pattern not valid. Set number 5, BLOCKSTOP \")\": "}) {
    // The added newlines tie each message to the start of a line, and let the first line match in
    // the same way as the others.
    EXPECT_TRUE(contains("\n" + lines, "\n" + std::string(start))) << start << " in\n" << lines;
  }
  // The loop above proves that the four messages are present; the counts prove that there are no
  // more. Four messages and four line ends also mean that each takes one line and nothing follows
  // them.
  size_t count = 0;
  for (size_t at = lines.find("Pattern not valid."); at != std::string::npos;
       at = lines.find("Pattern not valid.", at + 1))
    ++count;
  EXPECT_EQ(count, 4u) << lines;
  size_t newlines = 0;
  // The comparison yields 0 or 1, so the sum is the number of line ends.
  for (char ch : lines) newlines += ch == '\n';
  EXPECT_EQ(newlines, 4u) << lines;
  EXPECT_EQ(tree.read("a.txt"), "abc\n");
}

// A REPLACE keeps its character codes in a pattern set, and a literal set
// keeps them in all its strings, also beside pattern sets.
TEST(BrokenPatterns, CodesStayCheckedWhereTheyAreCodes) {
  // The expected ending of the console text, with the bell character the message carries before
  // its last line end.
  const std::string bad_code = "\nWhen using '^##^', value must be between 1 and 255\a\n";
  // A valid pattern set, where ^ is the anchor. Placed before a literal set, it shows that the
  // exemption from codes does not spill over to the next set.
  const std::string pattern_set = "SET=START,q\nREGEX=ON\nSEARCH=^x\nREPLACE=y\nSET=END\n";
  // The first body has a code above 255 in the REPLACE of a pattern set. The other two have a lone
  // ^ in the SEARCH and in the ACTIVATE of a literal set, where it can only be an unfinished code.
  for (const std::string& body :
       {std::string("SET=START,p\nREGEX=ON\nSEARCH=x\nREPLACE=^300^\nSET=END\n"),
        pattern_set + "SET=START,p\nSEARCH=^x\nREPLACE=y\nSET=END\n",
        pattern_set + "SET=START,p\nSEARCH=x\nACTIVATE=a^b\nREPLACE=y\nSET=END\n"}) {
    SCOPED_TRACE(body);
    temp_tree tree;
    tree.write("in.txt", "x\n");
    run_result r = run_body(tree, "FILEINCLUDE=in.txt,*\n" + body);
    // The message ends the reading, at the line or at the end of the set.
    EXPECT_EQ(r.out.substr(0, failing_at("").size()), failing_at("")) << r.out;
    // The message starts after a carriage return and must be the last thing printed, so no file is
    // reported as processed after it.
    EXPECT_TRUE(ends_with(r.out, "\r" + bad_code)) << r.out;
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(tree.read("in.txt"), "x\n");
  }
}

// The set is a pattern set when REGEX comes after its strings too.
TEST(PatternSetRun, RegexAfterTheStringsTakesThemAsPatterns) {
  // The carets would be codes in a literal set, so they cannot be judged before the REGEX line at
  // the end. In "aba" the first a is replaced, and then ^. cannot be met again, so the last a
  // stays: "Xba". "bbb" has no match, and the final c of "bbc" meets [^b]$, which makes the count
  // 2.
  engine_run r = run_sets(set_block("p", {"SEARCH = ^a|[^b]$", "ACTIVATE = ^.", "REPLACE = X",
                                          "BLOCKSTART = OFF", "REGEX = ON"}),
                          "aba\nbbb\nbbc\n");
  EXPECT_EQ(r.console.code, 0) << r.console.out;
  EXPECT_EQ(r.output, "Xba\nbbb\nbbX\n");
  EXPECT_EQ(stats_rows(r.verbose), count_row(2, "p"));
}

TEST(BrokenPatterns, RegexNeedsAnOnOffWord) {
  // A number, an empty value and an unknown word are all refused, inside a set for REGEX and
  // outside for DEFAULTREGEX. The accepted words, such as ON, yes, TRUE, NO and false, appear in
  // the flag cases of the table.
  for (const char* body : {"SET=START,a\nREGEX = 1\n", "SET=START,a\nREGEX =\n",
                           "DEFAULTREGEX = maybe\n"}) {
    SCOPED_TRACE(body);
    // Both options must answer with the same message, kOnOff.
    expect_body_error(body_error_case{"", body, kOnOff});
  }
}

}  // namespace
