// The run report: the verbose-file header and the closing statistics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/numbers.h"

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
