// Byte searches for the line pass: the next position of one of a few bytes,
// and substring search with or without regard to ASCII case.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "match/linear_find.h"
#include "platform/ascii.h"

// Index of the first byte of `hay` equal to `a` or `b`, or npos.
size_t find_either(std::string_view hay, unsigned char a, unsigned char b);

// Index of the first occurrence of `needle` in `hay`, or npos. An empty
// needle is never found.
size_t find_exact(std::string_view hay, std::string_view needle);
// The same without regard to the case of ASCII letters.
size_t find_ignore_case(std::string_view hay, std::string_view needle);
// One of the two, as `ignore_case` says.
inline size_t find_string(std::string_view hay, std::string_view needle, bool ignore_case) {
  return ignore_case ? find_ignore_case(hay, needle) : find_exact(hay, needle);
}

// The two bytes of a string that a search tests first: their offsets in
// the string and each in its two case forms (the same byte twice when case
// counts or the byte is not a letter).
struct anchor_bytes {
  anchor_bytes() = default;
  anchor_bytes(std::string_view needle, bool ignore_case, size_t a1, size_t a2);
  bool one_form() const { return first[0] == first[1] && second[0] == second[1]; }

  size_t offset[2] = {0, 0};  // offset[0] <= offset[1]
  int rarest = 0;             // which of the two is the rarer
  unsigned char first[2] = {0, 0};
  unsigned char second[2] = {0, 0};
};

// How common a byte is in source code and prose, from 0 (rare) to 255.
// Only the order matters: it picks the bytes a search tests first.
unsigned char byte_commonness(unsigned char c);

// The two bytes of `needle` (one character or more) least common in text:
// the rarest and the rarest other one, both at the same offset when the
// needle has one character. Both case forms of a letter count when
// `ignore_case`.
anchor_bytes rare_anchors(std::string_view needle, bool ignore_case);

// The widest vectors the processor offers (decided once): 16, 32 or 64 bytes.
enum class vector_width { k16, k32, k64 };
vector_width widest_vectors();

// A string to be looked for many times, prepared once: the scan tests the
// two bytes of it that are least common in text (letters and blanks are
// everywhere, brackets and underscores are not), sixteen positions at a
// time, and compares the whole string only where both agree.
class needle_finder {
 public:
  needle_finder() = default;
  // `needle` must outlive the finder.
  needle_finder(std::string_view needle, bool ignore_case);

  std::string_view needle() const { return needle_; }
  bool ignore_case() const { return ignore_case_; }
  // Index of the first occurrence in `hay`, or npos; never found if empty.
  size_t find(std::string_view hay) const;
  // The same search by linear_finder.
  const linear_finder& linear() const { return linear_; }

 private:
  size_t find_rare_byte(std::string_view hay) const;

  std::string_view needle_;
  bool ignore_case_ = false;
  anchor_bytes anchors_;
  size_t rarest_ = 0;          // offset of the rarer of the two
  bool rarest_has_one_form_ = false;  // it is not a letter, or case counts
  linear_finder linear_;  // where comparing candidates costs too much
};

// Whether the `n` bytes at `a` and `b` are equal ignoring ASCII case.
bool equal_ignore_case(const char* a, const char* b, size_t n);
