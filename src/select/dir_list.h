// The list of directories a run visits and the walk that discovers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "select/ignore_frame.h"

// The index of no directory in the list: the parent of the start directory.
constexpr size_t kNoParent = static_cast<size_t>(-1);

struct dir_node {
  std::string path;          // "C:\DIR\SUB"; upper-cased when processed
  std::string name;          // exact name in its parent; empty for the start directory
  // Its path from the start directory in exact spelling, parts joined by
  // '/' ("" for the start directory itself).
  std::string rel_path;
  size_t parent = kNoParent;  // the list index of the directory holding it
  file_identity id;          // the directory the listing saw
  unsigned attrib = 0;
  uint32_t date = 0;
  uint32_t time = 0;
  int depth = 0;
  int subdir_count = 0;
  bool unreadable = false;  // the walk could not read it completely (reported)
  bool left_out = false;    // no longer what was listed when the walk came to it (reported)
  // Names of its version-control subdirectories that the walk left out.
  std::vector<std::string> vcs_left_out;
  ignore_chain ignore;      // the ignore rules in force in it (IGNOREFILES = ON)
  // A preview with RENAMES = ALL: whether it or a directory above it gets
  // a new name, and then its path from the start directory as the run
  // leaves it.
  bool moved = false;
  std::string rel_path_after;
};

// A new, empty entry.
dir_node get_blank();

// Makes a dir_node for `found` inside `parent` (report form; an empty found
// name stands for parent itself) and inserts it into `list` in byte order
// of the paths, behind any equal path. "." and ".." are skipped (false). A
// path longer than kPathMax is reported, sets error_detected and is left
// out (false). Shows the walk's progress line for every directory kept.
bool save_subdir(const std::string& parent, const dir_entry& found,
                 std::vector<dir_node>* list);

// Appends every directory below `path` to walk.dir_list in depth-first
// pre-order, siblings in byte order, and returns their number (all levels).
// `dir` is open on the directory, which is walk.dir_list[self].
// REQUIRES: walk.dir_cursor is the last entry. Each subdirectory is reached
// through a handle opened from `dir`, never through a link, and only as
// the directory the listing saw: one that is no longer that is reported
// ("Cannot read directory, files left out"), marked left_out and not
// walked; one that cannot be entered ends the run. One that cannot be read
// completely is reported and sets error_detected; the subdirectories that
// were read are walked. The current directory is never changed.
int find_subdir(const std::string& path, const dir_handle& dir, size_t self);
