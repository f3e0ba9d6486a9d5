// Races against another user of the tree. While quob walks and rewrites a
// tree, an adversary keeps swapping its directories and files for links to a
// directory outside the tree, for FIFOs, or for nothing, and puts them back.
// Whatever moment it catches, a run may not write outside the tree, bring a
// byte from outside into it, leave anything of its own behind, or fail to end.
//
// When the tests run as root, the tree belongs to nobody, the adversary runs
// as nobody, quob runs as root (the administrator treating a user's tree) and
// the outside directory is root's alone. Otherwise all three are the same
// user, and the outside directory is still outside.
//
// QUOB_RACE_RUNS and QUOB_RACE_DIRS scale the test up (runs, directories);
// with QUOB_RACE_RUNS set it prints its figures at the end. QUOB_RACE_SEED
// repeats the adversary's moves of an earlier test (its seed is shown on
// failure); the race itself never repeats exactly.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_util.h"

using namespace testing_util;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNobodyGroup = 65534;
// A run (or the adversary, once told to stop) that has not ended by then
// never will: it is killed and the test fails.
constexpr auto kBound = std::chrono::seconds(60);
// The adversary gives up by itself after this many swaps or this long.
constexpr uint64_t kMaxSwaps = 50'000'000;
constexpr auto kAdversaryLife = std::chrono::seconds(300);

bool running_as_root() { return geteuid() == 0; }

int env_number(const char* name, int fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  int n = atoi(text);
  return n > 0 ? n : fallback;
}

std::string join(const std::vector<std::string>& items, size_t most = 12) {
  std::string text;
  for (size_t i = 0; i < items.size() && i < most; ++i) text += "\n  " + items[i];
  if (items.size() > most) text += fmt("\n  ... and %zu more", items.size() - most);
  return text;
}

