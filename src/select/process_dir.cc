#include "select/process_dir.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/config_state.h"
#include "config/file_spec.h"
#include "engine/file_pipeline.h"
#include "engine/rewrite_file.h"
#include "platform/ascii.h"
#include "select/rename_dirs.h"
#include "select/vcs_dirs.h"
#include "select/walk_ignore.h"
#include "select/walk_state.h"
#include "undo/temp_record.h"

namespace {

constexpr unsigned kSearchMask = kAttrDirectory | kAttrArchive;

// std::string compares through char_traits<char>, which orders bytes as
// unsigned values.
bool name_less(const file_node& a, const file_node& b) {
  int c = a.Name.compare(b.Name);
  return c < 0 || (c == 0 && a.Ext < b.Ext);
}

bool same_name(const file_node& a, const file_node& b) {
  return a.Name.size() == b.Name.size() && a.Ext.size() == b.Ext.size() &&
         a.Name == b.Name && a.Ext == b.Ext;
}

void add_node(std::vector<file_node>* list, file_node node) {
  try {
    list->push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    out_of_memory("get_file_blank( blank )", sizeof(file_node));
  }
}


// A directory that cannot be entered ends the run, after every file
// before it.
[[noreturn]] void cannot_enter(file_pipeline& pipeline, const char* format, const char* what) {
  pipeline.finish_all();
  printf(format, what);
  end_run(1);
}

bool is_file(const dir_entry& found) {
  return (found.attrib & (kAttrDirectory | kAttrVolume)) == 0;
}

// Returns false when the directory could not be read completely.
bool collect_excluded(const dir_handle& dir, FILE* console) {
  int c = 0;
  bool complete = true;
  for (const file_spec& spec : config.exclude_specs) {
    bool read_all = true;
    for (const dir_entry& found : find_entries(dir, spec.Spec, kSearchMask, true, &read_all)) {
      if (!is_file(found)) continue;
      ++c;
      fprintf(console, "%4d\r", c);
      file_node node = get_file_blank();
      extract_name(found.name, &node.Name, &node.Ext);
      add_node(&walk.excluded_files, std::move(node));
    }
    complete = complete && read_all;
  }
  std::stable_sort(walk.excluded_files.begin(), walk.excluded_files.end(), name_less);
  return complete;
}

// The run's own verbose file is never treated: rewriting it while the
// report is being written into it would lose the report.
const std::optional<file_identity>& verbose_identity() {
  static const std::optional<file_identity> verbose = stream_identity(core.stat_fp);
  return verbose;
}

bool is_verbose_file(const dir_entry& found) {
  return verbose_identity() && found.id == *verbose_identity();
}

// A worktree's or a submodule's pointer to its repository, left alone as
// the repository's own directory is.
bool is_vcs_file(const dir_entry& found) {
  return core.skip_vcs_dirs && is_vcs_file_name(found.name);
}

// Test mode opens no file, but for the look at a file's start that tells
// whether it is binary.
bool test_mode_opens_none() { return core.test_mode && !core.skip_binary; }

// Whether selection needs each file's date and identity, which cost a stat
// per file: for a date or time filter, to know the verbose file, or to open
// only the very file listed.
bool file_details_needed() {
  return !test_mode_opens_none() || core.date_from != 0 || core.date_to != 0 || core.time_from != -1 ||
         core.time_to != -1 || verbose_identity().has_value();
}

// The file that may be opened for `found`: the one listed, or for a
// specification that lists another directory, the regular file of that
// name in the directory processed.
std::optional<file_identity> listed_identity(const dir_handle& dir, const file_spec& spec,
                                             const dir_entry& found) {
  if (test_mode_opens_none()) return std::nullopt;
  if (!pattern_dir_part(spec.Spec).empty()) return regular_file_identity(dir, found.name);
  return found.id;
}

// Returns the number of files that passed the filters, excluded and
// duplicate ones included. `*complete` tells whether the directory could be
// read completely.
int collect_included(const dir_node& entry, const dir_handle& dir, file_messages& m,
                     bool* complete) {
  int n = 0;
  *complete = true;
  for (const file_spec& spec : config.include_specs) {
    bool read_all = true;
    std::vector<dir_entry> entries =
        find_entries(dir, spec.Spec, kSearchMask, file_details_needed(), &read_all);
    *complete = *complete && read_all;
    walk.file_list.reserve(walk.file_list.size() + entries.size());
    for (const dir_entry& found : entries) {
      if (!is_file(found) || is_verbose_file(found) || is_vcs_file(found)) continue;
      if (ignored_entry(entry, found.name, false)) continue;
      if (!passes_date_filter(found.date, found.time, core.date_from, core.date_to,
                              core.time_from, core.time_to))
        continue;
      if (entry.path.size() + 1 + found.name.size() > kPathMax) {
        report_file_problem(m, "File path longer than 2000 characters, left out",
                            entry.path + "\\" + found.name);
        continue;
      }
      ++n;
      fprintf(m.to_console(), "%4d\r", n);
      file_node node = get_file_blank();
      node.dir = &entry.path;
      node.rel_dir = &entry.rel_path;
      if (entry.moved) node.rel_dir_after = &entry.rel_path_after;
      extract_name(found.name, &node.Name, &node.Ext);
      node.size = found.size;
      node.date = found.date;
      node.time = found.time;
      node.attrib = static_cast<uint8_t>(found.attrib & 0xFF);
      node.out_ext = &spec.out_ext;
      if (is_excluded(node)) continue;
      node.id = listed_identity(dir, spec, found);
      add_node(&walk.file_list, std::move(node));
    }
  }
  order_files(&walk.file_list);
  return n;
}

void empty_lists() {
  walk.file_list.clear();
  walk.excluded_files.clear();
}

}  // namespace

