// Windows implementation of QUOB's own state files. Originals are kept by a
// hard link where the volume has them and by a copy where it has not
// (FAT); the lock on a record file is a Windows byte-range lock.
#include "platform/state_files.h"

#include "platform/win_calls.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

HANDLE handle_of(at_dir d) { return win::as_handle(d.fd()); }

file_stamp stamp_of(const win::file_info& info) {
  return {info.id.device, info.id.inode, info.size, info.mtime_ns};
}

// Opens the directory `name` in `root`, never through a reparse point in
// its last part unless `follow`. INVALID_HANDLE_VALUE with errno set.
HANDLE open_directory(HANDLE root, std::string_view name, bool follow,
                      win::file_info* info = nullptr) {
  win::open_how how;
  how.access = kDirAccess;
  how.options = FILE_DIRECTORY_FILE;
  how.follow_reparse = follow;
  HANDLE h = win::open_at(root, name, how);
  if (h == INVALID_HANDLE_VALUE) return h;
  win::file_info seen;
  if (!info) info = &seen;
  if (!win::query(h, info) || !win::is_directory(*info)) {
    CloseHandle(h);
    errno = ELOOP;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Wine finds names below a directory's handle by the path the directory
// had when the handle was opened. So a directory that this process holds
// open is renamed through the very handle it holds (which Wine then knows
// by its new name), and links made below it later find it. The handles of
// open_dir_below() that may delete are noted here for that.
struct held_dir {
  int fd;
  file_identity id;
};
std::mutex held_mutex;
std::vector<held_dir> held_dirs;

void note_held(int fd, const file_identity& id) {
  std::lock_guard<std::mutex> lock(held_mutex);
  held_dirs.push_back({fd, id});
}

void forget_held(int fd) {
  std::lock_guard<std::mutex> lock(held_mutex);
  for (auto it = held_dirs.begin(); it != held_dirs.end(); ++it) {
    if (it->fd == fd) {
      held_dirs.erase(it);
      return;
    }
  }
}

// Renames the directory `id` through a handle this process holds on it.
// False when it holds none (errno untouched) or the rename failed.
bool rename_held(const file_identity& id, HANDLE to_root, const std::string& to, bool* tried) {
  std::lock_guard<std::mutex> lock(held_mutex);
  for (const held_dir& d : held_dirs) {
    if (!(d.id == id)) continue;
    *tried = true;
    return win::rename_open(win::as_handle(d.fd), to_root, to, true);
  }
  *tried = false;
  return false;
}

// A directory whose files this process still holds open cannot go at
// once where deletion waits for the last handle (Wine; Windows before the
// POSIX-style delete): it is tried again when a record file closes, and at
// the end of the process.
struct pending_removal {
  HANDLE root;  // a handle of our own on the parent
  std::string name;
};
std::mutex pending_mutex;
std::vector<pending_removal> pending_removals;

void retry_removals() {
  std::lock_guard<std::mutex> lock(pending_mutex);
  for (auto it = pending_removals.begin(); it != pending_removals.end();) {
    if (win::remove_at(it->root, it->name, true) || errno == ENOENT) {
      CloseHandle(it->root);
      it = pending_removals.erase(it);
    } else {
      ++it;
    }
  }
}

void remove_later(HANDLE root, const std::string& name) {
  HANDLE own = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), root, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return;
  std::lock_guard<std::mutex> lock(pending_mutex);
  static const bool at_exit = [] { return atexit(retry_removals) == 0; }();
  (void)at_exit;
  pending_removals.push_back({own, name});
}

void close_state_handle(int fd) {
  if (fd < 0) return;
  forget_held(fd);
  CloseHandle(win::as_handle(fd));
}

// Makes the directory at the absolute host `path` and every missing one
// above it.
void make_dirs(const std::string& path) {
  if (CreateDirectoryW(win::win_path(path).c_str(), nullptr) ||
      GetLastError() != ERROR_PATH_NOT_FOUND)
    return;
  const size_t cut = path.rfind('/');
  if (cut == 0 || cut == std::string::npos || cut <= 4) return;
  make_dirs(path.substr(0, cut));
  CreateDirectoryW(win::win_path(path).c_str(), nullptr);
}

// The copy of `name` in `from` as `to_name` in `to`, with the original's
// attributes, access list and times. On success *source and *copy are the
// stamps of both.
keep_status copy_entry(at_dir from, const std::string& name, at_dir to, const std::string& to_name,
                       keep_how* how, file_stamp* source, file_stamp* copy) {
  win::open_how reading;
  reading.access = FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;
  reading.options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
  win::handle_closer in{win::open_at(handle_of(from), name, reading)};
  if (in.h == INVALID_HANDLE_VALUE && errno == EACCES) {
    reading.access = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
    in.h = win::open_at(handle_of(from), name, reading);
  }
  if (in.h == INVALID_HANDLE_VALUE) return errno == ENOENT ? keep_status::absent : keep_status::failed;
  win::file_info info;
  if (!win::query(in.h, &info) || !win::is_regular(info)) return keep_status::failed;
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandleEx(in.h, FileBasicInfo, &times, sizeof times))
    return keep_status::failed;
  win::open_how writing;
  writing.access = FILE_GENERIC_READ | FILE_GENERIC_WRITE | WRITE_DAC;
  writing.share = FILE_SHARE_READ;
  writing.disposition = FILE_CREATE;
  writing.options = FILE_NON_DIRECTORY_FILE;
  HANDLE out = win::open_at(handle_of(to), to_name, writing);
  if (out == INVALID_HANDLE_VALUE) return keep_status::failed;
  *how = keep_how::copy;
  bool ok = true;
  std::vector<char> buffer(1 << 18);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!win::write_at(out, win::kAtEnd, std::string_view(buffer.data(), got))) {
      ok = false;
      break;
    }
  }
  ok = ok && win::give_attributes(out, info.attributes & ~FILE_ATTRIBUTE_REPARSE_POINT, "");
  // The access list where it can be given: the copy lies in the user's own
  // state directory, whose list keeps others out as it is. (Wine cannot
  // give one in a directory renamed while open, as a run's is.)
  if (std::string sd = win::security_of(in.h); !sd.empty())
    SetKernelObjectSecurity(out, DACL_SECURITY_INFORMATION, sd.data());
  // Times last: the attributes call would not change them, writes would.
  FILE_BASIC_INFO kept_times = times;
  kept_times.FileAttributes = 0;  // left as they are
  ok = ok && SetFileInformationByHandle(out, FileBasicInfo, &kept_times, sizeof kept_times);
  win::file_info made;
  ok = ok && win::query(out, &made);
  ok = CloseHandle(out) && ok;
  if (!ok) {
    win::remove_at(handle_of(to), to_name);
    return keep_status::failed;
  }
  *source = stamp_of(info);
  *copy = stamp_of(made);
  return keep_status::kept;
}

}  // namespace

