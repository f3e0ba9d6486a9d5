// The per-thread state the files of the line pass share.
#include "engine/pass_state.h"

namespace line_pass_detail {

constinit thread_local pass_state ps;
constinit thread_local pass_tables* tables = nullptr;

// With this on, every line is read and passed through every set by the
// line-by-line rules alone.
bool rules_only = false;

void use_thread_tables() {
  thread_local pass_tables own;
  tables = &own;
}

}  // namespace line_pass_detail
