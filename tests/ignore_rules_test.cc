// The ignore rules: git's matcher and the meaning of an ignore file's lines,
// as tables of cases, each also put to the machine's git
// (`git check-ignore --no-index`) when it has one.
#include "select/ignore_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "git_oracle.h"
#include "select/ignore_frame.h"
#include "select/wildmatch.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// Checks the ignore rules at three depths: the bare matcher on pattern and text, the parsing of
// one line into its flags, and whole ignore files asked about a path. Two constant tables carry
// the expected answers and drive the direct tests. The git comparisons turn the same rows, and
// generated ones, into cases of rules, path and kind, and put them through one shared routine that
// asks git and the code here the same question. Those comparisons skip themselves where there is
// no git binary.
struct glob_case {
  const char* pattern;
  const char* text;
  bool path_mode;
  bool match;
};

const glob_case kGlobCases[] = {
    {"foo", "foo", true, true},
    {"foo", "bar", false, false},
    {"???", "foo", false, true},
    {"??", "foo", false, false},
    {"*", "foo", true, true},
    {"f*", "foo", true, true},
    {"*f", "foo", false, false},
    {"*foo*", "foo", false, true},
    {"*ob*a*r*", "foobar", false, true},
    {"*ab", "aaaaaaabababab", false, true},
    {"foo\\*", "foo*", false, true},
    {"foo\\*bar", "foobar", false, false},
    {"f\\\\oo", "f\\oo", false, true},
    {"\\a\\b", "ab", false, true},
    {"*[al]?", "ball", false, true},
    {"[ten]", "ten", false, false},
    {"**[!te]", "ten", false, true},
    {"**[!ten]", "ten", false, false},
    {"t[a-g]n", "ten", false, true},
    {"t[!a-g]n", "ten", false, false},
    {"t[!a-g]n", "ton", false, true},
    {"t[^a-g]n", "ton", false, true},
    {"a[]]b", "a]b", false, true},
    {"a[]-]b", "a-b", false, true},
    {"a[]-]b", "a]b", false, true},
    {"a[]-]b", "aab", false, false},
    {"a[]a-]b", "aab", false, true},
    {"]", "]", false, true},
    {"[!]-]", "]", false, false},
    {"[!]-]", "a", false, true},
    {"[-a]", "-", false, true},
    {"[a-]", "-", false, true},
    {"[a-c-e]", "-", false, true},
    {"[a-c-e]", "d", false, false},
    {"[\\]]", "]", false, true},
    {"[\\-_]", "-", false, true},
    {"[\\-_]", ".", false, false},
    {"[A-\\Z]", "M", false, true},
    {"foo*bar", "foo/baz/bar", true, false},
    {"foo*bar", "foo/baz/bar", false, true},
    {"foo**bar", "foo/baz/bar", true, false},
    {"foo**bar", "foobazbar", true, true},
    {"foo/**/bar", "foo/bar", true, true},
    {"foo/**/bar", "foo/b/a/z/bar", true, true},
    {"foo/**/**/bar", "foo/b/bar", true, true},
    {"foo/**/bar", "foo/barbar", true, false},
    {"**/foo", "foo", true, true},
    {"**/foo", "x/y/foo", true, true},
    {"**/foo", "xfoo", true, false},
    {"**/foo", "x/yfoo", true, false},
    {"foo/**", "foo/a/b", true, true},
    {"foo/**", "foo", true, false},
    {"foo?bar", "foo/bar", true, false},
    {"foo[/]bar", "foo/bar", true, false},
    {"foo[^a-z]bar", "foo/bar", true, false},
    {"*/*/*", "foo/bb/aa", true, true},
    {"*/*/*", "foo/bb/aa/rr", true, false},
    {"**/**/**", "foo/bb/aa/rr", true, true},
    {"*X*i", "abcXdefXghi", false, true},
    {"*/*X*/*/*i", "ab/cXd/efXg/hi", true, true},
    {"*/*X*/*/*i", "ab/cXd/efXg/hi/j", true, false},
    {"**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txt", true, true},
    {"**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txtz", true, false},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1",
     false, true},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-X-70-iso8859-1",
     false, false},
    {"*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     false, false},
    {"[[:alpha:]][[:digit:]][[:upper:]]", "a1B", false, true},
    {"[[:digit:][:upper:][:space:]]", "a", false, false},
    {"[[:digit:][:upper:][:space:]]", "A", false, true},
    {"[[:digit:][:upper:][:space:]]", " ", false, true},
    {"[[:digit:][:punct:][:space:]]", ".", false, true},
    {"[[:xdigit:]]", "f", false, true},
    {"[[:xdigit:]]", "g", false, false},
    {"[[:alnum:]]", "_", false, false},
    {"[[:lower:]]", "a", false, true},
    {"[[:lower:]]", "A", false, false},
    {"[[:graph:]]", "~", false, true},
    {"[[:print:]]", " ", false, true},
    {"[[:blank:]]", "\t", false, true},
    {"[[:cntrl:]]", "\x01", false, true},
    {"[a-c[:digit:]x-z]", "5", false, true},
    {"[a-c[:digit:]x-z]", "y", false, true},
    {"[a-c[:digit:]x-z]", "q", false, false},
    {"[[:digit:]-z]", "-", false, true},
    {"[[:digit:]-z]", "m", false, false},
    {"[[:nope:]]", "n", false, false},
    {"[[:alpha:]", "a", false, false},
    {"[abc", "a", false, false},
    {"a[", "a[", false, false},
    {"[[:abc]", ":", false, true},
    {"[[:abc]", "[", false, true},
    {"[[:]", ":", false, true},
    {"[[::]]", ":", false, false},
    {"a\\", "a", false, false},
    {"a\\", "a\\", false, false},
    {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", false, true},
    {"[\xc3\xa9]", "\xc3\xa9", false, false},
};

class GlobTable : public ::testing::TestWithParam<glob_case> {};

// Each row becomes a test of its own. Its generated name holds only the row's index, so the
// failure message prints pattern, text and mode.
TEST_P(GlobTable, Matches) {
  const glob_case& c = GetParam();
  EXPECT_EQ(wildmatch(c.pattern, c.text, c.path_mode), c.match)
      << c.pattern << " / " << c.text << (c.path_mode ? " (path mode)" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobTable, ::testing::ValuesIn(kGlobCases));

// Many "**/" and stars over a long path that does not match: each split is
// tried once, not once per way of reaching it (kept from git, whose own
// matcher takes exponential time here).
TEST(Glob, ManyDoubleStarsOverALongPath) {
  std::string pattern, path;
  // The path has 60 `aa/` directories for 40 groups in the pattern, which leaves a vast number of
  // ways to share them out. Only the last byte, `b` against `c`, decides, so a matcher has to
  // exhaust its choices before it can say no.
  for (int i = 0; i < 40; ++i) pattern += "**/*a*/";
  pattern += "b";
  for (int i = 0; i < 60; ++i) path += "aa/";
  path += "c";
  EXPECT_FALSE(wildmatch(pattern, path, true));
  EXPECT_TRUE(wildmatch(pattern, path.substr(0, path.size() - 1) + "b", true));
}

// is_dir describes the path itself; the directories on the way to it count as directories in any
// case. With the rule `foo/` a file `foo` stays, a directory `foo` is ignored, and so is `foo/x`
// through its parent.
struct rule_case {
  const char* rules;  // the ignore file
  const char* path;   // below the file's directory
  bool is_dir;
  bool ignored;
};

// The last line that matches decides, so `x` then `!x` keeps x and the reverse order ignores it. A
// slash at the start or in the middle ties a pattern to the file's own directory: `a/b` does not
// reach `x/a/b`, while `frotz/`, with only its closing slash, reaches `a/frotz`. Trailing spaces
// go unless a backslash guards them, but a trailing tab stays. A byte order mark is skipped only
// at the very start of the text.
const rule_case kRuleCases[] = {
    {"foo/\n", "foo", true, true},
    {"foo/\n", "foo", false, false},
    {"foo/\n", "foo/x", false, true},
    {"foo/\n", "a/foo/x", false, true},
    {"doc/frotz/\n", "doc/frotz", true, true},
    {"doc/frotz/\n", "a/doc/frotz", true, false},
    {"frotz/\n", "a/frotz", true, true},
    {"*.o\n", "a/b/x.o", false, true},
    {"*.o\n", "a/b/x.O", false, false},
    {"/*.c\n", "cat-file.c", false, true},
    {"/*.c\n", "mozilla-sha1/sha1.c", false, false},
    {"foo/*\n", "foo/bar/hello.c", false, true},
    {"foo/*\n", "foo", true, false},
    {"doc/*.html\n", "doc/git.html", false, true},
    {"doc/*.html\n", "doc/ppc/ppc.html", false, false},
    {"doc/*.html\n", "tools/doc/perf.html", false, false},
    {"**/foo\n", "a/b/foo", false, true},
    {"**/foo\n", "foo", false, true},
    {"**/foo/bar\n", "x/foo/bar", false, true},
    {"abc/**\n", "abc/x/y", false, true},
    {"abc/**\n", "abc", true, false},
    {"a/**/b\n", "a/b", false, true},
    {"a/**/b\n", "a/x/y/b", false, true},
    {"a/b\n", "x/a/b", false, false},
    {"a/b\n", "a/b", false, true},
    {"/x\n", "x", false, true},
    {"/x\n", "d/x", false, false},
    {"x/\n", "x", false, false},
    {"\\#hash\n", "#hash", false, true},
    {"#hash\n", "#hash", false, false},
    {" #hash\n", " #hash", false, true},
    {"\\!bang\n", "!bang", false, true},
    {"!bang\n", "!bang", false, false},
    {"trail   \n", "trail", false, true},
    {"trail\\ \n", "trail ", false, true},
    {"trail\\ \n", "trail", false, false},
    {"trail\\  \n", "trail ", false, true},
    {"a\\\\ \n", "a\\", false, true},
    {"tab\t\n", "tab\t", false, true},
    {"*.log\n!keep.log\n", "keep.log", false, false},
    {"*.log\n!keep.log\n", "x.log", false, true},
    {"build/\n!build/keep.txt\n", "build/keep.txt", false, true},
    {"*\n!*/\n!*.c\n", "a/b.c", false, false},
    {"*\n!*/\n!*.c\n", "a/b.h", false, true},
    {"!x\nx\n", "x", false, true},
    {"x\n!x\n", "x", false, false},
    {"a\r\nb\r\n", "a", false, true},
    {"a\r\nb\r\n", "b", false, true},
    {"a\r\nb\r", "b", false, true},
    {"\xEF\xBB\xBF" "bom\n", "bom", false, true},
    {"x\n\xEF\xBB\xBF" "bom\n", "bom", false, false},
    {".gitignore\n", ".gitignore", false, true},
    {"foo bar\n", "foo bar", false, true},
    {"[ab]\n", "[ab]", false, false},
    {"[ab]\n", "a", false, true},
    {"\\[ab\\]\n", "[ab]", false, true},
    {"\n\n   \n#c\n\nlast", "last", false, true},
    {"*\n", "deep/er/file", false, true},
    {"sub/\n!sub/\n", "sub/f", false, false},
    {"/sub/*\n!/sub/keep/\n", "sub/keep/f", false, false},
    {"/sub/*\n!/sub/keep/\n", "sub/other/f", false, true},
    {"**\n", "a/b", false, true},
    {"/\n", "a", false, false},
    {"!\n", "a", false, false},
    {"a/\n", "b/a/c", false, true},
    {"a*/\n", "ab", true, true},
    {"*/\n", "x/y", false, true},
    {"x/*/\n", "x/y", true, true},
    {"x/*/\n", "x/y", false, false},
    {"b**/?\n", "ba", true, true},
    {"b**/?\n", "b/x/a", false, true},
    {"a**/**/**\n", "aa", false, true},
    {"ab**//\n", "ab/x/y", false, true},
    {"a*b**/c\n", "axbc", false, false},
};

// Whether the rules of a file in `base` leave `path` (below it) out: the
// path itself or a directory on the way to it.
bool rules_ignore(const std::string& rules, const std::string& base, const std::string& path,
                  bool is_dir) {
  // The chain starts from null, so it holds the rules of this one file and nothing from a
  // directory above.
  ignore_chain chain = push(nullptr, parse_ignore_text(rules, base));
  // For `a/foo/x` this asks about `a`, then `a/foo`, both as directories. The first one ignored
  // settles the answer, which is why `!build/keep.txt` cannot bring a file back once `build/` has
  // left its directory out.
  for (size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1))
    if (is_ignored(chain, base + path.substr(0, s), true)) return true;
  // Reached only when no parent is ignored; here the caller's is_dir decides whether a rule with a
  // closing slash applies.
  return is_ignored(chain, base + path, is_dir);
}

TEST(IgnoreRules, TableOfRules) {
  for (const rule_case& c : kRuleCases)
    EXPECT_EQ(rules_ignore(c.rules, "", c.path, c.is_dir), c.ignored)
        << "rules \"" << c.rules << "\" path " << c.path;
  // The whole table again with the ignore file two directories down. The answers must not change,
  // because patterns are tied to the directory of their file and not to the top: `/x` still means
  // the `x` beside it.
  for (const rule_case& c : kRuleCases)
    EXPECT_EQ(rules_ignore(c.rules, "in/here/", c.path, c.is_dir), c.ignored)
        << "below: rules \"" << c.rules << "\" path " << c.path;
}

TEST(IgnoreRules, ParsedLines) {
  // Expected result of parsing one line. The slashes at either end leave the glob and live on as
  // flags: `/a` gives glob `a` with basename false, since its slash anchors it, while `a/` gives
  // glob `a` with dirs_only and basename both true. Backslashes stay in the glob, as the matcher
  // is what resolves them.
  struct {
    const char* line;
    bool kept;
    const char* glob;
    bool negative, dirs_only, basename;
  } cases[] = {
      {"", false, "", false, false, false},
      {"#x", false, "", false, false, false},
      {"\\#x", true, "\\#x", false, false, true},
      {"!a/b/", true, "a/b", true, true, false},
      {"/a", true, "a", false, false, false},
      {"a/", true, "a", false, true, true},
      {"a  ", true, "a", false, false, true},
      {"a\\ ", true, "a\\ ", false, false, true},
      {"\\!a", true, "\\!a", false, false, true},
  };
  for (const auto& c : cases) {
    ignore_pattern p;
    // An assertion, not an expectation: when the parser keeps or drops a line wrongly, comparing
    // the fields after it would mean nothing.
    ASSERT_EQ(parse_ignore_line(c.line, &p), c.kept) << c.line;
    // For a dropped line, blank or a comment, the other columns are only fillers and are not
    // compared.
    if (!c.kept) continue;
    EXPECT_EQ(p.glob, c.glob) << c.line;
    EXPECT_EQ(p.negative, c.negative) << c.line;
    EXPECT_EQ(p.dirs_only, c.dirs_only) << c.line;
    EXPECT_EQ(p.basename, c.basename) << c.line;
  }
}

// ---- The same cases, and random ones, put to git ---------------------------

struct oracle_case {
  // The texts are owned strings, unlike the tables' pointers, because the cases are put together
  // at run time from temporaries such as a pattern plus its newline.
  std::string rules;
  std::string path;
  bool is_dir = false;
};

// Whether the path can be created below a case's directory and put to git as it stands. Some
// matcher rows have the text `.`, which is a fine text but names the directory itself, so such
// rows are left out of the comparison.
bool valid_path(const std::string& p) {
  // The test for empty has to come first, since front() and back() need at least one character.
  if (p.empty() || p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos)
    return false;
  // Takes the path component by component. For `a/b` the parts start at 0 and 2; after the last
  // one `at` becomes 4, past the size of 3, and the loop ends. Where no slash is left, min() turns
  // npos into the end of the string.
  for (size_t at = 0; at <= p.size();) {
    size_t end = std::min(p.find('/', at), p.size());
    std::string part = p.substr(at, end - at);
    if (part == "." || part == ".." || part == ".git") return false;
    at = end + 1;
  }
  return true;
}

// Puts every case in a directory of its own in one repository, asks git
// which of the paths it ignores and compares with the rules here.
void compare_with_git(const std::vector<oracle_case>& cases) {
  temp_tree tree;
  tree.mkdir("repo");
  const std::string repo = tree.path("repo");
  // A failed assertion leaves this function only, not the test that called it.
  ASSERT_EQ(run_git(tree, repo, {"init", "-q"}).code, 0);
  std::vector<std::string> queries;
  // The case behind each query. Skipped cases leave gaps, so the positions drift apart: if case 1
  // is skipped, query 1 belongs to case 2.
  std::vector<size_t> which;
  for (size_t i = 0; i < cases.size(); ++i) {
    const oracle_case& c = cases[i];
    if (!valid_path(c.path)) continue;
    // Each directory holds its own ignore file, so the rules of one case cannot touch another's
    // path, and one question to git can cover them all.
    const std::string dir = "c" + std::to_string(i);
    tree.write("repo/" + dir + "/.gitignore", c.rules);
    // The ignore file was written just above; writing the usual content here would replace the
    // rules under test.
    if (c.path == ".gitignore") {
      // The file itself.
    } else if (c.is_dir) {
      // The query has no closing slash, so it is the entry on disk that tells git whether the path
      // is a directory.
      tree.mkdir("repo/" + dir + "/" + c.path);
    } else {
      tree.write("repo/" + dir + "/" + c.path, "x\n");
    }
    queries.push_back(dir + "/" + c.path);
    which.push_back(i);
  }
  std::set<std::string> ignored = git_ignored(tree, repo, queries);
  for (size_t q = 0; q < queries.size(); ++q) {
    const oracle_case& c = cases[which[q]];
    // The base names the same directory that git found the rules in, so patterns are anchored
    // alike on both sides.
    const std::string base = "c" + std::to_string(which[q]) + "/";
    EXPECT_EQ(rules_ignore(c.rules, base, c.path, c.is_dir), ignored.count(queries[q]) == 1)
        << "rules \"" << c.rules << "\" path \"" << c.path << "\"" << (c.is_dir ? " (dir)" : "");
  }
}

TEST(IgnoreRulesOracle, TablesAgreeWithGit) {
  if (git_binary().empty()) GTEST_SKIP() << no_host_tool("git");
  std::vector<oracle_case> cases;
  for (const rule_case& c : kRuleCases) cases.push_back({c.rules, c.path, c.is_dir});
  for (const glob_case& c : kGlobCases) {
    std::string pattern = c.pattern, text = c.text;
    if (!c.path_mode) {
      // A slash in the pattern would make git match in path mode, and one in the text would have
      // only its last name compared, so neither would test the plain mode.
      if (pattern.find('/') != std::string::npos || text.find('/') != std::string::npos) continue;
      // At the start of a line these two mean a comment or a negation; the backslash makes them
      // ordinary characters again.
      if (pattern[0] == '#' || pattern[0] == '!') pattern = "\\" + pattern;
      cases.push_back({pattern + "\n", text, false});
    } else {
      // The leading slash makes git match the whole path from the directory on. Without it a
      // pattern that has no slash, such as `foo*bar`, would be tried on single names.
      cases.push_back({"/" + pattern + "\n", text, false});
    }
    // Unescaped spaces at the end of a line are dropped, so the pattern would not arrive whole.
    // The case taken back is this row's own, as the rows skipped above never get this far.
    if (pattern.back() == ' ') cases.pop_back();
  }
  compare_with_git(cases);
}

// Every byte a name may hold, in each class and in a range around it.
TEST(IgnoreRulesOracle, ClassesAgreeWithGitOnEveryByte) {
  if (git_binary().empty()) GTEST_SKIP() << no_host_tool("git");
  std::vector<oracle_case> cases;
  for (const char* cls : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                          "punct", "space", "upper", "xdigit"}) {
    // Starts at 1 because a file name cannot hold a zero byte.
    for (int b = 1; b < 256; ++b) {
      if (b == '/' || b == '\n' || b == ' ' || b == '.') continue;
      // The leading `x`, in rule and name alike, keeps the tested byte away from the start of the
      // line and of the name, where some bytes have a meaning of their own.
      cases.push_back({std::string("x[[:") + cls + ":]]\n", "x" + std::string(1, char(b)), false});
    }
  }
  // Steps of 7 sample 37 bytes from 1 to 253, enough to see a negated range on both sides of
  // ASCII's end.
  for (int b = 1; b < 256; b += 7)
    if (b != '/' && b != '\n')
      cases.push_back({"x[!a-z]\n", "x" + std::string(1, char(b)), false});
  compare_with_git(cases);
}

