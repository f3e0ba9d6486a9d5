// The walk's part of the run: the directories it visits and the files of
// one directory.
#pragma once

#include <cstddef>
#include <vector>

#include "select/dir_list.h"
#include "select/process_dir.h"

struct walk_state {
  std::vector<dir_node> dir_list;
  size_t dir_cursor = 0;
  // Files of the directory being processed; empty between directories.
  std::vector<file_node> file_list;
  std::vector<file_node> excluded_files;
};

// The walk's part of the whole run (run/run_state.h), which owns it.
extern walk_state& walk;
