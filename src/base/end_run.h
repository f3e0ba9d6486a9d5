// The one way the process ends, and the report of a failed allocation.
#pragma once

#include <cstddef>

// Settles the file being written (see settle_output_at_fatal_end), closes
// the verbose file (with the Bad End banner when code is not 0),
// restores the start directory and the home drive and directory, and ends
// the process with `code`.
[[noreturn]] void end_run(int code);

// What end_run does last, once the files are settled: by default it ends the
// process with the code. A harness that drives the run in-process (a fuzz
// target) sets a handler of its own, which must not return either: it throws
// or jumps back to the harness, which then resets the run's state. Null
// restores the default.
using end_handler = void (*)(int code);
void set_end_handler(end_handler handler);

// Reports a failed allocation of `amount` bytes for `target` ("main( buf )")
// and ends the run with code 1.
[[noreturn]] void out_of_memory(const char* target, size_t amount);

// A buffer of `size` bytes that lives until the process ends; a failure goes
// to out_of_memory with `target`.
char* allocate_buffer(const char* target, size_t size);

// Restores the start directory, then the home drive and directory, as
// end_run does before it exits.
void restore_directories();
