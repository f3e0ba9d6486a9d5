// Replacing every occurrence of one string in a line: what a set without an
// activating string, a block or the in-quotes rule does to a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "match/choice_find.h"
#include "match/find.h"

struct replace_outcome {
  uint32_t count = 0;   // occurrences replaced
  size_t length = 0;    // of the result
  bool fits = true;     // false: the result would pass `room` characters
  size_t first_at = 0;  // where in `text` the first occurrence began
  size_t last_end = 0;  // and where the last one ended
};

// Writes `text` to `out` with every occurrence of the finder's string
// replaced by `replacement`, leftmost first and without overlaps, as the
// line pass scans. `first` is the index of the first occurrence when the
// caller knows it already (npos: it is searched for). Occurrences are looked
// for only in the first `search_end` characters: the caller knows there are
// none beyond. `out` has room for `room` characters and must not overlap
// `text`; with `out` null the result is only measured, not written. With
// `whole_word`, an occurrence counts only where it stands as a whole word
// in `text` (whole_word_at); `first` may then be one that does not count.
replace_outcome replace_all(std::string_view text, const needle_finder& needle,
                            std::string_view replacement, size_t first, size_t search_end,
                            char* out, size_t room, bool whole_word = false);

namespace replace_detail {

// memcpy for the short pieces between occurrences, without a call: the
// first and the last bytes of the piece, in words that may overlap.
inline void copy_piece(char* dst, const char* src, size_t n) {
  if (n > 64) {
    memcpy(dst, src, n);
  } else if (n > 32) {
    char head[32], tail[32];
    memcpy(head, src, 32);
    memcpy(tail, src + n - 32, 32);
    memcpy(dst, head, 32);
    memcpy(dst + n - 32, tail, 32);
  } else if (n > 16) {
    char head[16], tail[16];
    memcpy(head, src, 16);
    memcpy(tail, src + n - 16, 16);
    memcpy(dst, head, 16);
    memcpy(dst + n - 16, tail, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    memcpy(&head, src, 8);
    memcpy(&tail, src + n - 8, 8);
    memcpy(dst, &head, 8);
    memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    memcpy(&head, src, 4);
    memcpy(&tail, src + n - 4, 4);
    memcpy(dst, &head, 4);
    memcpy(dst + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Writes pieces of the result to `out`, keeping to `room`.
struct result_writer {
  replace_outcome& result;
  char* out;
  size_t room;
  bool put(const char* src, size_t n) {
    if (n > room - result.length) {
      result.fits = false;
      return false;
    }
    if (out) copy_piece(out + result.length, src, n);
    result.length += n;
    return true;
  }
};

}  // namespace replace_detail

// Writes `text` to `out` as replace_all() does, the occurrences (of a string
// of `n` characters) given by `next_from(from)`: the first at or after
// `from` that counts, or npos; `from` grows from call to call.
template <typename Next>
replace_outcome replace_found(std::string_view text, size_t n, std::string_view replacement,
                              Next next_from, char* out, size_t room) {
  replace_outcome result;
  replace_detail::result_writer w{result, out, room};
  size_t at = next_from(0);
  result.first_at = at;
  size_t from = 0;  // first byte of `text` not yet written
  for (; at != std::string_view::npos; at = next_from(from)) {
    if (!w.put(text.data() + from, at - from) || !w.put(replacement.data(), replacement.size()))
      return result;
    result.count += 1;
    from = at + n;
    result.last_end = from;
  }
  w.put(text.data() + from, text.size() - from);
  return result;
}

// The same for the strings of `choices`, each replaced by its own text of
// `replacements` (as many), over the whole of `text`.
replace_outcome replace_all_choices(std::string_view text, const choice_finder& choices,
                                    const std::vector<std::string>& replacements, char* out,
                                    size_t room);
