// The line pass's record of changed lines: the patch made from it must be,
// byte for byte, the one the diff makes from the texts before and after,
// or the record must say it cannot give it. Tables of cases that show each
// rule, then seeded random texts fed as the pass feeds them.
#include "review/change_record.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "review/file_patch.h"

namespace {

// Feeds the record line for line: runs of unchanged lines as one span of
// `span` lines at most (0: each on its own, by record_line).
void feed(change_record* r, const std::vector<std::string>& before,
          const std::vector<std::string>& after, size_t span) {
  std::string same;
  size_t in_same = 0;
  auto flush = [&] {
    record_same(r, same);
    same.clear();
    in_same = 0;
  };
  for (size_t i = 0; i < before.size(); ++i) {
    if (span > 0 && before[i] == after[i]) {
      same += before[i];
      if (++in_same == span) flush();
      continue;
    }
    flush();
    record_line(r, before[i], after[i]);
  }
  flush();
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l;
  return text;
}

struct outcome {
  bool taken = false;  // the record gave the patch
  std::string patch;   // from the record when taken
  std::string diffed;  // from the diff
};

outcome both_ways(const std::vector<std::string>& before, const std::vector<std::string>& after,
                  size_t span, bool colour = false) {
  change_record r;
  r.colour = colour;
  feed(&r, before, after, span);
  outcome o;
  o.taken = finish_record(&r);
  if (o.taken) {
    append_recorded_patch(&o.patch, "d/f.txt", r, colour);
    // The parts written without a copy hold the same bytes.
    std::string heads;
    std::vector<std::string_view> parts{"kept"};
    recorded_patch_parts("d/f.txt", r, colour, &heads, &parts);
    std::string joined;
    for (std::string_view p : parts) joined += p;
    EXPECT_EQ(joined, "kept" + o.patch);
  }
  append_file_patch(&o.diffed, "d/f.txt", join(before), join(after), false, colour);
  return o;
}

// Forty numbered lines, with those at the given numbers (1-based) replaced.
std::vector<std::string> numbered(std::vector<std::pair<int, std::string>> replaced = {}) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 40; ++i) lines.push_back("line " + std::to_string(i) + "\n");
  for (auto& [at, with] : replaced) lines[static_cast<size_t>(at - 1)] = with;
  return lines;
}

// Lines of the given lengths before their LF, of 'x' ending in `last`.
std::vector<std::string> sized(std::vector<size_t> lengths, char last) {
  std::vector<std::string> lines;
  for (size_t n : lengths) lines.push_back(std::string(n - 1, 'x') + last + "\n");
  return lines;
}

TEST(ChangeRecord, GivesTheDiffsPatchOrGivesWay) {
  struct {
    const char* name;
    std::vector<std::string> before, after;
    bool taken;
  } cases[] = {
      {"no change", numbered(), numbered(), true},
      {"first line", numbered(), numbered({{1, "one\n"}}), true},
      {"last line", numbered(), numbered({{40, "forty\n"}}), true},
      {"six apart: one hunk", numbered(), numbered({{10, "x\n"}, {17, "y\n"}}), true},
      {"seven apart: two hunks", numbered(), numbered({{10, "x\n"}, {18, "y\n"}}), true},
      {"a run", numbered(), numbered({{5, "a\n"}, {6, "b\n"}, {7, "c\n"}}), true},
      {"every line", numbered(), [] {
         std::vector<std::string> l;
         for (int i = 1; i <= 40; ++i) l.push_back("new " + std::to_string(i) + "\n");
         return l;
       }(), true},
      {"no LF at the end, changed", {"a\n", "b"}, {"a\n", "c"}, true},
      {"no LF at the end, context", {"a\n", "b\n", "c"}, {"x\n", "b\n", "c"}, true},
      {"CR LF", {"a\r\n", "b\r\n"}, {"a\r\n", "c\r\n"}, true},
      // Lines about as long as a vector, each changed in its last byte.
      {"lines of 7 to 200 bytes", sized({7, 8, 63, 64, 65, 127, 128, 200}, 'a'),
       sized({7, 8, 63, 64, 65, 127, 128, 200}, 'b'), true},
      {"long lines swapped", sized({64, 65}, 'a'), {sized({65}, 'a')[0], sized({64}, 'a')[0]},
       false},
      {"a long line's NUL byte", sized({40, 70}, 'a'),
       {sized({40}, 'b')[0], std::string(30, 'x') + '\0' + std::string(39, 'y') + "\n"}, false},
      // Dense changes where a diff pairs lines elsewhere.
      {"lines swapped", {"a\n", "b\n"}, {"b\n", "a\n"}, false},
      {"a change repeats an unchanged line", {"p\n", "q\n", "r\n"}, {"r\n", "q\n", "x\n"},
       false},
      // The output is not one line for each.
      {"LF added at the end", {"a\n", "b"}, {"a\n", "b\n"}, false},
      {"line split", {"a\n", "b\n"}, {"a\n", "b\nc\n"}, false},
      {"line emptied", {"a\n", "b"}, {"a\n", ""}, false},
      {"NUL byte", {"a\n", std::string("b\0\n", 3)}, {"a\n", std::string("c\0\n", 3)}, false},
  };
  for (const auto& c : cases) {
    for (size_t span : {0, 1, 3, 100}) {
      for (bool colour : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", span " + std::to_string(span) +
                     (colour ? ", colour" : ""));
        outcome o = both_ways(c.before, c.after, span, colour);
        EXPECT_EQ(o.taken, c.taken);
        if (o.taken) {
          EXPECT_EQ(o.patch, o.diffed);
        }
      }
    }
  }
}

