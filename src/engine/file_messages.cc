/*
 * Passes one file's held text on and adds its counts to the run's.
 */
#include "engine/file_messages.h"

#include <string_view>

#include "base/run_core.h"

void show_messages(file_messages* m) {
  std::string_view console = m->console.text();
  if (!console.empty()) fwrite(console.data(), 1, console.size(), stdout);
  std::string_view verbose = m->verbose.text();
  if (!verbose.empty() && core.stat_fp) fwrite(verbose.data(), 1, verbose.size(), core.stat_fp);
  core.verbose_lines += m->verbose_lines;
  if (m->error_detected) core.error_detected = 1;
  // Emptied last, so that a second call shows and counts nothing twice.
  m->clear();
}
