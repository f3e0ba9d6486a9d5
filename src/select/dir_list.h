// The list of directories a run visits and the walk that discovers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct dir_node {
  std::string path;       // "C:\DIR\SUB"; upper-cased when processed
  std::string host_path;  // the same directory, exact spelling, for the OS
  unsigned attrib = 0;
  uint32_t date = 0;
  uint32_t time = 0;
  int depth = 0;
  int subdir_count = 0;
  bool unreadable = false;  // the walk could not read it completely (reported)
};

// A new, empty entry.
dir_node get_blank();

// Makes a dir_node for `found` inside `parent` (report form; `host_parent`
// is the same directory as the host spells it; an empty found name stands
// for parent itself) and inserts it into `list` in byte order of the paths,
// behind any equal path. "." and ".." are skipped (false). A path longer
// than kPathMax is reported, sets error_detected and is left out (false).
// Shows the walk's progress line for every directory kept.
bool save_subdir(const std::string& parent, const std::string& host_parent,
                 const dir_entry& found, std::vector<dir_node>* list);

// Appends every directory below `path` to run.dir_list in depth-first
// pre-order, siblings in byte order, and returns their number (all levels).
// REQUIRES: at the outermost call `host_path` is the current directory and
// run.dir_cursor is the last entry. Leaves the current directory as found;
// a directory that cannot be entered or re-entered ends the run. One that
// cannot be read completely is reported and sets error_detected; the
// subdirectories that were read are walked.
int find_subdir(const std::string& path, const std::string& host_path);
