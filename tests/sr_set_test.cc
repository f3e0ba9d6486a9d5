// Search-and-replace sets: unquoting, ON/OFF words, storing values, the
// defaults a set inherits, the set keywords and the set rules.
#include "config/sr_set.h"

#include <gtest/gtest.h>

#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// Only a quote at the very start counts. The text then runs to the last quote in the value, not
// the next one, so inner quotes survive: "a""b" gives a""b, and four quotes give two. What follows
// the last quote is dropped, and without a closing quote the rest of the value is taken. A value
// that starts with anything else comes back unchanged.
TEST(UnquoteTest, Table) {
  struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"plain", "plain"},
      {"\"  two  \"", "  two  "},
      {"\"quoted\" and more", "quoted"},
      {"\"no closing quote", "no closing quote"},
      {"\"a\"\"b\"", "a\"\"b"},
      {"\"\"", ""},
      {"\"", ""},
      {"\"\"\"\"", "\"\""},
      {"a\"b\"", "a\"b\""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote(c.value), c.text) << c.value;
}

// Returns 1 for ON, YES and TRUE and 0 for OFF, NO and FALSE. Other values, such as 1 or an empty
// one, end the run with an error, as the SetErrorTest rows show.
TEST(GetOnOffTest, AcceptsTheSixWordsInAnyCase) {
  struct {
    const char* word;
    int value;
  } cases[] = {{"ON", 1},  {"on", 1},    {"Yes", 1},   {"TRUE", 1}, {"tRuE", 1},
               {"OFF", 0}, {"no", 0},    {"False", 0}, {"NO", 0}};
  for (const auto& c : cases) EXPECT_EQ(get_on_off(c.word), c.value) << c.word;
}

class SrSetTest : public testing::Test {
 protected:
  // run is shared by all these tests and add_sr writes into it, so each test starts from a fresh
  // state.
  void SetUp() override { run = run_state{}; }
};

// Number 0 addresses the defaults rather than a set. The first add_sr with a new number creates
// that set and copies the defaults into it, so the calls with 0 must come first.
TEST_F(SrSetTest, NewSetTakesDefaultReplaceFlagsAndActivate) {
  add_sr(kSrReplace, 0, "dflt");
  add_sr(kSrFlag, 0, "0");
  add_sr(kSrFlag, 0, "2");
  add_sr(kSrActivate, 0, "go");
  add_sr(kSrName, 1, "one");
  ASSERT_EQ(run.sets.size(), 1u);
  const sr_set& s = run.sets[0];
  EXPECT_EQ(s.replace, "dflt");
  EXPECT_EQ(s.replace_empty, 0);
  EXPECT_EQ(s.flags, kFlagIgnoreCase | kFlagInQuotes);
  EXPECT_EQ(s.activate.text, "go");
  EXPECT_EQ(s.activate.first, 'g');
  EXPECT_EQ(s.match_count, 0u);
}

// The copy is made once, at creation: set 1 keeps no replacement and no flags although both
// defaults are filled in afterwards.
TEST_F(SrSetTest, DefaultsAfterCreationDoNotReachTheSet) {
  add_sr(kSrName, 1, "one");
  add_sr(kSrReplace, 0, "later");
  add_sr(kSrFlag, 0, "4");
  EXPECT_FALSE(run.sets[0].replace.has_value());
  EXPECT_EQ(run.sets[0].flags, 0u);
}

// A name or search text can't be a default, so both calls leave the defaults alone, and number 0
// never adds an entry to run.sets.
TEST_F(SrSetTest, NameAndSearchForSetZeroAreIgnored) {
  add_sr(kSrName, 0, "n");
  add_sr(kSrSearch, 0, "s");
  EXPECT_FALSE(run.set_defaults.name.has_value());
  EXPECT_FALSE(run.set_defaults.search.given);
  EXPECT_TRUE(run.sets.empty());
}

// Sets are inserted by number, whatever order they arrive in. The later search for number 2 finds
// the existing set and fills it instead of adding a fifth.
TEST_F(SrSetTest, SetsStayInAscendingNumber) {
  for (int n : {3, 1, 2, 5}) add_sr(kSrName, n, std::to_string(n));
  add_sr(kSrSearch, 2, "two");
  ASSERT_EQ(run.sets.size(), 4u);
  int expected[] = {1, 2, 3, 5};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(run.sets[i].number, expected[i]);
  EXPECT_EQ(run.sets[1].search.text, "two");
}

// Even digits set a bit and the next odd digit clears it: 0 and 1 for ignore case, 2 and 3 for in
// quotes, 4 and 5 for block EOF. "024" sets all three, making 7, and the 3 in "0243" takes the
// in-quotes bit away again, leaving 6. Other digits change nothing.
TEST_F(SrSetTest, FlagLettersSetAndClearTheirBits) {
  struct {
    const char* letters;
    uint32_t flags;
  } cases[] = {
      {"0", kFlagIgnoreCase}, {"01", 0},           {"2", kFlagInQuotes}, {"23", 0},
      {"4", kFlagBlockEof},   {"45", 0},           {"024", 7},           {"0243", 6},
      {"9", 0},               {"", 0},
  };
  for (const auto& c : cases) {
    // Flags add up within a set, so each row needs a new state.
    run = run_state{};
    for (const char* p = c.letters; *p; ++p) add_sr(kSrFlag, 1, std::string(1, *p));
    // An empty flag text changes no bit but still creates set 1, so at(0) finds it even in the row
    // without letters.
    add_sr(kSrFlag, 1, "");
    EXPECT_EQ(run.sets.at(0).flags, c.flags) << c.letters;
  }
}

