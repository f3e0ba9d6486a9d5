#include "engine/input_check.h"

#include <unordered_map>

#include "engine/file_job.h"
#include "platform/state_files.h"

namespace {

struct identity_hash {
  size_t operator()(const file_identity& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};

// Files with more than one name whose change time this run moved, each
// with the time right after it last did. Only the main thread uses it.
std::unordered_map<file_identity, int64_t, identity_hash>& own_changes() {
  static std::unordered_map<file_identity, int64_t, identity_hash> changes;
  return changes;
}

}  // namespace

bool same_as_read(const file_version& read, const file_version& now,
                  const std::optional<int64_t>& own_change_until) {
  if (!(now.id == read.id) || now.size != read.size || now.mtime_ns != read.mtime_ns) return false;
  if (now.ctime_ns == read.ctime_ns) return true;
  return own_change_until && read.ctime_ns <= now.ctime_ns && now.ctime_ns <= *own_change_until;
}

input_now check_input(const file_job& job) {
  bool no_file = false;
  const std::optional<file_version> now = regular_file_version(*job.dir, job.in_name, &no_file);
  if (!now) return no_file ? input_now::changed : input_now::unknown;
  std::optional<int64_t> own;
  if (const auto found = own_changes().find(now->id); found != own_changes().end())
    own = found->second;
  return same_as_read(job.read_version, *now, own) ? input_now::as_read : input_now::changed;
}

void note_own_change(const file_identity& id) { own_changes()[id] = now_ns(); }
