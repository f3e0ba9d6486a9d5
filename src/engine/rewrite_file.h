// Carrying one selected file through the sets.
#pragma once

#include <string>

#include "select/process_dir.h"

// Rewrites the file `node` names, which lies in the current directory under
// exactly the name Name + Ext. Writes NAME.<out_ext> beside it (removed again
// when it cannot be written completely), or, in place, a temporary file that
// replaces the input only when the line pass changed something and
// everything was written and closed without error. Problems
// with the file are reported and the run goes on; only the line pass's
// fatal errors end it.
void rewrite_file(const file_node& node);

// Settles the file being written when the run ends fatally in its middle:
// an output file keeps every line written before the fatal one; an in-place
// temporary file is removed, so that the input stays as it was. Nothing is
// done when no file is open for writing.
void settle_output_at_fatal_end();

// Reports a problem with one file and sets error_detected: to the verbose
// file when one is in use ("***QUOB***** <what>:" and the quoted path, two
// counted lines), otherwise the same without the prefix on standard output.
void report_file_problem(const char* what, const std::string& path);

// The next temporary name of the run, "TMP<n>.$$$" with n counting from 1,
// that names no entry in the host directory `dir` ("" for the current one,
// else ending in '/'). Each call moves the counter on.
std::string temp_name(const std::string& dir);

// The temporary name for rewriting `in_name` in place: temp_name() where the
// name is shown (test mode, or count mode with a verbose file); otherwise the
// next name of the run, looked up only when it could be `in_name` itself.
std::string temp_name_for(const std::string& dir, const std::string& in_name);

// Renames the finished temporary file `tmp` over `target` in one step. On
// failure removes `tmp`, leaves `target` as it was and returns false.
bool replace_in_place(const std::string& tmp, const std::string& target);
