// Reading options files: the version line, comments, keyword lines and SET
// blocks.
#pragma once

#include <string>
#include <string_view>

// Reads one options file completely, a line of more than 65,519 characters
// in pieces, each line's text ending at a NUL byte. Every error, a read
// error included, ends the run.
void read_parameter_file(const std::string& path);

// Handles one keyword line; returns run.in_set after it.
int do_keyword(std::string_view line);

// Cuts `line` at its first '=': `*keyword` becomes the upper-cased keyword
// without spaces, and the untrimmed value is returned. A line without '='
// ends the run.
std::string_view split_keyword(std::string_view line, std::string* keyword);
