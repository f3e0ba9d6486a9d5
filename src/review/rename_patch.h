// A file renamed by a run, as git writes a rename in a patch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends to `*out` the rename of `old_path` to `new_path` (from the tree's
// top, parts joined by '/') as `git diff -M` writes it: "diff --git a/old
// b/new", "similarity index N%", "rename from", "rename to", then the
// content change that `content_patch` (append_file_patch's patch of the
// file at `old_path`, or empty when the contents stay) holds, its "+++"
// line naming the new path. `old_size`: the file's bytes before, for the
// similarity. `colour` as append_file_patch has it.
void append_rename_patch(std::string* out, std::string_view old_path, std::string_view new_path,
                         std::string_view content_patch, uint64_t old_size, bool colour);

// How much of a file of `old_size` bytes a content patch keeps, in percent
// as git's similarity index shows it: 100 for no change.
int patch_similarity(std::string_view content_patch, uint64_t old_size);
