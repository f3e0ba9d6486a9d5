// Shared helpers for tests: temporary trees, running the built quob, and
// the forms in which it shows paths and reports.
#pragma once

#include <filesystem>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <cstdlib>
#include <ctime>

// The few POSIX calls the tests share with Windows, by their POSIX names.
// An empty value is kept as one (the C runtime's _putenv_s would remove the
// name): the Windows environment is set too, which is what children and
// GetEnvironmentVariableW see.
int setenv(const char* name, const char* value, int overwrite);
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline struct tm* localtime_r(const time_t* t, struct tm* out) {
  return localtime_s(out, t) == 0 ? out : nullptr;
}
#endif

namespace testing_util {

// A fresh temporary directory, removed with everything in it at the end.
// Beside it, in the same temporary directory of the test, lies the home
// that the runs of quob in it get (see run_quob).
class temp_tree {
 public:
  temp_tree();
  ~temp_tree();
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;

  const std::string& root() const { return root_; }
  // The home of the runs in the tree: HOME, and below it the XDG
  // directories (.local/state, .cache, .config). Outside root().
  const std::string& home() const { return home_; }
  // Host path of `rel` inside the tree.
  std::string path(const std::string& rel) const;
  // Writes `bytes` to `rel`, creating parent directories.
  void write(const std::string& rel, const std::string& bytes) const;
  void mkdir(const std::string& rel) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Sets the last-write time of `rel` to the given local time.
  void set_mtime(const std::string& rel, int year, int month, int day,
                 int hour = 12, int minute = 0, int second = 0) const;
  // Names in directory `rel` (not "." or ".."), sorted.
  std::vector<std::string> list(const std::string& rel = ".") const;

