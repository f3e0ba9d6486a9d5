// The fault plan of a QUOB_FAULT_INJECTION build; nothing in the shipped one.
#ifdef QUOB_FAULT_INJECTION

#include "platform/fault_injection.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_calls.h"

namespace {

constexpr std::string_view kKindNames[] = {"open",  "read",  "write",   "close", "rename",
                                           "link",  "chmod", "chown",   "dirread", "stat",
                                           "unlink", "tmpfile", "noreplace"};

// One fault of the plan.
struct fault {
  sys_call kind = sys_call::open;
  unsigned long n = 0;      // the call that fails, counting from 1; 0: every call
  int error = 0;            // its errno; 0 for a short call
  int then_error = 0;       // after a short call: the next call's errno
  unsigned long calls = 0;  // calls of `kind` so far
  std::string text;         // as the plan spells it
};

int error_named(std::string_view name) {
  if (name == "EIO") return EIO;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EACCES") return EACCES;
  if (name == "EPERM") return EPERM;
  if (name == "EINTR") return EINTR;
  if (name == "EOPNOTSUPP") return EOPNOTSUPP;
  if (name == "EINVAL") return EINVAL;
  return 0;
}

[[noreturn]] void bad_plan(std::string_view text) {
  fprintf(stderr, "QUOB_FAULT: cannot use \"%.*s\"\n", static_cast<int>(text.size()), text.data());
  _exit(125);
}

// "kind:n:error", "kind:n:short" or "kind:n:short,error"; n may be "*".
fault read_fault(std::string_view s) {
  fault f;
  f.text = s;
  size_t c1 = s.find(':');
  size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  if (c2 == std::string_view::npos) bad_plan(s);
  std::string_view kind = s.substr(0, c1), n = s.substr(c1 + 1, c2 - c1 - 1),
                   error = s.substr(c2 + 1);
  bool known = false;
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    if (kKindNames[i] == kind) {
      f.kind = static_cast<sys_call>(i);
      known = true;
    }
  }
  if (n != "*") {
    f.n = strtoul(std::string(n).c_str(), nullptr, 10);
    if (f.n == 0) bad_plan(s);
  }
  if (!known) bad_plan(s);
  if (error.substr(0, 5) == "short") {
    if (f.kind != sys_call::read && f.kind != sys_call::write) bad_plan(s);
    if (error.size() > 5 && (error[5] != ',' || (f.then_error = error_named(error.substr(6))) == 0))
      bad_plan(s);
  } else if ((f.error = error_named(error)) == 0) {
    bad_plan(s);
  }
  return f;
}

// The faults of QUOB_FAULT, separated by ';'.
std::vector<fault> read_plan() {
  std::vector<fault> plan;
  const char* text = getenv("QUOB_FAULT");
  std::string_view s = text ? text : "";
  while (!s.empty()) {
    size_t cut = s.find(';');
    plan.push_back(read_fault(s.substr(0, cut)));
    s = cut == std::string_view::npos ? "" : s.substr(cut + 1);
  }
  return plan;
}

std::vector<fault>& plan() {
  static std::vector<fault> p = read_plan();
  return p;
}

