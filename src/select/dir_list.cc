#include "select/dir_list.h"
// Not built yet.
bool save_subdir(const std::string& parent, const std::string& host_parent,
                 const dir_entry&, std::vector<dir_node>* list) {
  dir_node node;
  node.path = parent;
  node.host_path = host_parent;
  list->push_back(node);
  return true;
}
int find_subdir(const std::string&, const std::string&) { return 0; }
