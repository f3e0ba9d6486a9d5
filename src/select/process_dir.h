// Processing one directory: collect, filter and order its files, then
// rewrite each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "select/dir_list.h"

struct file_node {
  uint8_t attrib = 0;
  uint32_t time = 0;
  uint32_t date = 0;
  uint32_t size = 0;
  const std::string* dir = nullptr;      // upper-cased path of the directory
  std::string Name;
  std::string Ext;
  const std::string* out_ext = nullptr;  // of the spec that found it
};

void process_dir(dir_node* entry);
