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

// Removes the runs dropped before on a thread of its own while the run goes
// on: their files hold the last links of their originals, and giving those
// blocks back costs about what the run's renames save by keeping its own.
// The run's end does not wait for it: what is not removed by then stays
// for the next run.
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
  bool over_limit = false;  // the originals passed the byte limit
  bool ended = false;
  state_dir root;
  std::string run_name;
  state_dir run_dir;
  record_file records;  // locked while the run is recorded
  std::unique_ptr<dropped_remover> remover;
  unsigned entries = 0;
  uint64_t bytes = 0;  // of the originals kept
};

recorder& rec() {
  static recorder r;
  return r;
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

// Makes the run's directory under a name outside the list, with its
// record file locked and its header written, then gives it its name.
bool make_run_dir(recorder& r) {
  r.tried = true;
  if (open_state_root(r.root_path, true, &r.root) != root_status::usable) return false;
  r.run_name = run_dir_name(r.start_ns, process_id());
  const std::string fresh = new_run_name(r.run_name);
  if (!make_dir(r.root, fresh)) return false;
  std::optional<state_dir> dir = open_dir_below(r.root, fresh, false);
  const bool ok = dir && r.records.create(*dir, kJournalFile) && r.records.try_lock() &&
                  r.records.append(header_text(r.header)) &&
                  move_entry(r.root, fresh, r.root, r.run_name);
  if (!ok) {
    r.records.close();
    remove_dir_with_files(r.root, fresh);
    return false;
  }
  r.run_dir = std::move(*dir);
  r.made = true;
  r.remover = std::make_unique<dropped_remover>();
  r.remover->start(r.root);
  return true;
}

// Drops all the run recorded and records nothing more.
void drop_own(recorder& r) {
  journal_detail::recording = false;
  if (r.made) {
    if (drop_run(r.root, r.run_name)) {
      remove_dir_with_files(r.root, dropped_name(r.run_name));
    } else {
      // Still in the list: without its record file no undo takes it.
      remove_entry(r.run_dir, kJournalFile);
      remove_dir_with_files(r.root, r.run_name);
    }
  }
  r.records.close();
  r.run_dir = state_dir();
  r.made = false;
}

}  // namespace

void journal_start(const std::vector<std::string>& options_files) {
  at_end_run(journal_end);
  recorder& r = rec();
  r = recorder();
  journal_detail::recording = false;
  if (core.undo == 0 || core.test_mode || core.count_only || core.preview) return;
  if (core.start_host_dir.empty() || !core.start_handle || !core.start_handle->identity()) return;
  std::optional<std::string> root = journal_root_path();
  if (!root) return;
  r.limits = limits_from_env();
  if (r.limits.runs == 0) return;
  r.root_path = *root;
  r.start_ns = now_ns();
  r.header.when = core.start_time;
  r.header.start_device = core.start_handle->identity()->device;
  r.header.start_inode = core.start_handle->identity()->inode;
  r.header.start_dir = core.start_host_dir;
  for (const std::string& file : options_files) r.header.options_files.push_back(host_path_of(file));
  journal_detail::recording = true;
}

void journal_detail::record(const std::string* rel_dir, const dir_handle& dir,
                            const std::string& name, const text_writer& out) {
  recorder& r = rec();
  if (!r.made && (r.tried || !make_run_dir(r))) {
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
        r.over_limit = true;
        return drop_own(r);
      }
      break;
  }
  if (!r.records.append(entry_line(e))) return drop_own(r);
  r.entries = e.number;
}

void journal_end() {
  recorder& r = rec();
  if (r.ended) return;
  r.ended = true;
  journal_detail::recording = false;
  if (r.over_limit && verbose_file_in_use() && core.stat_fp) {
    fprintf(core.stat_fp, "***QUOB***** Undo journal not kept: the originals pass %s bytes\n",
            group_digits64(r.limits.bytes).c_str());
    core.verbose_lines += 1;
  }
  if (r.remover) r.remover->stop();
  if (!r.made) return;
  // Without its totals the run's records are counted when they are needed.
  r.records.append(end_line(r.entries, r.bytes));
  prune_runs(r.root, r.limits, r.run_name, r.bytes);
  r.records.close();
  r.run_dir = state_dir();
  r.root = state_dir();
}
