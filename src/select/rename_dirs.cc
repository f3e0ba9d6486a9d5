#include "select/rename_dirs.h"

#include "base/run_core.h"
#include "engine/file_pipeline.h"
#include "engine/name_pass.h"
#include "engine/rename_entry.h"

namespace {

void rename_dir(std::vector<dir_node>& list, size_t k, tree_handles& handles,
                file_pipeline& pipeline) {
  dir_node& node = list[k];
  if (node.left_out || node.parent == kNoParent) return;
  // Most directories keep their names: the files in flight go on meanwhile.
  if (pass_name(node.name) == node.name) return;
  const tree_handles::reached parent = handles.reach(list, node.parent);
  if (!parent.dir) return;  // reported when it was processed
  pipeline.finish_all();
  const dir_node& above = list[node.parent];
  rename_request req;
  req.dir = parent.dir.get();
  req.rel_dir = &above.rel_path;
  req.display_dir = above.path;
  req.name = node.name;
  req.id = node.id;
  req.is_dir = true;
  file_messages m;
  rename_entry(req, m);
  show_messages(&m);
}

}  // namespace

void rename_finished_dirs(std::vector<dir_node>& list, size_t done, tree_handles& handles,
                          file_pipeline& pipeline) {
  if (core.renames != 2) return;
  const int next_depth = done + 1 < list.size() ? list[done + 1].depth : 0;
  for (size_t k = done; k != kNoParent && list[k].depth >= next_depth; k = list[k].parent) {
    if (list[k].depth == 0) break;
    rename_dir(list, k, handles, pipeline);
  }
}
