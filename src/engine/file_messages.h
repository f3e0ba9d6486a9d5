// What a file's treatment shows: its console and verbose-file text, held
// until the file's turn comes, so that files treated side by side still
// show their text in the run's order.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

struct file_messages {
  memory_stream console;
  memory_stream verbose;
  uint32_t verbose_lines = 0;  // lines written to `verbose`
  bool error_detected = false;

  FILE* to_console() { return console.get(); }
  FILE* to_verbose() { return verbose.get(); }
  // Empties it, keeping its streams for the next file.
  void clear() {
    console.clear();
    verbose.clear();
    verbose_lines = 0;
    error_detected = false;
  }
};

// Shows what `m` holds: its console text on standard output, its verbose
// text in the verbose file; adds its counts to the run's. Leaves `m` empty.
void show_messages(file_messages* m);
