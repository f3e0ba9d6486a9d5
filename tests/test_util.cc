/*
 * Gives the tests their own file trees and homes, starts the program under test as a child process
 * and turns its output and paths into comparable forms. A temp_tree makes its directories, then
 * registers itself in a mutex-guarded list; test_home_env searches that list to pick the home for
 * a run. run_quob merges that home with the caller's options, builds the command line and
 * environment before the child exists, feeds its input, collects its output and returns both
 * output and exit code. Windows and POSIX have separate bodies behind the same functions, and
 * paths travel between them as UTF-8 strings.
 */
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

#ifdef _WIN32
// The length -1 makes each count include the terminating NUL, so the wide strings carry one too
// and c_str() ends at it. The Windows call comes second because _putenv_s also writes the Windows
// environment, reading the bytes in the code page; the wide call then puts the UTF-8 reading in
// its place. The third argument is ignored: an existing value is replaced.
int setenv(const char* name, const char* value, int) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  const int m = MultiByteToWideChar(CP_UTF8, 0, value, -1, nullptr, 0);
  std::wstring wname(static_cast<size_t>(n), L'\0'), wvalue(static_cast<size_t>(m), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wname.data(), n);
  MultiByteToWideChar(CP_UTF8, 0, value, -1, wvalue.data(), m);
  if (*value) _putenv_s(name, value);
  return SetEnvironmentVariableW(wname.c_str(), wvalue.c_str()) ? 0 : -1;
}
#endif

