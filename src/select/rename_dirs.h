// RENAMES = ALL: the directories below the start directory get the names
// the sets make of their own, each once everything below it was treated.
#pragma once

#include <cstddef>
#include <vector>

#include "select/dir_list.h"
#include "select/tree_handles.h"

class file_pipeline;
struct file_node;

// After list[done] was processed: renames the directories of the list
// whose last directory below them that was `done` (deepest first), the
// start directory never. Each is renamed in its parent, reached through
// `handles`, only as the directory the walk listed; the files handed in
// before are finished first, so that its rename comes after theirs. A
// refusal is reported (error_detected) and the run goes on. Does nothing
// unless RENAMES = ALL.
void rename_finished_dirs(std::vector<dir_node>& list, size_t done, tree_handles& handles,
                          file_pipeline& pipeline);

// A preview with RENAMES = ALL, before list[k] is processed: decides the
// directory's new name (the patch names its files by it) and whether it
// moves with a directory above it. Does nothing otherwise.
void plan_dir_rename(std::vector<dir_node>& list, size_t k, tree_handles& handles,
                     file_pipeline& pipeline);

// A preview, for a directory `entry` that moves (see plan_dir_rename),
// open as `dir`: shows the renames of the files in it that no job of
// `selected` (the directory's files to treat) shows.
void show_moved_files(const dir_node& entry, const dir_handle& dir,
                      const std::vector<file_node>& selected);
