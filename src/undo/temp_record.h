// The run's record of the temporary files it names in the tree, kept in
// QUOB's state directory (the undo journal's, with or without a journal)
// as a file of its own, locked while the run lives. Each temporary file is
// recorded (its directory, device, inode, name and, when complete, size and
// last-write time) by one append before it gets its name, so that a run
// killed between naming a complete result and renaming it leaves nothing
// that a later run cannot prove to be QUOB's own and remove: the next run
// that may change that directory, before it lists it, and `quob --undo`.
// A file is never removed by its name alone.
//
// The appends are not synced: a kill of the process loses none of them
// (they are in the page cache before the name exists), a power cut may.
// Where no state directory can be used, nothing is recorded and a kill in
// that window leaves the complete result beside the original, as before.
#pragma once

#include <string>

#include "platform/state_files.h"

// Before the run's first file. A run that may change files (not test mode,
// count mode or preview) records its temporaries, and takes the records of
// killed runs (those whose lock it can take), whose leftovers it removes
// as it reaches their directories. Makes nothing on disk. From then on
// end_run takes temp_record_end.
void temp_record_start();

// Before the directory `dir` is listed: removes every file a killed run
// left there under a temporary name that its record proves its own.
void remove_leftovers_in(const dir_handle& dir);

// Records the temporary file `stamp` (device and inode; with `complete`,
// also its final size and last-write time) before it is given `name` in
// `dir`, which is `rel_dir` (null or empty: the start directory) from the
// start directory; the record file is made at the run's first. Returns its
// number, 0 when it could not be recorded (the run goes on as before).
// Safe from several threads.
unsigned record_temp(const std::string* rel_dir, const dir_handle& dir, const std::string& name,
                     const file_stamp& stamp, bool complete);

// The temporary `number` (0: none) stands under its name no more: renamed
// or removed.
void temp_settled(unsigned number);

// At the run's end, also a fatal one: the run's record goes when every
// temporary it named was settled, else it stays for a later run; the
// killed runs' records go when every leftover they name is settled, else
// keep what is left. Does nothing when called again.
void temp_record_end();

// For `quob --undo`: removes what killed runs left under temporary names
// in the directory `host_dir` and below it, where their records prove it
// their own, reaching each directory from `host_dir` without following a
// link.
void remove_leftovers_below(const std::string& host_dir);
