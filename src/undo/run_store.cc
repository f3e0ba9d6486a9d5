#include "undo/run_store.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "undo/journal_format.h"

namespace {

constexpr std::string_view kDropPrefix = ".drop-";
constexpr std::string_view kNewPrefix = ".new-";
// The last run number given, in decimal; its lock orders the numbering.
constexpr const char* kCounterFile = ".last-run";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint64_t limit_from_env(const char* name, uint64_t fallback) {
  std::optional<std::string> text = get_env(name);
  if (!text || !all_digits(*text) || text->size() > 18) return fallback;
  return std::stoull(*text);
}

// What pruning knows of one run.
struct run_info {
  std::string name;
  uint64_t bytes = 0;
  bool held = false;  // the calling run's own, or another process holds it
  record_file lock;   // held while the run may be dropped
};

// The bytes of originals a run's journal holds: from its last line when
// that is a total, else from all of it; 0 when it cannot be read.
uint64_t bytes_of(record_file& f) {
  if (std::optional<std::string> tail = f.read_tail(256))
    if (std::optional<journal_totals> t = totals_from_tail(*tail)) return t->bytes;
  std::optional<std::string> text = f.read_all();
  if (!text) return 0;
  std::optional<journal> j = parse_journal(*text);
  return j ? totals_of(*j).bytes : 0;
}

}  // namespace

std::optional<std::string> journal_root_path() {
  std::optional<std::string> state = get_env("XDG_STATE_HOME");
  if (state && !state->empty() && (*state)[0] == '/') return *state + "/quob";
  std::optional<std::string> home = get_env("HOME");
  if (home && !home->empty() && (*home)[0] == '/')
    return (home->back() == '/' ? *home : *home + "/") + ".local/state/quob";
  return std::nullopt;
}

std::string run_dir_name(int64_t start_ns, long pid, uint64_t number) {
  char ns[16];
  snprintf(ns, sizeof ns, "%09lld", static_cast<long long>(start_ns % 1000000000));
  return utc_stamp(start_ns / 1000000000) + "." + ns + "-" + std::to_string(pid) + "." +
         std::to_string(number);
}

