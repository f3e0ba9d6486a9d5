// Processing one directory: collect, filter and order its files, then
// rewrite each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_node.h"
#include "select/dir_list.h"
#include "select/tree_handles.h"

// A new, empty entry.
file_node get_file_blank();

class file_pipeline;

// Selects the files of `entry` (`path` is upper-cased for the reports),
// which `dir` reached, and hands each to `pipeline` in order of Name, then
// Ext: they may still be in hand when it returns. Leaves both file lists
// empty and the current directory as it is. A directory that cannot be
// entered ends the run after every file handed in before; one that is no
// longer what the walk listed is reported (unless the walk did) and left
// out; one that cannot be read completely is reported (error_detected), and
// its files that were read are treated unless the excluded ones may be
// missing.
void process_dir(dir_node* entry, const tree_handles::reached& dir, file_pipeline& pipeline);

struct file_messages;

// Writes the verbose file's line for the version-control directory left
// out at `path` (upper-cased here, as directories are reported) into `m`;
// nothing without a verbose file.
void report_vcs_left_out(file_messages& m, std::string path);

// Puts `node` into `list` (sorted by Name, then Ext, byte order; in front of
// an equal entry) unless, with more than one include specification, an entry
// with the same Name and Ext is already there; then it is dropped. Adding one
// at a time costs a linear shift: process_dir collects and sorts instead.
void insert_file(std::vector<file_node>* list, file_node node);

// Orders a list collected in search order exactly as inserting its nodes one
// by one with insert_file would, without the quadratic cost.
void order_files(std::vector<file_node>* list);

// True when walk.excluded_files (sorted) holds a file with the Name and Ext
// of `node`.
bool is_excluded(const file_node& node);

// Whether a file's last-write `date` and `time` (the file system's packed
// forms) pass the date and time range; both ends of each range included.
bool passes_date_filter(uint32_t date, uint32_t time, uint32_t date_from,
                        uint32_t date_to, int32_t time_from, int32_t time_to);
