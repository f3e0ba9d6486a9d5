#include "undo/undo_run.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/numbers.h"
#include "platform/platform.h"
#include "platform/state_files.h"
#include "undo/journal_format.h"
#include "undo/run_store.h"
#include "undo/temp_record.h"

namespace {

// The directories of the tree on the way to the files an undo gives back,
// each opened from the one above without following a link. Keeps the chain
// of the last file's directories, since files come directory by directory.
class tree_walker {
 public:
  explicit tree_walker(state_dir start) : start_(std::move(start)) {}

  // The directory that holds `path` (parts joined by '/'), its last part in
  // *name; nullptr when a directory on the way is not one (a link, a file,
  // gone) or cannot be opened.
  const state_dir* dir_of(const std::string& path, std::string* name) {
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      const size_t cut = path.find('/', at);
      parts.push_back(path.substr(at, cut - at));
      if (cut == std::string::npos) break;
      at = cut + 1;
    }
    *name = parts.back();
    parts.pop_back();
    for (const std::string& part : parts)
      if (part.empty() || part == "." || part == "..") return nullptr;
    if (name->empty() || *name == "." || *name == "..") return nullptr;
    size_t keep = 0;
    while (keep < chain_.size() && keep < parts.size() && chain_[keep].first == parts[keep]) ++keep;
    chain_.resize(keep);
    for (size_t i = keep; i < parts.size(); ++i) {
      const state_dir& above = chain_.empty() ? start_ : chain_.back().second;
      std::optional<state_dir> below = open_dir_below(above, parts[i], false);
      if (!below) return nullptr;
      chain_.emplace_back(parts[i], std::move(*below));
    }
    return chain_.empty() ? &start_ : &chain_.back().second;
  }

 private:
  state_dir start_;
  std::vector<std::pair<std::string, state_dir>> chain_;
};

const char* plural(uint64_t n, const char* one, const char* more) { return n == 1 ? one : more; }

// One run being undone.
class run_undo {
 public:
  run_undo(std::string root_path, std::string name, state_dir run_dir, record_file records,
           journal j)
      : root_path_(std::move(root_path)), name_(std::move(name)), run_dir_(std::move(run_dir)),
        records_(std::move(records)), journal_(std::move(j)) {}

  // Gives back what it can; the exit code.
  int undo(const state_dir& root) {
    const run_header& h = journal_.header;
    const uint64_t files = totals_of(journal_).files;
    const std::optional<uint64_t> number = run_number(name_);
    printf("Undoing %s of %s in %s, %s %s\n",
           number ? ("run " + std::to_string(*number)).c_str() : "the run",
           local_date_time(h.when).c_str(), display_path(h.start_dir).c_str(),
           group_digits64(files).c_str(), plural(files, "file", "files"));
    file_stamp start;
    std::optional<state_dir> start_dir = open_dir_path(h.start_dir, &start);
    if (!start_dir || start.device != h.start_device || start.inode != h.start_inode) {
      printf("Cannot reach the start directory of the run, nothing given back:\n\"%s\"\n",
             display_path(h.start_dir).c_str());
      return 1;
    }
    remove_leftovers_below(h.start_dir);
    tree_walker walker(std::move(*start_dir));
    // Files first, newest first, each at its path in the tree as the run
    // left it; then the directories' names, newest first, so that the
    // files below a directory come back even where its name cannot.
    std::vector<journal_entry>& entries = journal_.entries;
    settle_unmade_dir_renames(walker);
    for (size_t i = entries.size(); i-- > 0;) {
      journal_entry& e = entries[i];
      if (e.done || e.renamed_dir) continue;
      const std::string path = path_now(i);
      if (e.renamed)
        undo_rename(walker, e, path);
      else
        undo_entry(walker, e, path);
    }
    for (size_t i = entries.size(); i-- > 0;)
      if (!entries[i].done && entries[i].renamed_dir) undo_rename(walker, entries[i], path_now(i));
    if (left_ == 0) {
      // Out of the list while its lock is held, then closed before it is
      // removed (Windows removes a file only at its last close), with what
      // earlier runs' drops left.
      drop_run(root, name_);
      records_.close();
      run_dir_ = state_dir();
      remove_dropped(root, dropped_runs(root));
    } else {
      const journal_totals t = totals_of(journal_);
      records_.append(undone_line(t.files, t.bytes));
    }
    printf("%s %s given back, %s output %s removed", std::to_string(given_back_).c_str(),
           plural(given_back_, "file", "files"), std::to_string(removed_).c_str(),
           plural(removed_, "file", "files"));
    if (names_back_ > 0)
      printf(", %s %s", std::to_string(names_back_).c_str(),
             plural(names_back_, "name given back", "names given back"));
    if (left_ > 0)
      printf(", %s %s", std::to_string(left_).c_str(),
             plural(left_, "file left as it is", "files left as they are"));
    printf("\n");
    return left_ == 0 ? 0 : 1;
  }

 private:
  std::string tree_path(const std::string& path) const {
    return display_path(host_join(journal_.header.start_dir, path));
  }
  std::string tree_path(const journal_entry& e) const { return tree_path(e.path); }

