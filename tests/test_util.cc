#include "test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_util {

namespace {

// Every quob the tests start (they inherit the environment) keeps its undo
// journal below a directory of this test process, never in the home of
// whoever runs the tests. A test that looks at the journal sets a fresh one.
class journal_home {
 public:
  journal_home() {
    std::string templ = (fs::temp_directory_path() / "quob-state-XXXXXX").string();
    if (!mkdtemp(templ.data())) abort();
    dir_ = templ;
    owner_ = getpid();
    setenv("XDG_STATE_HOME", dir_.c_str(), 1);
  }
  // Only by the process that made it: a forked child that exits keeps it.
  ~journal_home() {
    std::error_code ec;
    if (getpid() == owner_) fs::remove_all(dir_, ec);
  }
  journal_home(const journal_home&) = delete;
  journal_home& operator=(const journal_home&) = delete;

 private:
  std::string dir_;
  pid_t owner_ = 0;
};

const journal_home kJournalHome;

}  // namespace

temp_tree::temp_tree() {
  std::string templ = (fs::temp_directory_path() / "quob-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

temp_tree::~temp_tree() {
  std::error_code ec;
  // Give back write permission so that read-only test directories go too.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

std::string temp_tree::path(const std::string& rel) const {
  return rel == "." ? root_ : root_ + "/" + rel;
}

void temp_tree::write(const std::string& rel, const std::string& bytes) const {
  fs::path p = path(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void temp_tree::mkdir(const std::string& rel) const { fs::create_directories(path(rel)); }

std::string temp_tree::read(const std::string& rel) const {
  std::ifstream in(path(rel), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool temp_tree::exists(const std::string& rel) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path(rel), ec));
}

void temp_tree::set_mtime(const std::string& rel, int year, int month, int day,
                          int hour, int minute, int second) const {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> temp_tree::list(const std::string& rel) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path(rel))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

run_result run_quob(const std::vector<std::string>& args, const run_options& options) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: a child started meanwhile by another thread keeps no end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.in_child) options.in_child();
    std::vector<char*> argv;
    std::string binary = options.binary.empty() ? QUOB_BINARY : options.binary;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  const std::string& input = options.stdin_bytes;
  size_t written = 0;
  signal(SIGPIPE, SIG_IGN);
  while (written < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(in_pipe[1]);
  run_result result;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    result.out.append(chunk, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string fmt(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c -= 32;
  return text;
}

std::string host_cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

std::string real_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real ? real : path;
  free(real);
  return result;
}

std::string display(const std::string& host) {
  std::string result = "C:" + real_path(host);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

std::string report_dir(const std::string& host) { return upper(display(host)); }

std::vector<std::string> read_paths(const std::string& out) {
  std::vector<std::string> paths;
  size_t pos = 0;
  while ((pos = out.find("Read: \"", pos)) != std::string::npos) {
    size_t end = out.find('"', pos + 7);
    paths.push_back(out.substr(pos + 7, end - pos - 7));
    pos = end;
  }
  return paths;
}

run_options unprivileged(const temp_tree& tree) {
  chmod(tree.root().c_str(), 0777);
  run_options options;
  options.cwd = tree.root();
  options.in_child = [] {
    if (geteuid() != 0) return;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
  };
  return options;
}

bool could_not_run_as_nobody(const run_result& r) {
  return (r.code == 126 || r.code == 127) && r.out.empty();
}

run_options size_limited(const std::string& cwd, unsigned long limit) {
  run_options options;
  options.cwd = cwd;
  options.in_child = [limit] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  return options;
}

namespace {

// Replaces, after each occurrence of `label`, the run of digits, colons and
// dots that follows by `placeholder`.
std::string mask_after(std::string text, const std::string& label,
                       const std::string& placeholder) {
  size_t at = 0;
  while ((at = text.find(label, at)) != std::string::npos) {
    size_t start = at + label.size();
    size_t end = start;
    while (end < text.size() && (isdigit(static_cast<unsigned char>(text[end])) ||
                                 text[end] == ':' || text[end] == '.'))
      ++end;
    if (end > start) text.replace(start, end - start, placeholder);
    at = start;
  }
  return text;
}

}  // namespace

std::string mask_times(std::string text) {
  text = mask_after(std::move(text), "Elapsed time: ", "H:MM:SS");
  text = mask_after(std::move(text), "Report Generated on ", "YYYY.MM.DD");
  return mask_after(std::move(text), "YYYY.MM.DD at ", "HH:MM:SS");
}

}  // namespace testing_util
