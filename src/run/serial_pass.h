// The line pass over the run's own streams, one file on its own: what tests,
// fuzzing and benchmarks drive.
#pragma once

#include "engine/line_pass.h"

struct change_record;

// rewrite_lines(file_job&) over run.in_fp and run.out_fp, with messages
// shown and counts added at once; a fatal error ends the run. With
// LONGLINES = SKIP a line too long stops the pass and adds no counts.
// `record`, when given, is fed what the pass changes, as a preview's is
// (the caller owns it and finishes it).
line_pass_result rewrite_lines(change_record* record = nullptr);
