// git's base-85, the text form of the bytes in a binary patch.
#pragma once

#include <string>
#include <string_view>

// Appends `bytes` in git's base-85: each group of four bytes, read as a
// big-endian number, as five digits of "0-9A-Za-z!#$%&()*+-;<=>?@^_`{|}~",
// the most significant first; a last group of fewer bytes is padded with
// zero bytes. Only appends; what `*out` held stays.
void append_base85(std::string* out, std::string_view bytes);

// Appends `data` as the lines of a binary patch's hunk: one line for each
// 52 bytes (the last may be shorter), a length character ('A'-'Z' for 1 to
// 26 bytes, 'a'-'z' for 27 to 52), the line's bytes in base-85 and an LF.
// Nothing for no bytes. Only appends.
void append_base85_lines(std::string* out, std::string_view data);