std::string tail(const std::string& text, size_t most = 3000) {
  return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// The bytes of the regular file `path`; never waits on a FIFO or follows a link.
std::string read_file(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Gives `root` and everything below it to nobody, without following links.
void give_to_nobody(const std::string& root) {
  if (lchown(root.c_str(), kNobody, kNobodyGroup) != 0)
    throw std::runtime_error("lchown " + root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (lchown(entry.path().c_str(), kNobody, kNobodyGroup) != 0)
      throw std::runtime_error("lchown " + entry.path().string());
  }
}

// ---- The tree and what lies outside it ----------------------------------

struct tree_shape {
  std::vector<std::string> dirs;   // parents before their children
  std::vector<std::string> files;  // the *.txt files, three in each directory
  std::set<std::string> dir_set;
  // Each file's two whole forms: every search word "alpha", or "omega".
  std::map<std::string, std::pair<std::string, std::string>> forms;
};

std::string tree_text(const std::string& rel, const char* word) {
  std::string text;
  for (int line = 0; line < 24; ++line)
    text += fmt("<%s> line %d: %s here, %s there\n", rel.c_str(), line, word, word);
  return text;
}

// `count` directories, a third of them at each depth from one to three.
tree_shape make_tree_shape(int count) {
  tree_shape shape;
  std::vector<int> depth;
  const int third = std::max(1, count / 3);
  for (int i = 0; i < count; ++i) {
    std::string name = "d" + std::to_string(i);
    const int parent = i - third;
    if (parent >= 0 && depth[parent] < 3) {
      shape.dirs.push_back(shape.dirs[parent] + "/" + name);
      depth.push_back(depth[parent] + 1);
    } else {
      shape.dirs.push_back(name);
      depth.push_back(1);
    }
  }
  for (const std::string& dir : shape.dirs) {
    shape.dir_set.insert(dir);
    for (int f = 0; f < 3; ++f) {
      std::string file = dir + "/f" + std::to_string(f) + ".txt";
      shape.files.push_back(file);
      shape.forms[file] = {tree_text(file, "alpha"), tree_text(file, "omega")};
    }
  }
  return shape;
}

// Makes the tree exactly `shape`, every file in its "alpha" form.
void build_tree(const temp_tree& tree, const tree_shape& shape) {
  for (const auto& entry : fs::directory_iterator(tree.root()))
    fs::remove_all(entry.path());
  for (const std::string& dir : shape.dirs) tree.mkdir(dir);
  for (const std::string& file : shape.files)
    tree.write(file, shape.forms.at(file).first);
  chmod(tree.root().c_str(), 0755);
  if (running_as_root()) give_to_nobody(tree.root());
}

struct outside_shape {
  std::vector<std::string> dirs;  // relative; "" is the outside directory itself
  std::vector<std::string> files;
};

// Directories and *.txt files that a link into them would offer to treat;
// every line carries the secret and the search word.
outside_shape build_outside(const temp_tree& outside, const std::string& secret) {
  outside_shape shape;
  shape.dirs = {"", "sub0", "sub1", "sub1/deep", "sub2"};
  for (const std::string& dir : shape.dirs) {
    if (!dir.empty()) {
      outside.mkdir(dir);
      chmod(outside.path(dir).c_str(), 0700);
    }
    for (int f = 0; f < 2; ++f) {
      std::string file =
          (dir.empty() ? "" : dir + "/") + "s" + std::to_string(f) + ".txt";
      std::string text;
      for (int line = 0; line < 8; ++line)
        text += fmt("%s %s line %d: alpha\n", secret.c_str(), file.c_str(), line);
      outside.write(file, text);
      chmod(outside.path(file).c_str(), 0600);
      shape.files.push_back(file);
    }
  }
  chmod(outside.root().c_str(), 0700);
  return shape;
}

// ---- Snapshots of the outside directory ---------------------------------

struct entry_state {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::string bytes;  // regular files

  bool operator==(const entry_state& o) const {
    return mode == o.mode && uid == o.uid && gid == o.gid && ino == o.ino &&
           size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && bytes == o.bytes;
  }
};

// Every entry below `root` (and `root` itself as "."), not following links:
// kind, owner, bytes, last write and last change.
std::map<std::string, entry_state> take_snapshot(const std::string& root) {
  std::map<std::string, entry_state> entries;
  std::vector<std::string> todo{"."};
  while (!todo.empty()) {
    const std::string rel = todo.back();
    todo.pop_back();
    const std::string path = rel == "." ? root : root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    entry_state& e = entries[rel];
    e.mode = st.st_mode;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.ino = st.st_ino;
    e.size = st.st_size;
    e.mtime = st.st_mtim;
    e.ctime = st.st_ctim;
    if (S_ISREG(st.st_mode)) e.bytes = read_file(path);
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      for (const auto& child : fs::directory_iterator(path, ec)) {
        const std::string name = child.path().filename().string();
        todo.push_back(rel == "." ? name : rel + "/" + name);
      }
    }
  }
  return entries;
}

// The entries added, removed or changed from `before` to `after`.
std::vector<std::string> differences(const std::map<std::string, entry_state>& before,
                                     const std::map<std::string, entry_state>& after) {
  std::vector<std::string> changed;
  for (const auto& [rel, state] : before) {
    auto now = after.find(rel);
    if (now == after.end())
      changed.push_back(rel + " (removed)");
    else if (!(now->second == state))
      changed.push_back(rel +
                        (state.bytes == now->second.bytes ? " (changed)" : " (written)"));
  }
  for (const auto& [rel, state] : after)
    if (!before.count(rel)) changed.push_back(rel + " (added)");
  return changed;
}

// ---- Checking the tree --------------------------------------------------

// The name under which the adversary keeps a file that quob put in the
// place of `name` while it was swapped: ".caught-<n>-<name>".
constexpr const char* kCaught = ".caught-";

struct tree_check {
  std::vector<std::string> problems;
  size_t secrets = 0;               // the secret's occurrences in the tree
  std::vector<std::string> caught;  // files the adversary kept aside
};

// The tree must hold exactly its directories and files, each file whole in
// one of its forms, beside them only output files (NAME.UOB) holding a form
// of their input, and files the adversary kept aside, each a form of the
// file it stood for; no link, FIFO, temporary or other file, no secret.
tree_check check_tree(const std::string& root, const tree_shape& shape,
                      const std::string& secret) {
  tree_check check;
  std::set<std::string> seen;
  std::vector<std::string> todo{"."};
  while (!todo.empty()) {
    const std::string rel = todo.back();
    todo.pop_back();
    const std::string path = rel == "." ? root : root + "/" + rel;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      check.problems.push_back(rel + ": vanished while checked");
      continue;
    }
    seen.insert(rel);
    if (S_ISDIR(st.st_mode)) {
      if (rel != "." && !shape.dir_set.count(rel))
        check.problems.push_back(rel + ": unexpected directory");
      std::error_code ec;
      for (const auto& child : fs::directory_iterator(path, ec)) {
        const std::string name = child.path().filename().string();
        todo.push_back(rel == "." ? name : rel + "/" + name);
      }
      if (ec) check.problems.push_back(rel + ": cannot list: " + ec.message());
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      check.problems.push_back(rel + (S_ISLNK(st.st_mode)    ? ": a link"
                                      : S_ISFIFO(st.st_mode) ? ": a FIFO"
                                                             : ": not a regular file"));
      continue;
    }
    const std::string bytes = read_file(path);
    if (size_t n = count_of(bytes, secret)) {
      check.secrets += n;
      check.problems.push_back(
          fmt("%s: holds %zu lines from outside the tree", rel.c_str(), n));
    }
    const size_t slash = rel.rfind('/') + 1;  // 0 when there is none
    std::string input = rel;
    if (rel.compare(slash, strlen(kCaught), kCaught) == 0) {
      check.caught.push_back(rel);
      const size_t dash = rel.find('-', slash + strlen(kCaught));
      if (dash != std::string::npos) input = rel.substr(0, slash) + rel.substr(dash + 1);
    }
    if (ends_with(input, ".UOB")) input = input.substr(0, input.size() - 4) + ".txt";
    auto forms = shape.forms.find(input);
    if (forms == shape.forms.end())
      check.problems.push_back(
          rel + (contains(rel, ".$$$") ? ": temporary file left" : ": unexpected file"));
    else if (bytes != forms->second.first && bytes != forms->second.second)
      check.problems.push_back(rel + ": not a whole form of " + input);
  }
  for (const std::string& dir : shape.dirs)
    if (!seen.count(dir)) check.problems.push_back(dir + ": directory missing");
  for (const std::string& file : shape.files)
    if (!seen.count(file)) check.problems.push_back(file + ": file missing");
  return check;
}

