// One large file on several threads: its lines cut at line ends into
// pieces, each piece passed through the sets by a thread of its own, and
// the pieces' outputs, messages and counts taken in the file's order, so
// that the file comes out as one pass over it gives it.
//
// Only sets that carry nothing from one line to the next allow it: no set
// may open a block. An activating string and the in-quotes rule are set up
// afresh for each set on each line and so carry nothing; what they report
// (the quote messages, which name line numbers and name the file once) is
// made again, in order, for a piece that reports anything, once the lines
// and messages before it are known. The debug trace (which already treats
// one file at a time) and a preview keep one pass per file.
#pragma once

#include <cstdint>

#include "engine/line_pass.h"

struct file_job;

// Whether a file of `size` bytes is cut in pieces in this run: larger than
// the piece threshold (64 MB), the run's sets and mode allowing it. The
// threshold and the pieces' size are QUOB_TEST_PIECES=<threshold>,<piece>
// in bytes, when it is set: for tests only.
bool cut_in_pieces(uint64_t size);

// Makes files of more than `threshold` bytes cut in pieces of about
// `piece` bytes (at least 1) from now on, as QUOB_TEST_PIECES does: for
// fuzzing, which cuts one input in many ways. Not while pieces are passed.
void set_piece_sizes(uint64_t threshold, uint64_t piece);

// rewrite_lines(job) over job.in's file, in pieces on `workers` threads
// (this one among them; with 1, this one alone, as the fuzzer runs it), each piece written to job.out in order by the
// thread that finished it or the one before it: the same output in
// job.out, the same messages and counts in the job, the same result. A
// fatal error or LONGLINES = SKIP stop it as they stop one pass, by the
// same exceptions, once the pieces before are written; the pieces after
// leave nothing. A failed read stops it at the piece it fell in, as in one
// pass (result.read_failed). REQUIRES: job.in open and unread but for its
// head, cut_in_pieces() for its size.
line_pass_result rewrite_in_pieces(file_job& job, unsigned workers);
