// Include and exclude file specifications, and the split of a file name
// into name and extension.
#pragma once

#include <string>
#include <string_view>

struct file_spec {
  std::string Spec;
  std::string out_ext;  // include only; "UOB" by default, '*' = in place
};

// Adds `text` to the exclude list for kind 'X', else to the include list,
// unless an entry with the same bytes is listed. For an include spec returns
// the designated entry (new or already listed); nullptr for an exclude spec.
file_spec* add_file_spec(char kind, std::string_view text);

// Splits a file name at its last '.' (never the first character): `Name`
// before it, `Ext` from the dot on, or the whole name and an empty Ext.
void extract_name(std::string_view file_name, std::string* Name, std::string* Ext);
