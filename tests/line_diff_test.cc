// Line differences: splitting texts into lines, and the changes between two
// lists of lines, which must always rebuild the new list and stay near
// linear on inputs however large and different.
#include "review/line_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string_view>;

// Used both in failure messages and to compare lists of changes as text; an empty list gives an
// empty string. The order is old start, old count, new start, new count.
std::string show(const std::vector<line_change>& changes) {
  std::string text;
  for (const line_change& c : changes)
    text += "{" + std::to_string(c.old_start) + "," + std::to_string(c.old_count) + "," +
            std::to_string(c.new_start) + "," + std::to_string(c.new_count) + "}";
  return text;
}

// Fails the test unless `changes` are in order, neither empty, overlapping
// nor touching, and turn `a` into `b` (the lines between them kept).
void expect_rebuilds(const lines& a, const lines& b, const std::vector<line_change>& changes) {
  lines rebuilt;
  // The first old line not yet copied or replaced.
  size_t i = 0;
  for (const line_change& c : changes) {
    ASSERT_TRUE(c.old_count > 0 || c.new_count > 0) << show(changes);
    if (&c != &changes.front()) {
      ASSERT_GT(c.old_start, i) << "touching: " << show(changes);
    }
    ASSERT_GE(c.old_start, i) << show(changes);
    // Both ranges are checked before iterators are made from them, as stepping past the end would
    // be undefined.
    ASSERT_LE(c.old_start + c.old_count, a.size()) << show(changes);
    ASSERT_LE(c.new_start + c.new_count, b.size()) << show(changes);
    rebuilt.insert(rebuilt.end(), a.begin() + static_cast<ptrdiff_t>(i),
                   a.begin() + static_cast<ptrdiff_t>(c.old_start));
    // The lines rebuilt so far must reach exactly to where the change starts in the new list. For
    // abcde to aXcYe, "aX" and the kept "c" make 3 lines, and the second change is {3,1,3,1}.
    ASSERT_EQ(rebuilt.size(), c.new_start) << show(changes);
    rebuilt.insert(rebuilt.end(), b.begin() + static_cast<ptrdiff_t>(c.new_start),
                   b.begin() + static_cast<ptrdiff_t>(c.new_start + c.new_count));
    i = c.old_start + c.old_count;
  }
  rebuilt.insert(rebuilt.end(), a.begin() + static_cast<ptrdiff_t>(i), a.end());
  // A failed ASSERT leaves only this helper; a caller that wants to stop has to ask for the
  // failure itself.
  ASSERT_TRUE(rebuilt == b) << show(changes);
}

TEST(SplitLines, EndsEachLineAfterItsLineFeed) {
  // A line feed at the end opens no further empty line, and a carriage return alone ends none. The
  // text with a zero byte is built with its length, since the literal alone would stop at that
  // byte.
  struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\nb", {"a\n", "b"}},
      {"\n\n", {"\n", "\n"}},
      {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"a\rb\n\r", {"a\rb\n", "\r"}},
      {std::string("x\0y\n", 4), {std::string("x\0y\n", 4)}},
  };
  for (const auto& c : cases) {
    lines got = split_lines(c.text);
    // The pieces are views into `c.text`, copied to strings here for the comparison.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
  }
}

// Each character one line; '_' a blank line.
std::vector<std::string> letters(const std::string& text) {
  // Returns owning strings: `lines` holds only views, so callers must keep this result alive as
  // long as the views made from it.
  std::vector<std::string> out;
  for (char ch : text) out.push_back(ch == '_' ? "\n" : std::string(1, ch) + "\n");
  return out;
}

