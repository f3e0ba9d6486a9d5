#include "engine/file_messages.h"

#include <string_view>

#include "run/run_state.h"

void show_messages(file_messages* m) {
  std::string_view console = m->console.text();
  if (!console.empty()) fwrite(console.data(), 1, console.size(), stdout);
  std::string_view verbose = m->verbose.text();
  if (!verbose.empty() && run.stat_fp) fwrite(verbose.data(), 1, verbose.size(), run.stat_fp);
  run.verbose_lines += m->verbose_lines;
  if (m->error_detected) run.error_detected = 1;
  m->clear();
}