namespace {

// 20261218-140312.123456789-4242, the name an older QUOB gave a run.
bool is_unnumbered_name(std::string_view name) {
  return name.size() > 26 && all_digits(name.substr(0, 8)) && name[8] == '-' &&
         all_digits(name.substr(9, 6)) && name[15] == '.' && all_digits(name.substr(16, 9)) &&
         name[25] == '-' && all_digits(name.substr(26));
}

// What a number field holds: digits, no leading zero, at most 18 of them.
std::optional<uint64_t> number_in(std::string_view digits) {
  if (!all_digits(digits) || digits.size() > 18 ||
      (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  return std::stoull(std::string(digits));
}

// The run number that `names` already use, at most.
uint64_t highest_number(const std::vector<std::string>& names) {
  uint64_t highest = 0;
  for (const std::string& name : names) {
    std::string_view n = name;
    for (std::string_view prefix : {kNewPrefix, kDropPrefix})
      if (n.substr(0, prefix.size()) == prefix) n.remove_prefix(prefix.size());
    if (std::optional<uint64_t> number = run_number(n))
      highest = std::max(highest, *number);
  }
  return highest;
}

// Gives each run without a number the next one, oldest first, and returns
// the last number given. `*last` is the counter as read; the caller holds
// the counter's lock.
void number_unnumbered(const state_dir& root, const std::vector<std::string>& names,
                       uint64_t* last) {
  std::vector<std::string> old;
  for (const std::string& name : names)
    if (is_unnumbered_name(name)) old.push_back(name);
  std::sort(old.begin(), old.end());
  for (const std::string& name : old) {
    // A run being recorded or undone keeps its name until it is free.
    std::optional<state_dir> dir = open_dir_below(root, name, false);
    record_file lock;
    if (!dir || !lock.open(*dir, kJournalFile, false) || !lock.try_lock()) continue;
    const std::string numbered = name + "." + std::to_string(*last + 1);
    if (move_entry(root, name, root, numbered)) ++*last;
  }
}

// Runs `work` with the counter locked and read (the last number given),
// then writes the counter back when `work` changed it.
template <typename Work>
bool with_counter(const state_dir& root, Work work) {
  record_file counter;
  if (!counter.open_or_create(root, kCounterFile) || !counter.lock()) return false;
  std::optional<std::string> text = counter.read_all();
  std::optional<std::vector<std::string>> names = list_names(root);
  if (!text || !names) return false;
  if (!text->empty() && text->back() == '\n') text->pop_back();
  // A counter lost or cut short never gives a number a run still holds.
  const uint64_t read = number_in(*text).value_or(0);
  uint64_t last = std::max(read, highest_number(*names));
  work(*names, &last);
  return last == read || counter.rewrite(std::to_string(last) + "\n");
}

}  // namespace

bool is_run_name(std::string_view name) {
  return is_unnumbered_name(name) || run_number(name).has_value();
}

std::optional<uint64_t> run_number(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !is_unnumbered_name(name.substr(0, dot)))
    return std::nullopt;
  return number_in(name.substr(dot + 1));
}

std::optional<uint64_t> take_run_number(const state_dir& root) {
  uint64_t taken = 0;
  const bool ok =
      with_counter(root, [&](const std::vector<std::string>& names, uint64_t* last) {
        number_unnumbered(root, names, last);
        taken = ++*last;
      });
  if (!ok) return std::nullopt;
  return taken;
}

void number_old_runs(const state_dir& root) {
  std::optional<std::vector<std::string>> names = list_names(root);
  if (!names || std::none_of(names->begin(), names->end(), is_unnumbered_name)) return;
  with_counter(root, [&](const std::vector<std::string>& listed, uint64_t* last) {
    number_unnumbered(root, listed, last);
  });
}

namespace {

// Oldest first: by number, the runs without one before all others.
bool older(const std::string& a, const std::string& b) {
  const uint64_t na = run_number(a).value_or(0), nb = run_number(b).value_or(0);
  return na != nb ? na < nb : a < b;
}

}  // namespace

std::string new_run_name(const std::string& run) { return std::string(kNewPrefix) + run; }

std::vector<std::string> runs_newest_first(const state_dir& root) {
  std::vector<std::string> runs;
  if (std::optional<std::vector<std::string>> names = list_names(root)) {
    for (std::string& name : *names)
      if (is_run_name(name)) runs.push_back(std::move(name));
  }
  std::sort(runs.begin(), runs.end(),
            [](const std::string& a, const std::string& b) { return older(b, a); });
  return runs;
}

std::string dropped_name(const std::string& name) { return std::string(kDropPrefix) + name; }

bool drop_run(const state_dir& root, const std::string& name) {
  return move_entry(root, name, root, dropped_name(name));
}

std::vector<std::string> dropped_runs(const state_dir& root) {
  std::vector<std::string> dropped;
  if (std::optional<std::vector<std::string>> names = list_names(root)) {
    for (std::string& name : *names)
      if (name.compare(0, kDropPrefix.size(), kDropPrefix) == 0) dropped.push_back(std::move(name));
  }
  return dropped;
}

void remove_dropped(const state_dir& root, const std::vector<std::string>& names,
                    const std::atomic<bool>* stop) {
  for (const std::string& name : names)
    if (!remove_dir_with_files(root, name, stop) && stop && stop->load()) return;
}

journal_limits limits_from_env() {
  journal_limits limits;
  limits.runs = limit_from_env("QUOB_UNDO_RUNS", limits.runs);
  limits.bytes = limit_from_env("QUOB_UNDO_BYTES", limits.bytes);
  return limits;
}

void prune_runs(const state_dir& root, const journal_limits& limits, const std::string& own,
                uint64_t own_bytes) {
  std::optional<std::vector<std::string>> names = list_names(root);
  if (!names) return;
  std::vector<run_info> runs;
  for (const std::string& name : *names) {
    if (name.compare(0, kNewPrefix.size(), kNewPrefix) == 0) {
      // Left by a run killed while it made its directory, unless that run
      // still holds it.
      record_file f;
      std::optional<state_dir> dir = open_dir_below(root, name, false);
      if (dir && f.open(*dir, kJournalFile, false) && f.try_lock()) {
        // Closed first: Windows removes a file only at its last close.
        f.close();
        dir.reset();
        remove_dir_with_files(root, name);
      }
      continue;
    }
    if (!is_run_name(name)) continue;
    run_info info;
    info.name = name;
    if (name == own) {
      info.bytes = own_bytes;
      info.held = true;
    } else {
      std::optional<state_dir> dir = open_dir_below(root, name, false);
      if (dir && info.lock.open(*dir, kJournalFile, false)) {
        info.held = !info.lock.try_lock();
        info.bytes = bytes_of(info.lock);
      } else {
        // Unreadable: left alone, but counted.
        info.held = true;
      }
    }
    runs.push_back(std::move(info));
  }
  std::sort(runs.begin(), runs.end(),
            [](const run_info& a, const run_info& b) { return older(a.name, b.name); });
  uint64_t count = runs.size(), bytes = 0;
  for (const run_info& r : runs) bytes += r.bytes;
  for (run_info& r : runs) {  // oldest first
    if (count <= limits.runs && bytes <= limits.bytes) break;
    if (r.held || !drop_run(root, r.name)) continue;
    --count;
    bytes -= r.bytes;
  }
}

root_status open_journal_root(std::string* path, state_dir* root) {
  std::optional<std::string> found = journal_root_path();
  *path = found.value_or("");
  if (!found) return root_status::missing;
  return open_state_root(*found, false, root);
}

std::string host_join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void show_root_problem(root_status status, const std::string& path) {
  if (status == root_status::not_safe)
    printf("Undo journal not used: it is not the user's own, or others may write it:\n\"%s\"\n",
           display_path(path).c_str());
  else
    printf("Cannot read the undo journal:\n\"%s\"\n", display_path(path).c_str());
}