TEST(DiffLines, SmallCases) {
  // Some rows settle a tie. For "xxxx" to "xxx" any of the four lines could go, and the last one
  // is expected: {3,1,3,0}. For "abcd" to "dcba" one line can be kept, and it is d: the three
  // before it go, {0,3,0,0}, and three come after it, {4,0,1,3}. Neighbouring edits are one
  // change, with counts that may differ, as in {2,2,2,4}.
  struct {
    const char* a;
    const char* b;
    std::vector<line_change> expected;
  } cases[] = {
      {"", "", {}},
      {"abc", "abc", {}},
      {"", "ab", {{0, 0, 0, 2}}},
      {"ab", "", {{0, 2, 0, 0}}},
      {"abc", "aXc", {{1, 1, 1, 1}}},
      {"abcde", "aXcYe", {{1, 1, 1, 1}, {3, 1, 3, 1}}},
      {"abcdefgh", "abXYZWgh", {{2, 4, 2, 4}}},
      {"abcdef", "abXYZWef", {{2, 2, 2, 4}}},
      {"abcdef", "abXef", {{2, 2, 2, 1}}},
      {"a_b_c", "abc", {{1, 1, 1, 0}, {3, 1, 2, 0}}},
      {"a__b", "ab", {{1, 2, 1, 0}}},
      {"abc", "Xabc", {{0, 0, 0, 1}}},
      {"abc", "abcX", {{3, 0, 3, 1}}},
      {"xxxx", "xxx", {{3, 1, 3, 0}}},
      {"xyxyxy", "xyxy", {{4, 2, 4, 0}}},
      {"abc", "bca", {{0, 1, 0, 0}, {3, 0, 2, 1}}},
      {"a}b}c}", "a}B}c}", {{2, 1, 2, 1}}},
      {"xaxbx", "xAxBx", {{1, 1, 1, 1}, {3, 1, 3, 1}}},
      {"abcd", "dcba", {{0, 3, 0, 0}, {4, 0, 1, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a_text = letters(c.a), b_text = letters(c.b);
    lines a(a_text.begin(), a_text.end()), b(b_text.begin(), b_text.end());
    std::vector<line_change> got = diff_lines(a, b);
    EXPECT_EQ(show(got), show(c.expected)) << c.a << " -> " << c.b;
    expect_rebuilds(a, b, got);
  }
}

TEST(DiffLines, LineEndsCount) {
  lines a = {"a\n", "b"}, b = {"a\n", "b\n"};
  // The last line differs only by its line feed, and that makes it a changed line.
  EXPECT_EQ(show(diff_lines(a, b)), "{1,1,1,1}");
  lines c = {"a\r\n", "b\n"}, d = {"a\n", "b\n"};
  EXPECT_EQ(show(diff_lines(c, d)), "{0,1,0,1}");
}

// Many random pairs from a few lines (so with many repeats) and a few
// larger ones, some derived from each other by small edits.
TEST(DiffLines, RandomPairsRebuild) {
  // The fixed seed gives the same pairs on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  const std::vector<std::string> pool = {"a\n", "b\n", "c\n", "\n", "}\n", "a", "a\r\n", "d\n"};
  // Draws from the first `alphabet` lines of the pool; with 1, all lines are equal. The views
  // point into `pool`, which outlives them.
  auto random_lines = [&](size_t count, size_t alphabet) {
    lines out;
    for (size_t i = 0; i < count; ++i) out.push_back(pool[rng() % alphabet]);
    return out;
  };
  // Takes its list by value, so the caller's `a` stays as it was to be compared with the result.
  auto edit = [&](lines x, size_t edits, size_t alphabet) {
    for (size_t e = 0; e < edits; ++e) {
      // May be one past the last line, which is right for an insertion; the other two edits check
      // for it and then do nothing.
      size_t at = x.empty() ? 0 : rng() % (x.size() + 1);
      switch (rng() % 3) {
        case 0:
          x.insert(x.begin() + static_cast<ptrdiff_t>(at), pool[rng() % alphabet]);
          break;
        case 1:
          if (at < x.size()) x.erase(x.begin() + static_cast<ptrdiff_t>(at));
          break;
        default:
          if (at < x.size()) x[at] = pool[rng() % alphabet];
      }
    }
    return x;
  };
  for (int round = 0; round < 4000; ++round) {
    size_t alphabet = 1 + rng() % pool.size();
    // The first 3900 rounds have at most 11 lines, the last 100 up to 2999.
    size_t size = round < 3900 ? rng() % 12 : rng() % 3000;
    lines a = random_lines(size, alphabet);
    // About half the pairs are a list and its edited copy, with at most size / 4 + 2 edits: up to
    // 4 for 8 lines.
    lines b = rng() % 2 ? edit(a, rng() % (size / 4 + 3), alphabet)
                        : random_lines(rng() % (size + 2), alphabet);
    std::vector<line_change> changes = diff_lines(a, b);
    expect_rebuilds(a, b, changes);
    // Rebuilding alone would accept a change that replaces a line by an equal one.
    if (a == b) {
      EXPECT_TRUE(changes.empty());
    }
    // The helper's fatal failures do not end this function, and thousands of further rounds would
    // bury the first one.
    if (testing::Test::HasFatalFailure()) return;
  }
}

// What a run does to a file: some distinct lines rewritten in place, some
// blank lines dropped. The diff names exactly those lines.
TEST(DiffLines, FindsEditsOfDistinctLinesExactly) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    size_t size = 1 + rng() % 400;
    std::vector<std::string> a_text, b_text;
    std::vector<bool> old_changed, new_changed;
    for (size_t i = 0; i < size; ++i) {
      bool blank = rng() % 5 == 0;
      // The number makes each line that is not blank unique, and all blank lines are dropped, so
      // there is only one right answer to compare with.
      a_text.push_back(blank ? "\n" : "line " + std::to_string(i) + "\n");
      bool rewritten = !blank && rng() % 7 == 0;
      // One flag for each old line, but the new list gets a flag only for lines that stay in it;
      // the two vectors therefore differ in length after the first blank.
      old_changed.push_back(blank || rewritten);
      if (blank) continue;
      b_text.push_back(rewritten ? "LINE " + std::to_string(i) + "\n" : a_text.back());
      new_changed.push_back(rewritten);
    }
    lines a(a_text.begin(), a_text.end()), b(b_text.begin(), b_text.end());
    std::vector<line_change> got = diff_lines(a, b);
    expect_rebuilds(a, b, got);
    // Changes are spread out to one flag per line, so it does not matter how neighbouring edits
    // are grouped: a dropped blank next to a rewritten line is a single change.
    std::vector<bool> old_marked(a.size()), new_marked(b.size());
    for (const line_change& c : got) {
      for (size_t i = 0; i < c.old_count; ++i) old_marked[c.old_start + i] = true;
      for (size_t j = 0; j < c.new_count; ++j) new_marked[c.new_start + j] = true;
    }
    EXPECT_EQ(old_marked, old_changed) << show(got);
    EXPECT_EQ(new_marked, new_changed) << show(got);
  }
}

// Inputs on which a plain O(ND) diff or unbounded recursion would take
// quadratic time or memory: they must simply complete, correctly.
TEST(DiffLines, LargePathologicalInputsComplete) {
  // Comparing each line with each other one would take 40 thousand million steps.
  const size_t n = 200000;
  std::vector<std::string> numbered, other, reversed;
  for (size_t i = 0; i < n; ++i) {
    numbered.push_back("a" + std::to_string(i) + "\n");
    other.push_back("b" + std::to_string(i) + "\n");
  }
  reversed.assign(numbered.rbegin(), numbered.rend());
  // These are views, so the string vectors must not grow or change from here on.
  lines all_numbered(numbered.begin(), numbered.end()), all_other(other.begin(), other.end());
  lines all_reversed(reversed.begin(), reversed.end());
  lines equal_x(n, "x\n"), equal_y(n, "y\n");
  lines alternating, thirds;
  for (size_t i = 0; i < n; ++i) {
    // "y" stands at each second line here and at each third below, so the two lists agree and
    // disagree in turn all the way through.
    alternating.push_back(i % 2 ? "x\n" : "y\n");
    thirds.push_back(i % 3 ? "x\n" : "y\n");
  }
  lines one_less(equal_x.begin() + 1, equal_x.end());
  // Distinct lines, each of the first half moved past the second.
  lines swapped_halves(all_numbered.begin() + n / 2, all_numbered.end());
  swapped_halves.insert(swapped_halves.end(), all_numbered.begin(), all_numbered.begin() + n / 2);

  // Held by reference, so the large lists are not copied into the table.
  struct {
    const char* name;
    const lines& a;
    const lines& b;
  } cases[] = {
      {"all different", all_numbered, all_other},
      {"equal lines against other equal lines", equal_x, equal_y},
      {"reversed", all_numbered, all_reversed},
      {"repeating patterns", alternating, thirds},
      {"one equal line fewer", equal_x, one_less},
      {"halves swapped", all_numbered, swapped_halves},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a correct rebuild is asked for here, not the smallest list of changes.
    expect_rebuilds(c.a, c.b, diff_lines(c.a, c.b));
  }
}

}  // namespace
