// The searches and line scans under the line pass: string search, longest
// lines, and replacing every occurrence in a line.
#include "match/find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/line_scan.h"
#include "match/replace_all.h"

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching ascii_lower as negative numbers.
  for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s;
}

// The reference the finders are held to. An empty needle is answered first, because
// std::string::find would report it at 0 while the finders report no match.
size_t naive_find(const std::string& hay, const std::string& needle, bool ignore_case) {
  if (needle.empty()) return std::string_view::npos;
  size_t at = ignore_case ? lower(hay).find(lower(needle)) : hay.find(needle);
  return at == std::string::npos ? std::string_view::npos : at;
}

TEST(Find, SearchesTables) {
  EXPECT_EQ(find_either("hello world", 'w', 'W'), 6u);
  EXPECT_EQ(find_either(std::string(40, 'a') + "B", 'b', 'B'), 40u);
  EXPECT_EQ(find_either("abc", 'x', 'y'), std::string_view::npos);
  EXPECT_EQ(find_exact("abcabc", "cab"), 2u);
  EXPECT_EQ(find_exact("abc", ""), std::string_view::npos);
  EXPECT_EQ(find_ignore_case("xxHeLLo", "hello"), 2u);
  // The needle's first letter matches at each of the 100 'h's, but only the last one, at 99, is
  // followed by "ello".
  EXPECT_EQ(find_ignore_case(std::string(100, 'h') + "ello", "HELLO"), 99u);
  EXPECT_EQ(find_ignore_case("hell", "hello"), std::string_view::npos);
}

// Haystacks of every length up to a few vector widths, with the string at
// every offset, in both cases, and near misses around it.
TEST(NeedleFinder, AgreesWithASimpleSearch) {
  // A fixed seed gives the same texts in each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  const std::string alphabet = "abAB_[]-> \n";
  // Needles with letters outside the alphabet, such as "retry_count" or "x", can occur only where
  // the loop plants them; short ones such as "ab" also turn up by chance, often before the planted
  // copy.
  const std::string needles[] = {"ab", "a_b", "[x]", "p->next", "aB", "retry_count", "__",
                                 "ABABABAB", "e", "x"};
  for (int round = 0; round < 3000; ++round) {
    std::string hay;
    size_t length = rng() % 400;
    for (size_t i = 0; i < length; ++i) hay += alphabet[rng() % alphabet.size()];
    const std::string& needle = needles[rng() % std::size(needles)];
    // The size test comes first because the subtraction below is unsigned and would wrap for a
    // haystack shorter than the needle. The + 1 lets the copy end on the haystack's last byte.
    if (rng() % 2 && hay.size() >= needle.size()) {
      size_t at = rng() % (hay.size() - needle.size() + 1);
      std::string planted = needle;
      // A lowered copy of "aB" or "ABABABAB" is a match only when case is ignored, so the two
      // modes have to give different answers there unless another copy comes first.
      if (rng() % 2) planted = lower(planted);
      hay.replace(at, planted.size(), planted);
    }
    for (bool ignore_case : {false, true}) {
      needle_finder finder(needle, ignore_case);
      EXPECT_EQ(finder.find(hay), naive_find(hay, needle, ignore_case))
          << "needle " << needle << " ignore case " << ignore_case << " in " << hay;
    }
  }
  // An empty needle and one longer than the text are both reported as not found.
  EXPECT_EQ(needle_finder("", false).find("abc"), std::string_view::npos);
  EXPECT_EQ(needle_finder("abcd", false).find("abc"), std::string_view::npos);
}

// Strings that repeat themselves over texts that almost hold them: each
// candidate agrees for long before it fails, or occurrences overlap. The
// search hands over to linear_finder part way, and must still agree.
TEST(NeedleFinder, RepetitiveStringsAgreeWithASimpleSearch) {
  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string alphabet = "aAb";
  for (int round = 0; round < 400; ++round) {
    // A run of one letter with now and then another, or a short pattern
    // repeated.
    const size_t period = 1 + pick(3);
    std::string unit;
    // pick(2) reaches only 'a' and 'A', so a unit holds no 'b'. With case ignored, any unit is
    // then a plain run of one letter.
    for (size_t i = 0; i < period; ++i) unit += alphabet[pick(2)];
    std::string needle;
    // A quarter of the needles may have up to 601 characters, the others at most 41.
    const size_t length = 2 + pick(pick(4) == 0 ? 600 : 40);
    while (needle.size() < length) needle += unit;
    // Whole units can overshoot the length: "aA" for length 5 grows to "aAaAaA" and is cut to
    // "aAaAa".
    needle.resize(length);
    // With 'b' last, a candidate inside a run agrees on all characters but the final one, which is
    // the costliest way to fail.
    if (pick(2)) needle.back() = 'b';
    std::string hay;
    const size_t hay_length = pick(5000);
    while (hay.size() < hay_length) {
      hay += unit;
      // About one unit in length / 2 + 1 is followed by an extra letter, so unbroken runs come out
      // near the needle's length, some long enough to hold it and some just too short. The extra
      // letter also shifts the unit's phase.
      if (pick(length / 2 + 1) == 0) hay += alphabet[pick(3)];
    }
    for (bool ignore_case : {false, true}) {
      needle_finder finder(needle, ignore_case);
      SCOPED_TRACE("round " + std::to_string(round) + " ignore case " +
                   std::to_string(ignore_case));
      const size_t expected = naive_find(hay, needle, ignore_case);
      EXPECT_EQ(finder.find(hay), expected);
      EXPECT_EQ(find_string(hay, needle, ignore_case), expected);
      // linear_finder is asked directly as well, from offset 0, so that it is checked even in
      // rounds where the search above does not hand over to it.
      EXPECT_EQ(finder.linear().find(hay, 0), expected);
    }
  }
}

