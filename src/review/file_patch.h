// One file's change as git writes it in a patch.
#pragma once

#include <string>
#include <string_view>

// Writes to `*out` the patch of one file in git's format: what turns
// `old_text` into `new_text` at `path` (relative to the tree's top, parts
// joined by '/'). `created`: the file does not exist before (old_text is then
// empty). Nothing when the texts are equal and the file is not created.
// `colour`: colour as git does on a terminal.
void append_file_patch(std::string* out, std::string_view path, std::string_view old_text,
                       std::string_view new_text, bool created, bool colour);
// git's quoting of a path in a patch header: `prefix` + `path` as is, or in
// double quotes with C escapes when the path needs it.
std::string quote_path(std::string_view prefix, std::string_view path);
