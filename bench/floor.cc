// The floor of an in-place rewrite: for every regular file below a directory,
// read it in large blocks, write the bytes unchanged to a temporary file
// beside it, and rename that over the original. Nothing any in-place
// search-and-replace tool does can cost less. With -r it only reads every
// byte (the floor of a count-only pass). With -j N, N threads rewrite the
// files at once (0: one per processor), each file whole on one thread: the
// floor of a tool that treats files on every processor.
//
//   floor [-r] [-j N] DIR
//
// Each directory is listed completely before its files are rewritten (with
// -j, the whole tree before any file), so the temporary files are never
// picked up. Symbolic links are not followed.
// Exit code 0 when every file was done, 1 otherwise.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlock = 1 << 20;

struct floor_run {
  std::vector<char> block = std::vector<char>(kBlock);
  bool read_only = false;
  bool failed = false;
  unsigned long files = 0;
  unsigned long long bytes = 0;
  unsigned long temp_counter = 0;
  unsigned thread = 0;  // in the temporary files' names, so that threads never meet
  // With -j: the files found, and each one's directory, instead of rewriting them at once.
  std::vector<std::pair<std::string, std::string>>* listed = nullptr;
};

void report(const std::string& path, const char* what) {
  fprintf(stderr, "floor: %s: %s: %s\n", path.c_str(), what, strerror(errno));
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Copies all of `in` to `out` (or only reads it when out < 0).
bool copy_blocks(floor_run* run, int in, int out) {
  for (;;) {
    ssize_t got = read(in, run->block.data(), run->block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    run->bytes += static_cast<unsigned long long>(got);
    if (out >= 0 && !write_all(out, run->block.data(), static_cast<size_t>(got)))
      return false;
  }
}

// A new file beside `path` that did not exist before; its name in `temp`.
int create_temp(floor_run* run, const std::string& dir, std::string* temp) {
  for (;;) {
    *temp = dir + "/.floor" + std::to_string(run->thread) + "_" +
            std::to_string(++run->temp_counter) + ".tmp";
    int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

void rewrite(floor_run* run, const std::string& dir, const std::string& path) {
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    report(path, "open");
    run->failed = true;
    return;
  }
  run->files++;
  if (run->read_only) {
    if (!copy_blocks(run, in, -1)) {
      report(path, "read");
      run->failed = true;
    }
    close(in);
    return;
  }
  struct stat st;
  std::string temp;
  int out = fstat(in, &st) == 0 ? create_temp(run, dir, &temp) : -1;
  if (out < 0) {
    report(path, "temporary file");
    run->failed = true;
    close(in);
    return;
  }
  bool ok = copy_blocks(run, in, out) && fchmod(out, st.st_mode & 07777) == 0;
  close(in);
  ok = close(out) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    report(path, "rewrite");
    unlink(temp.c_str());
    run->failed = true;
  }
}

void walk(floor_run* run, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    report(dir, "opendir");
    run->failed = true;
    return;
  }
  std::vector<std::string> files, subdirs;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) files.push_back(std::move(path));
    if (type == DT_DIR) subdirs.push_back(std::move(path));
  }
  closedir(d);
  for (std::string& f : files) {
    if (run->listed)
      run->listed->emplace_back(dir, std::move(f));
    else
      rewrite(run, dir, f);
  }
  for (const std::string& s : subdirs) walk(run, s);
}

// Rewrites the files `list` holds on `threads` threads, each taking the next
// file not yet taken; the totals go into `run`.
void rewrite_on_threads(floor_run* run,
                        const std::vector<std::pair<std::string, std::string>>& list,
                        unsigned threads) {
  std::atomic<size_t> next{0};
  std::mutex totals;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      floor_run own;
      own.read_only = run->read_only;
      own.thread = t;
      for (size_t i; (i = next++) < list.size();) rewrite(&own, list[i].first, list[i].second);
      std::lock_guard<std::mutex> lock(totals);
      run->files += own.files;
      run->bytes += own.bytes;
      run->failed = run->failed || own.failed;
    });
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  floor_run run;
  int threads = -1;  // -1: no -j, the files one after another while walking
  int arg = 1;
  for (; arg < argc; ++arg) {
    if (strcmp(argv[arg], "-r") == 0) {
      run.read_only = true;
    } else if (strcmp(argv[arg], "-j") == 0 && arg + 1 < argc) {
      threads = atoi(argv[++arg]);
      if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
      if (threads <= 0) threads = 1;
    } else {
      break;
    }
  }
  if (arg + 1 != argc) {
    fprintf(stderr, "usage: floor [-r] [-j N] DIR\n");
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> list;
  if (threads > 0) run.listed = &list;
  walk(&run, argv[arg]);
  if (threads > 0) rewrite_on_threads(&run, list, static_cast<unsigned>(threads));
  if (getenv("FLOOR_VERBOSE"))
    fprintf(stderr, "floor: %lu files, %llu bytes\n", run.files, run.bytes);
  return run.failed ? 1 : 0;
}
