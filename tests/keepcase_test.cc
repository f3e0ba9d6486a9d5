// KEEPCASE and WHOLEWORD sets through the real binary: every spelling of a
// name, whole words at the edges of lines and next to every kind of
// character, the same trees as pattern sets with \b give, the refused
// combinations, and the defaults.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// The statistics rows "     count  name" of the verbose file, in order.
std::string stats_rows(const std::string& verbose) {
  // The ruler under the column heads marks where the rows begin.
  size_t at = verbose.find("     -----  --------\n");
  if (at == std::string::npos) return "<no statistics>";
  // 21 is the length of the ruler with its line feed: 5 + 5 + 2 + 8 + 1.
  at += 21;
  // The match starts at the line feed of the blank line before "Elapsed time", so the last row
  // keeps its own line feed, as count_row writes it.
  size_t end = verbose.find("\nElapsed time", at);
  return verbose.substr(at, end - at);
}

// Ten columns are the five blanks and five dashes of the ruler: a count of 2 is written as nine
// blanks and the digit.
std::string count_row(uint32_t count, const std::string& name) {
  return fmt("%10u  %s\n", count, name.c_str());
}

// One row of the table: a set, the text it is run on, and what must come out. `count` is the
// number of replacements the statistics must report, so a right output with a wrong count still
// fails.
struct set_case {
  // Also the name of the generated test, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> lines;  // of the one set k
  std::string input;
  std::string output;
  uint32_t count;
  // Lines outside the set, used by the DEFAULT rows; the empty default lets the other rows leave
  // it out.
  std::string control = "";
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of set_case. Without
// it a failing parameter would be printed as raw bytes.
void PrintTo(const set_case& c, std::ostream* os) { *os << c.name; }

using L = std::vector<std::string>;

// The texts go in as given, so a row with blanks or an empty replacement brings its own quotes.
// `more` comes last, which lets a row override the first line: the KeepcaseOff row adds KEEPCASE =
// OFF after ON, and the later value holds.
L keep(const std::string& search, const std::string& replace, L more = {}) {
  L lines = {"KEEPCASE = ON", "SEARCH = " + search, "REPLACE = " + replace};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The counterpart of keep() for WHOLEWORD; a set with both starts from keep() and adds WHOLEWORD =
// ON through `more`.
L word(const std::string& search, const std::string& replace, L more = {}) {
  L lines = {"WHOLEWORD = ON", "SEARCH = " + search, "REPLACE = " + replace};
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Ten spellings on the first line, hence the count of 10. The second line must stay: the spelling
// with a blank is matched only when the search itself is typed with one.
const std::string kTwoWords =
    "foo_bar FOO_BAR fooBar FooBar foo-bar FOO-BAR Foo-Bar Foo_Bar foobar FOOBAR\n"
    "foo bar Foo Bar\n";

// In the KEEPCASE rows the spelling as typed gives the replacement as typed, and other spellings
// give it recased: with FooBar to spam_eggs, "FooBar" becomes "spam_eggs", not "SpamEggs". A mixed
// form such as "fOO" is no spelling and stays. KEEPCASE alone does not look at word edges, so
// "food" becomes "spam_eggsd" and counts. In the non-ASCII row Ü and Ö change case while ß stays
// as it is.
std::vector<set_case> all_cases() {
  // In the WHOLEWORD rows the characters on either side of the match decide: letters, digits,
  // underscores and UTF-8 letters block it, while punctuation, « and a carriage return do not. The
  // test is not that of \b when the search ends in punctuation: "a." is found before a blank but
  // not in "a.b", where \b would do the reverse. In the block row, "x<b" fails on the character
  // before the start text and "<bd" on the one after it.
  return {
      // Every spelling.
      {"TwoWords", keep("foo_bar", "spam_eggs"), kTwoWords,
       "spam_eggs SPAM_EGGS spamEggs SpamEggs spam-eggs SPAM-EGGS Spam-Eggs Spam_Eggs spameggs "
       "SPAMEGGS\nfoo bar Foo Bar\n",
       10},
      {"SpacedWhenTyped", keep("\"foo bar\"", "\"spam eggs\""),
       "foo bar Foo bar Foo Bar FOO BAR fooBar\n",
       "spam eggs Spam eggs Spam Eggs SPAM EGGS spamEggs\n", 5},
      {"OneWord", keep("foo", "spam_eggs"), "foo Foo FOO fOO food\n",
       "spam_eggs Spam_eggs SPAM_EGGS fOO spam_eggsd\n", 4},
      {"ThreeWords", keep("getUserId", "fetch_account_key"),
       "getUserId get_user_id GET_USER_ID GetUserId get-user-id getuserid\n",
       "fetch_account_key fetch_account_key FETCH_ACCOUNT_KEY FetchAccountKey fetch-account-key "
       "fetchaccountkey\n",
       6},
      {"AcronymTypedKept", keep("HTTPServer", "WebHost"),
       "HTTPServer HttpServer http_server HTTP_SERVER\n", "WebHost WebHost web_host WEB_HOST\n",
       4},
      {"AcronymInTheReplacement", keep("web_host", "HTTPServer"),
       "web_host WebHost WEB_HOST webHost\n", "HTTPServer HttpServer HTTP_SERVER httpServer\n",
       4},
      {"Digits", keep("parseURL2", "read_uri3"), "parseURL2 parse_url2 ParseUrl2 PARSE_URL2\n",
       "read_uri3 read_uri3 ReadUri3 READ_URI3\n", 4},
      {"NonAsciiWords", keep("Über_Größe", "groß_maß"),
       "Über_Größe über_größe ÜBER_GRÖßE überGröße ÜberGröße\n",
       "groß_maß groß_maß GROß_MAß großMaß GroßMaß\n", 5},
      {"FewerWords", keep("foo_bar", "eggs"), "foo_bar FooBar FOO_BAR fooBar\n",
       "eggs Eggs EGGS eggs\n", 4},
      {"MoreWords", keep("foo_bar", "a_b_c"), "FooBar FOO-BAR\n", "ABC A-B-C\n", 2},
      {"TypedSpellingFirst", keep("FooBar", "spam_eggs"), "FooBar foo_bar\n",
       "spam_eggs spam_eggs\n", 2},
      {"LongestSpellingAtOnePlace", keep("ab", "x_y"), "AB ab Ab abab\n", "X_Y x_y X_y x_yx_y\n",
       5},
      {"Deletes", keep("foo_bar", "\"\""), "a foo_bar b FooBar c\n", "a  b  c\n", 2},
      {"WithInQuotes", keep("foo_bar", "spam_eggs", {"INQUOTES = ON"}),
       "FooBar \"FooBar foo-bar\" foo_bar\n", "FooBar \"SpamEggs spam-eggs\" foo_bar\n", 2},
      {"WithActivate", keep("foo_bar", "spam_eggs", {"ACTIVATE = use "}),
       "FooBar use FooBar\n", "FooBar use SpamEggs\n", 1},
      {"KeepcaseAndWholeWord", keep("foo_bar", "spam_eggs", {"WHOLEWORD = ON"}),
       "FooBar FooBarBaz my_foo_bar (fooBar)\n", "SpamEggs FooBarBaz my_foo_bar (spamEggs)\n",
       2},
      {"KeepcaseOff", keep("foo_bar", "spam_eggs", {"KEEPCASE = OFF"}), "foo_bar FooBar\n",
       "spam_eggs FooBar\n", 1},
      {"DefaultKeepcase", {"SEARCH = foo_bar", "REPLACE = spam_eggs"}, "foo_bar FooBar\n",
       "spam_eggs SpamEggs\n", 2, "DEFAULTKEEPCASE = ON\n"},

      // Whole words.
      {"WordAtLineStartAndEnd", word("id", "key"), "id x id\nid\n", "key x key\nkey\n", 3},
      {"WordInsideLongerWords", word("id", "key"), "idle valid lid id\n", "idle valid lid key\n",
       1},
      {"WordNextToUnderscore", word("id", "key"), "_id id_ _id_ id\n", "_id id_ _id_ key\n", 1},
      {"WordNextToDigits", word("id", "key"), "2id id2 id 9\n", "2id id2 key 9\n", 1},
      {"WordNextToUtf8Letters", word("id", "key"), "éid idé 中id id\n", "éid idé 中id key\n",
       1},
      {"WordNextToPunctuation", word("id", "key"), "(id) id. -id- \"id\" «id» a.id\n",
       "(key) key. -key- \"key\" «key» a.key\n", 6},
      {"WordWithCrLf", word("id", "key"), "x id\r\nid\r\n", "x key\r\nkey\r\n", 2},
      {"WordIgnoringCase", word("id", "key", {"IGNORECASE = ON"}), "ID Id idle\n",
       "key key idle\n", 2},
      {"WordThatEndsInPunctuation", word("a.", "b"), "a. xa. a.b a.\n", "b xa. a.b b\n", 2},
      {"WordInQuotes", word("id", "key", {"INQUOTES = ON"}), "id \"id idx\"\n",
       "id \"key idx\"\n", 1},
      {"WordAfterActivate", word("id", "key", {"ACTIVATE = :"}), "id : idle id\n",
       "id : idle key\n", 1},
      {"WordBlockStart",
       word("<b", "[]", {"BLOCKSTART = ON", "BLOCKEND = >"}), "x<b a> <b c> <bd e>\n",
       "x<b a> [] <bd e>\n", 1},
      {"DefaultWholeWord", {"SEARCH = id", "REPLACE = key"}, "id idle\n", "key idle\n", 1,
       "DEFAULTWHOLEWORD = ON\n"},
  };
}

class KeepcaseOutput : public testing::TestWithParam<set_case> {};

TEST_P(KeepcaseOutput, WritesAndCounts) {
  const set_case& c = GetParam();
  // The set is named k because the expected statistics row below carries that name.
  engine_run r = run_sets(set_block("k", c.lines), c.input, c.control);
  EXPECT_EQ(r.console.code, 0) << r.console.out;
  EXPECT_EQ(r.output, c.output);
  // The rows are compared as a whole, so a row too many fails as well as a wrong count.
  EXPECT_EQ(stats_rows(r.verbose), count_row(c.count, "k"));
}

INSTANTIATE_TEST_SUITE_P(Table, KeepcaseOutput, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<set_case>& info) {
                           // Names the test after its row instead of its index, so that one row
                           // can be picked with a filter.
                           return std::string(info.param.name);
                         });

// Counting finds what writing replaces, and the trace shows each change.
TEST(Keepcase, CountModeAndTraceShowEachChange) {
  const std::string sets = set_block("k", keep("foo_bar", "spam_eggs", {"WHOLEWORD = ON"}));
  // Two are counted, FooBar and FOO_BAR; "fooBarX" is left out because WHOLEWORD sees the X after
  // it.
  engine_run counted = run_sets(sets, "FooBar x FOO_BAR\nfooBarX\n", "TESTMODE = COUNT\n");
  EXPECT_EQ(counted.console.code, 0);
  EXPECT_EQ(stats_rows(counted.verbose), count_row(2, "k"));
  engine_run traced = run_sets(sets, "FooBar x FOO_BAR\n", "DEBUG = 5\n");
  // The trace gives the numbered input line, then the output line as built so far after each
  // change, and after the dash the finished line: "SpamEggs" after the first change, the full text
  // after the second.
  EXPECT_TRUE(contains(traced.verbose,
                       "       1) FooBar x FOO_BAR\n          SpamEggs\n"
                       "          SpamEggs x SPAM_EGGS\n       -  SpamEggs x SPAM_EGGS\n"))
      << traced.verbose;
}

// The refused combinations end the run after the options are read, one
// line per broken rule, before any file is treated.
TEST(Keepcase, RefusedCombinationsEndTheRun) {
  temp_tree tree;
  tree.write("in.txt", "foo_bar\n");
  // The sets are numbered from 1 in the order written. Number 4 is a permitted combination and
  // must add no message. The defaults stand after the first five sets and reach only the sixth:
  // were they applied backwards, sets 4 and 5 would bring further messages.
  const std::string body =
      "FILEINCLUDE = in.txt\n" +
      set_block("regex", {"KEEPCASE = ON", "REGEX = ON", "SEARCH = foo", "REPLACE = x"}) +
      set_block("case", {"KEEPCASE = ON", "IGNORECASE = ON", "SEARCH = foo", "REPLACE = x"}) +
      set_block("block", {"KEEPCASE = ON", "BLOCKSTART = ON", "SEARCH = foo", "BLOCKEND = ;",
                          "REPLACE = x"}) +
      set_block("fine", {"KEEPCASE = ON", "INQUOTES = ON", "SEARCH = foo", "REPLACE = x"}) +
      set_block("word", {"WHOLEWORD = ON", "REGEX = ON", "SEARCH = foo", "REPLACE = x"}) +
      "DEFAULTKEEPCASE = ON\nDEFAULTREGEX = ON\n" +
      set_block("defaults", {"SEARCH = foo", "REPLACE = x"});
  run_result r = run_body(tree, body);
  // Comparing the whole output shows that the run goes on past the first broken rule and reports
  // them in set order.
  EXPECT_EQ(r.out, after_reading(body) +
                       "KEEPCASE cannot be used with REGEX. Set number 1\n"
                       "KEEPCASE cannot be used with IGNORECASE. Set number 2\n"
                       "KEEPCASE cannot be used with BLOCKSTART. Set number 3\n"
                       "WHOLEWORD cannot be used with REGEX. Set number 5\n"
                       "KEEPCASE cannot be used with REGEX. Set number 6\n");
  EXPECT_EQ(r.code, 1);
  // The file holds "foo_bar", which the sets searching for foo would change if the run went on.
  EXPECT_EQ(tree.read("in.txt"), "foo_bar\n");
}

TEST(Keepcase, ValuesOtherThanOnOffEndTheRun) {
  for (const char* keyword : {"KEEPCASE", "WHOLEWORD"}) {
    // The set is left open, since the bad value is the last line of the body.
    const std::string body = "SET=START,s\n" + std::string(keyword) + " = maybe\n";
    expect_body_error({keyword, body, kOnOff});
  }
  for (const char* keyword : {"DEFAULTKEEPCASE", "DEFAULTWHOLEWORD"}) {
    // These keywords stand outside a set, and a number is refused just like a word.
    const std::string body = std::string(keyword) + " = 2\n";
    expect_body_error({keyword, body, kOnOff});
  }
}

// A tree of ASCII sources renamed by WHOLEWORD sets and, in a copy, by the
// same map as pattern sets with \b around each escaped name: the trees and
// the counts come out identical.
TEST(Keepcase, WholeWordSetsGiveTheTreeThatPatternSetsWithWordBoundariesGive) {
  // The texts mix names to change with near misses: user_id, idle, valid, ids, id2, id_ and _id
  // hold "id" but not as a whole word. One file has CRLF line ends.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/user.c",
       "#include \"user.h\"\n/* id, uid, user_id, idle */\nint id = get_id(uid);\n"
       "static int valid(int id) { return id > 0 && user_id != id; }\n"},
      {"src/user.h", "#ifndef USER_H\nextern int id;\nint get_id(int uid); // id2 id_ _id\n"},
      {"docs/notes.txt", "The id of a user (id) is not its uid.\r\nid\r\n-id-id-\r\n"},
      {"lib/x.py", "def get_id(self): return self.id  # ids, id.\nid=1\n"},
  };
  // The order matters, as a later set sees the result of an earlier one: "id" becomes "key" and
  // then "KEY". "get_id" becomes "fetch_key" and stays so, because the underscore before "key"
  // makes it part of a longer word.
  const std::vector<std::pair<std::string, std::string>> map = {
      {"id", "key"}, {"uid", "owner"}, {"get_id", "fetch_key"}, {"key", "KEY"}};
  std::string words, patterns;
  for (const auto& [from, to] : map) {
    // Both variants name their sets alike, since the statistics rows, names included, are compared
    // below.
    words += set_block(from, {"WHOLEWORD = ON", "SEARCH = " + from, "REPLACE = " + to});
    // The names are only letters and underscores, so they stand in the pattern without escapes.
    patterns += set_block(from, {"REGEX = ON", "SEARCH = \\b" + from + "\\b", "REPLACE = " + to});
  }
  // The run starts inside "tree" and includes every file there, so the log is sent one level up;
  // the options file lies there too. Neither is then among the files treated or compared.
  const std::string control =
      "QUOB FILE VERSION 2\nFILEINCLUDE = *.*,*\nPATHS = ON\nUNDO = OFF\n"
      "VERBOSE = ../rep.log, OVERWRITE\n";
  temp_tree a, b;
  for (const temp_tree* t : {&a, &b}) {
    for (const auto& [path, text] : files) t->write("tree/" + path, text);
  }
  a.write("o.quo", control + words);
  b.write("o.quo", control + patterns);
  run_result ra = run_quob_in(a.path("tree"), {"../o.quo"});
  run_result rb = run_quob_in(b.path("tree"), {"../o.quo"});
  ASSERT_EQ(ra.code, 0) << ra.out;
  ASSERT_EQ(rb.code, 0) << rb.out;
  for (const auto& [path, text] : files) {
    EXPECT_EQ(a.read("tree/" + path), b.read("tree/" + path)) << path;
    // Two runs that changed nothing would also agree, so each file must differ from its original.
    EXPECT_NE(a.read("tree/" + path), text) << path;
  }
  EXPECT_EQ(stats_rows(a.read("rep.log")), stats_rows(b.read("rep.log")));
  // One result is spelled out, since equal trees could still be equally wrong. USER_H and the
  // three names in the comment stay.
  EXPECT_EQ(a.read("tree/src/user.h"),
            "#ifndef USER_H\nextern int KEY;\nint fetch_key(int owner); // id2 id_ _id\n");
}

}  // namespace