// Appends the fault to the file QUOB_FAULT_LOG names: it struck.
void log_strike(const fault& f) {
  const char* path = getenv("QUOB_FAULT_LOG");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = f.text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

bool inject_fault(sys_call kind, size_t* length) {
  // Calls are counted across threads, in the order they reach the seam.
  static std::mutex counting;
  std::lock_guard<std::mutex> lock(counting);
  for (fault& f : plan()) {
    if (f.kind != kind) continue;
    const unsigned long call = ++f.calls;
    if (f.n == 0) {
      errno = f.error;
      return true;
    }
    if (call == f.n) {
      log_strike(f);
      if (f.error != 0) {
        errno = f.error;
        return true;
      }
      // A short call moves at least one byte: a read of none would be the end.
      if (length && *length >= 2) *length /= 2;
    } else if (call == f.n + 1 && f.then_error != 0) {
      errno = f.then_error;
      return true;
    }
  }
  return false;
}

namespace {

// The call that QUOB_BEFORE names, and the command to run before it.
struct before_hook {
  bool active = false;
  sys_call kind = sys_call::open;
  unsigned long n = 0;
  std::string name;
  std::string command;
  unsigned long calls = 0;
};

before_hook read_hook() {
  before_hook h;
  const char* text = getenv("QUOB_BEFORE");
  const char* command = getenv("QUOB_BEFORE_RUN");
  if (!text || !command) return h;
  std::string_view s = text;
  size_t c1 = s.find(':');
  size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  if (c2 == std::string_view::npos) bad_plan(s);
  std::string_view kind = s.substr(0, c1);
  for (size_t i = 0; i < std::size(kKindNames); ++i)
    if (kKindNames[i] == kind) h.kind = static_cast<sys_call>(i);
  if (kKindNames[static_cast<size_t>(h.kind)] != kind) bad_plan(s);
  h.n = strtoul(std::string(s.substr(c1 + 1, c2 - c1 - 1)).c_str(), nullptr, 10);
  if (h.n == 0) bad_plan(s);
  h.name = s.substr(c2 + 1);
  h.command = command;
  h.active = true;
  return h;
}

before_hook& hook() {
  static before_hook h = read_hook();
  return h;
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

// The descriptors opened under the name a read hook names.
std::vector<int>& hooked_descriptors() {
  static std::vector<int> fds;
  return fds;
}

// Runs the hook's command to its end, errno kept.
void run_hook_command(const before_hook& h) {
  const int saved = errno;
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", h.command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child > 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

}  // namespace

void before_call(sys_call kind, const char* name) {
  before_hook& h = hook();
  if (!h.active || h.kind != kind || !name || h.name != name) return;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    if (++h.calls != h.n) return;
  }
  run_hook_command(h);
}

void note_opened(int fd, const char* name) {
  const before_hook& h = hook();
  if (fd < 0 || !h.active || h.kind != sys_call::read || !name || h.name != name) return;
  std::lock_guard<std::mutex> lock(hook_mutex());
  hooked_descriptors().push_back(fd);
}

void before_read(int fd) {
  before_hook& h = hook();
  if (!h.active || h.kind != sys_call::read) return;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    const std::vector<int>& fds = hooked_descriptors();
    if (std::find(fds.begin(), fds.end(), fd) == fds.end() || ++h.calls != h.n) return;
  }
  run_hook_command(h);
}

void note_closed(int fd) {
  if (!hook().active || hook().kind != sys_call::read) return;
  std::lock_guard<std::mutex> lock(hook_mutex());
  std::vector<int>& fds = hooked_descriptors();
  fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

namespace {

// A stream's descriptor is its cookie.
int descriptor(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

// Writes everything as the library does for a plain file: a short write is
// followed by another; 0 is the library's sign of an error.
ssize_t write_through_seam(void* cookie, const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = sys::write(descriptor(cookie), data + done, n - done);
    if (put < 0) return done > 0 ? static_cast<ssize_t>(done) : 0;
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

int close_through_seam(void* cookie) { return sys::close(descriptor(cookie)); }

}  // namespace

namespace {
// The streams open_stream_through_seam made, with their descriptors.
std::vector<std::pair<FILE*, int>>& seam_streams() {
  static std::vector<std::pair<FILE*, int>> streams;
  return streams;
}
}  // namespace

FILE* open_stream_through_seam(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  cookie_io_functions_t io = {nullptr, write_through_seam, nullptr, close_through_seam};
  FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  seam_streams().emplace_back(stream, fd);
  return stream;
}

int seam_stream_descriptor(FILE* stream) {
  for (const auto& [s, fd] : seam_streams())
    if (s == stream) return fd;
  return -1;
}

#endif  // QUOB_FAULT_INJECTION
