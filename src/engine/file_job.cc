/*
 * Merges one job's counts into the run's shared totals, taking no lock, and builds slash-joined
 * paths for its files.
 */
#include "engine/file_job.h"

#include <algorithm>

#include "base/run_core.h"
#include "config/config_state.h"

void add_file_counts(const file_job& job) {
  core.changed_lines += job.changed_lines;
  core.longest_read = std::max(core.longest_read, job.longest_read);
  core.longest_written = std::max(core.longest_written, job.longest_written);
  job.set_matches.for_each_found([](uint32_t set, uint64_t count) {
    config.sets[set].match_count += static_cast<uint32_t>(count);
  });
}

std::string path_in_tree(const file_job& job, const std::string& name) {
  const std::string* dir = job.node.rel_dir;
  // Without a directory the bare name is returned, with no leading slash.
  if (!dir || dir->empty()) return name;
  return *dir + "/" + name;
}

std::string path_after_run(const file_job& job, const std::string& name) {
  // A null rel_dir_after means no directory is renamed, so the present path serves.
  const std::string* dir = job.node.rel_dir_after ? job.node.rel_dir_after : job.node.rel_dir;
  if (!dir || dir->empty()) return name;
  return *dir + "/" + name;
}