// "aaa...a" of 4,000 characters, ignoring case, in 4 MB of runs of 3,999
// 'a' and a 'b': every position is a candidate that agrees for thousands of
// characters. Comparing them all took minutes; the search is linear now.
TEST(NeedleFinder, CandidatesThatFailLateCostNoMoreThanTheText) {
  const std::string needle(4000, 'a');
  std::string hay;
  while (hay.size() < 4000000) hay += std::string(3999, 'A') + "b";
  // With case ignored each run is one letter short of the needle. With case kept, the upper-case
  // text differs from the needle at the first character.
  for (bool ignore_case : {true, false}) {
    EXPECT_EQ(needle_finder(needle, ignore_case).find(hay), std::string_view::npos);
    EXPECT_EQ(find_string(hay, needle, ignore_case), std::string_view::npos);
  }
  // The text ends in 'b' before this, so the only run of 4,000 is the appended one, and the match
  // must start exactly where it was added.
  hay += needle;
  EXPECT_EQ(needle_finder(needle, true).find(hay), hay.size() - needle.size());
  // Still no match: the runs followed by a 'b' have 3,999 letters, and the run of 4,000 has
  // nothing after it.
  EXPECT_EQ(needle_finder(needle + "b", true).find(hay), std::string_view::npos);
}

// After a match or a failure the finder must keep the part of the needle that still agrees. For
// "aab" in "aaab aab" the third 'a' breaks the match begun at 0, but the last two letters still
// count, which gives the match at 1.
TEST(LinearFinder, FindsEveryOccurrenceOverlappingOnesIncluded) {
  struct {
    const char* needle;
    bool ignore_case;
    const char* hay;
    std::vector<size_t> at;
  } cases[] = {
      {"aa", false, "aaaa", {0, 1, 2}},
      {"aba", false, "ababa_aba", {0, 2, 6}},
      {"AbA", true, "abAbA", {0, 2}},
      {"AbA", false, "abAbAba", {2}},
      {"aab", false, "aaab aab", {1, 5}},
      {"x", false, "", {}},
      {"", false, "abc", {}},
  };
  for (const auto& c : cases) {
    linear_finder finder(c.needle, c.ignore_case);
    std::vector<size_t> found;
    finder.each(c.hay, 0, [&](size_t at) {
      // Returning true asks for the next occurrence, so the list collects all of them.
      found.push_back(at);
      return true;
    });
    EXPECT_EQ(found, c.at) << c.needle << " in " << c.hay;
    // From a later start, the first one there.
    auto later = std::find_if(c.at.begin(), c.at.end(), [](size_t a) { return a >= 1; });
    EXPECT_EQ(finder.find(c.hay, 1), later == c.at.end() ? std::string_view::npos : *later);
  }
}

// Lengths count the line end, so "abcdef\n" is 7. longest_before is what the caller already knows
// and may only grow. stop is the offset returned: the text's size, or the start of the first line
// longer than cap. In StopsAtLineOverCap the second line has 11 bytes against a cap of 8, so the
// scan returns 3 and longest stays 4; a line of exactly 8 passes.
struct scan_case {
  const char* name;
  std::string text;
  size_t longest_before;
  size_t cap;
  size_t longest_after;
  size_t stop;
};

class ScanLineLengths : public testing::TestWithParam<scan_case> {};