namespace testing_util {

namespace {

// HOME and the XDG directories below `home`, as a user has them; on
// Windows the local application data too, where the journal lives there.
std::vector<std::pair<std::string, std::string>> home_env(const std::string& home) {
  return {{"HOME", home},
          {"XDG_STATE_HOME", home + "/.local/state"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"XDG_CONFIG_HOME", home + "/.config"},
#ifdef _WIN32
          {"LOCALAPPDATA", home + "/AppData/Local"},
#endif
  };
}

#ifdef _WIN32
// Converts in two passes: the first call, without a buffer, only counts the UTF-16 units, the
// second fills a string of that size. The length is passed explicitly, so no NUL is counted. Empty
// input returns early because the API treats a length of 0 as an error.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of wide(), with the same two passes and the same early return for empty input.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Sets both copies of the environment: children get the Windows one, while getenv in this process
// reads the C runtime's.
void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  _wputenv_s(wide(name).c_str(), wide(value).c_str());
}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }
#else
void set_env(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

int process_id() { return static_cast<int>(getpid()); }
#endif

// The directory where the tests make theirs: on Windows QUOB_TEST_TEMP
// where set (under Wine a short path on the host, as on POSIX), else the
// system's.
std::string temp_base() {
#ifdef _WIN32
  // A variable that is set but empty counts as not set.
  if (const wchar_t* given = _wgetenv(L"QUOB_TEST_TEMP"); given && *given)
    return utf8_path(fs::path(given));
#endif
  return utf8_path(fs::temp_directory_path());
}

// A new directory `prefix` and six random characters in temp_base(): its path.
std::string make_temp_dir(const std::string& prefix) {
#ifdef _WIN32
  // The generator is shared by all threads and is not thread-safe by itself, so each draw of six
  // characters is made under this lock.
  static std::mutex random_mutex;
  static std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId());
  const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string dir = temp_base();
    // utf8_path() gives forward slashes, so '/' is the only separator to look for.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += prefix;
    {
      std::lock_guard<std::mutex> lock(random_mutex);
      // sizeof counts the terminating NUL of kChars, hence the - 1: 36 characters, indexes 0 to
      // 35.
      for (int i = 0; i < 6; ++i) dir += kChars[random() % (sizeof kChars - 1)];
    }
    // Creating the directory is also the test for whether the name is free, so two processes
    // cannot both get it. A name already taken leads to another try; another error would only
    // repeat, and ends the loop.
    if (CreateDirectoryW(wide(dir).c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary directory");
#else
  // mkdtemp writes the chosen characters over the six X in place, so it needs the string's own
  // writable buffer, and templ holds the final path afterwards.
  std::string templ = (fs::path(temp_base()) / (prefix + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
#endif
}

// The home of the test process itself, for runs outside any temp_tree and
// for whatever the test starts in its own way (the process's environment
// points there): never the home of whoever runs the tests.
class process_home {
 public:
  // Changes the environment of the test process as a side effect, so children started without
  // run_quob() inherit this home as well.
  process_home() {
    dir_ = make_temp_dir("quob-home-");
    owner_ = process_id();
    for (const auto& [name, value] : home_env(dir_)) set_env(name, value);
  }
  // Only by the process that made it: a forked child that exits keeps it.
  ~process_home() {
    // Errors go into ec because a destructor must not throw; what cannot be removed stays behind.
    std::error_code ec;
    if (process_id() == owner_) fs::remove_all(fs_path(dir_), ec);
  }
  process_home(const process_home&) = delete;
  process_home& operator=(const process_home&) = delete;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int owner_ = 0;
};

// Being a static object, it sets up the environment during program start and removes its directory
// at normal exit.
const process_home kProcessHome;

// The trees alive, oldest first: the roots and homes of the runs.
struct live_tree {
  // root is the path as made, by which the destructor finds its entry; real_root has its links
  // resolved, so that it can be compared with the resolved directory of a run.
  std::string root;
  std::string real_root;
  std::string home;
};
std::mutex live_mutex;
std::vector<live_tree> live_trees;

// True when path is dir itself or lies below it. The check for '/' keeps siblings apart: "/tmp/t"
// holds "/tmp/t/a", but not "/tmp/t2", whose character at index 6 is '2'.
bool holds(const std::string& dir, const std::string& path) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

}  // namespace

// Makes the base, then the root and home in it, and registers the tree last. A constructor that
// throws runs no destructor, so a tree that failed halfway must not be in the list.
temp_tree::temp_tree() {
  base_ = make_temp_dir("quob-test-");
  root_ = base_ + "/t";  // short: paths shown in 50 columns must still fit
  home_ = base_ + "/home";
#ifdef _WIN32
  if (!CreateDirectoryW(wide(root_).c_str(), nullptr) ||
      !CreateDirectoryW(wide(home_).c_str(), nullptr))
    throw std::runtime_error("mkdir failed");
#else
  // Others may pass to the tree, which the tree's own bits then guard (a
  // test opens it to them); the home stays closed, as another user's is.
  if (chmod(base_.c_str(), 0711) != 0 || ::mkdir(root_.c_str(), 0700) != 0 ||
      ::mkdir(home_.c_str(), 0700) != 0)
    throw std::runtime_error("mkdir failed");
#endif
  // The root must exist by now: real_path() returns its argument unresolved when it cannot resolve
  // it, and then a run's directory reached through a link might not match.
  std::lock_guard<std::mutex> lock(live_mutex);
  live_trees.push_back({root_, real_path(root_), home_});
}

// Leaves the list before deleting anything, so that a run started by another thread is not given a
// home that is just being removed. The directories follow, with errors ignored, since a destructor
// must not throw.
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
  for (auto it = fs::recursive_directory_iterator(fs_path(base_), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only when it is incremented, so permission added here comes
    // in time for reading its contents. Links are skipped because fs::permissions follows them and
    // would change the target, which may lie outside the tree.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The walk visits what is below base_, not base_ itself.
  fs::permissions(fs_path(base_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(fs_path(base_), ec);
}

// Picks the tree with the longest real root that holds the directory. With roots /tmp/a/t and
// /tmp/a/t/b/t, a run in /tmp/a/t/b/t/x gets the home of the second. The lock is held until the
// result is built, since best points into live_trees and another thread's push or erase could
// invalidate it.
std::vector<std::pair<std::string, std::string>> test_home_env(const std::string& cwd) {
  // Resolved like real_root, so that a directory reached through a link still matches its tree.
  const std::string dir = real_path(cwd.empty() ? host_cwd() : cwd);
  std::lock_guard<std::mutex> lock(live_mutex);
  const live_tree* best = nullptr;
  for (const live_tree& t : live_trees) {
    if (holds(t.real_root, dir) && (!best || t.real_root.size() >= best->real_root.size()))
      best = &t;
  }
  // Trees are appended as they are made, so the last entry is the newest.
  if (!best && !live_trees.empty()) best = &live_trees.back();
  return home_env(best ? best->home : kProcessHome.dir());
}

std::string temp_tree::path(const std::string& rel) const {
  // "." gives the root itself, without a trailing "/.".
  return rel == "." ? root_ : root_ + "/" + rel;
}

void temp_tree::write(const std::string& rel, const std::string& bytes) const {
  // The parents must be made first, since an ofstream creates a file but no directories. Binary
  // mode keeps Windows from turning "\n" into "\r\n", so the file holds exactly the given bytes.
  fs::path p = fs_path(path(rel));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void temp_tree::mkdir(const std::string& rel) const { fs::create_directories(fs_path(path(rel))); }

// A file that cannot be opened gives an empty string, just as an empty file does; exists() tells
// them apart.
std::string temp_tree::read(const std::string& rel) const {
  std::ifstream in(fs_path(path(rel)), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool temp_tree::exists(const std::string& rel) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still exists.
  return fs::exists(fs::symlink_status(fs_path(path(rel)), ec));
}

void temp_tree::set_mtime(const std::string& rel, int year, int month, int day,
                          int hour, int minute, int second) const {
  // struct tm counts years from 1900 and months from 0: March 1999 becomes 99 and 2. With tm_isdst
  // at -1, mktime works out itself whether summer time applies on that date.
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  set_file_time(path(rel), mktime(&t));
}

int64_t file_mtime_ns(const std::string& host) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(host).c_str(), GetFileExInfoStandard, &data)) return 0;
  // The high half is widened before the shift, because a DWORD has only 32 bits and would lose it.
  // A time 10,000,000 ticks past the constant below is one second after 1970 and gives
  // 1,000,000,000.
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;  // 100-nanosecond ticks since 1601
#else
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

// The walk reaches a directory before its contents, so the target directory exists by the time a
// file is copied into it. For base /a and target /b, the entry /a/d/f goes to /b/d/f. Existing
// files are overwritten, but a link whose name is already taken in the target makes copy_symlink
// throw.
void copy_tree(const std::string& from, const std::string& to) {
  const fs::path base = fs_path(from);
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
       ++it) {
    // Not fs::relative, which would resolve a link to what it names.
    const fs::path target = fs_path(to) / it->path().lexically_relative(base);
    // Asked first because is_directory() and copy_file() follow links: a link to a directory would
    // otherwise become a real, empty directory.
    if (it->is_symlink())
      fs::copy_symlink(it->path(), target);
    else if (it->is_directory())
      fs::create_directories(target);
    else
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing);
  }
}

uint64_t file_id(const std::string& host) {
#ifdef _WIN32
  // Backup semantics are what lets CreateFileW open a directory; the reparse point flag opens a
  // link instead of its target.
  HANDLE h = CreateFileW(wide(host).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok ? (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
#else
  struct stat st {};
  // The inode number alone, without the device, so two ids can be compared only within one file
  // system.
  return lstat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
#endif
}

// Reports no failure: a file that cannot be opened or changed keeps its time.
void set_file_time(const std::string& host, time_t when) {
#ifdef _WIN32
  // Seconds since 1970 as 100-nanosecond ticks since 1601.
  const ULONGLONG ticks = static_cast<ULONGLONG>(when) * 10000000ULL + 116444736000000000ULL;
  FILETIME ft;
  // The 64-bit tick count is split into two halves; the cast keeps the low 32 bits.
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  HANDLE h = CreateFileW(wide(host).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // The null pointer leaves the creation time as it was; last access and last write both get ft.
  SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
#else
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW);
#endif
}

// Sorted by bytes, because a directory iterator gives its entries in no fixed order.
std::vector<std::string> temp_tree::list(const std::string& rel) const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs_path(path(rel))))
    names.push_back(utf8_path(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
// Fills strings completely before taking a single pointer: a later push_back could move the
// strings, and with them the characters of short ones. Moving the result keeps the pointers valid,
// since the vector's storage moves along; a copy would still point into the strings of the
// original.
prepared_exec prepare_exec(const std::string& binary, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& changes) {
  prepared_exec p;
  for (char** e = environ; *e; ++e) p.strings.emplace_back(*e);
  for (const auto& [name, value] : changes) {
    // The '=' belongs to the prefix so that a change to HOME leaves a variable such as HOMEPAGE
    // alone. Each change first erases the old entry, so of two changes to one name the later one
    // wins.
    const std::string prefix = name + "=";
    std::erase_if(p.strings, [&prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    if (value != kUnset) p.strings.push_back(prefix + value);
  }
  // Marks the border in strings: the environment lies before it, the program and its arguments
  // from it on.
  const size_t env_count = p.strings.size();
  p.strings.push_back(binary);
  p.strings.insert(p.strings.end(), args.begin(), args.end());
  for (size_t i = 0; i < env_count; ++i) p.envp.push_back(p.strings[i].data());
  // execve finds the end of both arrays by a null pointer.
  p.envp.push_back(nullptr);
  for (size_t i = env_count; i < p.strings.size(); ++i) p.argv.push_back(p.strings[i].data());
  p.argv.push_back(nullptr);
  return p;
}

// execve does not search PATH, so the binary has to be given as a path. It returns only on
// failure; _exit then ends the child without running the exit handlers or flushing the stdio
// buffers it shares by copy with the test process.
void exec_prepared(const prepared_exec& p, char** env) {
  execve(p.argv[0], p.argv.data(), env ? env : p.envp.data());
  _exit(127);
}

#endif  // !_WIN32

namespace {

// The environment changes of a run: the test's home, then what `options` sets.
std::vector<std::pair<std::string, std::string>> run_changes(const run_options& options) {
  // Starts from the test's home and drops what the caller sets. If the caller sets HOME, what
  // remains is unset instead. With HOME and XDG_CACHE_HOME in options.env, XDG_STATE_HOME and
  // XDG_CONFIG_HOME are unset, then the caller's two are set.
  std::vector<std::pair<std::string, std::string>> home = test_home_env(options.cwd);
  std::vector<std::string> unset;
  // An entry that removes a variable with kUnset counts as given too, so the test's own value does
  // not come back.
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
  // Comes last because changes are applied in order, so the caller's entries have the final word.
  for (const auto& [name, value] : options.env) changes.emplace_back(name, value);
  return changes;
}

}  // namespace

#ifndef _WIN32
// Prepares everything that allocates, forks, and lets the child set up its descriptors and
// directory before exec. The parent writes the input, reads the output to its end and only then
// waits. Exit code 125 stands for a standard error that could not be set up, 127 for a directory
// or program that could not be used.
run_result run_quob(const std::vector<std::string>& args, const run_options& options) {
  // The home is chosen here: the child of a process with threads takes no lock.
  const prepared_exec exec = prepare_exec(options.binary.empty() ? QUOB_BINARY : options.binary,
                                          args, run_changes(options));
  const char* err_path = options.err == err_to::file ? options.err_file.c_str()
                         : options.err == err_to::null ? "/dev/null"
                                                       : nullptr;
  int in_pipe[2], out_pipe[2];
  // Close-on-exec: a child started meanwhile by another thread keeps no end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so 0 and 1 stay open in the program
    // while the pipe's own descriptors go.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // Must follow the redirection of standard output: joining copies descriptor 1, which has to be
    // the pipe by then.
    if (err_path) {
      int fd = open(err_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(125);
    } else if (options.err == err_to::out && dup2(1, 2) < 0) {
      _exit(125);
    }
    // Comes after the error file is opened, so a relative err_file is taken from the test's
    // directory, while a relative binary is looked up from the new one.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // Does not return, so the lines below run only when there is an in_child.
    if (!options.in_child) exec_prepared(exec);
    // What in_child() may still change.
    environ = const_cast<char**>(exec.envp.data());
    // With environ pointing at the prepared array, setenv and unsetenv in the callback act on the
    // run's environment. They may replace the array, which is why environ, read again afterwards,
    // is passed to exec and not exec.envp.
    options.in_child();
    exec_prepared(exec, environ);
  }
  // The parent's copies of the child's ends must go: with the write end of the output still open
  // here, the read loop below would wait forever for the end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  const std::string& input = options.stdin_bytes;
  size_t written = 0;
  // A child may exit without reading its whole input. Ignoring the signal makes write() fail
  // instead of killing the test process, and the loop simply stops. The setting stays in force for
  // the process.
  signal(SIGPIPE, SIG_IGN);
  while (written < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Gives the child its end of file on standard input.
  close(in_pipe[1]);
  run_result result;
  char chunk[65536];
  // Ends when the last holder of the write end has closed it. Waiting for the child first could
  // hang, since a child whose output fills the pipe cannot exit until someone reads.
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
#else
namespace {

// `arg` quoted for a command line as the C runtime splits it: backslashes
// count only before a quote.
void append_quoted(std::wstring* line, const std::wstring& arg) {
  // The first argument finds the line empty and gets no space before it.
  if (!line->empty()) *line += L' ';
  // An empty argument has to be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  // Backslashes are held back and counted, because how many to write depends on the character
  // after them.
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote: one backslash and a
    // quote become three backslashes and a quote. Before another character they are written as
    // they were.
    line->append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    *line += c;
  }
  line->append(2 * slashes, L'\\');
  *line += L'"';
}

// Compares without regard to case, as Windows does for variable names: an entry "Path=..." matches
// the name PATH. The '=' right after the name rules out longer names.
bool same_name(const std::wstring& entry, const std::wstring& name) {
  return entry.size() > name.size() && entry[name.size()] == L'=' &&
         CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// The process's environment with `changes` made, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a row of NUL-terminated strings ended by an empty one, so each step skips a
    // string and its NUL.
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring w = wide(name);
    std::erase_if(entries, [&w](const std::wstring& e) { return same_name(e, w); });
    if (value != kUnset) entries.push_back(w + L"=" + wide(value));
  }
  std::wstring out;
  for (const std::wstring& e : entries) {
    out += e;
    out += L'\0';
  }
  // The extra NUL forms the empty string that ends the block.
  out += L'\0';
  return out;
}

// Owns one Windows handle and closes it at the end of its scope, so the early returns and throws
// in run_quob() leak none. Copying is forbidden because two owners would close the same handle
// twice.
struct handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  handle() = default;
  explicit handle(HANDLE value) : h(value) {}
  ~handle() { reset(); }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  void reset() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    // Makes a second reset(), such as the destructor's after an early one, do nothing.
    h = INVALID_HANDLE_VALUE;
  }
};

// Handles are made inheritable and given to a child under this lock, so
// that no other thread's child inherits them.
std::mutex spawn_mutex;

}  // namespace

// Builds the command line and environment block, then makes the pipes and starts the child under
// spawn_mutex. A second thread writes the input while this one reads the output. Codes 125 and 127
// mean the same kinds of failure as in the POSIX body.
run_result run_quob(const std::vector<std::string>& args, const run_options& options) {
  if (options.in_child) return run_result{"", 127};  // no fork on Windows
  const std::string binary = options.binary.empty() ? QUOB_BINARY : options.binary;
  std::wstring line;
  append_quoted(&line, wide(binary));
  for (const std::string& a : args) append_quoted(&line, wide(a));
  const std::wstring env = environment_block(run_changes(options));
  std::wstring cwd = wide(options.cwd);
  std::replace(cwd.begin(), cwd.end(), L'/', L'\\');

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  handle in_read, in_write, out_read, out_write, err;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> lock(spawn_mutex);
    if (!CreatePipe(&in_read.h, &in_write.h, &inherit, 0) ||
        !CreatePipe(&out_read.h, &out_write.h, &inherit, 1 << 16))
      throw std::runtime_error("CreatePipe failed");
    // The parent's ends are taken out of inheritance. A child that held the write end of its own
    // input would not see the end of file when the parent closes it.
    SetHandleInformation(in_write.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    HANDLE err_handle = GetStdHandle(STD_ERROR_HANDLE);
    if (options.err == err_to::out) {
      err_handle = out_write.h;
    } else if (options.err != err_to::inherit) {
      const std::wstring name =
          options.err == err_to::null ? std::wstring(L"NUL") : wide(options.err_file);
      err.h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (err.h == INVALID_HANDLE_VALUE) return run_result{"", 125};
      err_handle = err.h;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_handle;
    // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
    // application name given, the program is the first argument on that line.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        const_cast<wchar_t*>(env.c_str()), cwd.empty() ? nullptr : cwd.c_str(),
                        &si, &pi))
      return run_result{"", 127};
    // Closed while the lock is still held, since these ends are inheritable and another thread's
    // child could pick them up. The output's write end must be closed here for the read loop to
    // see the end.
    in_read.reset();
    out_write.reset();
    err.reset();
  }
  handle process(pi.hProcess), thread(pi.hThread);
  // The input is written beside the reading: a child that writes before it
  // reads all of it never blocks the two.
  std::thread writer([&in_write, &options] {
    const std::string& input = options.stdin_bytes;
    size_t written = 0;
    while (written < input.size()) {
      DWORD n = 0;
      // WriteFile takes a 32-bit count; pieces of at most 1 MiB keep any input size within it.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 1 << 20));
      if (!WriteFile(in_write.h, input.data() + written, chunk, &n, nullptr) || n == 0) break;
      written += n;
    }
    // Closing the pipe here, in the writer, tells the child that its input is complete.
    in_write.reset();
  });
  run_result result;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    // Once the write ends are all closed ReadFile fails, which is the normal end of the output.
    if (!ReadFile(out_read.h, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
    result.out.append(chunk, n);
  }
  // The writer uses in_write and options by reference, so it has to finish before this function
  // returns.
  writer.join();
  WaitForSingleObject(process.h, INFINITE);
  // Asked only after the wait, since a process still running would report STILL_ACTIVE instead of
  // its code.
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  // Codes of crashed programs exceed the range of int and come out negative: 0xC0000005 becomes
  // -1073741819.
  result.code = static_cast<int>(code);
  return result;
}
#endif

std::string fmt(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string no_host_tool(const std::string& tool) {
#ifdef _WIN32
  return "POSIX only: under Wine the host's " + tool + " starts, but its exit code is lost";
#else
  return tool + " is not on this machine";
#endif
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& end) {
  // The size is checked first, as the subtraction would wrap around for a text shorter than end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Works on bytes and touches only a to z, so the multi-byte characters of UTF-8 stay intact
// whatever the locale.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c -= 32;
  return text;
}

fs::path fs_path(const std::string& utf8) {
  // A path built from char8_t is read as UTF-8, whatever the code page.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_path(const fs::path& path) {
  // The generic form uses '/' on Windows too, which lets the tests join and compare paths the same
  // way everywhere.
  const std::u8string u = path.generic_u8string();
  return std::string(u.begin(), u.end());
}

#ifdef _WIN32
const char* null_device() { return "NUL"; }

std::string host_cwd() {
  // On failure the path, and so the result, is empty instead of an exception.
  std::error_code ec;
  return utf8_path(fs::current_path(ec));
}

// Windows has no links in the tests' own paths: the full path, with `/`.
std::string real_path(const std::string& path) {
  const std::wstring w = wide(path);
  // Called without a buffer, it returns the size including the NUL; the second call returns the
  // length without it. For C:\a that is 5, then 4, so a second result of n or more means the path
  // did not fit.
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD used = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (used == 0 || used >= n) return path;
  full.resize(used);
  std::string result = narrow(full);
  std::replace(result.begin(), result.end(), '\\', '/');
  // A trailing slash is dropped so that equal directories compare equal in holds(). A drive root
  // such as "C:/", three characters long, keeps its slash, without which it would name something
  // else.
  if (result.size() > 3 && result.back() == '/') result.pop_back();
  return result;
}

std::string drive_path(const std::string& host) { return host; }

std::string display(const std::string& host) {
  std::string result = real_path(host);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}
#else
const char* null_device() { return "/dev/null"; }

std::string host_cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

std::string real_path(const std::string& path) {
  // Given no buffer, realpath allocates the result, which is freed here. It fails for a path that
  // does not exist, and the path then comes back unchanged, even a relative one.
  char* real = realpath(path.c_str(), nullptr);
  std::string result = real ? real : path;
  free(real);
  return result;
}

std::string drive_path(const std::string& host) { return "C:" + host; }

std::string display(const std::string& host) {
  std::string result = "C:" + real_path(host);
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}
#endif

std::string report_dir(const std::string& host) { return upper(display(host)); }

std::vector<std::string> read_paths(const std::string& out) {
  std::vector<std::string> paths;
  size_t pos = 0;
  while ((pos = out.find("Read: \"", pos)) != std::string::npos) {
    // 7 is the length of the label with its opening quote. In Read: "C:\A" at position 0 the
    // closing quote is at 11, which leaves 4 characters. Without a closing quote the rest of the
    // output is taken and the search ends.
    size_t end = out.find('"', pos + 7);
    paths.push_back(out.substr(pos + 7, end - pos - 7));
    pos = end;
  }
  return paths;
}

#ifdef _WIN32
// Windows has no nobody: the run does not start (see in_child) and the test
// is skipped.
run_options unprivileged(const temp_tree& tree) {
  run_options options;
  options.cwd = tree.root();
  options.in_child = [] {};
  return options;
}

bool could_not_run_as_nobody(const run_result&) { return true; }

// The limit is not used: setting in_child is enough to make run_quob() return 127 without starting
// anything.
run_options size_limited(const std::string& cwd, unsigned long) {
  run_options options;
  options.cwd = cwd;
  options.in_child = [] {};
  return options;
}
#else
run_options unprivileged(const temp_tree& tree) {
  // Lets another user create and delete files in the tree; the constructor has already made the
  // directory above passable.
  chmod(tree.root().c_str(), 0777);
  run_options options;
  options.cwd = tree.root();
  if (geteuid() == 0) {
    // A home of nobody's own beside the tree, so that its runs keep a
    // journal as any user's do.
    const std::string home = tree.home() + "/nobody";
    // Others may pass through the home to reach the directory inside, but not list it.
    chmod(tree.home().c_str(), 0711);
    // The directory is already there when the function is called again for the same tree. Setting
    // HOME makes run_changes() unset the XDG variables; if chown fails, the run keeps the tree's
    // ordinary home.
    if (mkdir(home.c_str(), 0700) == 0 || errno == EEXIST) {
      if (chown(home.c_str(), 65534, 65534) == 0) options.env = {{"HOME", home}};
    }
  }
  options.in_child = [] {
    if (geteuid() != 0) return;
    // The user is changed last, because after giving up root the process could no longer change
    // its groups. Exit code 126 is what could_not_run_as_nobody() looks for.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
  };
  return options;
}

bool could_not_run_as_nobody(const run_result& r) {
  // 126 comes from a failed change of user, 127 from a directory or program the user cannot reach.
  // Output must be empty as well, so that a program that ran and printed something is not taken
  // for one that did not start.
  return (r.code == 126 || r.code == 127) && r.out.empty();
}

run_options size_limited(const std::string& cwd, unsigned long limit) {
  run_options options;
  options.cwd = cwd;
  options.in_child = [limit] {
    // By default this signal kills the process. Ignoring it survives exec, so a write past the
    // limit fails with an error the program can handle. The hard limit is lowered too, so an
    // unprivileged program cannot raise it again.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  return options;
}
#endif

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
    // In "Elapsed time: 0:00:01" the label ends at 14 and the run at 21, and those 7 characters
    // become the placeholder. A label with no such run after it is left alone.
    if (end > start) text.replace(start, end - start, placeholder);
    // Goes on from the end of the label, a position that replacing the text after it does not
    // shift.
    at = start;
  }
  return text;
}

}  // namespace

// The order matters: the last label contains the placeholder that the second call puts in, so the
// time of day is found only once the date is masked.
std::string mask_times(std::string text) {
  text = mask_after(std::move(text), "Elapsed time: ", "H:MM:SS");
  text = mask_after(std::move(text), "Report Generated on ", "YYYY.MM.DD");
  return mask_after(std::move(text), "YYYY.MM.DD at ", "HH:MM:SS");
}

}  // namespace testing_util
