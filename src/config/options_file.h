// Reading options files: the version line, comments, keyword lines and SET
// blocks.
#pragma once

#include <string>
#include <string_view>

// Reads one options file completely, a line of more than 65,519 characters
// in pieces, each line's text ending at a NUL byte. Every error, a read
// error included, ends the run.
void read_parameter_file(const std::string& path);

// Reads the options file that standard input holds, all of it at once,
// shown as "<stdin>"; unlike a file it must hold the version line. Only
// once per run: `*stdin_read` says whether it was read before and is set.
// A second call ends the run as a file "-" that cannot be opened; every
// other error ends it too.
void read_parameter_stdin(bool* stdin_read);

// Handles one keyword line; returns core.in_set after it.
int do_keyword(std::string_view line);

// Cuts `line` at its first '=': `*keyword` becomes the upper-cased keyword
// without spaces, and the untrimmed value is returned. A line without '='
// ends the run.
std::string_view split_keyword(std::string_view line, std::string* keyword);