// A number between carets becomes the character with that code: ^10^ a line feed, ^34^ a double
// quote. length() counts the expanded text, hence 3 for "A^10^B".
TEST_F(SrSetTest, StoredTextsHaveTheirCodesExpanded) {
  add_sr(kSrSearch, 1, "A^10^B");
  add_sr(kSrReplace, 1, "^34^");
  EXPECT_EQ(run.sets[0].search.text, "A\nB");
  EXPECT_EQ(run.sets[0].search.length(), 3);
  EXPECT_EQ(run.sets[0].replace, "\"");
}

// replace_empty tells a replacement given as empty from one not given at all. A search text that
// was never set has 0 as its first character.
TEST_F(SrSetTest, EmptyReplaceIsMarked) {
  add_sr(kSrReplace, 1, "");
  EXPECT_EQ(run.sets[0].replace, "");
  EXPECT_EQ(run.sets[0].replace_empty, 1);
  EXPECT_EQ(run.sets[0].search.first, 0);
}

// Blanks around a value are trimmed before it is unquoted, so blanks meant to count need quotes:
// the search keeps "  s  " and loses the tail, while " r " becomes "r". ON/OFF words may be quoted
// as well, and a second ACTIVATE replaces the first.
TEST_F(SrSetTest, SetKeywordsFillTheirFields) {
  do_set_keyword("NAME", " \"n\" ", 1);
  do_set_keyword("SEARCH", "  \"  s  \" tail", 1);
  do_set_keyword("REPLACE", " r ", 1);
  do_set_keyword("IGNORECASE", "\"on\"", 1);
  do_set_keyword("INQUOTES", "yes", 1);
  do_set_keyword("ACTIVATE", "a1", 1);
  do_set_keyword("ACTIVATE", "a2", 1);
  do_set_keyword("BLOCKSTART", "TRUE", 1);
  do_set_keyword("BLOCKEND", "</e>", 1);
  do_set_keyword("BLOCKSTOP", "<stop>", 1);
  do_set_keyword("BLOCKEOF", "on", 1);
  // This refers into run.sets, so it stays valid only while no set is added; the later calls just
  // update set 1.
  const sr_set& s = run.sets.at(0);
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.search.text, "  s  ");
  EXPECT_EQ(s.replace, "r");
  EXPECT_EQ(s.flags, kFlagIgnoreCase | kFlagInQuotes | kFlagBlockEof);
  EXPECT_EQ(s.activate.text, "a2");
  EXPECT_EQ(s.block, 1);
  EXPECT_EQ(s.block_end.text, "</e>");
  EXPECT_EQ(s.block_stop.text, "<stop>");
  EXPECT_EQ(s.block_stop.length(), 6);
  // Turning a keyword off clears its own field or bit and leaves the other flags as they were.
  do_set_keyword("BLOCKSTART", "off", 1);
  do_set_keyword("IGNORECASE", "no", 1);
  EXPECT_EQ(s.block, 0);
  EXPECT_EQ(s.flags, kFlagInQuotes | kFlagBlockEof);
}

// The sets are put into run directly, without add_sr, so that each can lack exactly what a rule
// asks for. Checking goes on after a broken rule and reports set by set.
TEST_F(SrSetTest, ValidationReportsEveryBrokenRuleInOrder) {
  sr_set a, b, c, good;
  a.number = 1;
  b.number = 2;
  c.number = 3;
  c.name = "c";
  // With a block, the one missing search is reported twice, as search string and as block start.
  // replace_empty alone satisfies the replace rule, and block EOF draws no warning because the set
  // has a block.
  c.block = 1;
  c.replace_empty = 1;
  c.flags = kFlagBlockEof;
  // Being given is what counts, not having text: an empty name, an empty replacement and a search
  // marked as given all pass without a message.
  good.number = 4;
  good.name = "";
  good.search.given = true;
  good.replace = "";
  run.sets = {a, b, c, good};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(validate_sets());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Set Name not entered. Set number 1\n"
            "Search string not entered. Set number 1\n"
            "Replace string not entered. Set number 1\n"
            "Set Name not entered. Set number 2\n"
            "Search string not entered. Set number 2\n"
            "Replace string not entered. Set number 2\n"
            "Search string not entered. Set number 3\n"
            "Block start search string not entered. Set number 3\n"
            "Block end search string not entered. Set number 3\n");
  run.sets = {good};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(validate_sets());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- End to end -------------------------------------------------------------

class SetErrorTest : public testing::TestWithParam<body_error_case> {};

