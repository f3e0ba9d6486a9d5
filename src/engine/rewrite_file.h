// Carrying one selected file through the sets, in three steps: naming it
// (in the run's order, since temporary names count over the run), treating
// it (reading, passing its lines through the sets, writing its output to a
// file that has no place yet; any thread) and finishing it (in the run's
// order: its messages shown, its output put in place or removed, its
// counts added).
#pragma once

#include <memory>
#include <string>

#include "engine/file_job.h"
#include "engine/file_node.h"

// Makes `job` the treatment of the file `node` names, which lies in `dir`
// under exactly the name Name + Ext: its report names and, in place, its
// temporary name. Files that need no treatment beyond a message (same
// names, a path too long, test mode) get it here; treat_file() then does
// nothing for them. In test mode with BINARYFILES = SKIP, the file's first
// 8 KB are read to list a binary file as left alone. `job`'s streams stay
// as they are.
void name_file(file_job* job, const file_node& node, std::shared_ptr<const dir_handle> dir);

// Reads the file and passes it through the sets, writing NAME.<out_ext>'s
// contents, or in place the rewritten file, to an output without a place
// yet (unnamed where the file system allows it). Problems with the file go
// into its messages; a fatal error stops the treatment and is kept in
// job->fatal_code. A file left alone (BINARYFILES = SKIP and a NUL in its
// first 8 KB, or LONGLINES = SKIP and a line too long) is marked in
// job->why_left. Touches nothing of the run but what it reads.
void treat_file(file_job* job);

// Shows the job's messages, then puts its output in place: in place, the
// rewrite replaces the input only when the line pass changed something
// and everything was written without error; an output file replaces
// NAME.<out_ext> (removed when it could not be written completely).
// Adds its counts to the run's. A file left alone has its output dropped
// and only counts as left alone. After a fatal error, leaves what a run
// ending at that line leaves (an output file keeps the lines written
// before it; an in-place input stays as it was) and returns false.
bool finish_file(file_job* job);

// Drops the output of a job that will not be finished (a fatal error
// ended the run before its turn): nothing of it stays.
void abandon_file(file_job* job);

// Drops what a treatment of `job` left (its output, messages and counts),
// so that treat_file() can treat the file again under the same names.
void restart_treatment(file_job* job);

// Reports a problem with one file into `m` and sets its error flag: to
// the verbose file when one is in use ("***QUOB***** <what>:" and the
// quoted path, two counted lines), otherwise the same without the prefix
// on standard output.
void report_file_problem(file_messages& m, const char* what, const std::string& path);

// The next temporary name of the run, "TMP<n>.$$$" with n counting from 1,
// that names no entry in the host directory `dir` ("" for the current one,
// else ending in '/'), or in the directory `dir` is open on. Each call
// moves the counter on.
std::string temp_name(const std::string& dir);
std::string temp_name(const dir_handle& dir);

// The temporary name for rewriting `in_name` in place: temp_name() where the
// name is shown (test mode, or count mode with a verbose file); otherwise the
// next name of the run, looked up only when it could be `in_name` itself.
std::string temp_name_for(const dir_handle& dir, const std::string& in_name);

// Renames the finished temporary file `tmp` over `target` in one step. On
// failure removes `tmp`, leaves `target` as it was and returns false.
bool replace_in_place(const std::string& tmp, const std::string& target);
bool replace_in_place(const dir_handle& dir, const std::string& tmp, const std::string& target);
