// The debug trace: the lines read and the changed lines as the sets made
// them, written to the verbose file up to the run-wide limit.
#pragma once

#include <cstdint>
#include <string_view>

// True when a verbose file is in use, a limit is set and not yet reached.
bool trace_active();

// After every read: "%8s) " and the line as read, with its own line end.
void debug_read_line(uint32_t line_number, std::string_view line);
// After each replacement: the result so far.
void debug_step_line(std::string_view result_so_far);
// For each written line on which a match was accepted.
void debug_result_line(std::string_view result, std::string_view tail);
// When a block is closed at the end of the file.
void debug_eof_line(std::string_view result);