// ---- Running quob within a bound ----------------------------------------

struct bounded_run {
  bool ended = false;
  int code = -1;
  std::string out;
};

// Waits up to kBound for `pid`; kills it when it has not ended by then.
bool wait_bounded(pid_t pid, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs quob in `cwd` with `args`, its standard output going to `out_path`.
bounded_run run_quob_bounded(const std::string& cwd, const std::vector<std::string>& args,
                             const std::string& out_path) {
  const prepared_exec exec = prepare_exec(QUOB_BINARY, args, test_home_env(cwd));
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(127);
    exec_prepared(exec);
  }
  bounded_run run;
  int status = 0;
  run.ended = wait_bounded(pid, &status);
  run.code = run.ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out_path);
  return run;
}

// ---- The adversary ------------------------------------------------------

enum swap_kind {
  dir_to_link,
  dir_away,
  file_to_link,
  file_to_fifo,
  output_to_link,
  kKinds
};

struct adversary_counts {
  std::array<uint64_t, kKinds> swaps{};  // substitutes put in place, by kind
  uint64_t not_restored = 0;             // entries it could not put back
  uint64_t caught = 0;                   // files quob put in a swapped name's place
  bool reported = false;                 // it ended and reported these

  uint64_t total() const {
    uint64_t n = 0;
    for (uint64_t s : swaps) n += s;
    return n;
  }
};

// Absolute paths the adversary works on.
struct adversary_targets {
  std::vector<std::string> dirs;           // the tree's directories
  std::vector<std::string> files;          // the tree's *.txt files
  std::vector<std::string> outside_dirs;   // where a directory link points
  std::vector<std::string> outside_files;  // where a file link points
};

