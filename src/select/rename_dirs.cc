/*
 * Renames directories once everything below them is done, and in a preview decides those names
 * early but shows them at that same point. In a preview, plan_dir_rename marks the node as moved
 * and parks its messages in a map keyed by list index, from which rename_finished_dirs later takes
 * them. Parents must be planned before their children, since a child's new path builds on its
 * parent's.
 */
#include "select/rename_dirs.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/run_core.h"
#include "engine/file_node.h"
#include "engine/file_pipeline.h"
#include "engine/name_pass.h"
#include "engine/preview.h"
#include "engine/rename_entry.h"
#include "platform/platform.h"

namespace {

// The new name of list[k], when it gets one; what it shows goes into `m`.
std::optional<std::string> rename_dir(std::vector<dir_node>& list, size_t k,
                                      tree_handles& handles, file_pipeline& pipeline,
                                      file_messages& m) {
  dir_node& node = list[k];
  if (node.left_out || node.parent == kNoParent) return std::nullopt;
  // Most directories keep their names: the files in flight go on meanwhile.
  if (pass_name(node.name) == node.name) return std::nullopt;
  const tree_handles::reached parent = handles.reach(list, node.parent);
  if (!parent.dir) return std::nullopt;  // reported when it was processed
  pipeline.finish_all();
  const dir_node& above = list[node.parent];
  rename_request req;
  // A raw pointer: the local `parent` shares ownership of the handle and so keeps it alive until
  // rename_entry returns.
  req.dir = parent.dir.get();
  req.rel_dir = &above.rel_path;
  req.display_dir = above.path;
  req.name = node.name;
  req.id = node.id;
  req.is_dir = true;
  return rename_entry(req, m);
}

// A preview decides a directory's name before its files, and shows what
// that says where a run would: after everything below it. By list index.
std::map<size_t, file_messages>& held_messages() {
  static std::map<size_t, file_messages> held;
  return held;
}

// A selected file counts only if its out_ext begins with '*'; with any other out_ext it yields
// false, so show_moved_files still lists it.
bool is_selected(const std::vector<file_node>& selected, const std::string& name) {
  for (const file_node& f : selected)
    if (f.Name + f.Ext == name && f.out_ext && !f.out_ext->empty() && (*f.out_ext)[0] == '*')
      return true;
  return false;
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

}  // namespace

void rename_finished_dirs(std::vector<dir_node>& list, size_t done, tree_handles& handles,
                          file_pipeline& pipeline) {
  if (core.renames != 2 || core.count_only) return;
  // If `done` has depth 3 and the next entry depth 2, `done` and its parent are finished, and the
  // climb stops at depth 1. If the next entry lies below `done`, its depth is greater and nothing
  // is renamed yet. At the list's end 0 lets the climb reach the start directory.
  const int next_depth = done + 1 < list.size() ? list[done + 1].depth : 0;
  for (size_t k = done; k != kNoParent && list[k].depth >= next_depth; k = list[k].parent) {
    if (list[k].depth == 0) break;
    if (core.preview) {
      // Decided before its files (plan_dir_rename).
      auto held = held_messages().find(k);
      if (held == held_messages().end()) continue;
      // Files still in flight finish first, so the held messages come after theirs.
      pipeline.finish_all();
      show_messages(&held->second);
      held_messages().erase(held);
      continue;
    }
    file_messages m;
    rename_dir(list, k, handles, pipeline, m);
    show_messages(&m);
  }
}

void plan_dir_rename(std::vector<dir_node>& list, size_t k, tree_handles& handles,
                     file_pipeline& pipeline) {
  if (core.renames != 2 || !core.preview || core.count_only || list[k].parent == kNoParent)
    return;
  const dir_node& above = list[list[k].parent];
  file_messages m;
  std::optional<std::string> to = rename_dir(list, k, handles, pipeline, m);
  // Only directories with something to show are held, which is why the later lookup may find
  // nothing.
  if (!m.console.empty() || !m.verbose.empty()) held_messages().emplace(k, std::move(m));
  dir_node& node = list[k];
  // A directory that keeps its own name still moves with its parent: "a/b" becomes "x/b" when "a"
  // becomes "x".
  node.moved = above.moved || to.has_value();
  if (node.moved)
    node.rel_path_after =
        joined(above.moved ? above.rel_path_after : above.rel_path, to ? *to : node.name);
}

void show_moved_files(const dir_node& entry, const dir_handle& dir,
                      const std::vector<file_node>& selected) {
  if (!entry.moved) return;
  constexpr unsigned kEveryEntry = kAttrHidden | kAttrSystem | kAttrArchive;
  for (const dir_entry& found : find_entries(dir, "*", kEveryEntry, false)) {
    if (found.attrib & (kAttrDirectory | kAttrVolume)) continue;
    if (is_selected(selected, found.name)) continue;
    preview_show_moved(joined(entry.rel_path, found.name),
                       joined(entry.rel_path_after, found.name));
  }
}
