/*
 * Decodes and encodes UTF-8 one code point at a time, and classifies code points and maps their
 * case. ASCII is answered by plain comparisons; the rest goes through a binary search in tables of
 * ranges. The functions that change a whole string share one loop, which decodes, maps and encodes
 * again, and differ only in the mapping they pass to it.
 */
#include "match/unicode_letters.h"

#include <algorithm>

using namespace unicode_detail;

namespace {

// The range of `table` that holds `c`, or null.
template <typename range>
const range* range_of(const range* table, size_t count, char32_t c) {
  const range* end = table + count;
  // upper_bound gives the first range that starts after `c`, so only the one before it can hold
  // `c`. This needs the table sorted by `first`, its ranges not overlapping.
  const range* r =
      std::upper_bound(table, end, c, [](char32_t v, const range& e) { return v < e.first; });
  if (r == table) return nullptr;
  --r;
  return c <= r->last ? r : nullptr;
}

char32_t mapped(const case_range* table, size_t count, char32_t c) {
  const case_range* r = range_of(table, count, c);
  // With stride 2, a range starting at 0x100 maps 0x100 and 0x102 but leaves 0x101 as it is.
  // `delta` may be negative, hence the signed sum below.
  if (!r || (c - r->first) % static_cast<char32_t>(r->stride) != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r->delta);
}

template <typename map>
std::string each_mapped(std::string_view text, map m) {
  std::string out;
  // Only a first guess: a mapped code point may take more or fewer bytes than the original.
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const decoded d = decode_at(text, at);
    if (!d.valid)
      out.push_back(text[at]);  // not valid UTF-8: kept
    else
      append_utf8(&out, m(d.c, at));
    at += d.length;
  }
  return out;
}

}  // namespace

letter_kind kind_of(char32_t c) {
  if (c < 0x80) {
    if (c >= 'a' && c <= 'z') return letter_kind::lower;
    if (c >= 'A' && c <= 'Z') return letter_kind::upper;
    if (c >= '0' && c <= '9') return letter_kind::other;
    return letter_kind::none;
  }
  const code_range* r = range_of(kKinds, kKindCount, c);
  return r ? static_cast<letter_kind>(r->kind) : letter_kind::none;
}

char32_t simple_upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return mapped(kToUpper, kToUpperCount, c);
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return mapped(kToLower, kToLowerCount, c);
}

// kind_of() gives `_` the class none, so it is let in here by itself.
bool is_word_char(char32_t c) { return c == '_' || kind_of(c) != letter_kind::none; }

decoded decode_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  if (b < 0x80) return {b, 1, true};
  // One byte long whatever the lead byte promised, so that a caller stepping by `length` tries
  // again at the very next byte.
  constexpr decoded bad{0xFFFD, 1, false};
  size_t n = 0;
  char32_t c = 0, min = 0;
  if ((b & 0xE0) == 0xC0) {
    n = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, c = b & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (text.size() - at < n) return bad;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return bad;
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0, below `min` 0x80), values past Unicode's end, and
  // surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad;
  return {c, n, true};
}

decoded decode_before(std::string_view text, size_t at) {
  // A sequence is at most four bytes: its lead byte is among the four
  // before `at`.
  for (size_t n = 1; n <= 4 && n <= at; ++n) {
    const unsigned char b = static_cast<unsigned char>(text[at - n]);
    if ((b & 0xC0) == 0x80) continue;
    const decoded d = decode_at(text, at - n);
    // The sequence must end exactly at `at`. In "a" followed by a stray 0x82, the lead found is
    // "a", of length 1 and not 2, so the 0x82 is decoded alone as invalid.
    if (d.length == n) return d;
    break;
  }
  return decode_at(text, at - 1);
}

void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_lower(std::string_view text) {
  return each_mapped(text, [](char32_t c, size_t) { return simple_lower(c); });
}

std::string to_upper(std::string_view text) {
  return each_mapped(text, [](char32_t c, size_t) { return simple_upper(c); });
}

std::string capitalized(std::string_view text) {
  // `at` is a byte offset, 0 only for the first code point. If the text begins with an invalid
  // byte, nothing is upper-cased.
  return each_mapped(text,
                     [](char32_t c, size_t at) { return at == 0 ? simple_upper(c) : simple_lower(c); });
}

std::string first_upper(std::string_view text) {
  return each_mapped(text, [](char32_t c, size_t at) { return at == 0 ? simple_upper(c) : c; });
}
