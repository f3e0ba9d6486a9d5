// What the fuzz targets share: a run that ends by an exception instead of
// an exit, a fresh run state per input, and a scratch directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Thrown by the end handler the targets set: the run ended with `code`.
struct run_ended {
  int code;
};

// Once per process: sets the end handler, makes the scratch directory and
// enters it, and makes standard input empty (/dev/null).
void fuzz_setup();

// Gives the run its starting values (a fixed date, today 16 December 2026),
// keeping its streams.
void reset_run();

// The host path of `name` in the scratch directory.
std::string scratch_path(const std::string& name);
// Writes `n` bytes to `name` in the scratch directory.
void write_scratch(const std::string& name, const uint8_t* data, size_t n);
void write_scratch(const std::string& name, const std::string& bytes);
// The bytes of `name` in the scratch directory ("" when missing).
std::string read_scratch(const std::string& name);

// Aborts with `what` (a finding) after printing it.
[[noreturn]] void fuzz_fail(const char* what);
