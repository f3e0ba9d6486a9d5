/*
 * Collects file specifications in two lists held in `config`, and splits file names. Duplicates
 * are found by a linear search on exact bytes, so case matters; only a new include entry raises
 * core.include_count and gets the default extension.
 */
#include "config/file_spec.h"

#include <new>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/config_state.h"

file_spec* add_file_spec(char kind, std::string_view text) {
  bool exclude = kind == 'X';
  std::vector<file_spec>& list = exclude ? config.exclude_specs : config.include_specs;
  for (file_spec& spec : list)
    if (spec.Spec == text) return exclude ? nullptr : &spec;
  try {
    list.emplace_back();
  } catch (const std::bad_alloc&) {
    out_of_memory("add_file_spec( Spec_ptr )", sizeof(file_spec));
  }
  try {
    list.back().Spec = std::string(text);
  } catch (const std::bad_alloc&) {
    out_of_memory("add_file_spec( Spec )", text.size() + 1);
  }
  if (exclude) return nullptr;
  ++core.include_count;
  list.back().out_ext = "UOB";
  // Points into the vector: a later include spec can move the entries, so use it before adding
  // another.
  return &list.back();
}

void extract_name(std::string_view file_name, std::string* Name, std::string* Ext) {
  // A leading '.' is part of the name, never the separator.
  size_t dot = file_name.rfind('.');
  // With `dot` at the end, substr gives an empty Ext: ".profile" stays whole, while "a.tar.gz"
  // gives "a.tar" and ".gz".
  if (dot == std::string_view::npos || dot == 0) dot = file_name.size();
  try {
    *Name = std::string(file_name.substr(0, dot));
  } catch (const std::bad_alloc&) {
    out_of_memory("extract_name( Name )", dot + 1);
  }
  try {
    *Ext = std::string(file_name.substr(dot));
  } catch (const std::bad_alloc&) {
    out_of_memory("extract_name( Ext )", file_name.size() - dot + 1);
  }
}
