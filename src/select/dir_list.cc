#include "select/dir_list.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "run/end_run.h"
#include "run/run_state.h"

namespace {

constexpr char kSpinner[] = "|/-\\";

std::string child_host_path(const std::string& host_parent, const std::string& name) {
  if (!host_parent.empty() && host_parent.back() == '/') return host_parent + name;
  return host_parent + "/" + name;
}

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

std::string host_parent_of(const std::string& host_path) {
  size_t cut = host_path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : host_path.substr(0, cut);
}

void show_spinner() {
  ++run.entries_seen;
  if (run.entries_seen % 101 != 0) return;
  run.spinner_index = run.entries_seen % 4;
  printf("%c\r", kSpinner[run.spinner_index]);
}

void return_to(const std::string& host_dir, int place) {
  if (change_dir_exact(host_dir)) return;
  printf("\n%d. Cannot change to: %s\n\a", place, display_path(host_dir).c_str());
  end_run(1);
}

}  // namespace

dir_node get_blank() { return dir_node{}; }

bool save_subdir(const std::string& parent, const std::string& host_parent,
                 const dir_entry& found, std::vector<dir_node>* list) {
  if (found.name == "." || found.name == "..") return false;
  dir_node node = get_blank();
  if (found.name.empty()) {
    node.path = parent;
    node.host_path = host_parent;
  } else {
    node.path = parent + "\\" + found.name;
    node.host_path = child_host_path(host_parent, found.name);
  }
  if (node.path.size() > kPathMax) {
    printf("\nDirectory path longer than %zu characters, left out:\n%s\n", kPathMax,
           node.path.c_str());
    run.error_detected = 1;
    return false;
  }
  ++run.dirs_listed;
  printf("%c%4d - %-69.69s\r", kSpinner[run.spinner_index], run.dirs_listed,
         node.path.c_str());
  node.attrib = found.attrib;
  node.date = found.date;
  node.time = found.time;
  insert_by_path(list, std::move(node));
  return true;
}

int find_subdir(const std::string& path, const std::string& host_path) {
  // The directory to come back to: the caller's, which is the parent of
  // `host_path` below the outermost call.
  ++run.dir_depth;
  const std::string saved = run.dir_depth > 1 ? host_parent_of(host_path) : host_path;
  if (run.dir_depth > 1 && !change_dir_exact(host_path)) {
    printf("\n1. Cannot change to: %s\n\a", path.c_str());
    end_run(1);
  }
  bool complete = true;
  std::vector<dir_entry> entries =
      find_entries("*.*", kAttrArchive | kAttrDirectory | kAttrReadOnly,
                   /*file_details=*/false, &complete);
  if (!complete) {
    // What the search could not read is not walked; the directory, the
    // last one listed, is reported once, here.
    printf("\nCannot read directory, files left out:\n\"%s\"\n", path.c_str());
    run.error_detected = 1;
    if (!run.dir_list.empty()) run.dir_list[run.dir_cursor].unreadable = true;
  }
  if (entries.empty()) {
    return_to(saved, 2);
    --run.dir_depth;
    return 0;
  }
  std::vector<dir_node> level;
  for (const dir_entry& entry : entries) {
    show_spinner();
    if (entry.attrib & kAttrDirectory) save_subdir(path, host_path, entry, &level);
  }
  entries.clear();
  entries.shrink_to_fit();

  int count = 0, total = 0;
  for (dir_node& node : level) {
    node.depth = run.dir_depth;
    const std::string sub_path = node.path, sub_host = node.host_path;
    try {
      run.dir_list.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
      out_of_memory("get_blank( blank )", sizeof(dir_node));
    }
    size_t here = run.dir_list.size() - 1;
    run.dir_cursor = here;
    ++count;
    ++run.dirs_with_files;
    ++run.dirs_found;
    int below = find_subdir(sub_path, sub_host);
    run.dir_list[here].subdir_count = below;
    total += below;
  }
  return_to(saved, 3);
  --run.dir_depth;
  return count + total;
}
