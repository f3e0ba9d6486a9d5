// POSIX implementation of QUOB's own state files.
#include "platform/state_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/sys_calls.h"

namespace {

// Puts directories, kept files, record files and clock readings on top of descriptor-relative
// POSIX calls. Work starts from a directory opened by open_state_root, open_dir_below or
// open_dir_path; later calls take it as an at_dir, which borrows the descriptor, so the owning
// object must outlive them. keep_entry tries a hard link and falls back to copy_entry, which
// copy_file uses directly, and the stamps they report come from stamp_of. A record_file must be
// opened before it is locked, read or written, and closing it ends the lock. Failures are told by
// return values, and errno is read right after the failing call.
file_stamp stamp_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// How many threads remove the files of one directory at most.
constexpr size_t kRemovers = 4;

// Closes a descriptor when it goes out of scope.
struct fd_closer {
  // -1 means nothing to close. A copy of this struct would close the same descriptor twice, so it
  // stays where it was made.
  int fd = -1;
  ~fd_closer() {
    if (fd >= 0) sys::close(fd);
  }
};

// Makes the directory at the absolute `path` and every missing one above
// it (mode 0700). Only the missing ones and the first that exists cost a call.
void make_dirs(const std::string& path) {
  // Tries the full path first and climbs only on ENOENT. With only /a present, /a/b/c fails, the
  // recursion makes /a/b, and the last call then makes c. Errors are not reported: open_state_root
  // learns the outcome by opening the path again.
  if (sys::mkdirat(AT_FDCWD, path.c_str(), 0700) == 0 || errno != ENOENT) return;
  const size_t cut = path.rfind('/');
  // A cut at 0 means the parent is the root directory, which needs no making.
  if (cut == 0 || cut == std::string::npos) return;
  make_dirs(path.substr(0, cut));
  sys::mkdirat(AT_FDCWD, path.c_str(), 0700);
}

// Copies the open regular file `in` to the open new file `out`: shared
// blocks where the file system can, else its bytes.
bool copy_bytes(int in, int out, keep_how* how) {
#ifdef FICLONE
  // A clone needs support from the file system and both files on the same one; any failure here
  // just leads to the byte copy below.
  if (sys::clone_file(out, in, FICLONE) == 0) {
    *how = keep_how::clone;
    return true;
  }
#endif
  *how = keep_how::copy;
  constexpr size_t kBlock = 1 << 18;
  std::vector<char> buffer(kBlock);
  for (;;) {
    ssize_t got = sys::read(in, buffer.data(), kBlock);
    if (got < 0) return false;
    if (got == 0) return true;
    // A write may take fewer bytes than asked, so the rest of the block is offered again before
    // the next read.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = sys::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) return false;
      done += put;
    }
  }
}

