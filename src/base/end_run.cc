#include "base/end_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "base/run_core.h"
#include "platform/platform.h"

namespace {
// Owns the buffers that allocate_buffer hands out, for the whole run.
std::vector<std::unique_ptr<char[]>>& buffer_owner() {
  static std::vector<std::unique_ptr<char[]>> owner;
  return owner;
}

end_handler ending = nullptr;

std::vector<end_step>& end_steps() {
  static std::vector<end_step> steps;
  return steps;
}
}  // namespace

void set_end_handler(end_handler handler) { ending = handler; }

void at_end_run(end_step step) {
  std::vector<end_step>& steps = end_steps();
  if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

char* allocate_buffer(const char* target, size_t size) {
  try {
    buffer_owner().push_back(std::make_unique<char[]>(size));
  } catch (const std::bad_alloc&) {
    out_of_memory(target, size);
  }
  return buffer_owner().back().get();
}

void restore_directories() {
  if (!core.start_dir.empty()) change_dir(core.start_dir);
  if (core.home_drive != 0) set_drive(core.home_drive);
  if (!core.Home_dir.empty()) change_dir(core.Home_dir);
}

void end_run(int code) {
  // Files still being written first, then what was begun before them; the
  // journal's line goes before the banner.
  std::vector<end_step>& steps = end_steps();
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)();
  if (core.stat_open == 1) {
    if (code != 0)
      fprintf(core.stat_fp,
              "\n\n********************** Bad End **********************\n");
    fclose(core.stat_fp);
    core.stat_fp = nullptr;
    core.stat_open = 0;
  }
  restore_directories();
  // The handle the run reached its tree through closes with the run, not
  // among the process's last destructors.
  core.start_handle.reset();
  if (ending) ending(code);
  exit_process(code);
}

void out_of_memory(const char* target, size_t amount) {
  printf("\a\nOut of memory !!\n");
  printf("Target: %s\n", target);
  printf("Amount: %u\n", static_cast<unsigned>(amount));
  end_run(1);
}
