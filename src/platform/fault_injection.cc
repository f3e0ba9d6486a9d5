// The fault plan of a QUOB_FAULT_INJECTION build; nothing in the shipped one.
#ifdef QUOB_FAULT_INJECTION

#include "platform/fault_injection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kKindNames[] = {"open",  "read",  "write",   "close", "rename", "link",
                                           "chmod", "chown", "dirread", "stat",  "unlink"};

struct fault_plan {
  bool active = false;
  sys_call kind = sys_call::open;
  unsigned long n = 0;       // the call that fails, counting from 1
  int error = 0;             // its errno; 0 for a short call
  int then_error = 0;        // after a short call: the next call's errno
  unsigned long calls = 0;   // calls of `kind` so far
};

int error_named(std::string_view name) {
  if (name == "EIO") return EIO;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EACCES") return EACCES;
  if (name == "EPERM") return EPERM;
  if (name == "EINTR") return EINTR;
  return 0;
}

[[noreturn]] void bad_plan(const char* text) {
  fprintf(stderr, "QUOB_FAULT: cannot use \"%s\"\n", text);
  _exit(125);
}

// "kind:n:error", "kind:n:short" or "kind:n:short,error".
fault_plan read_plan() {
  fault_plan plan;
  const char* text = getenv("QUOB_FAULT");
  if (!text || !*text) return plan;
  std::string_view s(text);
  size_t c1 = s.find(':');
  size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  if (c2 == std::string_view::npos) bad_plan(text);
  std::string_view kind = s.substr(0, c1), error = s.substr(c2 + 1);
  bool known = false;
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    if (kKindNames[i] == kind) {
      plan.kind = static_cast<sys_call>(i);
      known = true;
    }
  }
  plan.n = strtoul(std::string(s.substr(c1 + 1, c2 - c1 - 1)).c_str(), nullptr, 10);
  if (!known || plan.n == 0) bad_plan(text);
  if (error.substr(0, 5) == "short") {
    if (plan.kind != sys_call::read && plan.kind != sys_call::write) bad_plan(text);
    if (error.size() > 5) {
      if (error[5] != ',' || (plan.then_error = error_named(error.substr(6))) == 0)
        bad_plan(text);
    }
  } else if ((plan.error = error_named(error)) == 0) {
    bad_plan(text);
  }
  plan.active = true;
  return plan;
}

fault_plan& plan() {
  static fault_plan p = read_plan();
  return p;
}

// Appends the plan to the file QUOB_FAULT_LOG names: the fault struck.
void log_strike() {
  const char* path = getenv("QUOB_FAULT_LOG");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = std::string(getenv("QUOB_FAULT")) + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

bool inject_fault(sys_call kind, size_t* length) {
  fault_plan& p = plan();
  if (!p.active || kind != p.kind) return false;
  const unsigned long call = ++p.calls;
  if (call == p.n) {
    log_strike();
    if (p.error != 0) {
      errno = p.error;
      return true;
    }
    // A short call moves at least one byte: a read of none would be the end.
    if (length && *length >= 2) *length /= 2;
    return false;
  }
  if (call == p.n + 1 && p.then_error != 0) {
    errno = p.then_error;
    return true;
  }
  return false;
}

#endif  // QUOB_FAULT_INJECTION
