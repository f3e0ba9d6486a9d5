#include "base/end_run.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "base/run_core.h"
#include "engine/file_pipeline.h"
#include "engine/preview.h"
#include "engine/temp_record.h"
#include "platform/platform.h"
#include "undo/journal.h"

namespace {
// Owns the buffers that allocate_buffer hands out, for the whole run.
std::vector<std::unique_ptr<char[]>>& buffer_owner() {
  static std::vector<std::unique_ptr<char[]>> owner;
  return owner;
}

end_handler ending = nullptr;
}  // namespace

void set_end_handler(end_handler handler) { ending = handler; }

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
  settle_output_at_fatal_end();
  end_preview();
  // What the run renamed stays recorded; its line goes before the banner.
  journal_end();
  temp_record_end();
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