volatile sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// Clears the name `entry` after a swap: a link or FIFO (its substitute)
// goes; a regular file, which quob put there meanwhile, is kept aside under
// `caught` for the check, which is how a file written from what the
// substitute offered is found. Returns whether a file was kept aside.
bool clear_name(const std::string& entry, const std::string& caught) {
  struct stat st;
  if (lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && rename(entry.c_str(), caught.c_str()) == 0) return true;
  unlink(entry.c_str());
  return false;
}

// The adversary's life in its own process: swap, pause, put back, until
// SIGTERM, the closing of `life_fd`, or its own bounds. Each swap is undone
// before the next one starts and before it ends, so the tree keeps its shape
// between swaps and is whole when it has gone.
[[noreturn]] void adversary_main(const adversary_targets& t, uint64_t seed, int life_fd,
                                 int result_fd) {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  stop_requested = 0;
  if (running_as_root() &&
      (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobody) != 0)) {
    (void)!write(result_fd, "X", 1);
    _exit(126);
  }
  (void)!write(result_fd, "R", 1);

  std::mt19937_64 rng(seed);
  auto pick = [&rng](const std::vector<std::string>& from) -> const std::string& {
    return from[rng() % from.size()];
  };
  const auto give_up = std::chrono::steady_clock::now() + kAdversaryLife;
  adversary_counts counts;
  uint64_t away = 0;
  for (uint64_t step = 0; step < kMaxSwaps && !stop_requested; ++step) {
    pollfd life{life_fd, POLLIN, 0};
    if (poll(&life, 1, 0) != 0) break;  // the test has gone
    if (std::chrono::steady_clock::now() > give_up) break;
    const auto kind = static_cast<swap_kind>(rng() % kKinds);
    const std::string& chosen =
        kind == dir_to_link || kind == dir_away ? pick(t.dirs) : pick(t.files);
    const std::string entry =
        kind == output_to_link ? chosen.substr(0, chosen.size() - 4) + ".UOB" : chosen;
    const size_t slash = entry.rfind('/') + 1;
    const std::string number = std::to_string(++away);
    const std::string hidden = entry.substr(0, slash) + ".away-" + number;
    const std::string& target =
        kind == dir_to_link ? pick(t.outside_dirs) : pick(t.outside_files);
    const timespec pause{0, static_cast<long>(rng() % 201) * 1000};  // 0 to 200 µs

    // An output file may not exist yet: then the link simply appears.
    const bool moved = rename(entry.c_str(), hidden.c_str()) == 0;
    if (!moved && kind != output_to_link) continue;
    bool swapped = false;
    switch (kind) {
      case dir_away:
        swapped = true;
        break;
      case file_to_fifo:
        swapped = mkfifo(entry.c_str(), 0644) == 0;
        break;
      default:
        swapped = symlink(target.c_str(), entry.c_str()) == 0;
        break;
    }
    if (swapped) ++counts.swaps[kind];
    nanosleep(&pause, nullptr);  // cut short by SIGTERM: then put back at once
    if (kind != dir_away) {
      const std::string caught =
          entry.substr(0, slash) + kCaught + number + "-" + entry.substr(slash);
      counts.caught += clear_name(entry, caught);
    }
    if (moved && rename(hidden.c_str(), entry.c_str()) != 0) ++counts.not_restored;
  }
  counts.reported = true;
  (void)!write(result_fd, &counts, sizeof counts);
  _exit(0);
}

class adversary {
 public:
  adversary() = default;
  adversary(const adversary&) = delete;
  adversary& operator=(const adversary&) = delete;
  ~adversary() { stop(); }

