#include "engine/file_job.h"

#include <algorithm>

#include "run/run_state.h"

void add_file_counts(const file_job& job) {
  run.changed_lines += job.changed_lines;
  run.longest_read = std::max(run.longest_read, job.longest_read);
  run.longest_written = std::max(run.longest_written, job.longest_written);
  const size_t n = std::min(job.set_matches.size(), run.sets.size());
  for (size_t k = 0; k < n; ++k) run.sets[k].match_count += job.set_matches[k];
}

std::string path_in_tree(const file_job& job, const std::string& name) {
  const std::string* dir = job.node.rel_dir;
  if (!dir || dir->empty()) return name;
  return *dir + "/" + name;
}
