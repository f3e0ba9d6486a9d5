#include "undo/temp_record.h"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/end_run.h"
#include "base/run_core.h"
#include "undo/run_store.h"
#include "undo/temp_record_format.h"

namespace {

constexpr std::string_view kRecordPrefix = ".temps-";
// A record while it is made, before it has its name and lock.
constexpr std::string_view kNewPrefix = ".temps.new-";
// A record that has nothing pending starts afresh once it is this long, so
// that a long run's record stays small.
constexpr uint64_t kFreshStart = 1 << 20;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct identity_hash {
  size_t operator()(const file_identity& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// A killed run's record, locked while this process works on it.
struct dead_record {
  std::string name;
  record_file file;
  std::vector<temp_entry> entries;
  std::vector<bool> settled;
};

// Takes the records of killed runs in `root`: those whose lock is free. A
// record a run was killed while making (or that a run is about to lock,
// which then makes another) is removed. An unreadable record is left.
std::vector<dead_record> take_dead_records(const state_dir& root) {
  std::vector<dead_record> dead;
  std::optional<std::vector<std::string>> names = list_names(root);
  if (!names) return dead;
  for (const std::string& name : *names) {
    if (starts_with(name, kNewPrefix)) {
      record_file f;
      if (f.open(root, name, false) && f.try_lock()) remove_entry(root, name);
      continue;
    }
    if (!starts_with(name, kRecordPrefix)) continue;
    dead_record d;
    d.name = name;
    if (!d.file.open(root, name, true) || !d.file.try_lock()) continue;
    std::optional<std::string> text = d.file.read_all();
    std::optional<temp_record> record = text ? parse_temp_record(*text) : std::nullopt;
    if (!record) continue;
    // Lines appended now must start on a line of their own.
    if (text->size() > record->complete_size && !d.file.cut_to(record->complete_size)) continue;
    d.entries = std::move(record->entries);
    d.settled.assign(d.entries.size(), false);
    dead.push_back(std::move(d));
  }
  return dead;
}

// Whether nothing of `e` stands at its name in `dir` any more: removed
// now, gone already, or the name holds another file.
bool settle_leftover(at_dir dir, const temp_entry& e) {
  bool absent = false;
  const std::optional<file_stamp> now = stamp_at(dir, e.name, &absent);
  if (!now) return absent;
  if (!proves_own(e, *now)) return true;
  return remove_entry(dir, e.name);
}

// Lets the killed runs' records go: removed when all they named is
// settled, else with what was settled now marked as gone.
void close_dead_records(const state_dir& root, std::vector<dead_record>* dead) {
  for (dead_record& d : *dead) {
    std::string gone;
    size_t settled = 0;
    for (size_t i = 0; i < d.entries.size(); ++i) {
      if (!d.settled[i]) continue;
      ++settled;
      gone += temp_gone_line(d.entries[i].number);
    }
    if (settled == d.entries.size())
      remove_entry(root, d.name);
    else if (settled > 0)
      d.file.append(gone);
    d.file.close();
  }
  dead->clear();
}

// The run's own record and the killed runs' records it took.
struct recorder {
  std::mutex mutex;  // record_temp and temp_settled may come from any thread
  bool active = false;
  bool tried = false;  // the record file was to be made
  bool ended = false;
  std::string root_path;
  state_dir root;
  std::string name;
  record_file file;
  uint64_t size = 0;
  unsigned next_number = 1;
  unsigned next_dir = 1;
  std::unordered_map<file_identity, unsigned, identity_hash> dirs;  // with a line in the file
  std::unordered_set<unsigned> pending;  // named and not settled
  // Killed runs' records, and which of their entries lie in a directory.
  std::vector<dead_record> dead;
  std::unordered_map<file_identity, std::vector<std::pair<size_t, size_t>>, identity_hash>
      dead_in;
};

recorder& rec() {
  static recorder r;
  return r;
}

// Makes the run's record under a name no cleaner takes while it is
// unlocked, locks it, writes its header and gives it its name.
bool make_record(recorder& r) {
  r.tried = true;
  if (!r.root.is_open() && open_state_root(r.root_path, true, &r.root) != root_status::usable)
    return false;
  // A cleaner may take the new file in the moment before it is locked:
  // the naming then fails, and a second name is tried.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A record is no run of the journal: it takes no run number.
    const std::string run_name = run_dir_name(now_ns(), process_id(), 0);
    const std::string fresh = std::string(kNewPrefix) + run_name;
    const std::string named = std::string(kRecordPrefix) + run_name;
    record_file f;
    if (!f.create(r.root, fresh)) continue;
    const std::string header = temp_record_header();
    if (f.try_lock() && f.append(header) && move_entry(r.root, fresh, r.root, named)) {
      r.file = std::move(f);
      r.name = named;
      r.size = header.size();
      return true;
    }
    f.close();
    remove_entry(r.root, fresh);
  }
  return false;
}

std::string host_dir_of(const std::string* rel) {
  if (core.start_host_dir.empty()) return "";
  if (!rel || rel->empty()) return core.start_host_dir;
  return core.start_host_dir + (core.start_host_dir.back() == '/' ? "" : "/") + *rel;
}

// The directory `e` lies in, reached from `base` (open on `base_path`,
// "" for the root, whose identity is `base_id`) one part at a time without
// following a link; nullopt when it is not the directory recorded.
std::optional<state_dir> reach_dir(const state_dir& base, const std::string& base_path,
                                   const file_stamp& base_id, const temp_entry& e) {
  std::string_view rest = std::string_view(e.dir_path).substr(base_path.size());
  std::optional<state_dir> dir = open_dir_below(base, ".", false);
  std::optional<file_stamp> id = base_id;
  while (dir && !rest.empty()) {
    const size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::string part(rest.substr(0, rest.find('/')));
    rest.remove_prefix(part.size());
    if (part == "." || part == "..") return std::nullopt;
    dir = open_dir_below(*dir, part, false);
    id = dir ? stamp_at(*dir, ".") : std::nullopt;
  }
  if (!dir || !id || id->device != e.dir_device || id->inode != e.dir_inode) return std::nullopt;
  return dir;
}

}  // namespace

void temp_record_start() {
  at_end_run(temp_record_end);
  recorder& r = rec();
  r.active = !core.test_mode && !core.count_only && !core.preview;
  if (!r.active) return;
  std::optional<std::string> root = journal_root_path();
  if (!root) {
    r.active = false;
    return;
  }
  r.root_path = *root;
  if (open_state_root(r.root_path, false, &r.root) != root_status::usable) return;
  r.dead = take_dead_records(r.root);
  for (size_t i = 0; i < r.dead.size(); ++i) {
    const std::vector<temp_entry>& entries = r.dead[i].entries;
    for (size_t k = 0; k < entries.size(); ++k)
      r.dead_in[{entries[k].dir_device, entries[k].dir_inode}].emplace_back(i, k);
  }
}

void remove_leftovers_in(const dir_handle& dir) {
  recorder& r = rec();
  if (r.dead_in.empty() || !dir.identity()) return;
  const auto found = r.dead_in.find(*dir.identity());
  if (found == r.dead_in.end()) return;
  for (const auto& [i, k] : found->second) {
    dead_record& d = r.dead[i];
    if (!d.settled[k]) d.settled[k] = settle_leftover(dir, d.entries[k]);
  }
  r.dead_in.erase(found);
}

unsigned record_temp(const std::string* rel_dir, const dir_handle& in_dir,
                     const std::string& name, const file_stamp& stamp, bool complete) {
  recorder& r = rec();
  if (!r.active || !in_dir.identity()) return 0;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.file.is_open() && (r.tried || !make_record(r))) return 0;
  // Nothing is pending: what the record holds is settled, and it may
  // start afresh.
  if (r.pending.empty() && r.size > kFreshStart && r.file.cut_to(temp_record_header().size())) {
    r.size = temp_record_header().size();
    r.dirs.clear();
  }
  const file_identity& dir = *in_dir.identity();
  const auto [known, added] = r.dirs.try_emplace(dir, r.next_dir);
  std::string text;
  if (added) text = temp_dir_line(r.next_dir++, dir.device, dir.inode, host_dir_of(rel_dir));
  temp_entry e;
  e.number = r.next_number++;
  e.stamp = stamp;
  e.complete = complete;
  e.name = name;
  text += temp_line(e, known->second);
  if (!r.file.append(text)) {
    // What stands at the end may be part of a line: nothing more is
    // recorded, and what is pending stays in the record.
    r.file.close();
    r.dirs.clear();
    return 0;
  }
  r.size += text.size();
  r.pending.insert(e.number);
  return e.number;
}

