// Reaching the directories of the run's list again to process them: each
// through a handle opened from its parent's handle, without following a
// link, and only as the directory the walk listed. The handles from the
// start directory down to the one reached last are kept, so that in the
// list's depth-first order each directory costs one open.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "select/dir_list.h"

class tree_handles {
 public:
  // `start` is open on the start directory, the list's first entry.
  explicit tree_handles(std::shared_ptr<const dir_handle> start);

  struct reached {
    dir_open status = dir_open::opened;
    std::shared_ptr<const dir_handle> dir;  // set when opened
  };

  // The handle of `list[index]`. REQUIRES: `list` is the run's directory
  // list (each entry's parent before it, depths as the walk set them). An
  // entry the walk left out, or one whose own or whose parent's name no
  // longer holds the directory listed, is not_as_listed; one that cannot be
  // entered failed (errno tells why).
  reached reach(const std::vector<dir_node>& list, size_t index);

 private:
  // The open directories from the start down: list index and handle.
  std::vector<std::pair<size_t, std::shared_ptr<const dir_handle>>> chain_;
};
