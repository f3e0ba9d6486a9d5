// `quob --runs`: the runs an undo can still take, newest first, each with
// its number (what `quob --undo N` takes), local date and time, start
// directory, options files, how many files it put in place and the bytes
// its originals hold. Changes nothing but the names of runs an older QUOB
// left without a number, which it numbers once.
#pragma once

// Prints the list on standard output; returns the exit code (0, also when
// no run is recorded; 1 when the journal cannot be read).
int list_runs();
