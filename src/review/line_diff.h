// Line differences between two texts: what the preview shows of a file that
// a run would change. The diff is not always minimal, but it is always
// correct, and its time and memory stay close to linear in the number of
// lines however large or different the texts are.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Lines of `text`: each ends just after its LF; the last may lack one. CR
// bytes are part of their line. An empty text has no lines. The views point
// into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// One place where the texts differ: old lines [old_start, old_start +
// old_count) are replaced by new lines [new_start, new_start + new_count)
// (0-based indexes; either count may be 0, never both).
struct line_change {
  size_t old_start, old_count, new_start, new_count;
};

// The changes that turn `a` into `b`, in order, neither overlapping nor
// touching: between two changes there is at least one line that both keep.
// Lines are equal when their bytes are, LF and CR included. No changes when
// `a` and `b` are equal.
std::vector<line_change> diff_lines(const std::vector<std::string_view>& a,
                                    const std::vector<std::string_view>& b);
