// Whether a found string stands as a whole word.
#include "match/whole_word.h"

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
