// The debug trace: the lines read and the changed lines as the sets made
// them, written to the verbose file up to the run-wide limit. The limit
// counts over the run in its order, so a run with a trace treats one file
// at a time; the lines go to the file's messages and are shown with them.
#pragma once

#include <cstdint>
#include <string_view>

struct file_messages;

// True when a verbose file is in use, a limit is set and not yet reached.
bool trace_active();

// After every read: "%8s) " and the line as read, with its own line end.
void debug_read_line(file_messages& m, uint32_t line_number, std::string_view line);
// After each replacement: the result so far.
void debug_step_line(file_messages& m, std::string_view result_so_far);
// For each written line on which a match was accepted.
void debug_result_line(file_messages& m, std::string_view result, std::string_view tail);
// When a block is closed at the end of the file.
void debug_eof_line(file_messages& m, std::string_view result);
