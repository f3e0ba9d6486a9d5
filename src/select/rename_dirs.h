// RENAMES = ALL: the directories below the start directory get the names
// the sets make of their own, each once everything below it was treated.
#pragma once

#include <cstddef>
#include <vector>

#include "select/dir_list.h"
#include "select/tree_handles.h"

class file_pipeline;

// After list[done] was processed: renames the directories of the list
// whose last directory below them that was `done` (deepest first), the
// start directory never. Each is renamed in its parent, reached through
// `handles`, only as the directory the walk listed; the files handed in
// before are finished first, so that its rename comes after theirs. A
// refusal is reported (error_detected) and the run goes on. Does nothing
// unless RENAMES = ALL.
void rename_finished_dirs(std::vector<dir_node>& list, size_t done, tree_handles& handles,
                          file_pipeline& pipeline);