TEST_P(SetErrorTest, PrintsMessageAndExitsOne) { expect_body_error(GetParam()); }

// SET=START,a already names the set, so NAME is a second name. A replacement counts as present
// even when it is empty or came from DEFAULTREPLACE, so a REPLACE after either is refused. The
// unknown keyword is reported without its blank and in capitals.
INSTANTIATE_TEST_SUITE_P(
    Messages, SetErrorTest,
    testing::Values(
        body_error_case{"NameLine", "SET=START,a\nNAME=b\n", "\nCan only have one SET name\n"},
        body_error_case{"SecondSearch", "SET=START,a\nSEARCH=x\nSEARCH = x\n",
                        "\nCan only have one SET search\n"},
        body_error_case{"SecondReplace", "SET=START,a\nREPLACE=\"\"\nREPLACE=y\n",
                        "\nCan only have one SET replace\n"},
        body_error_case{"ReplaceAfterDefault", "DEFAULTREPLACE=d\nSET=START,a\nREPLACE=y\n",
                        "\nCan only have one SET replace\n"},
        body_error_case{"ControlKeywordInSet", "SET=START,a\nFile Include=*.TXT\n",
                        "\nUnknown S&R Set Keyword: FILEINCLUDE\n"},
        body_error_case{"NumberForOnOff", "SET=START,a\nIGNORECASE = 1\n", kOnOff},
        body_error_case{"EmptyOnOff", "SET=START,a\nBLOCKSTART =\n", kOnOff},
        body_error_case{"BadBlockEof", "SET=START,a\nBLOCKEOF = maybe\n", kOnOff}),
    case_label);

TEST(SetRulesTest, AllSetsAreCheckedBeforeTheRunEnds) {
  temp_tree tree;
  // The sets are numbered 1 to 6 in the order they stand here. Set 3 is complete, its empty
  // replacement included, and so gets no message; set 5 gets only a warning.
  const std::string body =
      "FILEINCLUDE=*.TXT\n"
      "SET=START,no search\nREPLACE=x\nSET=END\n"
      "SET=START,block\nBLOCKSTART=ON\nREPLACE=x\nSET=END\n"
      "SET=START,fine\nSEARCH=a\nREPLACE=\"\"\nSET=END\n"
      "SET=START,no replace\nSEARCH=a\nSET=END\n"
      "SET=START,eof\nSEARCH=a\nREPLACE=b\nBLOCKEOF=ON\nSET=END\n"
      "SET=START,block no end\nBLOCKSTART=ON\nSEARCH=<\nREPLACE=b\nSET=END\n";
  run_result r = run_body(tree, body);
  EXPECT_EQ(r.out, after_reading(body) +
                       "Search string not entered. Set number 1\n"
                       "Search string not entered. Set number 2\n"
                       "Block start search string not entered. Set number 2\n"
                       "Block end search string not entered. Set number 2\n"
                       "Replace string not entered. Set number 4\n"
                       "Warning - BLOCKEOF entered without BLOCK. Set number 5\n"
                       "Block end search string not entered. Set number 6\n");
  EXPECT_EQ(r.code, 1);
}

TEST(SetRulesTest, NoSetOrNoIncludeIsRefused) {
  const char* kRefused =
      "You must specify at least one file specification and one\n"
      "Search and Replace set.\n";
  // The first body has an include but no set. The second has a complete set but only an exclude,
  // which doesn't count as a file specification.
  for (const std::string body : {"FILEINCLUDE=*.TXT\n",
                                  "FILEEXCLUDE=*.TXT\nSET=START,a\nSEARCH=a\nREPLACE=b\nSET=END\n"}) {
    temp_tree tree;
    run_result r = run_body(tree, body);
    EXPECT_EQ(r.out, after_reading(body) + kRefused);
    EXPECT_EQ(r.code, 1);
  }
}

TEST(SetValuesTest, QuotedBlanksDefaultsAndCodesReachTheFiles) {
  temp_tree tree;
  tree.write("a.txt", "x  two  y two\nKeep \"q\"\n");
  // Sets run in order on the same text. The first turns "x  two  y two" into "x_y two"; the
  // second, its blanks trimmed, finds the remaining "two" and makes "x_y 2". The other way round,
  // the quoted search would find nothing. DEFAULTREPLACE stands after these two because each has
  // its own REPLACE, which would clash with an earlier default. The third set inherits it and
  // turns double quotes into single ones.
  run_result r = run_body(tree,
                          "FILEINCLUDE=*.TXT,OUT\n"
                          "SET=START,quoted\nSEARCH=\"  two  \"\nREPLACE=\"_\"\nSET=END\n"
                          "SET=START,plain\nSEARCH=  two  \nREPLACE=2\nSET=END\n"
                          "DEFAULTREPLACE=\"^39^\"\n"
                          "SET=START,default\nSEARCH=^34^\nSET=END\n");
  EXPECT_EQ(r.code, 0) << r.out;
  // The result is read from a.OUT, the extension given after the comma in FILEINCLUDE.
  EXPECT_EQ(tree.read("a.OUT"), "x_y 2\nKeep 'q'\n");
}

}  // namespace
