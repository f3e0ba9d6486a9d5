// The body of a binary change as git writes it, which `git apply` applies
// (GNU patch cannot: it names the file and goes on with the others).
#pragma once

#include <string>
#include <string_view>

// Appends "GIT binary patch", then the new content as a "literal <size>"
// hunk (zlib-deflated, in base-85 lines) and a blank line, then the old
// content the same way, the reverse hunk that `git apply -R` uses. The
// "diff --git" and "index" lines before it are the caller's. Only appends;
// what `*out` held stays. Throws std::bad_alloc when zlib finds no memory.
void append_binary_hunks(std::string* out, std::string_view old_text, std::string_view new_text);

// Appends `data` deflated by zlib (with its header and check, at the level
// git uses) as base-85 lines (see append_base85_lines), a few kilobytes of
// deflated bytes at a time. Only appends. Throws std::bad_alloc when zlib
// finds no memory.
void append_deflated_lines(std::string* out, std::string_view data);
