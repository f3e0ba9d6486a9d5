/*
 * Tests whether an occurrence stands as a whole word by the character on each side of it, and
 * finds the next one that does. The search tries the finder's ordinary find first and turns to its
 * linear search only when that occurrence is refused.
 */
#include "match/whole_word.h"

#include "match/find.h"
#include "match/unicode_letters.h"

namespace {

bool ascii_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool whole_word_at(std::string_view text, size_t at, size_t length) {
  if (at > 0) {
    const unsigned char b = static_cast<unsigned char>(text[at - 1]);
    // A byte below 0x80 is a whole character, so only the others need decoding.
    if (b < 0x80 ? ascii_word_byte(b) : is_word_char(decode_before(text, at).c)) return false;
  }
  const size_t end = at + length;
  if (end < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[end]);
    if (b < 0x80 ? ascii_word_byte(b) : is_word_char(decode_at(text, end).c)) return false;
  }
  return true;
}

size_t find_whole_word(std::string_view text, size_t from, size_t end,
                       const needle_finder& needle) {
  constexpr size_t npos = std::string_view::npos;
  // Bounds where an occurrence may lie; whole_word_at() still gets all of `text`, so a letter just
  // past `end` refuses one.
  const std::string_view searched = text.substr(0, end);
  const size_t n = needle.needle().size();
  if (from >= searched.size()) return npos;
  size_t hit = needle.find(searched.substr(from));
  if (hit == npos) return npos;
  hit += from;
  if (whole_word_at(text, hit, n)) return hit;
  // Refused: the rest by the linear search, which passes overlapping
  // occurrences without comparing the whole string at each.
  size_t found = npos;
  needle.linear().each(searched, hit + 1, [&](size_t at) {
    if (!whole_word_at(text, at, n)) return true;
    found = at;
    return false;
  });
  return found;
}