// Random ignore files and paths from a small alphabet rich in what the
// rules give meaning to. QUOB_ORACLE_SEEDS=N runs N seeds (by hand).
std::string random_pattern(std::mt19937& rng) {
  // The slash is listed twice to be drawn twice as often. Lone brackets, a lone backslash and an
  // unknown class are there so that malformed patterns come up as well.
  static const char* const kPieces[] = {"a", "b", "ab", "*", "**", "?", "/", "/", "[ab]", "[!a]",
                                        "[^b]", "[a-c]", "[[:alpha:]]", "[]a]", "\\*", "\\",
                                        ".", " ", "!", "#", "-", "[", "]", "[[:x:]]", "**/",
                                        "/**", "\\ "};
  std::string p;
  int n = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) p += kPieces[rng() % std::size(kPieces)];
  return p;
}

std::string random_path(std::mt19937& rng) {
  // Several names hold characters that are special in a pattern, such as `*`, `[a]` and `!a`, so
  // that escaped and literal matches have something to hit.
  static const char* const kNames[] = {"a", "b", "ab", "ba", "a b", ".a", "a.b", "*", "[a]",
                                       "!a", "#a", "a ", "c", "aa", "-"};
  std::string p;
  int depth = 1 + static_cast<int>(rng() % 3);
  // The slash goes before each name but the first, so the path neither starts nor ends with one.
  for (int i = 0; i < depth; ++i) p += std::string(i ? "/" : "") + kNames[rng() % std::size(kNames)];
  return p;
}

TEST(IgnoreRulesOracle, RandomRulesAgreeWithGit) {
  if (git_binary().empty()) GTEST_SKIP() << no_host_tool("git");
  int seeds = 3;
  if (const char* s = std::getenv("QUOB_ORACLE_SEEDS")) seeds = std::atoi(s);
  for (int seed = 1; seed <= seeds; ++seed) {
    // The standard fixes this generator's sequence for a given seed, and the draws use plain
    // remainders, so a seed named in a failure gives the same cases again.
    std::mt19937 rng(seed);
    std::vector<oracle_case> cases;
    for (int i = 0; i < 200; ++i) {
      oracle_case c;
      int lines = 1 + static_cast<int>(rng() % 3);
      for (int l = 0; l < lines; ++l) c.rules += random_pattern(rng) + "\n";
      c.path = random_path(rng);
      c.is_dir = rng() % 3 == 0;
      cases.push_back(c);
    }
    // Adds the seed to the failures reported inside the comparison, which does not know it.
    SCOPED_TRACE("seed " + std::to_string(seed));
    compare_with_git(cases);
  }
}

}  // namespace