 private:
  std::string base_;  // the test's temporary directory: root_ and home_
  std::string root_;
  std::string home_;
};

// The identity of the file at the host path `host` (its inode, or on
// Windows its file index), not following a link; 0 when it cannot be had.
uint64_t file_id(const std::string& host);

// The last-write time of the host path `host` in nanoseconds since 1970, not
// following a link; 0 when it cannot be had.
int64_t file_mtime_ns(const std::string& host);

// Copies what is in the directory `from` into the directory `to`, which
// exists, subdirectories and all, a link as a link (MinGW's
// std::filesystem::copy refuses an existing target).
void copy_tree(const std::string& from, const std::string& to);

// Sets the last-write (and last-access) time of the host path `host` to
// `when`, seconds since 1970; a link itself, not what it points to.
void set_file_time(const std::string& host, time_t when);

struct run_result {
  std::string out;  // standard output, byte for byte
  int code = -1;    // exit code; -1 when killed by a signal
};

// Where the child's standard error goes.
enum class err_to {
  inherit,  // the test's own
  out,      // joins standard output
  null,     // the null device
  file,     // run_options::err_file, created or truncated
};

struct run_options {
  std::string cwd;          // working directory of the child
  std::string stdin_bytes;  // given on standard input, then closed
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced; kUnset removes
  err_to err = err_to::inherit;
  std::string err_file;  // for err_to::file
  // Runs in the child before exec. POSIX only: on Windows a run with it
  // does not start and gives code 127 and no output.
  std::function<void()> in_child;
  std::string binary;  // the program run; the built quob when empty
};

// The value that removes a variable in prepare_exec() and run_options::env.
inline const std::string kUnset = std::string(1, '\0');

#ifndef _WIN32
// A program's arguments and environment made before a fork: between fork
// and exec the child of a process with threads may not allocate (another
// thread may have held the allocator's lock at the fork).
struct prepared_exec {
  std::vector<std::string> strings;  // the environment, then the arguments
  std::vector<char*> envp, argv;
};
// `binary` with `args`, in the process's environment changed by `changes`
// (name, value; kUnset removes the name), in order.
prepared_exec prepare_exec(const std::string& binary, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& changes);
// In the child: execs `p` in its environment, or in `env` when given, or
// ends with 127.
[[noreturn]] void exec_prepared(const prepared_exec& p, char** env = nullptr);
#endif

// Runs the built quob with `args` and returns its output and exit code.
// The run never sees the home of whoever runs the tests: HOME,
// XDG_STATE_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME are those of
// test_home_env(options.cwd), but for what `options.env` sets itself; where
// it sets HOME, the XDG variables it does not set are unset, so that quob
// finds them below that HOME as for a user.
run_result run_quob(const std::vector<std::string>& args, const run_options& options);

// HOME and the XDG directories of a run in `cwd` (the test's own directory
// when empty): below the home() of the innermost temp_tree alive that holds
// `cwd`, else of the newest one alive, else of a directory of the test
// process, removed when it ends. A test that starts quob in its own way
// sets these in the child.
std::vector<std::pair<std::string, std::string>> test_home_env(const std::string& cwd);

// Convenience: run in `dir` with no standard input.
inline run_result run_quob_in(const std::string& dir, const std::vector<std::string>& args) {
  run_options options;
  options.cwd = dir;
  return run_quob(args, options);
}

// The paths of the "Read:" lines of a test-mode run, in order.
std::vector<std::string> read_paths(const std::string& out);

// Options to run in `tree` as nobody when the tests run as root, so that
// permission bits count; the tree is opened up for it.
run_options unprivileged(const temp_tree& tree);

// True when a run with unprivileged() could not start quob as nobody; the
// test is then skipped. Always on Windows, which has no such user.
bool could_not_run_as_nobody(const run_result& r);

// Options to run in `cwd` with files that may not grow past `limit` bytes;
// writes past it fail. POSIX only (see run_options::in_child).
run_options size_limited(const std::string& cwd, unsigned long limit);

// Replaces the varying parts of output (elapsed times, report date and time)
// by fixed placeholders: "Elapsed time: H:MM:SS" and
// "Report Generated on YYYY.MM.DD at HH:MM:SS".
std::string mask_times(std::string text);

// printf into a string of at most 4095 characters.
#ifdef _WIN32
std::string fmt(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

bool contains(const std::string& text, const std::string& part);
bool ends_with(const std::string& text, const std::string& end);

// `text` with a to z upper-cased.
std::string upper(std::string text);

// Windows keeps names in UTF-16: these convert between the UTF-8 strings of
// the tests and std::filesystem paths (which would use the ANSI code page).
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& path);

// The null device: "/dev/null", or "NUL" on Windows.
const char* null_device();

// The current directory of the test process.
std::string host_cwd();

// `path` with its links resolved, or `path` itself when it cannot be.
std::string real_path(const std::string& path);

// "C:/tmp/x": the real host path `host` with a drive, as quob reads it (on
// Windows the path as it is: it has its drive).
std::string drive_path(const std::string& host);

// "C:\tmp\x": how quob shows the real host path `host` (on Windows the
// drive is the path's own).
std::string display(const std::string& host);

// "C:\TMP\X": the upper-cased report form of the real host path `host`.
std::string report_dir(const std::string& host);

// Why a check that runs the host's `tool` (git, patch) is skipped where the
// tool is missing; on Windows always, since under Wine the host's tools
// start but their exit codes are lost.
std::string no_host_tool(const std::string& tool);

// How many random cases a randomized end-to-end test runs: `posix` on
// POSIX, `windows` on Windows, where each start of quob costs tens of
// milliseconds under Wine and the whole set would run past the time-out.
constexpr unsigned random_cases(unsigned posix, unsigned windows) {
#ifdef _WIN32
  (void)posix;
  return windows;
#else
  (void)windows;
  return posix;
#endif
}

// The banner every run prints first.
inline const char* banner() {
  return "\nVelmorin  v 2.00\nMaximum input/output line length is 65,520 characters\n\n";
}

}  // namespace testing_util
