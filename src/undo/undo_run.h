// `quob --undo`: gives back the files of the newest run the journal holds
// that was not undone yet and that started in the current directory or
// below it; `quob --undo N`: those of the run numbered N, wherever it was.
// Before its first change it names the run (number, date, start
// directory, files); with no such run it touches nothing.
//
// Entries are taken newest first. A file that is still exactly what the run
// left (device, inode, size, last-write time) gets its original back by one
// rename out of the journal; where the original lies on another file system,
// a copy of it made in the file's directory takes its place. An output file
// the run created is removed. A file that already is the original (a run
// killed between its record and its rename, or an undo killed and run
// again) counts as given back. A file changed since the run, gone, or out
// of reach is left alone and named, with where its original stays. Each
// file given back is recorded at once, so that an undo killed part way and
// run again finishes the job. Then the run leaves the list: its directory is
// removed when every file came back, otherwise it is marked undone and keeps
// only the originals of the files left.
//
// The start directory is opened by its recorded path and must be the very
// directory recorded (device and inode); everything below it is reached
// through directories opened one by one without following a link.
#pragma once

#include <cstdint>
#include <optional>

// Prints what it does on standard output; returns the exit code: 0 when
// every file came back, 1 when any was left alone or there was nothing to
// undo. `number`: the run asked for; nullopt for the newest of this tree.
int undo_run(std::optional<uint64_t> number);