void temp_settled(unsigned number) {
  if (number == 0) return;
  recorder& r = rec();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.pending.erase(number);
}

void temp_record_end() {
  recorder& r = rec();
  if (!r.active || r.ended) return;
  r.ended = true;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.file.is_open()) {
    if (r.pending.empty()) remove_entry(r.root, r.name);
    r.file.close();
  }
  r.dead_in.clear();
  close_dead_records(r.root, &r.dead);
  r.active = false;
}

void remove_leftovers_below(const std::string& host_dir) {
  std::optional<std::string> root_path = journal_root_path();
  state_dir root;
  if (!root_path || open_state_root(*root_path, false, &root) != root_status::usable) return;
  std::vector<dead_record> dead = take_dead_records(root);
  file_stamp base_id;
  std::optional<state_dir> base = dead.empty() ? std::nullopt : open_dir_path(host_dir, &base_id);
  std::string base_path = host_dir;
  if (base_path.size() > 1 && base_path.back() == '/') base_path.pop_back();
  // Entries come directory by directory: the last one reached is kept.
  const temp_entry* last = nullptr;
  std::optional<state_dir> last_dir;
  for (dead_record& d : dead) {
    for (size_t k = 0; base && k < d.entries.size(); ++k) {
      const temp_entry& e = d.entries[k];
      if (!lies_at_or_below(e.dir_path, base_path)) continue;
      if (!last || e.dir_path != last->dir_path || e.dir_device != last->dir_device ||
          e.dir_inode != last->dir_inode)
        last_dir = reach_dir(*base, base_path == "/" ? "" : base_path, base_id, e);
      last = &e;
      if (last_dir) d.settled[k] = settle_leftover(*last_dir, e);
    }
  }
  close_dead_records(root, &dead);
}