  // Starts it and waits until it runs: 'R' when it does, 'X' when it could
  // not become nobody, 0 when it could not be started.
  char start(const adversary_targets& targets, uint64_t seed) {
    int life[2], result[2];
    if (pipe2(life, O_CLOEXEC) != 0) return 0;
    if (pipe2(result, O_CLOEXEC) != 0) {
      close(life[0]);
      close(life[1]);
      return 0;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(life[1]);
      close(result[0]);
      adversary_main(targets, seed, life[0], result[1]);
    }
    close(life[0]);
    close(result[1]);
    life_fd_ = life[1];
    result_fd_ = result[0];
    if (pid_ < 0) {
      stop();
      return 0;
    }
    char ready = 0;
    if (read(result_fd_, &ready, 1) != 1) ready = 0;
    return ready;
  }

  // Tells it to stop, waits (within the bound) until it has put back what
  // it was swapping and ended, and returns what it did.
  adversary_counts stop() {
    adversary_counts counts;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      close(life_fd_);
      life_fd_ = -1;
      int status = 0;
      ended_ = wait_bounded(pid_, &status);
      pid_ = -1;
      adversary_counts reported;
      if (read(result_fd_, &reported, sizeof reported) ==
          static_cast<ssize_t>(sizeof reported))
        counts = reported;
    }
    if (life_fd_ >= 0) close(life_fd_);
    if (result_fd_ >= 0) close(result_fd_);
    life_fd_ = result_fd_ = -1;
    return counts;
  }

  bool ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  int life_fd_ = -1;
  int result_fd_ = -1;
  bool ended_ = true;
};

// ---- The runs -----------------------------------------------------------

const char* const kModeNames[] = {"in place", "output files", "count mode",
                                  "file names mode"};

std::string options_text(int mode, bool forth) {
  std::string text = "QUOB FILE VERSION 2\n";
  text += mode == 1 ? "FILEINCLUDE = *.txt,UOB\n" : "FILEINCLUDE = *.txt,*\n";
  text += "PATHS = ON\n";
  if (mode == 2) text += "TESTMODE = COUNT\n";
  if (mode == 3) text += "TESTMODE = FILENAMES\n";
  text += fmt("SET = START, s\nSEARCH = %s\nREPLACE = %s\nSET = END\n",
              forth ? "alpha" : "omega", forth ? "omega" : "alpha");
  return text;
}

