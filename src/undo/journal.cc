#include "undo/journal.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/end_run.h"
#include "base/numbers.h"
#include "base/run_core.h"
#include "platform/platform.h"
#include "platform/state_files.h"
#include "undo/journal_format.h"
#include "undo/run_store.h"

namespace journal_detail {
bool recording = false;
}  // namespace journal_detail

namespace {

// Removes the dropped runs on a thread of its own while the run goes on:
// their files hold the last links of their originals, and giving those
// blocks back costs about what the run's renames save by keeping its own.
// The run's end waits for it, so that what the run dropped is gone when it
// ends.
class dropped_remover {
 public:
  dropped_remover() = default;
  ~dropped_remover() { stop(); }
  dropped_remover(const dropped_remover&) = delete;
  dropped_remover& operator=(const dropped_remover&) = delete;

  void start(const state_dir& root) {
    std::vector<std::string> names = dropped_runs(root);
    if (names.empty()) return;
    std::optional<state_dir> dir = open_dir_below(root, ".", true);
    if (!dir) return;
    thread_ = std::thread([this, dir = std::move(*dir), names = std::move(names)] {
      remove_dropped(dir, names, &stop_);
    });
  }
  void stop() {
    stop_ = true;
    finish();
  }
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct recorder {
  run_header header;
  journal_limits limits;
  std::string root_path;
  int64_t start_ns = 0;
  bool tried = false;       // the run's directory was to be made
  bool made = false;        // it exists and is in the list
  const char* not_kept = nullptr;  // why the run keeps no journal, once it must
  bool changed = false;            // the run came to replace a file
  bool ended = false;
  state_dir root;
  std::string run_name;
  state_dir run_dir;
  record_file records;  // locked while the run is recorded
  std::unique_ptr<dropped_remover> remover;
  unsigned entries = 0;
  unsigned files = 0;  // entries that keep or create a file (not renames)
  uint64_t bytes = 0;  // of the originals kept
};

recorder& rec() {
  static recorder r;
  return r;
}

// The text of the reason that names the byte limit.
std::string& over_limit_text() {
  static std::string text;
  return text;
}

// The console's line, shown by journal_show_not_kept().
std::string& console_line() {
  static std::string line;
  return line;
}

// Tells in the verbose file that a run that replaced files keeps no
// journal, and keeps the console's line for its place.
void tell_not_kept(const char* why) {
  console_line() = std::string("Undo journal not kept: ") + why + "\n";
  if (verbose_file_in_use() && core.stat_fp) {
    fprintf(core.stat_fp, "***QUOB***** Undo journal not kept: %s\n", why);
    core.verbose_lines += 1;
  }
}

// The host path of an options file as given, absolute where it resolves.
std::string host_path_of(const std::string& given) {
  if (given == kStandardInputName) return given;
  std::optional<std::string> host = resolve_path(given);
  if (!host) return given;
  if (!host->empty() && (*host)[0] == '/') return *host;
  std::optional<std::string> cwd = current_host_dir();
  if (!cwd) return given;
  return (cwd->back() == '/' ? *cwd : *cwd + "/") + *host;
}

constexpr const char* kCannotWrite = "the journal cannot be written";

// Makes the run's directory under a name outside the list, with its
// record file locked and its header written, then gives it its name.
// Older runs past the number of runs kept are dropped at once, so that
// their files are removed while the run works.
bool make_run_dir(recorder& r) {
  r.tried = true;
  r.not_kept = kCannotWrite;
  // Not made, not a directory, another user's or open to others alike.
  if (open_state_root(r.root_path, true, &r.root) != root_status::usable) {
    r.not_kept = "the journal directory cannot be used";
    return false;
  }
  std::optional<uint64_t> number = take_run_number(r.root);
  if (!number) return false;
  r.run_name = run_dir_name(r.start_ns, process_id(), *number);
  const std::string fresh = new_run_name(r.run_name);
  if (!make_dir(r.root, fresh)) return false;
  std::optional<state_dir> dir = open_dir_below(r.root, fresh, false);
  // The record file gets its name only once it is locked: another run that
  // tidies the journal meanwhile takes a directory being made whose record
  // file is free for one a killed run left, and removes it.
  const std::string locking = std::string(kJournalFile) + ".new";
  const bool ok = dir && r.records.create(*dir, locking) && r.records.try_lock() &&
                  move_entry(*dir, locking, *dir, kJournalFile) &&
                  r.records.append(header_text(r.header)) &&
                  move_entry(r.root, fresh, r.root, r.run_name);
  if (!ok) {
    r.records.close();
    dir.reset();
    remove_dir_with_files(r.root, fresh);
    return false;
  }
  r.run_dir = std::move(*dir);
  r.made = true;
  r.not_kept = nullptr;
  prune_runs(r.root, r.limits, r.run_name, 0);
  r.remover = std::make_unique<dropped_remover>();
  r.remover->start(r.root);
  return true;
}

// Drops all the run recorded and records nothing more.
void drop_own(recorder& r, const char* why = kCannotWrite) {
  journal_detail::recording = false;
  r.not_kept = why;
  if (r.made) {
    // Out of the list (or without its record file, which no undo takes)
    // while its lock is held; then closed before its files are removed:
    // Windows removes a file only at its last close, and a directory only
    // once it is empty.
    const bool dropped = drop_run(r.root, r.run_name);
    if (!dropped) remove_entry(r.run_dir, kJournalFile);
    r.records.close();
    r.run_dir = state_dir();
    remove_dir_with_files(r.root, dropped ? dropped_name(r.run_name) : r.run_name);
  }
  r.records.close();
  r.run_dir = state_dir();
  r.made = false;
}

}  // namespace

void journal_start(const std::vector<std::string>& options_files) {
  // The end takes the steps last registered first: the journal is closed,
  // then the line that no journal was kept is shown.
  at_end_run(journal_show_not_kept);
  at_end_run(journal_end);
  recorder& r = rec();
  r = recorder();
  journal_detail::recording = false;
  if (core.undo == 0 || core.test_mode || core.count_only || core.preview) return;
  // Without a journal the first change is still noted, for the line that
  // tells so.
  journal_detail::recording = true;
  if (core.start_host_dir.empty() || !core.start_handle || !core.start_handle->identity()) {
    r.not_kept = "the start directory cannot be named";
    return;
  }
  std::optional<std::string> root = journal_root_path();
  if (!root) {
    r.not_kept = "no journal directory (neither XDG_STATE_HOME nor HOME names one)";
    return;
  }
  r.limits = limits_from_env();
  if (r.limits.runs == 0) {
    r.not_kept = "QUOB_UNDO_RUNS is 0";
    return;
  }
  r.root_path = *root;
  r.start_ns = now_ns();
  r.header.when = core.start_time;
  r.header.start_device = core.start_handle->identity()->device;
  r.header.start_inode = core.start_handle->identity()->inode;
  r.header.start_dir = core.start_host_dir;
  for (const std::string& file : options_files)
    r.header.options_files.push_back(host_path_of(file));
}

void journal_detail::record(const std::string* rel_dir, const dir_handle& dir,
                            const std::string& name, const text_writer& out) {
  recorder& r = rec();
  r.changed = true;
  if (!r.made && (r.not_kept || r.tried || !make_run_dir(r))) {
    recording = false;
    return;
  }
  journal_entry e;
  e.number = r.entries + 1;
  e.path = rel_dir && !rel_dir->empty() ? *rel_dir + "/" + name : name;
  file_identity id;
  if (!out.stamp(&id, &e.left.size, &e.left.mtime_ns)) return drop_own(r);
  e.left.device = id.device;
  e.left.inode = id.inode;
  switch (keep_entry(dir, name, r.run_dir, std::to_string(e.number), &e.how, &e.original)) {
    case keep_status::failed:
      return drop_own(r);
    case keep_status::absent:
      e.created = true;
      break;
    case keep_status::kept:
      r.bytes += e.original.size;
      if (r.bytes > r.limits.bytes) {
        over_limit_text() =
            "the originals pass " + group_digits64(r.limits.bytes) + " bytes";
        return drop_own(r, over_limit_text().c_str());
      }
      break;
  }
  if (!r.records.append(entry_line(e))) return drop_own(r);
  r.entries = e.number;
  ++r.files;
}

void journal_detail::record_rename(const std::string* rel_dir, const dir_handle& dir,
                                   const std::string& name,
                                   const std::string& new_name, const file_identity& id,
                                   bool is_dir) {
  recorder& r = rec();
  r.changed = true;
  if (!r.made && (r.not_kept || r.tried || !make_run_dir(r))) {
    recording = false;
    return;
  }
  journal_entry e;
  e.number = r.entries + 1;
  e.renamed = true;
  e.renamed_dir = is_dir;
  e.path = rel_dir && !rel_dir->empty() ? *rel_dir + "/" + name : name;
  e.new_name = new_name;
  e.left.device = id.device;
  e.left.inode = id.inode;
  if (!is_dir) {
    // Its size and last-write time tell it from a file that takes its
    // inode after the run.
    std::optional<file_stamp> now = stamp_at(dir, name);
    if (!now || now->device != id.device || now->inode != id.inode) return drop_own(r);
    e.left = *now;
  }
  if (!r.records.append(entry_line(e))) return drop_own(r);
  r.entries = e.number;
}

void journal_show_not_kept() {
  fputs(console_line().c_str(), stdout);
  console_line().clear();
}

void journal_end() {
  recorder& r = rec();
  if (r.ended) return;
  r.ended = true;
  journal_detail::recording = false;
  if (r.changed && r.not_kept) tell_not_kept(r.not_kept);
  if (r.made) {
    // Without its totals the run's records are counted when they are needed.
    r.records.append(end_line(r.files, r.bytes));
    prune_runs(r.root, r.limits, r.run_name, r.bytes);
  } else if (r.root.is_open()) {
    // A run that keeps nothing still holds the journal to its limits.
    prune_runs(r.root, r.limits, "", 0);
  }
  if (r.remover) r.remover->finish();
  if (r.root.is_open()) remove_dropped(r.root, dropped_runs(r.root));
  r.records.close();
  r.run_dir = state_dir();
  r.root = state_dir();
}
