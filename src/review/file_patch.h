// One file's patch in git's format: how the preview shows what a run would
// do to a file, in a form `git apply` and GNU `patch -p1` both apply.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct change_record;

// Appends to `*out` the patch that turns `old_text` into `new_text` at
// `path` (relative to the tree's top, parts joined by '/'), as `git diff`
// writes it but without the index line and without the enclosing function's
// line after a hunk's "@@": headers, hunks with three lines of context,
// "\ No newline at end of file" after a line without its LF.
// `created`: the file does not exist before (`old_text` is then ignored as
// if empty). Appends nothing when the texts are equal and the file is not
// created. When either text holds a NUL byte, as `git diff --binary`
// writes a binary change: the "index" line with both blob ids (forty zeros
// for a created file; no mode, which the applier keeps) and the literal
// hunks of binary_patch.h. `colour`: the escape sequences git uses on a
// terminal (without its whitespace-error highlighting). Only appends; what
// `*out` held stays.
void append_file_patch(std::string* out, std::string_view path, std::string_view old_text,
                       std::string_view new_text, bool created, bool colour);

// Appends to `*out` the patch of a file changed in place as `record` holds
// it, once finish_record() gave true: the bytes append_file_patch writes for
// the file's text before and after the pass. Appends nothing when the pass
// changed no line. Only appends.
void append_recorded_patch(std::string* out, std::string_view path, const change_record& record,
                           bool colour);
// The same bytes, given to `piece` in order, a part at a time (the record's
// lines are not copied).
void recorded_patch_pieces(std::string_view path, const change_record& record, bool colour,
                           const std::function<void(std::string_view)>& piece);
// The same bytes as parts appended to `*parts`, in order, to be written
// without being copied together: views into the record and into `*heads`,
// which is emptied and then holds the headers. They stay valid while
// neither the record nor `*heads` changes.
void recorded_patch_parts(std::string_view path, const change_record& record, bool colour,
                          std::string* heads, std::vector<std::string_view>* parts);

// `prefix` + `path` as a patch header names it: as is, or, when it holds a
// control byte, DEL, a byte >= 0x80, '"' or '\', in double quotes with C
// escapes (\a \b \t \n \v \f \r \" \\, three octal digits for the others).
std::string quote_path(std::string_view prefix, std::string_view path);
