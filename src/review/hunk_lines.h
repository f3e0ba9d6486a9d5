// The lines of a patch's hunks as git writes them: what a file's patch made
// by a diff and one made from the line pass's record both write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends one line of a hunk: `sign` (' ', '-' or '+') and `line` (with its
// LF, or without one at the end of a file, which "\ No newline at end of
// file" then follows). `colour`: git's escapes on a terminal (the final CR
// after the reset; a context line not coloured). Only appends.
void append_hunk_line(std::string* out, char sign, std::string_view line, bool colour);

// Appends a hunk's "@@ -l,s +l,s @@" line for old lines [old_lo, old_lo +
// old_count) and new lines [new_lo, new_lo + new_count) (0-based).
void append_hunk_header(std::string* out, size_t old_lo, size_t old_count, size_t new_lo,
                        size_t new_count, bool colour);

// The bytes append_hunk_line adds for each line beyond the line's own, at
// most: what a caller reserves ahead.
size_t hunk_line_overhead(bool colour);
