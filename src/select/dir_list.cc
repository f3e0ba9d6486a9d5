#include "select/dir_list.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/end_run.h"
#include "base/run_core.h"
#include "select/vcs_dirs.h"
#include "select/walk_ignore.h"
#include "select/walk_state.h"

namespace {

constexpr char kSpinner[] = "|/-\\";

// Inserts behind every entry whose path is lower or equal. Siblings arrive
// in order, so this is almost always an append.
void insert_by_path(std::vector<dir_node>* list, dir_node node) {
  auto at = list->end();
  if (!list->empty() && node.path < list->back().path)
    at = std::upper_bound(list->begin(), list->end(), node,
                          [](const dir_node& a, const dir_node& b) { return a.path < b.path; });
  try {
    list->insert(at, std::move(node));
  } catch (const std::bad_alloc&) {
    out_of_memory("get_blank( blank )", sizeof(dir_node));
  }
}

void show_spinner() {
  ++core.entries_seen;
  if (core.entries_seen % 101 != 0) return;
  core.spinner_index = core.entries_seen % 4;
  printf("%c\r", kSpinner[core.spinner_index]);
}

// The walk's report of a directory it leaves out: once, here.
void report_unreadable(const std::string& path) {
  printf("\nCannot read directory, files left out:\n\"%s\"\n", path.c_str());
  core.error_detected = 1;
}

// QUOB's own directories are never walked. A version-control directory
// is not walked either, unless VCSDIRS = TREAT: it is noted in its parent
// for the verbose file, and neither listed nor counted.
bool leaves_out(const dir_entry& entry, size_t parent) {
  // QUOB's own directories, found by the driver before the walk.
  if (std::find(core.own_dirs.begin(), core.own_dirs.end(), entry.id) != core.own_dirs.end())
    return true;
  if (!core.skip_vcs_dirs || !is_vcs_dir_name(entry.name)) return false;
  if (parent < walk.dir_list.size()) walk.dir_list[parent].vcs_left_out.push_back(entry.name);
  return true;
}

}  // namespace

dir_node get_blank() { return dir_node{}; }

bool save_subdir(const std::string& parent, const dir_entry& found,
                 std::vector<dir_node>* list) {
  if (found.name == "." || found.name == "..") return false;
  dir_node node = get_blank();
  if (found.name.empty()) {
    node.path = parent;
  } else {
    node.path = parent + "\\" + found.name;
    node.name = found.name;
  }
  if (node.path.size() > kPathMax) {
    printf("\nDirectory path longer than %zu characters, left out:\n%s\n", kPathMax,
           node.path.c_str());
    core.error_detected = 1;
    return false;
  }
  ++core.dirs_listed;
  printf("%c%4d - %-69.69s\r", kSpinner[core.spinner_index], core.dirs_listed,
         node.path.c_str());
  node.id = found.id;
  node.attrib = found.attrib;
  node.date = found.date;
  node.time = found.time;
  insert_by_path(list, std::move(node));
  return true;
}

int find_subdir(const std::string& path, const dir_handle& dir, size_t self) {
  ++core.dir_depth;
  bool complete = true;
  std::vector<dir_entry> entries =
      find_entries(dir, "*.*", kAttrArchive | kAttrDirectory | kAttrReadOnly,
                   /*file_details=*/false, &complete);
  if (!complete) {
    // What the search could not read is not walked; the directory, the
    // last one listed, is reported once, here.
    report_unreadable(path);
    if (!walk.dir_list.empty()) walk.dir_list[walk.dir_cursor].unreadable = true;
  }
  std::vector<dir_node> level;
  for (const dir_entry& entry : entries) {
    show_spinner();
    if ((entry.attrib & kAttrDirectory) && !leaves_out(entry, self)) {
      if (self < walk.dir_list.size() && ignored_entry(walk.dir_list[self], entry.name, true))
        continue;  // an ignored directory is not entered
      save_subdir(path, entry, &level);
    }
  }
  entries.clear();
  entries.shrink_to_fit();

  int count = 0, total = 0;
  for (dir_node& node : level) {
    node.depth = core.dir_depth;
    node.parent = self;
    if (self < walk.dir_list.size()) {
      const std::string& up = walk.dir_list[self].rel_path;
      node.rel_path = up.empty() ? node.name : up + "/" + node.name;
    }
    const std::string sub_path = node.path, sub_name = node.name;
    const file_identity sub_id = node.id;
    try {
      walk.dir_list.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
      out_of_memory("get_blank( blank )", sizeof(dir_node));
    }
    size_t here = walk.dir_list.size() - 1;
    walk.dir_cursor = here;
    ++count;
    ++core.dirs_with_files;
    ++core.dirs_found;
    dir_handle sub;
    int below = 0;
    switch (sub.open_below(dir, sub_name, sub_id)) {
      case dir_open::opened:
        enter_ignore_rules(&walk.dir_list[here], walk.dir_list[self], sub);
        below = find_subdir(sub_path, sub, here);
        break;
      case dir_open::not_as_listed:
        report_unreadable(sub_path);
        walk.dir_list[here].left_out = true;
        break;
      case dir_open::failed:
        printf("\n1. Cannot change to: %s\n\a", sub_path.c_str());
        end_run(1);
    }
    walk.dir_list[here].subdir_count = below;
    total += below;
  }
  --core.dir_depth;
  return count + total;
}
