// Whether a found string stands as a whole word.
#include "match/whole_word.h"

#include "match/find.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WholeWord, NeighboursThatAreWordCharactersRefuseIt) {
  struct row {
    const char* label;
    std::string text;  // "id" stands at `at`
    size_t at;
    bool whole;
  };
  const row rows[] = {
      {"Alone", "id", 0, true},
      {"LineStartAndEnd", "id\n", 0, true},
      {"Spaces", "a id b", 2, true},
      {"Punctuation", "(id);", 1, true},
      {"LetterBefore", "valid", 3, false},
      {"LetterAfter", "idle", 0, false},
      {"UnderscoreBefore", "_id", 1, false},
      {"UnderscoreAfter", "id_", 0, false},
      {"DigitBefore", "2id", 1, false},
      {"DigitAfter", "id2", 0, false},
      {"Utf8LetterBefore", "éid", 2, false},
      {"Utf8LetterAfter", "idé", 0, false},
      {"CjkBefore", "中id", 3, false},
      {"CombiningMarkBefore", "e\xCC\x81id", 3, false},
      {"Utf8PunctuationAround", "«id»", 2, true},
      {"NoBreakSpace", "\xC2\xA0id\xC2\xA0", 2, true},
      {"BadByteBefore", "\xFFid", 1, true},
      {"Dash", "x-id-y", 2, true},
  };
  for (const row& r : rows) EXPECT_EQ(whole_word_at(r.text, r.at, 2), r.whole) << r.label;
}

}  // namespace

namespace {

TEST(FindWholeWord, PassesRefusedOccurrencesAndKeepsToTheEnd) {
  struct row {
    const char* label;
    std::string text, needle;
    size_t from, end, want;
    bool ignore_case = false;
  };
  constexpr size_t npos = std::string::npos;
  const std::string run(3000, 'a');
  const row rows[] = {
      {"First", "id idle", "id", 0, 7, 0},
      {"AfterRefused", "idle valid id", "id", 0, 13, 11},
      {"FromPosition", "id id", "id", 1, 5, 3},
      {"None", "idle valid", "id", 0, 10, npos},
      {"NotPastTheEnd", "x id", "id", 0, 3, npos},
      {"ContextPastTheEnd", "x idy", "id", 0, 4, npos},
      {"IgnoringCase", "Idle ID", "id", 0, 7, 5, true},
      {"OverlappingRuns", run + " " + std::string(40, 'a'), std::string(40, 'a'), 0,
       run.size() + 41, run.size() + 1},
      {"OverlappingRunsNone", run, std::string(40, 'a'), 0, run.size(), npos},
  };
  for (const row& r : rows) {
    const needle_finder needle(r.needle, r.ignore_case);
    EXPECT_EQ(find_whole_word(r.text, r.from, r.end, needle), r.want) << r.label;
  }
}

}  // namespace
