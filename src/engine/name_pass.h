// A file's or directory's name through the sets, for RENAMES.
#pragma once

#include <string>
#include <string_view>

// Whether set flags and strings let a set act on a name: no BLOCKSTART,
// no ACTIVATE and no INQUOTES (a name has no lines, no activating text
// before it and no quotes around it).
struct sr_set;
bool set_acts_on_names(const sr_set& set);

// `name` as the sets that act on names make it, passed through them in
// their order as the line pass passes one line (the name being the whole
// line, without a line end), by the very code that treats lines. Counts
// nothing and writes no trace. A result too long for a line comes back
// longer than any path may be. Uses the calling thread's line buffers:
// REQUIRES the thread is between two files' line passes.
std::string pass_name(std::string_view name);
