// Showing a run's changes as a patch instead of making them (/P). Files are
// treated as in any run, but their outputs are written into a private
// scratch directory outside the tree; each change goes, in the run's order,
// as a patch to what standard output was, while the console text goes to
// standard error. A file that an earlier file of the same listing wrote is
// read, and compared, as that file left it in the scratch directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/file_job.h"
#include "platform/platform.h"

// Sends the console to standard error from now on and keeps standard output
// for the patch. False when standard output could not be kept.
bool divert_console_for_preview();

// Makes the scratch directory, which end_run then removes. False, with
// nothing made, when it cannot.
bool start_preview();
// The identity of the scratch directory; nullopt when none is made.
std::optional<file_identity> preview_scratch_identity();
// False when a part of the patch could not be written (a full disk, a
// closed pipe): the run then says so and ends as one with an error.
bool preview_patch_complete();
// Removes the scratch directory and everything in it.
void end_preview();

// Creates a job's output in the scratch directory, under a name of its own
// (kept in job->preview_name), where the run would have written it in
// `dir`: refused when `dir` is no directory the run could write in.
bool create_preview_output(file_job* job, output_file& f);
// The same for the job's writer, now.
bool create_preview_output(file_job* job);

// Before the job's pass: has the pass record what it changes in a file
// rewritten in place, when the patch can be made from that record.
void preview_starting(file_job* job);

// The job's output, complete: what changes goes into job->patch (in a
// worker; the input, when rewritten in place, still open).
void preview_treated(file_job* job);
// At the job's turn: shows its patch, which for an output file that an
// earlier file of the listing wrote is made anew against that one.
// `complete`: the output holds all the file's lines (false after a fatal
// end, when it holds those before the fatal line). Returns false when the
// output could not be written completely.
bool preview_finished(file_job* job, bool complete);
// Drops what the job left in the scratch directory.
void preview_abandoned(file_job* job);

// RENAMES: where the run leaves the job's file under another path (its new
// name, or a directory above it renamed), turns `*patch`, the file's
// content patch or empty, into git's form of that rename; else leaves it.
void preview_as_renamed(const file_job& job, std::string* patch);
// Shows the rename of a job's file whose contents the run leaves alone.
void preview_show_renamed(const file_job& job);
// Shows the rename of a file that no job treats, from `from` to `to`.
void preview_show_moved(std::string_view from, std::string_view to);

// Whether a file of the run may read or replace what another file of its
// listing left (some files are written beside their inputs): then results
// are kept until the listing's last file is finished.
bool preview_keeps_results();

// The pipeline is handing in files of the directory `dir`: results of
// other directories are no longer needed.
void preview_listing(const dir_handle& dir);
// Makes the job read its input as an earlier file of the listing left it,
// when one did. Returns whether it does.
bool preview_read_as_written(file_job* job);
