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

// The statistics line on the files left alone, with its line end: "Left
// alone 3 Binary Files and 1 File with a Line too long"; empty when both
// counts are 0.
std::string left_alone_line(uint32_t binary, uint32_t long_lines);

// Writes the closing statistics to `stream`; returns the lines to add to
// verbose_lines. Files left alone are not counted as found; a line after
// the "Found" line (or after "No files found") names them, when any were.
uint32_t print_stats(FILE* stream);
