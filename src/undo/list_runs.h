// `quob --runs`: the runs an undo can still take, newest first, each with
// its local date and time, start directory, options files, how many files
// it put in place and the bytes its originals hold. Reads the journal
// without locking or changing anything.
#pragma once

// Prints the list on standard output; returns the exit code (0, also when
// no run is recorded; 1 when the journal cannot be read).
int list_runs();
