// Letter classes, simple case mapping and UTF-8 decoding.
#include "match/unicode_letters.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeLetters, KindsAndSimpleCaseMapping) {
  struct row {
    char32_t c;
    letter_kind kind;
    char32_t upper, lower;
  };
  const row rows[] = {
      {'a', letter_kind::lower, 'A', 'a'},     {'Z', letter_kind::upper, 'Z', 'z'},
      {'7', letter_kind::other, '7', '7'},     {'_', letter_kind::none, '_', '_'},
      {' ', letter_kind::none, ' ', ' '},      {U'é', letter_kind::lower, U'É', U'é'},
      {U'Ü', letter_kind::upper, U'Ü', U'ü'},  {U'ß', letter_kind::lower, U'ß', U'ß'},
      {U'σ', letter_kind::lower, U'Σ', U'σ'},  {U'ς', letter_kind::lower, U'Σ', U'ς'},
      {U'Д', letter_kind::upper, U'Д', U'д'},  {U'ǅ', letter_kind::upper, U'Ǆ', U'ǆ'},
      {U'中', letter_kind::other, U'中', U'中'}, {U'\u0301', letter_kind::other, 0x301, 0x301},
      {U'٣', letter_kind::other, U'٣', U'٣'},  {U'«', letter_kind::none, U'«', U'«'},
      {U'\u00A0', letter_kind::none, 0xA0, 0xA0}, {U'€', letter_kind::none, U'€', U'€'},
      {U'ⅰ', letter_kind::none, U'Ⅰ', U'ⅰ'},   {0x10400, letter_kind::upper, 0x10400, 0x10428},
  };
  for (const row& r : rows) {
    EXPECT_EQ(kind_of(r.c), r.kind) << std::hex << static_cast<uint32_t>(r.c);
    EXPECT_EQ(simple_upper(r.c), r.upper) << std::hex << static_cast<uint32_t>(r.c);
    EXPECT_EQ(simple_lower(r.c), r.lower) << std::hex << static_cast<uint32_t>(r.c);
  }
}

TEST(UnicodeLetters, DecodesForwardAndBackAndKeepsBadBytes) {
  struct row {
    std::string text;
    size_t at;
    char32_t c;
    size_t length;
  };
  const row forward[] = {
      {"a", 0, 'a', 1},          {"é", 0, U'é', 2},       {"中", 0, U'中', 3},
      {"\xF0\x90\x90\x80", 0, 0x10400, 4}, {"\xC3", 0, 0xFFFD, 1},  // cut short
      {"\xC0\xAF", 0, 0xFFFD, 1},  // overlong
      {"\xED\xA0\x80", 0, 0xFFFD, 1},  // a surrogate
      {"\xFF", 0, 0xFFFD, 1},
  };
  for (const row& r : forward) {
    const decoded d = decode_at(r.text, r.at);
    EXPECT_EQ(d.c, r.c) << r.text;
    EXPECT_EQ(d.length, r.length) << r.text;
  }
  const row backward[] = {
      {"xé", 3, U'é', 2}, {"a中", 4, U'中', 3}, {"\x80\x80", 2, 0xFFFD, 1}, {"ab", 2, 'b', 1},
  };
  for (const row& r : backward) {
    const decoded d = decode_before(r.text, r.at);
    EXPECT_EQ(d.c, r.c) << r.text;
    EXPECT_EQ(d.length, r.length) << r.text;
  }
}

TEST(UnicodeLetters, MapsWholeTexts) {
  EXPECT_EQ(to_lower("ÜBER Größe"), "über größe");
  EXPECT_EQ(to_upper("straße αθήνα"), "STRAßE ΑΘΉΝΑ");
  EXPECT_EQ(capitalized("éCOLE"), "École");
  EXPECT_EQ(first_upper("spam_eggs"), "Spam_eggs");
  EXPECT_EQ(to_upper("a\xFF" "b"), "A\xFF" "B");  // bad bytes stay
  EXPECT_EQ(capitalized(""), "");
}

}  // namespace