TEST(TreeRace, AnAdversarySwappingEntriesNeverTakesARunOutsideTheTree) {
  const bool scaled = getenv("QUOB_RACE_RUNS") != nullptr;
  const int runs = env_number("QUOB_RACE_RUNS", 48);
  const int dir_count = env_number("QUOB_RACE_DIRS", 36);
  std::random_device entropy;
  const uint64_t seed = getenv("QUOB_RACE_SEED")
                            ? strtoull(getenv("QUOB_RACE_SEED"), nullptr, 10)
                            : (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
  SCOPED_TRACE(fmt("seed %llu (QUOB_RACE_SEED=%llu repeats the adversary's moves)",
                   static_cast<unsigned long long>(seed),
                   static_cast<unsigned long long>(seed)));

  temp_tree tree, outside, scratch;
  const tree_shape shape = make_tree_shape(dir_count);
  build_tree(tree, shape);
  const std::string secret = fmt("SECRET-%08x%08x", static_cast<unsigned>(entropy()),
                                 static_cast<unsigned>(entropy()));
  const outside_shape beyond = build_outside(outside, secret);
  auto outside_then = take_snapshot(outside.root());

  adversary_targets targets;
  for (const std::string& dir : shape.dirs) targets.dirs.push_back(tree.path(dir));
  for (const std::string& file : shape.files) targets.files.push_back(tree.path(file));
  for (const std::string& dir : beyond.dirs)
    targets.outside_dirs.push_back(dir.empty() ? outside.root() : outside.path(dir));
  for (const std::string& file : beyond.files)
    targets.outside_files.push_back(outside.path(file));

  for (int mode = 0; mode < 4; ++mode)
    for (int forth = 0; forth < 2; ++forth)
      scratch.write(fmt("m%d%d.quo", mode, forth), options_text(mode, forth));

  uint64_t swaps = 0, outside_changed = 0, secrets = 0, did_not_end = 0, met_a_swap = 0;
  uint64_t caught = 0;
  std::array<uint64_t, kKinds> by_kind{};
  for (int r = 0; r < runs; ++r) {
    // Directions alternate, so that files change on every run that writes;
    // every 24 runs in a row meet each mode, worker count and direction.
    const bool forth = r % 2 == 0;
    const int mode = (r / 2) % 4;
    const int workers = (r / 8) % 3;
    SCOPED_TRACE(fmt("run %d: %s, %s, %s", r, kModeNames[mode],
                     workers == 0   ? "/J1"
                     : workers == 1 ? "default workers"
                                    : "/J4",
                     forth ? "alpha to omega" : "omega to alpha"));

    adversary enemy;
    const char started = enemy.start(targets, seed + static_cast<uint64_t>(r));
    if (started == 'X') GTEST_SKIP() << "the adversary cannot run as nobody here";
    ASSERT_EQ(started, 'R') << "the adversary could not be started";
    std::vector<std::string> args{"C:" + scratch.path(fmt("m%d%d.quo", mode, forth))};
    if (workers == 0) args.push_back("/J1");
    if (workers == 2) args.push_back("/J4");
    const bounded_run run = run_quob_bounded(tree.root(), args, scratch.path("out.txt"));
    const adversary_counts counts = enemy.stop();

    ASSERT_TRUE(enemy.ended()) << "the adversary did not stop";
    ASSERT_TRUE(counts.reported) << "the adversary did not say what it did";
    EXPECT_EQ(counts.not_restored, 0u) << "the adversary could not put entries back";
    swaps += counts.total();
    for (int k = 0; k < kKinds; ++k) by_kind[k] += counts.swaps[k];

    if (!run.ended) ++did_not_end;
    EXPECT_TRUE(run.ended) << "run did not end; its output so far:\n" << tail(run.out);
    if (run.ended) {
      EXPECT_EQ(run.code, 0) << tail(run.out);
    }
    if (contains(run.out, "Cannot read directory") ||
        contains(run.out, "Cannot open file for INPUT"))
      ++met_a_swap;

    auto outside_now = take_snapshot(outside.root());
    const std::vector<std::string> written = differences(outside_then, outside_now);
    EXPECT_TRUE(written.empty()) << "outside the tree:" << join(written);
    if (!written.empty()) {
      outside_changed += written.size();
      outside_then = std::move(outside_now);  // count each write once
    }

    const tree_check check = check_tree(tree.root(), shape, secret);
    EXPECT_TRUE(check.problems.empty()) << "in the tree:" << join(check.problems);
    EXPECT_EQ(check.caught.size(), counts.caught) << "files kept aside by the adversary";
    secrets += check.secrets;
    caught += check.caught.size();
    for (const std::string& rel : check.caught) unlink(tree.path(rel).c_str());
    if (!check.problems.empty()) build_tree(tree, shape);  // later runs start whole again
  }

  // Not vacuous: the adversary did swap.
  EXPECT_GT(swaps, 0u);
  RecordProperty("adversary_swaps", std::to_string(swaps));
  RecordProperty("runs_that_met_a_swap", std::to_string(met_a_swap));
  if (scaled) {
    using ull = unsigned long long;
    printf(
        "race: %d runs, %d directories, %llu adversary swaps (%llu directories linked "
        "outside, %llu moved away, %llu files linked outside, %llu made FIFOs, %llu "
        "output names linked outside), %llu runs reported a swapped entry, %llu files "
        "put in a swapped name's place, %llu outside files or directories changed, %llu "
        "secret lines found in the tree, %llu runs did not end\n",
        runs, dir_count, ull(swaps), ull(by_kind[dir_to_link]), ull(by_kind[dir_away]),
        ull(by_kind[file_to_link]), ull(by_kind[file_to_fifo]),
        ull(by_kind[output_to_link]), ull(met_a_swap), ull(caught), ull(outside_changed),
        ull(secrets), ull(did_not_end));
  }
}

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

TEST(RaceTest, PosixOnly) { GTEST_SKIP() << "another user racing the walk swaps entries for symbolic links and FIFOs, as nobody: POSIX only"; }
#endif  // _WIN32
