#include "test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_util {

namespace {

// HOME and the XDG directories below `home`, as a user has them.
std::vector<std::pair<std::string, std::string>> home_env(const std::string& home) {
  return {{"HOME", home},
          {"XDG_STATE_HOME", home + "/.local/state"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"XDG_CONFIG_HOME", home + "/.config"}};
}

// The home of the test process itself, for runs outside any temp_tree and
// for whatever the test starts in its own way (the process's environment
// points there): never the home of whoever runs the tests.
class process_home {
 public:
  process_home() {
    std::string templ = (fs::temp_directory_path() / "quob-home-XXXXXX").string();
    if (!mkdtemp(templ.data())) abort();
    dir_ = templ;
    owner_ = getpid();
    for (const auto& [name, value] : home_env(dir_)) setenv(name.c_str(), value.c_str(), 1);
  }
  // Only by the process that made it: a forked child that exits keeps it.
  ~process_home() {
    std::error_code ec;
    if (getpid() == owner_) fs::remove_all(dir_, ec);
  }
  process_home(const process_home&) = delete;
  process_home& operator=(const process_home&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t owner_ = 0;
};

const process_home kProcessHome;

// The trees alive, oldest first: the roots and homes of the runs.
struct live_tree {
  std::string root;
  std::string real_root;
  std::string home;
};
std::mutex live_mutex;
std::vector<live_tree> live_trees;

bool holds(const std::string& dir, const std::string& path) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

}  // namespace

temp_tree::temp_tree() {
  std::string templ = (fs::temp_directory_path() / "quob-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  base_ = templ;
  root_ = base_ + "/t";  // short: paths shown in 50 columns must still fit
  home_ = base_ + "/home";
  // Others may pass to the tree, which the tree's own bits then guard (a
  // test opens it to them); the home stays closed, as another user's is.
  if (chmod(base_.c_str(), 0711) != 0 || ::mkdir(root_.c_str(), 0700) != 0 ||
      ::mkdir(home_.c_str(), 0700) != 0)
    throw std::runtime_error("mkdir failed");
  std::lock_guard<std::mutex> lock(live_mutex);
  live_trees.push_back({root_, real_path(root_), home_});
}

temp_tree::~temp_tree() {
  {
    std::lock_guard<std::mutex> lock(live_mutex);
    for (auto it = live_trees.begin(); it != live_trees.end(); ++it) {
      if (it->root != root_) continue;
      live_trees.erase(it);
      break;
    }
  }
  std::error_code ec;
  // Give back write permission so that read-only test directories go too.
  for (auto it = fs::recursive_directory_iterator(base_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(base_, ec);
}

std::vector<std::pair<std::string, std::string>> test_home_env(const std::string& cwd) {
  const std::string dir = real_path(cwd.empty() ? host_cwd() : cwd);
  std::lock_guard<std::mutex> lock(live_mutex);
  const live_tree* best = nullptr;
  for (const live_tree& t : live_trees) {
    if (holds(t.real_root, dir) && (!best || t.real_root.size() >= best->real_root.size()))
      best = &t;
  }
  if (!best && !live_trees.empty()) best = &live_trees.back();
  return home_env(best ? best->home : kProcessHome.dir());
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

prepared_exec prepare_exec(const std::string& binary, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& changes) {
  prepared_exec p;
  for (char** e = environ; *e; ++e) p.strings.emplace_back(*e);
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    std::erase_if(p.strings, [&prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (value != kUnset) p.strings.push_back(prefix + value);
  }
  const size_t env_count = p.strings.size();
  p.strings.push_back(binary);
  p.strings.insert(p.strings.end(), args.begin(), args.end());
  for (size_t i = 0; i < env_count; ++i) p.envp.push_back(p.strings[i].data());
  p.envp.push_back(nullptr);
  for (size_t i = env_count; i < p.strings.size(); ++i) p.argv.push_back(p.strings[i].data());
  p.argv.push_back(nullptr);
  return p;
}

void exec_prepared(const prepared_exec& p, char** env) {
  execve(p.argv[0], p.argv.data(), env ? env : p.envp.data());
  _exit(127);
}

run_result run_quob(const std::vector<std::string>& args, const run_options& options) {
  // The home is chosen here: the child of a process with threads takes no lock.
  std::vector<std::pair<std::string, std::string>> home = test_home_env(options.cwd);
  std::vector<std::string> unset;
  auto given = [&options](const std::string& name) {
    for (const auto& e : options.env)
      if (e.first == name) return true;
    return false;
  };
  std::erase_if(home, [&given](const auto& variable) { return given(variable.first); });
  if (given("HOME")) {
    for (const auto& [name, value] : home) unset.push_back(name);
    home.clear();
  }
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& [name, value] : home) changes.emplace_back(name, value);
  for (const std::string& name : unset) changes.emplace_back(name, kUnset);
  for (const auto& [name, value] : options.env) changes.emplace_back(name, value);
  const prepared_exec exec =
      prepare_exec(options.binary.empty() ? QUOB_BINARY : options.binary, args, changes);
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
    if (!options.in_child) exec_prepared(exec);
    // What in_child() may still change.
    environ = const_cast<char**>(exec.envp.data());
    options.in_child();
    exec_prepared(exec, environ);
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
  if (geteuid() == 0) {
    // A home of nobody's own beside the tree, so that its runs keep a
    // journal as any user's do.
    const std::string home = tree.home() + "/nobody";
    chmod(tree.home().c_str(), 0711);
    if (mkdir(home.c_str(), 0700) == 0 || errno == EEXIST) {
      if (chown(home.c_str(), 65534, 65534) == 0) options.env = {{"HOME", home}};
    }
  }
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
