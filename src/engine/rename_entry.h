// RENAMES: giving a file or directory of the tree the name the sets make of
// its own, never over another entry. Main thread only, in the run's order.
#pragma once

#include <optional>
#include <string>

#include "engine/file_messages.h"
#include "platform/platform.h"

// One entry to rename in its directory.
struct rename_request {
  const dir_handle* dir = nullptr;       // the directory holding it
  const std::string* rel_dir = nullptr;  // its path from the start directory ('/')
  std::string display_dir;               // its report form ("C:\DIR")
  std::string name;                      // exact name
  file_identity id;                      // the entry as the run leaves it
  bool is_dir = false;
};

// The refusal of `new_name` as the name of an entry of a directory whose
// report form is `display_dir` long: null when it can be one.
const char* refused_name(const std::string& new_name, size_t display_dir_size);

// Passes req.name through the sets (see pass_name). Where it changes: in
// test mode the rename is listed ("Rename: "<old>" -> "<new>"", in the
// verbose file when one is in use); in a preview it is only decided;
// otherwise it is recorded in the journal and made with a rename that never
// replaces. Each rename made or decided is listed in the verbose file too. A new name that cannot be one,
// or that exists (or that an earlier entry of the directory was given in
// this run), is refused: one message names the entry in `m`, with its
// error flag set; nothing changes. Returns the new name when the entry has
// it (or would have it, in test mode and a preview); nullopt otherwise.
std::optional<std::string> rename_entry(const rename_request& req, file_messages& m);
