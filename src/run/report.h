// The run report: grouped numbers, elapsed time, the verbose-file header and
// the closing statistics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// n in decimal with a comma between groups of three digits ("65,520").
// Negative values held in 32 bits show as their unsigned equivalent.
std::string group_digits(uint32_t n);
// The same for counts that need 64 bits (bytes of many files).
std::string group_digits64(uint64_t n);

// Seconds as "h:mm:ss", hours with as many digits as they need.
std::string format_elapsed(int64_t seconds);

// Writes the verbose-file header to run.stat_fp and counts its lines.
void write_report_header();

// Writes the closing statistics to `stream`; returns the lines to add to
// verbose_lines.
uint32_t print_stats(FILE* stream);
