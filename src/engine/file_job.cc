#include "engine/file_job.h"

#include <algorithm>

#include "run/run_state.h"

void add_file_counts(const file_job& job) {
  run.changed_lines += job.changed_lines;
  run.longest_read = std::max(run.longest_read, job.longest_read);
  run.longest_written = std::max(run.longest_written, job.longest_written);
  job.set_matches.for_each_found([](uint32_t set, uint64_t count) {
    run.sets[set].match_count += static_cast<uint32_t>(count);
  });
}

std::string path_in_tree(const file_job& job, const std::string& name) {
  const std::string* dir = job.node.rel_dir;
  if (!dir || dir->empty()) return name;
  return *dir + "/" + name;
}
