// A file that the walk found and hands to the treatment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

struct file_node {
  uint8_t attrib = 0;
  uint32_t time = 0;
  uint32_t date = 0;
  uint32_t size = 0;
  const std::string* dir = nullptr;      // upper-cased path of the directory
  const std::string* rel_dir = nullptr;  // its exact path from the start directory
  // A preview with RENAMES = ALL: that path as the run leaves it, where a
  // directory on it gets a new name (else null).
  const std::string* rel_dir_after = nullptr;
  std::string Name;                      // Name + Ext is the exact name found
  std::string Ext;
  const std::string* out_ext = nullptr;  // of the spec that found it
  // The regular file the listing saw, which alone is opened under that name.
  std::optional<file_identity> id;
};
