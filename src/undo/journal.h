// Recording a run so that `quob --undo` can give its files back. The driver
// starts and ends the recording; the engine calls journal_before_rename()
// right before it renames a finished result over a file (or to a new name).
// Everything runs on the main thread, in the run's order.
//
// Nothing is made on disk before the run's first change. From then on each
// file is kept (a hard link to it, or a copy) and its record appended to
// the run's record file before the rename that replaces it, so that a run
// killed at any moment can be undone for what it renamed. A step of the
// journal that fails never stops or changes the run: the run's journal is
// then dropped whole (an undo gives back all of a run or nothing of it),
// and the run goes on without one.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text_stream.h"

// Whether the run keeps a journal: not in test mode, count mode or preview,
// not with UNDO = OFF, and only with a start directory it can name and a
// journal directory ($XDG_STATE_HOME/quob or ~/.local/state/quob). Reads
// the limits (run_store.h) and resolves the `options_files` given to host
// paths for the header. Touches nothing on disk. Where a journal is wanted
// but cannot be kept, the first change is still noted, for journal_end().
// From then on end_run takes journal_end.
void journal_start(const std::vector<std::string>& options_files);

namespace journal_detail {
extern bool recording;
void record(const std::string* rel_dir, const dir_handle& dir, const std::string& name,
            const text_writer& out);
void record_rename(const std::string* rel_dir, const dir_handle& dir, const std::string& name,
                   const std::string& new_name, const file_identity& id, bool is_dir);
}  // namespace journal_detail

// Records how to give back `name` in `dir` before `out`, complete and still
// open, replaces it (or takes that name when nothing stands there). `dir`
// lies at `rel_dir` from the start directory (null or empty: the start
// directory itself). Costs nothing once the run keeps no journal.
inline void journal_before_rename(const std::string* rel_dir, const dir_handle& dir,
                                  const std::string& name, const text_writer& out) {
  if (journal_detail::recording) journal_detail::record(rel_dir, dir, name, out);
}

// Records that the entry `name` (a file, or with `is_dir` a directory,
// identified by `id`) in `dir`, at `rel_dir`, is about to be renamed
// to `new_name` in the same directory, before the rename: an undo gives it
// back its name. Costs nothing once the run keeps no journal.
inline void journal_before_new_name(const std::string* rel_dir, const dir_handle& dir,
                                    const std::string& name, const std::string& new_name,
                                    const file_identity& id, bool is_dir) {
  if (journal_detail::recording)
    journal_detail::record_rename(rel_dir, dir, name, new_name, id, is_dir);
}

// Ends the recording: appends the run's totals, drops the oldest runs past
// the limits (also when the run keeps nothing) and removes every dropped
// run before it returns. When the run replaced files but keeps no journal
// although UNDO = OFF was not given, says so and why in one line of the
// verbose file (counted), and keeps that line for the console. Does nothing
// when called again.
void journal_end();
// Shows the console's line that journal_end() kept, once: the caller puts
// it where the closing lines begin.
void journal_show_not_kept();