TEST_P(ScanLineLengths, FindsTheLongestLineAndStopsAtOneTooLong) {
  size_t longest = GetParam().longest_before;
  EXPECT_EQ(scan_line_lengths(GetParam().text, &longest, GetParam().cap), GetParam().stop);
  EXPECT_EQ(longest, GetParam().longest_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanLineLengths,
    testing::Values(
        scan_case{"Empty", "", 0, 100, 0, 0},
        scan_case{"BlankLinesNeverCount", "\n\r\n\n", 0, 100, 0, 4},
        scan_case{"ShortLinesCount", "a\n\n", 0, 100, 2, 3},
        scan_case{"LongestWins", "ab\nabcdef\nabc\n", 0, 100, 7, 14},
        scan_case{"KnownLongerKeepsIt", "ab\nabcdef\nabc\n", 9, 100, 9, 14},
        scan_case{"LongerThanKnown", "ab\nabcdefghij\nabc\n", 4, 100, 11, 18},
        scan_case{"StopsAtLineOverCap", "ab\nabcdefghij\nabc\n", 4, 8, 4, 3},
        scan_case{"LineOfExactlyCap", "ab\nabcdefg\nabc\n", 4, 8, 8, 15}),
    [](const testing::TestParamInfo<scan_case>& info) { return std::string(info.param.name); });

TEST(ScanLineLengths, AgreesWithCuttingEveryLine) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int lines = static_cast<int>(rng() % 30); lines > 0; --lines) {
      // A quarter of the lines get at most two characters, so that blank lines and the shortest
      // ones that count come up often.
      size_t length = rng() % 4 == 0 ? rng() % 3 : rng() % 200;
      text += std::string(length, rng() % 3 == 0 ? '\r' : 'x') + "\n";
    }
    size_t expected = 0;
    for (size_t start = 0; start < text.size();) {
      size_t length = text.find('\n', start) + 1 - start;
      // Blank means "\n" or "\r\n" alone. "x\n" is as short but counts, and so does "\r\r\n" with
      // its length of 3.
      bool blank = length <= 2 && text[start] != 'x' && text[start + length - 1] != 'x';
      if (!blank) expected = std::max(expected, length);
      start += length;
    }
    size_t before = rng() % 3 == 0 ? rng() % 100 : 0;
    size_t longest = before;
    // No line here is longer than 200 bytes, so the cap of 1000 is not reached and the scan must
    // run to the end.
    EXPECT_EQ(scan_line_lengths(text, &longest, 1000), text.size());
    EXPECT_EQ(longest, std::max(before, expected)) << text;
  }
}

// first_at and last_end are offsets in the source text, not in the result: for "a-b-c\n" they are
// 1 and 4, the start of the first '-' and the end of the second. Matches must end by search_end;
// text after it is copied unchanged, as the third "ab" in OnlyWithinSearchEnd is.
struct replace_case {
  const char* name;
  std::string text, needle, replacement;
  bool ignore_case;
  size_t search_end;
  std::string result;
  uint32_t count;
  size_t first_at, last_end;
};

class ReplaceAll : public testing::TestWithParam<replace_case> {};

TEST_P(ReplaceAll, ReplacesLeftmostWithoutOverlaps) {
  const replace_case& c = GetParam();
  needle_finder finder(c.needle, c.ignore_case);
  char out[64];
  // replace_all takes the first match from its caller, so this search must stop at the same
  // search_end, or it could hand over a match outside the range.
  size_t first = finder.find(std::string_view(c.text).substr(0, c.search_end));
  replace_outcome r = replace_all(c.text, finder, c.replacement, first, c.search_end, out,
                                  sizeof out);
  EXPECT_TRUE(r.fits);
  EXPECT_EQ(std::string(out, r.length), c.result);
  EXPECT_EQ(r.count, c.count);
  if (c.count > 0) {
    EXPECT_EQ(r.first_at, c.first_at);
    EXPECT_EQ(r.last_end, c.last_end);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAll,
    testing::Values(
        replace_case{"Every", "a-b-c\n", "-", "+", false, 6, "a+b+c\n", 2, 1, 4},
        replace_case{"NoOverlaps", "aaaa\n", "aa", "b", false, 5, "bb\n", 2, 0, 4},
        replace_case{"Deleting", "xabx\n", "ab", "", false, 5, "xx\n", 1, 1, 3},
        replace_case{"Growing", "ab\n", "ab", "abab", false, 3, "abab\n", 1, 0, 2},
        replace_case{"IgnoreCase", "Ab aB\n", "ab", "z", true, 6, "z z\n", 2, 0, 5},
        replace_case{"OnlyWithinSearchEnd", "ab ab ab\n", "ab", "z", false, 5, "z z ab\n", 2, 0,
                     5}),
    [](const testing::TestParamInfo<replace_case>& info) { return std::string(info.param.name); });

// Three replacements and the line end need 3 * 3 + 1 = 10 bytes, more than the 8 of out; two need
// 7 and fit. The length is read only when the result fits.
TEST(ReplaceAll, SaysWhenTheResultDoesNotFit) {
  needle_finder finder("a", false);
  char out[8];
  replace_outcome r = replace_all("aaa\n", finder, "xyz", 0, 4, out, sizeof out);
  EXPECT_FALSE(r.fits);
  r = replace_all("aa\n", finder, "xyz", 0, 3, out, sizeof out);
  EXPECT_TRUE(r.fits);
  EXPECT_EQ(std::string(out, r.length), "xyzxyz\n");
}

}  // namespace
