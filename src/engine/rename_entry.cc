#include "engine/rename_entry.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "base/run_core.h"
#include "engine/name_pass.h"
#include "engine/rewrite_file.h"
#include "undo/journal.h"

namespace {

// What the run's renames did to the names of one directory: where nothing
// is renamed on disk (test mode, a preview), whether a name is taken is
// told from these and the directory as it is.
struct dir_names {
  std::set<std::string> given;   // names entries were given in this run
  std::set<std::string> freed;   // names entries left in this run
};

std::map<std::pair<uint64_t, uint64_t>, dir_names>& renamed_names() {
  static std::map<std::pair<uint64_t, uint64_t>, dir_names> names;
  return names;
}

dir_names& names_in(const dir_handle& dir) {
  const file_identity id = dir.identity().value_or(file_identity{});
  return renamed_names()[{id.device, id.inode}];
}

bool changes_nothing_on_disk() { return core.test_mode || core.preview; }

// Whether `name` stands in `dir` as the run leaves it so far.
bool name_taken(const dir_handle& dir, const dir_names& names, const std::string& name) {
  if (names.given.count(name)) return true;
  if (!exact_name_exists(dir, name)) return false;
  return !changes_nothing_on_disk() || !names.freed.count(name);
}

void refuse(const rename_request& req, const std::string& new_name, const char* why,
            file_messages& m) {
  const std::string what = "Cannot rename to \"" + new_name + "\"" + (*why ? ", " : "") + why;
  report_file_problem(m, what.c_str(), req.display_dir + "\\" + req.name);
}

void list_rename(const rename_request& req, const std::string& new_name, file_messages& m) {
  const bool verbose = verbose_file_in_use();
  FILE* f = verbose ? m.to_verbose() : m.to_console();
  fprintf(f, "Rename: \"%s\\%s\" -> \"%s\\%s\"\n", req.display_dir.c_str(), req.name.c_str(),
          req.display_dir.c_str(), new_name.c_str());
  if (verbose) m.verbose_lines += 1;
}

void count_rename(const rename_request& req) {
  if (core.test_mode) return;
  ++(req.is_dir ? core.dirs_renamed : core.files_renamed);
}

}  // namespace

const char* refused_name(const std::string& new_name, size_t display_dir_size) {
  if (new_name.empty()) return "a name cannot be empty";
  if (new_name == "." || new_name == "..") return "not a name";
  if (new_name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    return "a name cannot hold /, \\ or NUL";
  if (display_dir_size + 1 + new_name.size() > kPathMax) return "path longer than 2000 characters";
  return nullptr;
}

std::optional<std::string> rename_entry(const rename_request& req, file_messages& m) {
  if (core.count_only) return std::nullopt;
  std::string new_name = pass_name(req.name);
  if (new_name == req.name) return std::nullopt;
  if (const char* why = refused_name(new_name, req.display_dir.size())) {
    // What cannot be shown whole is shown as far as a name can be.
    if (new_name.size() > kPathMax) new_name = "...";
    refuse(req, new_name.substr(0, new_name.find('\0')), why, m);
    return std::nullopt;
  }
  const dir_handle& dir = *req.dir;
  dir_names& names = names_in(dir);
  if (name_taken(dir, names, new_name)) {
    refuse(req, new_name,
           names.given.count(new_name) ? "another entry was renamed to it" : "the name exists",
           m);
    return std::nullopt;
  }
  // Test mode lists it; a run that makes it names it in its verbose file.
  const bool listed = core.test_mode || verbose_file_in_use();
  if (!changes_nothing_on_disk()) {
    journal_before_new_name(req.rel_dir, dir, req.name, new_name, req.id, req.is_dir);
    switch (rename_no_replace(dir, req.name, new_name, req.id)) {
      case rename_outcome::renamed:
        break;
      case rename_outcome::name_taken:
        refuse(req, new_name, "the name exists", m);
        return std::nullopt;
      case rename_outcome::not_as_listed:
        refuse(req, new_name, "no longer the entry listed", m);
        return std::nullopt;
      case rename_outcome::failed:
        refuse(req, new_name, "", m);
        return std::nullopt;
    }
  }
  if (listed) list_rename(req, new_name, m);
  names.given.insert(new_name);
  names.freed.insert(req.name);
  names.given.erase(req.name);
  names.freed.erase(new_name);
  count_rename(req);
  return new_name;
}
