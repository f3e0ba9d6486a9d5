// The per-thread state the files of the line pass share.
#include "engine/pass_state.h"

#include "base/thread_objects.h"

namespace line_pass_detail {

constinit thread_local pass_state ps;
static_assert(std::is_trivially_destructible_v<pass_state>,
              "kept per thread without a destructor at the thread's end");
constinit thread_local pass_tables* tables = nullptr;

// With this on, every line is read and passed through every set by the
// line-by-line rules alone.
bool rules_only = false;

void use_thread_tables() { tables = &thread_object<pass_tables>(); }

}  // namespace line_pass_detail