// The copy of `name` in `from` as `to_name` in `to`, with the original's
// permission bits, owner where allowed, and times. On success *source and
// *copy are the stamps of both.
keep_status copy_entry(at_dir from, const std::string& name, at_dir to, const std::string& to_name,
                       keep_how* how, file_stamp* source, file_stamp* copy) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes a
  // symbolic link fail. The type is checked on the open descriptor afterwards, so a swap of the
  // name in between cannot matter.
  fd_closer in{sys::openat(from.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return errno == ENOENT ? keep_status::absent : keep_status::failed;
  struct stat st;
  // The stat comes before the first read, so *source describes the file as it was when copying
  // began. The flags are then cleared, as non-blocking mode was only wanted for the open.
  if (sys::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || sys::set_status_flags(in.fd, 0) != 0)
    return keep_status::failed;
  // O_EXCL refuses a name already in use, and that early return removes nothing, since the
  // existing entry is not ours. Mode 0600 keeps others out until the original's bits are set.
  int out = sys::openat(to.fd(), to_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return keep_status::failed;
  bool ok = copy_bytes(in.fd, out, how);
  // Giving a file to another owner usually needs privilege, so the group alone is tried next;
  // failing at both does not fail the copy.
  if (ok && sys::fchown(out, st.st_uid, st.st_gid) != 0)
    (void)!sys::fchown(out, static_cast<uid_t>(-1), st.st_gid);
  // Must follow fchown, which can clear the set-user-ID and set-group-ID bits.
  ok = ok && sys::fchmod(out, st.st_mode & 07777) == 0;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Must follow the writes, which would set a new last-write time.
  ok = ok && sys::futimens(out, times) == 0;
  struct stat made;
  ok = ok && sys::fstat(out, &made) == 0;
  // The close stands first in the expression so that it runs even when an earlier step failed; its
  // own error also spoils the copy.
  ok = sys::close(out) == 0 && ok;
  if (!ok) {
    sys::unlinkat(to.fd(), to_name.c_str());
    return keep_status::failed;
  }
  *source = stamp_of(st);
  *copy = stamp_of(made);
  return keep_status::kept;
}

}  // namespace

// ---- Directories -----------------------------------------------------------

state_dir::~state_dir() {
  if (fd_ >= 0) sys::close(fd_);
}
// The source is left at -1, so exactly one object closes the descriptor.
state_dir::state_dir(state_dir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
state_dir& state_dir::operator=(state_dir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
// Ownership passes here: the caller must not close `fd` itself afterwards.
state_dir state_dir::adopt(int fd) {
  state_dir d;
  d.fd_ = fd;
  return d;
}

root_status open_state_root(const std::string& path, bool make, state_dir* dir) {
  if (path.empty() || path[0] != '/') return root_status::failed;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // O_NOFOLLOW guards only the last part of the path; links above it are followed.
  int fd = sys::open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && make) {
    make_dirs(path);
    fd = sys::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    if (errno == ENOENT) return root_status::missing;
    // A link at the last part shows up as ELOOP or ENOTDIR, a plain file as ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) return root_status::not_safe;
    return root_status::failed;
  }
  // Adopted before the checks, so each early return below closes the descriptor.
  state_dir opened = state_dir::adopt(fd);
  struct stat st;
  if (sys::fstat(fd, &st) != 0) return root_status::failed;
  // 022 is the write bit of group and others: mode 0755 passes, while 0775 leaves 020 and is
  // refused. Being checked on the descriptor, the answer holds for the very directory that is
  // handed out.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
    return root_status::not_safe;
  *dir = std::move(opened);
  return root_status::usable;
}

bool make_dir(at_dir dir, const std::string& name) {
  return sys::mkdirat(dir.fd(), name.c_str(), 0700) == 0;
}

std::optional<state_dir> open_dir_below(at_dir dir, const std::string& name, bool listable) {
  // O_NOFOLLOW is added in both cases, unlike in open_dir_path, where the user's own links count.
  const int flags = (listable ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : sys::kDirHandleFlags) | O_NOFOLLOW;
  int fd = sys::openat(dir.fd(), name.c_str(), flags);
  if (fd < 0) return std::nullopt;
  return state_dir::adopt(fd);
}

std::optional<state_dir> open_dir_path(const std::string& path, file_stamp* stamp) {
  int fd = sys::open(path.c_str(), sys::kDirHandleFlags);
  if (fd < 0) return std::nullopt;
  state_dir dir = state_dir::adopt(fd);
  struct stat st;
  if (sys::fstat(fd, &st) != 0) return std::nullopt;
  *stamp = stamp_of(st);
  return dir;
}

std::optional<std::vector<std::string>> list_names(const state_dir& dir) {
  struct dir_closer {
    void operator()(DIR* d) const { sys::closedir(d); }
  };
  // Opens "." afresh, so the listing has its own read position and closing the stream leaves `dir`
  // open.
  std::unique_ptr<DIR, dir_closer> d(sys::opendirat(dir.fd(), "."));
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = sys::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // A null entry means the end or an error. A nonzero errno is taken as an error, and the names
  // read so far are dropped rather than passed off as complete.
  if (errno != 0) return std::nullopt;
  return names;
}

bool remove_dir_with_files(at_dir dir, const std::string& name, const std::atomic<bool>* stop) {
  {
    std::optional<state_dir> inside = open_dir_below(dir, name, true);
    if (!inside) return false;
    std::optional<std::vector<std::string>> names = list_names(*inside);
    if (!names) return false;
    // An unlink that frees a file's blocks does so after it lets the
    // directory go, so a few threads free several files at once.
    const size_t threads = std::min<size_t>(kRemovers, (names->size() + 255) / 256);
    // Share k takes names k, k + threads, k + 2 * threads and so on, so no two shares meet. 600
    // names give (600 + 255) / 256 = 3 threads; from 769 names on it is four.
    auto remove_share = [&](size_t first) {
      for (size_t i = first; i < names->size(); i += std::max<size_t>(threads, 1)) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        // A failed unlink is not noted here: the file that stays makes the final rmdirat fail.
        sys::unlinkat(inside->fd(), (*names)[i].c_str());
      }
    };
    std::vector<std::thread> helpers;
    // Share 0 belongs to the calling thread, so helpers begin at 1. When a thread cannot start,
    // `started` still names the first share without one.
    size_t started = 1;
    try {
      for (; started < threads; ++started) helpers.emplace_back(remove_share, started);
    } catch (const std::system_error&) {
      // The shares of threads that could not start are this thread's.
    }
    remove_share(0);
    for (size_t t = started; t < threads; ++t) remove_share(t);
    // The helpers use `names`, `inside` and `stop` by reference, so all must be joined before this
    // block ends.
    for (std::thread& helper : helpers) helper.join();
    // A stop seen here gives false even if every file is already gone; the empty directory then
    // stays.
    if (stop && stop->load(std::memory_order_relaxed)) return false;
  }
  return sys::rmdirat(dir.fd(), name.c_str()) == 0;
}

// ---- Files -----------------------------------------------------------------

std::optional<file_stamp> stamp_at(at_dir dir, const std::string& name, bool* absent) {
  struct stat st;
  const bool ok = sys::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // errno means something only after a failure, hence the test of `ok` first.
  if (absent) *absent = !ok && errno == ENOENT;
  if (!ok) return std::nullopt;
  return stamp_of(st);
}

bool move_entry(at_dir from_dir, const std::string& from, at_dir to_dir, const std::string& to,
                int* error) {
  if (sys::renameat(from_dir.fd(), from.c_str(), to_dir.fd(), to.c_str()) == 0) return true;
  // kCrossDevice is negative, so it cannot be mistaken for an errno value.
  if (error) *error = errno == EXDEV ? kCrossDevice : errno;
  return false;
}

bool remove_entry(at_dir dir, const std::string& name) {
  return sys::unlinkat(dir.fd(), name.c_str()) == 0;
}

keep_status keep_entry(at_dir from, const std::string& name, at_dir to, const std::string& to_name,
                       keep_how* how, file_stamp* original) {
  // Flag 0 links a symbolic link itself instead of its target.
  if (sys::linkat(from.fd(), name.c_str(), to.fd(), to_name.c_str(), 0) == 0) {
    // Read through the new name, so the stamp is that of the entry really linked, even if `name`
    // has been replaced since.
    std::optional<file_stamp> kept = stamp_at(to, to_name);
    if (!kept) {
      sys::unlinkat(to.fd(), to_name.c_str());
      return keep_status::failed;
    }
    *how = keep_how::link;
    *original = *kept;
    return keep_status::kept;
  }
  // ENOENT may name either side: only an entry that is not there is absent.
  if (errno == ENOENT) {
    bool absent = false;
    stamp_at(from, name, &absent);
    return absent ? keep_status::absent : keep_status::failed;
  }
  file_stamp copy;
  // Reached for every other link error. If `to_name` was already taken, copy_entry's exclusive
  // create fails too and the existing entry stays untouched.
  return copy_entry(from, name, to, to_name, how, original, &copy);
}

std::optional<file_stamp> copy_file(at_dir from, const std::string& name, at_dir to,
                                    const std::string& to_name) {
  keep_how how;
  file_stamp source, copy;
  // An absent original and a failed copy look the same to the caller.
  if (copy_entry(from, name, to, to_name, &how, &source, &copy) != keep_status::kept)
    return std::nullopt;
  return copy;
}

record_file::~record_file() { close(); }
record_file::record_file(record_file&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
record_file& record_file::operator=(record_file&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool record_file::create(at_dir dir, const std::string& name) {
  close();
  // With O_APPEND the system places each write at the current end, whatever was written in
  // between.
  fd_ = sys::openat(dir.fd(), name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

bool record_file::open(at_dir dir, const std::string& name, bool append) {
  close();
  const int mode = append ? O_RDWR | O_APPEND : O_RDONLY;
  fd_ = sys::openat(dir.fd(), name.c_str(), mode | O_NOFOLLOW | O_CLOEXEC);
  return fd_ >= 0;
}

bool record_file::open_or_create(at_dir dir, const std::string& name) {
  close();
  // No O_APPEND here: on Linux it would make pwrite in rewrite() add at the end and ignore the
  // offset.
  fd_ = sys::openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  return fd_ >= 0;
}

// A flock lock belongs to the open file, so a second open of the same record file conflicts even
// within one process. O_CLOEXEC on the opens keeps a program started by exec from holding it
// further.
bool record_file::try_lock() { return sys::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

bool record_file::lock() {
  for (;;) {
    if (sys::flock(fd_, LOCK_EX) == 0) return true;
    // A signal may interrupt the wait; only other errors give up.
    if (errno != EINTR) return false;
  }
}

bool record_file::rewrite(std::string_view bytes) {
  // Overwrites from the start and cuts afterwards: 4 bytes over an old 10 fill offsets 0 to 3,
  // then the file is cut to 4. Empty `bytes` skips the loop and empties the file.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t put = sys::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(done));
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return sys::ftruncate(fd_, static_cast<off_t>(bytes.size())) == 0;
}

bool record_file::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = sys::write(fd_, bytes.data(), bytes.size());
    // Zero counts as failure too, or the loop could spin without progress.
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::optional<std::string> record_file::read_tail(size_t n) {
  struct stat st;
  if (sys::fstat(fd_, &st) != 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A 100-byte file with n = 30 starts at 70; one of 20 bytes starts at 0, as the subtraction
  // would wrap around.
  uint64_t at = size > n ? size - n : 0;
  std::string text;
  char block[1 << 16];
  for (;;) {
    // pread takes its own offset and leaves the descriptor's position alone.
    ssize_t got = sys::pread(fd_, block, sizeof block, static_cast<off_t>(at));
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
}

std::optional<std::string> record_file::read_all() { return read_tail(SIZE_MAX); }

// A size past the present end would extend the file with zero bytes.
bool record_file::cut_to(uint64_t size) { return sys::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool record_file::close() {
  if (fd_ < 0) return true;
  int rc = sys::close(fd_);
  // Forgotten even when the close failed: the number may already serve another open file, and a
  // second close would hit that one.
  fd_ = -1;
  return rc == 0;
}

// ---- Time and process ------------------------------------------------------

int64_t now_ns() {
  struct timespec t;
  // The wall clock can be set back, so later calls may give smaller values.
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string local_date_time(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  // Zeroed first, so a time that cannot be converted still prints defined fields. `t` is in
  // seconds, so a value from now_ns() must be divided by 1000000000 first.
  struct tm tm_local {};
  localtime_r(&tt, &tm_local);
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026.12.
  snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", tm_local.tm_year + 1900,
           tm_local.tm_mon + 1, tm_local.tm_mday, tm_local.tm_hour, tm_local.tm_min,
           tm_local.tm_sec);
  return text;
}

std::string utc_stamp(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm_utc {};
  gmtime_r(&tt, &tm_utc);
  char text[96];
  // Zero padding and the largest unit first make text order follow time order for four-digit
  // years; UTC avoids the hour that repeats when summer time ends.
  snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", tm_utc.tm_year + 1900,
           tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec);
  return text;
}

long process_id() { return static_cast<long>(getpid()); }
