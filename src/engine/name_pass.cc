#include "engine/name_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/run_core.h"
#include "base/thread_objects.h"
#include "config/config_state.h"
#include "engine/file_job.h"
#include "engine/pass_state.h"
#include "engine/set_strings.h"

bool set_acts_on_names(const sr_set& set) {
  return !set.block && !set.activate.given && (set.flags & kFlagInQuotes) == 0;
}

namespace line_pass_detail {
namespace {

// The thread's line buffers, made as the line pass makes them.
void take_buffers() {
  pass_buffers& b = tables->line_buffers;
  if (!b.storage) {
    constexpr size_t kSize = kLineMax + 1;
    b.storage = std::make_unique<char[]>(3 * kSize);
    b.in = b.storage.get();
    b.out = b.in + kSize;
    b.temp = b.out + kSize;
  }
}

// The buffers as the pass left them, and a result no path can hold.
std::string too_long() {
  tables->line_buffers.in = ps.in_buf;
  tables->line_buffers.out = ps.out_buf;
  ps = pass_state();
  return std::string(kPathMax + 1, 'x');
}

}  // namespace
}  // namespace line_pass_detail

using namespace line_pass_detail;

std::string pass_name(std::string_view name) {
  use_thread_tables();
  take_buffers();
  prepare_strings();
  // Its counts and trace go nowhere: a rename is no match in the contents.
  // One per thread, so that a name costs nothing for the sets it does not meet.
  file_job& scratch = thread_object<file_job>();
  scratch.set_matches.reset(config.sets.size());
  scratch.messages.clear();
  pass_buffers& b = tables->line_buffers;
  ps = pass_state();
  ps.job = &scratch;
  ps.count_only = false;
  ps.in_buf = b.in;
  ps.out_buf = b.out;
  const size_t n = std::min(name.size(), static_cast<size_t>(kReadMax));
  memcpy(ps.in_buf, name.data(), n);
  ps.in_buf[n] = '\0';
  ps.in_len = n;
  try {
    // Only the sets whose strings the name holds are applied, as on a line.
    sr_set* const end = config.sets.data() + config.sets.size();
    for (sr_set* set = config.sets.data(); set < end; ++set) {
      set = first_active_set(set);
      if (!set) break;
      if (!set_acts_on_names(*set)) continue;
      ps.cur_set = set;
      ps.out_cur = ps.out_buf;
      *ps.out_cur = '\0';
      apply_set();
      ps.in_len = out_length();
      std::swap(ps.in_buf, ps.out_buf);
    }
  } catch (const fatal_end&) {
    return too_long();
  } catch (const line_too_long_skip&) {
    return too_long();
  }
  std::string result(ps.in_buf, ps.in_len);
  b.in = ps.in_buf;
  b.out = ps.out_buf;
  ps = pass_state();
  return result;
}
