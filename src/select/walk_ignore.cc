#include "select/walk_ignore.h"

#include "base/run_core.h"
#include "select/ignore_frame.h"

namespace {

// The directory's path from the top, "" or ending in '/'.
std::string dir_path(const dir_node& dir) {
  return dir.rel_path.empty() ? core.ignore_prefix : core.ignore_prefix + dir.rel_path + "/";
}

}  // namespace

void start_ignore_rules(dir_node* start_node, const dir_handle& start) {
  if (!core.ignore_files) return;
  start_node->ignore = start_chain(start, core.start_host_dir, &core.ignore_prefix);
}

void enter_ignore_rules(dir_node* node, const dir_node& parent, const dir_handle& dir) {
  if (!core.ignore_files) return;
  node->ignore = enter_dir(parent.ignore, dir, dir_path(*node));
}

bool ignored_entry(const dir_node& dir, const std::string& name, bool is_dir) {
  if (!core.ignore_files || !dir.ignore) return false;
  // The walk asks from one thread, directory after directory: one buffer
  // serves every entry.
  static std::string path;
  path.assign(core.ignore_prefix);
  if (!dir.rel_path.empty()) path.append(dir.rel_path).push_back('/');
  path.append(name);
  return is_ignored(dir.ignore, path, is_dir);
}