file_node get_file_blank() { return file_node{}; }

void report_vcs_left_out(file_messages& m, std::string path) {
  if (!verbose_file_in_use() || !core.stat_fp) return;
  upper_case_in_place(&path);
  fprintf(m.to_verbose(), "***QUOB***** Version-control directory left out: \"%s\"\n",
          path.c_str());
  m.verbose_lines += 1;
}

bool passes_date_filter(uint32_t date, uint32_t time, uint32_t date_from,
                        uint32_t date_to, int32_t time_from, int32_t time_to) {
  uint32_t packed_time = time >> 5;
  if (date_from != 0 && date < date_from) return false;
  if (date_to != 0 && date > date_to) return false;
  if (time_from != -1 && packed_time < static_cast<uint32_t>(time_from)) return false;
  if (time_to != -1 && packed_time > static_cast<uint32_t>(time_to)) return false;
  return true;
}

void insert_file(std::vector<file_node>* list, file_node node) {
  if (core.include_count > 1 &&
      std::any_of(list->begin(), list->end(),
                  [&](const file_node& e) { return same_name(e, node); }))
    return;
  auto at = std::lower_bound(list->begin(), list->end(), node, name_less);
  try {
    list->insert(at, std::move(node));
  } catch (const std::bad_alloc&) {
    out_of_memory("get_file_blank( blank )", sizeof(file_node));
  }
}

void order_files(std::vector<file_node>* list) {
  if (core.include_count > 1) {
    // The stable sort keeps the first file found in front of its
    // duplicates: the one insert_file keeps.
    std::stable_sort(list->begin(), list->end(), name_less);
    list->erase(std::unique(list->begin(), list->end(), same_name), list->end());
    return;
  }
  // insert_file puts a node in front of an equal one.
  std::reverse(list->begin(), list->end());
  std::stable_sort(list->begin(), list->end(), name_less);
}

bool is_excluded(const file_node& node) {
  return std::binary_search(walk.excluded_files.begin(), walk.excluded_files.end(), node,
                            name_less);
}

void process_dir(dir_node* entry, const tree_handles::reached& reached,
                 file_pipeline& pipeline) {
  if (!core.dirs_left_set) {
    core.dirs_left = core.dirs_found;
    core.dirs_left_set = true;
  }
  upper_case_in_place(&entry->path);
  if (reached.status == dir_open::failed)
    cannot_enter(pipeline, "5. Cannot change to: %s\n\a", entry->path.c_str());
  // Files still being treated in this very directory (a directory listed
  // twice) finish before it is searched again.
  if (reached.dir && pipeline.busy_in(*reached.dir->identity())) pipeline.finish_all();
  file_messages& m = pipeline.between();
  FILE* console = m.to_console();
  fprintf(console, "%4d (%4d) %-50.50s \r", 0, core.dirs_left, entry->path.c_str());
  --core.dirs_left;
  for (const std::string& name : entry->vcs_left_out)
    report_vcs_left_out(m, entry->path + "\\" + name);

  int n = 0;
  if (!reached.dir) {
    // No longer the directory the walk listed: none of its files is
    // treated. The walk reported those it found so.
    if (!entry->left_out) report_file_problem(m, "Cannot read directory, files left out",
                                              entry->path);
  } else {
    // Files the directory holds but the search could not read are left out
    // and the directory is reported. Without the complete list of excluded
    // files no file of the directory is treated: an excluded one could be.
    const dir_handle& dir = *reached.dir;
    // What a killed run left under a temporary name goes before the
    // listing could take it for a file of the tree.
    remove_leftovers_in(dir);
    const bool excluded_known = collect_excluded(dir, console);
    bool included_complete = true;
    n = excluded_known ? collect_included(*entry, dir, m, &included_complete) : 0;
    show_moved_files(*entry, dir, walk.file_list);
    if ((!excluded_known || !included_complete) && !entry->unreadable)
      report_file_problem(m, "Cannot read directory, files left out", entry->path);
  }
  fprintf(console, "%4d\r", n);
  if (n == 0) {
    --core.dirs_with_files;
    empty_lists();
    return;
  }
  uint32_t t = 0;
  for (const file_node& node : walk.file_list) {
    --n;
    fprintf(pipeline.between().to_console(), "%4d\r", n);
    pipeline.treat(node, reached.dir);
    ++t;
  }
  fprintf(pipeline.between().to_console(), "%4d\r", n);
  core.files_treated += t;
  empty_lists();
}
