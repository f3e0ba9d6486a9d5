/*
 * Reopens listed directories by climbing from the wanted entry to the nearest one still held open,
 * then opening downwards from there. Slot d of chain_ holds an entry of depth d; slot 0, the start
 * directory, is never dropped.
 */
#include "select/tree_handles.h"

tree_handles::tree_handles(std::shared_ptr<const dir_handle> start) {
  chain_.emplace_back(0, std::move(start));
}

tree_handles::reached tree_handles::reach(const std::vector<dir_node>& list, size_t index) {
  // The entries between the deepest kept handle that leads to `index` and
  // `index` itself, nearest first.
  std::vector<size_t> down;
  size_t at = index;
  for (;;) {
    const size_t depth = static_cast<size_t>(list[at].depth);
    if (depth < chain_.size() && chain_[depth].first == at) {
      // For a sibling at depth 2, the parent matches in slot 1 and the old depth-2 handle is
      // dropped.
      chain_.resize(depth + 1);
      break;
    }
    if (list[at].left_out || list[at].parent == kNoParent) return {dir_open::not_as_listed, {}};
    down.push_back(at);
    at = list[at].parent;
  }
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    const dir_node& node = list[*it];
    auto handle = std::make_shared<dir_handle>();
    const dir_open status = handle->open_below(*chain_.back().second, node.name, node.id);
    // Ancestors opened before a failure stay in the chain.
    if (status != dir_open::opened) return {status, {}};
    chain_.emplace_back(*it, std::move(handle));
  }
  return {dir_open::opened, chain_.back().second};
}