// ---- Directories -----------------------------------------------------------

state_dir::~state_dir() { close_state_handle(fd_); }
state_dir::state_dir(state_dir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
state_dir& state_dir::operator=(state_dir&& other) noexcept {
  if (this != &other) {
    close_state_handle(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
state_dir state_dir::adopt(int fd) {
  state_dir d;
  d.fd_ = fd;
  return d;
}

root_status open_state_root(const std::string& path, bool make, state_dir* dir) {
  if (path.empty() || path[0] != '/') return root_status::failed;
  win::open_how how;
  how.access = kDirAccess;
  how.options = FILE_DIRECTORY_FILE;
  HANDLE h = win::open_at(INVALID_HANDLE_VALUE, path, how);
  if (h == INVALID_HANDLE_VALUE && errno == ENOENT && make) {
    make_dirs(path);
    h = win::open_at(INVALID_HANDLE_VALUE, path, how);
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (errno == ENOENT) return root_status::missing;
    if (errno == ELOOP || errno == ENOTDIR) return root_status::not_safe;
    return root_status::failed;
  }
  state_dir opened = state_dir::adopt(win::as_fd(h));
  win::file_info info;
  if (!win::query(h, &info)) return root_status::failed;
  // The user's own profile keeps others out by its access list; what is
  // refused here is a reparse point or a file at the name.
  if (!win::is_directory(info)) return root_status::not_safe;
  *dir = std::move(opened);
  return root_status::usable;
}

bool make_dir(at_dir dir, const std::string& name) {
  win::open_how how;
  how.access = FILE_LIST_DIRECTORY;
  how.disposition = FILE_CREATE;
  how.options = FILE_DIRECTORY_FILE;
  win::handle_closer h{win::open_at(handle_of(dir), name, how)};
  return h.h != INVALID_HANDLE_VALUE;
}

std::optional<state_dir> open_dir_below(at_dir dir, const std::string& name, bool) {
  win::open_how how;
  how.access = kDirAccess | DELETE;
  how.options = FILE_DIRECTORY_FILE;
  HANDLE h = win::open_at(handle_of(dir), name, how);
  win::file_info info;
  if (h != INVALID_HANDLE_VALUE && (!win::query(h, &info) || !win::is_directory(info))) {
    CloseHandle(h);
    return std::nullopt;
  }
  if (h != INVALID_HANDLE_VALUE) {
    note_held(win::as_fd(h), info.id);
    return state_dir::adopt(win::as_fd(h));
  }
  if (errno != EACCES) return std::nullopt;
  // Without the right to delete it: a plain handle, never renamed through.
  h = open_directory(handle_of(dir), name, false);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return state_dir::adopt(win::as_fd(h));
}

std::optional<state_dir> open_dir_path(const std::string& path, file_stamp* stamp) {
  win::file_info info;
  HANDLE h = open_directory(INVALID_HANDLE_VALUE, path, true, &info);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  *stamp = stamp_of(info);
  return state_dir::adopt(win::as_fd(h));
}

std::optional<std::vector<std::string>> list_names(const state_dir& dir) {
  // Wine keeps a handle's listing from its first read: listed again, even
  // from the start, it shows no name made since, and the journal lists its
  // directories again after it renamed in them. So each listing goes
  // through a handle of its own on the same directory (checked to be it:
  // Wine opens below a handle by the path it had when it was opened).
  const HANDLE given = win::as_handle(dir.fd());
  win::file_info self;
  if (!win::query(given, &self)) return std::nullopt;
  win::file_info again;
  win::handle_closer fresh{open_directory(given, "", false, &again)};
  const HANDLE h = fresh.h != INVALID_HANDLE_VALUE && again.id == self.id ? fresh.h : given;
  std::vector<win::listed> entries;
  if (!win::list_dir(h, &entries)) return std::nullopt;
  std::vector<std::string> names;
  for (win::listed& e : entries)
    if (e.name != "." && e.name != "..") names.push_back(std::move(e.name));
  return names;
}

namespace {
// Removes the file `name` in `dir`, a read-only one too, as on POSIX where
// the directory alone decides (an original kept by a link shares the
// attributes of the file it was). The attribute is taken off first only
// where no other name of the file would see that.
bool remove_state_file(HANDLE dir, const std::string& name) {
  if (win::remove_at(dir, name)) return true;
  if (errno != EACCES) return false;
  win::open_how how;
  how.access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  how.options = FILE_NON_DIRECTORY_FILE;
  win::handle_closer h{win::open_at(dir, name, how)};
  win::file_info info;
  if (h.h == INVALID_HANDLE_VALUE || !win::query(h.h, &info) ||
      !(info.attributes & FILE_ATTRIBUTE_READONLY) || info.links > 1) {
    errno = EACCES;
    return false;
  }
  if (!win::give_attributes(h.h, info.attributes & ~FILE_ATTRIBUTE_READONLY, "")) return false;
  if (win::delete_open(h.h)) return true;
  const int error = errno;
  win::give_attributes(h.h, info.attributes, "");
  errno = error;
  return false;
}
}  // namespace

bool remove_dir_with_files(at_dir dir, const std::string& name, const std::atomic<bool>* stop) {
  {
    std::optional<state_dir> inside = open_dir_below(dir, name, true);
    if (!inside) return false;
    std::optional<std::vector<std::string>> names = list_names(*inside);
    if (!names) return false;
    for (const std::string& file : *names) {
      if (stop && stop->load(std::memory_order_relaxed)) return false;
      remove_state_file(win::as_handle(inside->fd()), file);
    }
  }
  if (win::remove_at(handle_of(dir), name, true)) return true;
  // A file that another process holds open (a run or an undo reading its
  // records) goes only at its last close, and the directory stays until
  // then: it is tried again when a record file of this process closes and
  // at its end, and whatever is left, the next run that tidies the journal
  // removes (it is out of the list already).
  if (errno == ENOTEMPTY && handle_of(dir) != INVALID_HANDLE_VALUE) remove_later(handle_of(dir), name);
  return false;
}

// ---- Files -----------------------------------------------------------------

std::optional<file_stamp> stamp_at(at_dir dir, const std::string& name, bool* absent) {
  win::open_how how;
  win::handle_closer h{win::open_at(handle_of(dir), name, how)};
  if (absent) *absent = h.h == INVALID_HANDLE_VALUE && errno == ENOENT;
  win::file_info info;
  if (h.h == INVALID_HANDLE_VALUE || !win::query(h.h, &info)) return std::nullopt;
  return stamp_of(info);
}

bool move_entry(at_dir from_dir, const std::string& from, at_dir to_dir, const std::string& to,
                int* error) {
  win::open_how how;
  how.access = DELETE | FILE_READ_ATTRIBUTES;
  win::handle_closer h{win::open_at(handle_of(from_dir), from, how)};
  bool moved = false;
  if (h.h != INVALID_HANDLE_VALUE) {
    win::file_info info;
    bool tried = false;
    if (win::query(h.h, &info) && win::is_directory(info))
      moved = rename_held(info.id, handle_of(to_dir), to, &tried);
    if (!tried) moved = win::rename_open(h.h, handle_of(to_dir), to, true);
  }
  if (moved) return true;
  if (error) *error = errno == EXDEV ? kCrossDevice : errno;
  return false;
}

bool remove_entry(at_dir dir, const std::string& name) {
  return win::remove_at(handle_of(dir), name);
}

keep_status keep_entry(at_dir from, const std::string& name, at_dir to, const std::string& to_name,
                       keep_how* how, file_stamp* original) {
  {
    win::open_how source;
    source.access = FILE_READ_ATTRIBUTES;
    win::handle_closer h{win::open_at(handle_of(from), name, source)};
    if (h.h == INVALID_HANDLE_VALUE) return errno == ENOENT ? keep_status::absent : keep_status::failed;
    if (win::rename_open(h.h, handle_of(to), to_name, false, true)) {
      std::optional<file_stamp> kept = stamp_at(to, to_name);
      if (!kept) {
        win::remove_at(handle_of(to), to_name);
        return keep_status::failed;
      }
      *how = keep_how::link;
      *original = *kept;
      return keep_status::kept;
    }
  }
  // No hard links on the volume (FAT), or none more for this file.
  file_stamp copy;
  return copy_entry(from, name, to, to_name, how, original, &copy);
}

std::optional<file_stamp> copy_file(at_dir from, const std::string& name, at_dir to,
                                    const std::string& to_name) {
  keep_how how;
  file_stamp source, copy;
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

namespace {
HANDLE open_record(at_dir dir, const std::string& name, ACCESS_MASK access, ULONG disposition) {
  win::open_how how;
  how.access = access | FILE_READ_ATTRIBUTES;
  how.disposition = disposition;
  how.options = FILE_NON_DIRECTORY_FILE;
  return win::open_at(handle_of(dir), name, how);
}

// The lock is one byte far past any end a record file reaches: a Windows
// lock keeps others from the bytes it covers, and readers of the records
// must still read them.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool lock_byte(HANDLE h, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)) return true;
  win::set_errno_from_win32(GetLastError());
  return false;
}
}  // namespace

bool record_file::create(at_dir dir, const std::string& name) {
  close();
  fd_ = win::as_fd(open_record(dir, name, FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA,
                               FILE_CREATE));
  return fd_ >= 0;
}

bool record_file::open(at_dir dir, const std::string& name, bool append) {
  close();
  const ACCESS_MASK access =
      append ? FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA : FILE_READ_DATA;
  fd_ = win::as_fd(open_record(dir, name, access, FILE_OPEN));
  return fd_ >= 0;
}

bool record_file::open_or_create(at_dir dir, const std::string& name) {
  close();
  fd_ = win::as_fd(open_record(dir, name, FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA,
                               FILE_OPEN_IF));
  return fd_ >= 0;
}

bool record_file::try_lock() { return lock_byte(win::as_handle(fd_), LOCKFILE_FAIL_IMMEDIATELY); }

bool record_file::lock() { return lock_byte(win::as_handle(fd_), 0); }

bool record_file::rewrite(std::string_view bytes) {
  const HANDLE h = win::as_handle(fd_);
  return win::write_at(h, 0, bytes) && win::set_size(h, bytes.size());
}

bool record_file::append(std::string_view bytes) {
  return win::write_at(win::as_handle(fd_), win::kAtEnd, bytes);
}

std::optional<std::string> record_file::read_tail(size_t n) {
  const HANDLE h = win::as_handle(fd_);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return std::nullopt;
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  uint64_t at = total > n ? total - n : 0;
  std::string text;
  char block[1 << 16];
  for (;;) {
    const long got = win::read_at(h, at, block, sizeof block);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
}

std::optional<std::string> record_file::read_all() { return read_tail(SIZE_MAX); }

bool record_file::cut_to(uint64_t size) { return win::set_size(win::as_handle(fd_), size); }

bool record_file::close() {
  if (fd_ < 0) return true;
  // Closing the handle lets the lock go.
  const bool ok = CloseHandle(win::as_handle(fd_)) != 0;
  fd_ = -1;
  retry_removals();
  return ok;
}

// ---- Time and process ------------------------------------------------------

int64_t now_ns() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return win::ns_from_filetime(win::ticks_of(now));
}

std::string local_date_time(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local {};
  localtime_s(&local, &tt);
  char text[96];
  snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string utc_stamp(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm utc {};
  gmtime_s(&utc, &tt);
  char text[96];
  snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1,
           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }
