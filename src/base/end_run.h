// The one way the process ends, and the report of a failed allocation.
#pragma once

#include <cstddef>

// Takes the clean-up steps (see at_end_run), closes the verbose file (with
// the Bad End banner when code is not 0), restores the start directory and
// the home drive and directory, and ends the process with `code`.
[[noreturn]] void end_run(int code);

// A clean-up step of a room that began something the end must settle (the
// files being written, the preview's scratch directory, the journal, the
// record of temporary files).
// end_run takes every step registered, the last registered first, before
// it closes the verbose file. A step does nothing when there is nothing to
// settle, also when taken again. Registering a step twice keeps the first.
using end_step = void (*)();
void at_end_run(end_step step);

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