  // Where entry `index`'s path lies now: the directories above it that the
  // run renamed after it have their new names still.
  std::string path_now(size_t index) const {
    std::string path = journal_.entries[index].path;
    for (size_t j = index + 1; j < journal_.entries.size(); ++j) {
      const journal_entry& d = journal_.entries[j];
      if (!d.renamed_dir || d.done) continue;
      if (path.size() <= d.path.size() || path.compare(0, d.path.size(), d.path) != 0 ||
          path[d.path.size()] != '/')
        continue;
      const size_t cut = d.path.rfind('/');
      const std::string renamed =
          (cut == std::string::npos ? "" : d.path.substr(0, cut + 1)) + d.new_name;
      path = renamed + path.substr(d.path.size());
    }
    return path;
  }

  // A directory rename recorded but never made (refused, or a kill before
  // it) is no rename: the paths below it stand under its old name.
  void settle_unmade_dir_renames(tree_walker& walker) {
    std::vector<journal_entry>& entries = journal_.entries;
    for (size_t i = entries.size(); i-- > 0;) {
      journal_entry& e = entries[i];
      if (e.done || !e.renamed_dir) continue;
      std::string name;
      const state_dir* dir = walker.dir_of(path_now(i), &name);
      const std::optional<file_stamp> at_old = dir ? stamp_at(*dir, name) : std::nullopt;
      if (at_old && at_old->device == e.left.device && at_old->inode == e.left.inode)
        given(e, false);
    }
  }

  void given(journal_entry& e, bool counted = true) {
    e.done = true;
    if (counted) ++(e.renamed ? names_back_ : e.created ? removed_ : given_back_);
    // Lost only when a kill comes first: the next undo finds the file given back.
    records_.append(done_line(e.number));
  }

  void leave(const journal_entry& e, const char* why, bool original_kept) {
    ++left_;
    printf("%s, left as it is:\n\"%s\"\n", why, tree_path(e).c_str());
    if (original_kept)
      printf("Its original stays in:\n\"%s\"\n",
             display_path(host_join(host_join(root_path_, name_), std::to_string(e.number)))
                 .c_str());
  }

  // A rename is given back where the entry the run renamed still stands at
  // its new name and nothing took its old one meanwhile.
  void undo_rename(tree_walker& walker, journal_entry& e, const std::string& path) {
    std::string name;
    const state_dir* dir = walker.dir_of(path, &name);
    const std::string renamed = path.substr(0, path.size() - name.size()) + e.new_name;
    auto leave_renamed = [&](const char* why) {
      ++left_;
      printf("%s, left as it is:\n\"%s\"\n", why, tree_path(renamed).c_str());
    };
    if (!dir) return leave_renamed("Cannot reach renamed entry");
    const file_identity id{e.left.device, e.left.inode};
    // A directory's time moves with what is done inside it.
    auto is_it = [&](const std::optional<file_stamp>& s) {
      return s && (e.renamed_dir ? s->device == id.device && s->inode == id.inode : *s == e.left);
    };
    bool new_absent = false, old_absent = false;
    const std::optional<file_stamp> at_new = stamp_at(*dir, e.new_name, &new_absent);
    const std::optional<file_stamp> at_old = stamp_at(*dir, name, &old_absent);
    if (is_it(at_old)) {
      // Never renamed (refused, or a kill before the rename), or a link
      // left beside it where the file system cannot rename without
      // replacing: then the new name goes.
      const bool linked = is_it(at_new) && !e.renamed_dir;
      if (linked) remove_entry(*dir, e.new_name);
      return given(e, linked);
    }
    if (new_absent) return leave_renamed("Renamed entry gone since the run");
    if (!is_it(at_new)) return leave_renamed("New name taken over since the run");
    switch (move_entry_no_replace(*dir, e.new_name, name, id)) {
      case rename_outcome::renamed:
        return given(e);
      case rename_outcome::name_taken:
        return leave_renamed("Old name taken since the run");
      case rename_outcome::not_as_listed:
        return leave_renamed("New name taken over since the run");
      case rename_outcome::failed:
        return leave_renamed("Cannot give back the old name");
    }
  }

