// Where the undo journal lives and the runs it holds, for the recording
// run, `quob --undo` and `quob --runs`. Each run has a directory of its own
// in the journal's directory: its record file (kJournalFile) and its
// originals, named by their entry numbers. A run is in the list once its
// directory has its final name; a process that writes a run, or undoes one,
// holds the lock of its record file meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/state_files.h"

inline constexpr const char* kJournalFile = "journal";

// The journal's directory: $XDG_STATE_HOME/quob when that is an absolute
// path, else $HOME/.local/state/quob; nullopt when neither can be used.
std::optional<std::string> journal_root_path();

// The directory name of a run that started at `start_ns` in process `pid`
// and holds the run number `number` ("20261218-140312.123456789-4242.7").
// A run keeps its number while it is in the journal; numbers count up and
// are never given twice (the journal's counter file keeps the last one).
std::string run_dir_name(int64_t start_ns, long pid, uint64_t number);
// Whether `name` is the name of a run: with its number, or in the form an
// older QUOB gave it, without one (number_old_runs() gives it one).
bool is_run_name(std::string_view name);
// The number in a run's name; nullopt for a name without one.
std::optional<uint64_t> run_number(std::string_view name);

// Takes the next run number from the journal's counter file, under its
// lock, numbering first the runs an older QUOB left without one (oldest
// first, each renamed once its lock is free). nullopt when the counter
// cannot be kept: the run then keeps no journal.
std::optional<uint64_t> take_run_number(const state_dir& root);
// Numbers the runs that have no number yet, as take_run_number() does,
// without taking one; nothing is touched when every run has one.
void number_old_runs(const state_dir& root);
// The name a run's directory has while it is being made, before it joins
// the list.
std::string new_run_name(const std::string& run);

// The runs in `root` (opened listable), newest first (the highest number
// first; runs not numbered yet after all others); empty when it cannot be
// read.
std::vector<std::string> runs_newest_first(const state_dir& root);

// Takes the run `name` out of the list at once: one rename to a name of
// the dropped runs. Its files stay until remove_dropped() takes them. False
// if it is still in the list.
bool drop_run(const state_dir& root, const std::string& name);

// The runs dropped and not yet removed.
std::vector<std::string> dropped_runs(const state_dir& root);
// Removes the dropped runs `names` with their files; stops between two
// files once `*stop` is true, leaving the rest for later.
void remove_dropped(const state_dir& root, const std::vector<std::string>& names,
                    const std::atomic<bool>* stop = nullptr);
// The name of the run `name` once dropped.
std::string dropped_name(const std::string& name);

// How much the journal keeps: the last `runs` runs and at most `bytes` of
// originals.
struct journal_limits {
  uint64_t runs = 10;
  uint64_t bytes = 1073741824;
};
// The limits, as QUOB_UNDO_RUNS and QUOB_UNDO_BYTES (decimal digits) set
// them; a variable that is not set or not a number keeps its default.
journal_limits limits_from_env();

// Drops the oldest runs of `root` until the runs and the bytes of their
// originals are within `limits`; the run `own` (which holds `own_bytes`)
// and any run another process holds are never dropped. Also removes what
// a run killed while it made its directory left.
void prune_runs(const state_dir& root, const journal_limits& limits, const std::string& own,
                uint64_t own_bytes);

// Opens the journal's directory for reading runs, without making it: *path
// is set to its host path ("" when none can be named, which is `missing`).
root_status open_journal_root(std::string* path, state_dir* root);
// Shows why the journal at `path` cannot be read, for a status that is
// neither usable nor missing.
void show_root_problem(root_status status, const std::string& path);

// The host path of `name` in `dir` ("/" joins them once).
std::string host_join(const std::string& dir, const std::string& name);
