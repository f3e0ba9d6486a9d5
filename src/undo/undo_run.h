// `quob --undo`: gives back the files of the most recent run the journal
// holds that was not undone yet.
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

// Prints what it does on standard output; returns the exit code: 0 when
// every file came back, 1 when any was left alone or there was nothing to
// undo.
int undo_last_run();