  void undo_entry(tree_walker& walker, journal_entry& e, const std::string& path) {
    std::string name;
    const state_dir* dir = walker.dir_of(path, &name);
    bool absent = false;
    std::optional<file_stamp> now;
    if (dir) now = stamp_at(*dir, name, &absent);
    if (!dir || (!now && !absent)) return leave(e, "Cannot reach file", !e.created);
    if (e.created) {
      if (absent) return given(e);
      if (*now != e.left) return leave(e, "Output file changed since the run", false);
      if (!remove_entry(*dir, name)) return leave(e, "Cannot remove output file", false);
      return given(e);
    }
    const std::string kept = std::to_string(e.number);
    if (now && (*now == e.original ||
                std::find(e.restoring.begin(), e.restoring.end(), *now) != e.restoring.end())) {
      // Already the original: what the journal still holds of it can go.
      remove_entry(run_dir_, kept);
      return given(e);
    }
    if (absent) return leave(e, "File gone since the run", true);
    if (*now != e.left) return leave(e, "File changed since the run", true);
    std::optional<file_stamp> original = stamp_at(run_dir_, kept);
    if (!original) return leave(e, "Original missing from the undo journal", false);
    const bool same = original->size == e.original.size &&
                      original->mtime_ns == e.original.mtime_ns &&
                      (e.how != keep_how::link || *original == e.original);
    if (!same) return leave(e, "Original changed in the undo journal", true);
    int error = 0;
    if (move_entry(run_dir_, kept, *dir, name, &error)) return given(e);
    if (error != kCrossDevice || !copy_back(*dir, name, e))
      return leave(e, "Cannot give back file", true);
    given(e);
  }

  // Gives back the original that lies on another file system: a copy in the
  // file's directory, recorded before it takes the file's place.
  bool copy_back(const state_dir& dir, const std::string& name, journal_entry& e) {
    const std::string kept = std::to_string(e.number);
    // A copy a killed undo left under this name is no use.
    const std::string temp = "UNDO" + kept + ".$$$";
    remove_entry(dir, temp);
    std::optional<file_stamp> copy = copy_file(run_dir_, kept, dir, temp);
    if (!copy) return false;
    if (!records_.append(restoring_line(e.number, *copy)) || !move_entry(dir, temp, dir, name)) {
      remove_entry(dir, temp);
      return false;
    }
    e.restoring.push_back(*copy);
    remove_entry(run_dir_, kept);
    return true;
  }

  std::string root_path_;
  std::string name_;
  state_dir run_dir_;
  record_file records_;
  journal journal_;
  uint64_t given_back_ = 0, removed_ = 0, left_ = 0, names_back_ = 0;
};

}  // namespace

namespace {

// Whether the host path `dir` is `top` or lies below it.
bool lies_in(const std::string& dir, const std::string& top) {
  if (dir.compare(0, top.size(), top) != 0) return false;
  return dir.size() == top.size() || top.back() == '/' || dir[top.size()] == '/';
}

// What `quob --undo` asks for: the run numbered `number`, or else the
// newest run of the tree at `here`.
struct undo_request {
  std::optional<uint64_t> number;
  std::string here;
};

int nothing_to_undo(const undo_request& want) {
  if (want.number)
    printf("No run %s in the undo journal\n", std::to_string(*want.number).c_str());
  else
    printf("No run to undo in %s\n", display_path(want.here).c_str());
  return 1;
}

}  // namespace

int undo_run(std::optional<uint64_t> number) {
  undo_request want{number, current_host_dir().value_or("")};
  if (!want.number && want.here.empty()) {
    printf("Cannot name the current directory, nothing given back\n");
    return 1;
  }
  // What killed runs left under temporary names in this tree goes first,
  // whether or not there is a run to undo.
  if (!want.here.empty()) remove_leftovers_below(want.here);
  std::string root_path;
  state_dir root;
  const root_status status = open_journal_root(&root_path, &root);
  switch (status) {
    case root_status::usable:
      break;
    case root_status::missing:
      return nothing_to_undo(want);
    case root_status::not_safe:
    case root_status::failed:
      show_root_problem(status, root_path);
      return 1;
  }
  number_old_runs(root);
  for (const std::string& name : runs_newest_first(root)) {
    if (want.number && run_number(name) != want.number) continue;
    const std::string records_path = host_join(host_join(root_path, name), kJournalFile);
    auto unreadable = [&] {
      printf("Cannot read the undo journal:\n\"%s\"\n", display_path(records_path).c_str());
      return 1;
    };
    std::optional<state_dir> dir = open_dir_below(root, name, false);
    record_file records;
    if (!dir || !records.open(*dir, kJournalFile, true)) return unreadable();
    // Which tree the run was in is read before its lock is asked for: a
    // run of another tree may be busy.
    std::optional<std::string> text = records.read_all();
    if (!text) return unreadable();
    if (!want.number) {
      std::optional<run_header> header = parse_header(*text);
      if (!header) return unreadable();
      if (!lies_in(header->start_dir, want.here)) continue;
    }
    if (!records.try_lock()) {
      printf("The run is being recorded or undone by another QUOB, nothing given back\n");
      return 1;
    }
    text = records.read_all();
    std::optional<journal> j = text ? parse_journal(*text) : std::nullopt;
    if (!j) return unreadable();
    if (j->undone) {
      if (want.number) return nothing_to_undo(want);
      continue;
    }
    // What follows the last whole line is a record cut by a kill: records
    // appended now must start on a line of their own.
    if (text->size() > j->complete_size && !records.cut_to(j->complete_size)) {
      printf("Cannot write the undo journal:\n\"%s\"\n", display_path(records_path).c_str());
      return 1;
    }
    run_undo undo(root_path, name, std::move(*dir), std::move(records), std::move(*j));
    return undo.undo(root);
  }
  return nothing_to_undo(want);
}