TEST(ChangeRecord, SparseChangesAmongRepeatedLinesAreTaken) {
  // Blank and brace lines repeat: the diff still pairs them in place when at
  // most half the lines between the first and last change differ.
  std::vector<std::string> before, after;
  for (int i = 0; i < 60; ++i) {
    before.push_back(i % 3 == 0 ? "}\n" : "v" + std::to_string(i) + "\n");
    after.push_back(i % 7 == 3 ? "w" + std::to_string(i) + "\n" : before.back());
  }
  outcome o = both_ways(before, after, 5);
  EXPECT_TRUE(o.taken);
  EXPECT_EQ(o.patch, o.diffed);
}

TEST(ChangeRecord, BytesAfterALineWithoutItsEndGiveWay) {
  change_record r;
  record_line(&r, "a", "b");  // a line cut where a read ended
  record_same(&r, "c\n");
  EXPECT_FALSE(finish_record(&r));
}

// Seeded random texts from few distinct lines (so that changed lines often
// equal others) and sometimes many: whatever the record gives must be the
// diff's patch, and for texts whose changed lines are new to the file it
// must give one.
TEST(ChangeRecord, RandomTextsGiveTheDiffsPatch) {
  std::mt19937 rng(20261219);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  size_t taken = 0, fresh_taken = 0, fresh_rounds = 0;
  for (int round = 0; round < 3000; ++round) {
    const size_t distinct = 1 + pick(round % 3 == 0 ? 1000 : 6);
    const size_t count = pick(round % 50 == 0 ? 3000 : 40) + 1;
    const int density = static_cast<int>(pick(101));
    // Lines all different, and changed into lines new to the file.
    const bool fresh = pick(2) == 0;
    std::vector<std::string> before, after;
    for (size_t i = 0; i < count; ++i) {
      const char* end = pick(8) == 0 ? "\r\n" : "\n";
      before.push_back("l" + std::to_string(fresh ? i : pick(distinct)) + end);
      if (static_cast<int>(pick(100)) < density) {
        after.push_back((fresh ? "new" + std::to_string(i) : "l" + std::to_string(pick(distinct))) +
                        end);
      } else {
        after.push_back(before.back());
      }
    }
    if (pick(4) == 0) {  // the last line without its LF
      before.back().pop_back();
      after.back().pop_back();
      if (!before.back().empty() && before.back().back() == '\r') {
        before.back().pop_back();
        after.back().pop_back();
      }
      if (after.back().empty()) after.back() = "e";
      if (before.back().empty()) before.back() = "f";
    }
    const size_t span = pick(5) == 0 ? 0 : 1 + pick(20);
    const bool colour = pick(5) == 0;
    SCOPED_TRACE("round " + std::to_string(round));
    outcome o = both_ways(before, after, span, colour);
    if (o.taken) {
      ++taken;
      ASSERT_EQ(o.patch, o.diffed);
    }
    if (fresh) {
      ++fresh_rounds;
      fresh_taken += o.taken;
    }
  }
  EXPECT_GT(taken, 1000u);
  // Changes that thin out may stop the hashing of the unchanged lines and
  // then turn dense: rare.
  EXPECT_GT(fresh_taken * 100, fresh_rounds * 98);
}

}  // namespace
