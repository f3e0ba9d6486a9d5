#include "match/whole_word.h"

#include "match/unicode_letters.h"

namespace {

bool ascii_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool whole_word_at(std::string_view text, size_t at, size_t length) {
  if (at > 0) {
    const unsigned char b = static_cast<unsigned char>(text[at - 1]);
    if (b < 0x80 ? ascii_word_byte(b) : is_word_char(decode_before(text, at).c)) return false;
  }
  const size_t end = at + length;
  if (end < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[end]);
    if (b < 0x80 ? ascii_word_byte(b) : is_word_char(decode_at(text, end).c)) return false;
  }
  return true;
}
