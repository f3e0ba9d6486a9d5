// Several strings found as one set's: leftmost, then longest.
#include "match/choice_find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/replace_all.h"

namespace {

// Returns only the r.length bytes that were written. The output buffer has room for four times the
// text plus 16 bytes, and the fits check fails the test for a row whose replacements outgrow that.
std::string replaced(const std::vector<std::string>& strings,
                     const std::vector<std::string>& replacements, bool whole_word,
                     const std::string& text, uint32_t* count = nullptr) {
  const choice_finder finder(strings, whole_word);
  std::string out(text.size() * 4 + 16, '\0');
  const replace_outcome r = replace_all_choices(text, finder, replacements, out.data(), out.size());
  EXPECT_TRUE(r.fits);
  if (count) *count = r.count;
  return out.substr(0, r.length);
}

TEST(ChoiceFinder, LeftmostThenLongestEachWithItsReplacement) {
  struct row {
    const char* label;
    std::vector<std::string> strings, replacements;
    bool whole_word;
    std::string text, want;
    uint32_t count;
  };
  // In "abc bc", "ab" at 0 wins over "bc" at 1 although "bc" is listed first, which leaves "1c";
  // the "bc" at 4 then gives "2". In the last row neither string is a whole word in "abcd", so the
  // count is 1.
  const row rows[] = {
      {"Leftmost", {"bc", "ab"}, {"2", "1"}, false, "abc bc", "1c 2", 2},
      {"LongestAtOnePlace", {"ab", "abc"}, {"2", "3"}, false, "abcab", "32", 2},
      {"NoOverlaps", {"aa"}, {"b"}, false, "aaaaa", "bba", 2},
      {"NoneFound", {"x", "y"}, {"1", "2"}, false, "abc", "abc", 0},
      {"WholeWords", {"id", "ID"}, {"key", "KEY"}, true, "id idle ID_x (ID) valid",
       "key idle ID_x (KEY) valid", 2},
      {"WholeWordLongerWins", {"foo", "foo_bar"}, {"1", "2"}, true, "foo_bar foo_barx foo",
       "2 foo_barx 1", 2},
      {"WholeWordShorterWhereLongerIsNot", {"ab", "abc"}, {"2", "3"}, true, "ab abcd",
       "2 abcd", 1},
  };
  for (const row& r : rows) {
    uint32_t count = 0;
    EXPECT_EQ(replaced(r.strings, r.replacements, r.whole_word, r.text, &count), r.want) << r.label;
    EXPECT_EQ(count, r.count) << r.label;
  }
}

TEST(ChoiceFinder, FindsFromGrowingPositionsWithOneCursor) {
  const choice_finder finder({"foo", "Foo", "FOO", "foo_bar"}, false);
  const std::string text = "x foo_bar Foo fo FOO";
  choice_finder::cursor c;
  struct step {
    size_t from, at, which;
  };
  // Asking again from 2 must give the match at 2 again, so the cursor may not use a match up. From
  // 3, the "foo_bar" already begun is passed over and "Foo" at 10 is next.
  const step steps[] = {{0, 2, 3}, {2, 2, 3}, {3, 10, 1}, {11, 17, 2}, {18, std::string::npos, 0}};
  for (const step& s : steps) {
    const choice_finder::found f = finder.find(text, s.from, text.size(), &c);
    EXPECT_EQ(f.at, s.at) << s.from;
    if (f.at != std::string::npos) {
      EXPECT_EQ(f.which, s.which) << s.from;
    }
  }
  // Four strings share two first bytes, each listed once; the comparison also fixes their order,
  // 'f' before 'F'.
  EXPECT_EQ(finder.first_bytes(), (std::vector<unsigned char>{'f', 'F'}));
}

}  // namespace
