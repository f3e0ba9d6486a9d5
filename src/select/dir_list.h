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
};

// Makes a dir_node for `found` inside `parent` (an empty found name stands
// for parent itself) and inserts it into `list` in path order. "." and ".."
// are skipped. Returns false when the path would pass the path limit (then
// it is reported and left out).
bool save_subdir(const std::string& parent, const std::string& host_parent,
                 const dir_entry& found, std::vector<dir_node>* list);

// Appends every directory below `path` (the current directory at the
// outermost call) to run.dir_list in depth-first pre-order, siblings in byte
// order. Returns their number.
int find_subdir(const std::string& path, const std::string& host_path);
