// Several strings found as one set's: leftmost, then longest.
#include "match/choice_find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/replace_all.h"

namespace {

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

TEST(ChoiceFinder, LongestAtAndFirstBytes) {
  const choice_finder finder({"foo", "Foo", "FOO", "foo_bar"}, false);
  EXPECT_EQ(finder.longest_at("x foo_bar", 2), 3u);
  EXPECT_EQ(finder.longest_at("x Foo", 2), 1u);
  EXPECT_EQ(finder.longest_at("x fo", 2), std::string_view::npos);
  EXPECT_EQ(finder.first_bytes(), (std::vector<unsigned char>{'f', 'F'}));
}

}  // namespace
