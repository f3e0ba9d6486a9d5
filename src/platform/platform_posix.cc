// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/ascii.h"
#include "platform/state_files.h"
#include "platform/sys_calls.h"

namespace {

// Strips a leading "C:" and reports whether the path names another drive.
bool strip_drive(std::string_view& path) {
  // Returns false for one case alone, a letter other than C. "c:\x" becomes "\x" and "C:x" becomes
  // the relative "x", while "d:\x" is refused. With "1:x" the character before the colon is no
  // letter, so the path stays whole and counts as a plain name.
  if (path.size() >= 2 && path[1] == ':') {
    char letter = ascii_lower(path[0]);
    if (letter < 'a' || letter > 'z') return true;  // not a drive: keep as is
    if (letter != 'c') return false;
    path.remove_prefix(2);
  }
  return true;
}

struct dir_closer {
  void operator()(DIR* d) const { sys::closedir(d); }
};
using open_dir = std::unique_ptr<DIR, dir_closer>;

// Names in `dir` (relative to `base_fd`) that equal `name` ignoring case;
// the first in byte order.
std::optional<std::string> find_ignoring_case(int base_fd, const std::string& dir,
                                              std::string_view name) {
  // An empty `dir` means the directory `base_fd` stands for, hence ".". A directory that cannot be
  // opened gives the same answer as one without a match.
  open_dir d(sys::opendirat(base_fd, dir.empty() ? "." : dir.c_str()));
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = sys::readdir(d.get())) {
    std::string_view candidate(e->d_name);
    if (!equal_ignore_case(candidate, name)) continue;
    // Taking the smallest name makes the result independent of the order readdir() returns. With
    // both "Readme" and "README" present, "readme" finds "README", since 'E' sorts before 'e'. The
    // name is copied because the next readdir() may overwrite the entry.
    if (!best || candidate < std::string_view(*best)) best = std::string(candidate);
  }
  return best;
}

// Looks at the entry itself, so a symbolic link whose target is gone still exists here. Any
// failure, a denied lookup included, reads as absent.
bool path_exists(int base_fd, const std::string& p) {
  struct stat st;
  return sys::fstatat(base_fd, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Device and inode together tell one file from another; an inode number alone repeats across file
// systems. Hard links to one file share the same identity.
file_identity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The cast comes before the multiplication so that the product is formed in 64 bits even where
// time_t is narrower. 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The change time and link count are part of the version because size and modification time can
// both be put back after an edit, while the system moves the change time on by itself. A chmod or
// a new hard link therefore also makes a different version.
file_version version_of(const struct stat& st) {
  return {identity_of(st), static_cast<uint64_t>(st.st_size), nanoseconds(st.st_mtim),
          nanoseconds(st.st_ctim), static_cast<uint64_t>(st.st_nlink)};
}

// `path` resolved part by part as resolve_path() does, relative parts from
// `base_fd`.
std::optional<std::string> resolve_path_from(int base_fd, std::string_view path) {
  // Takes both kinds of slash and prefers an exact spelling. For "C:\Work\New.txt", where only
  // "/work" exists, `resolved` starts as "/", "Work" falls back to the stored "work", and
  // "New.txt" has no match and stays as written: the result is "/work/New.txt". A missing name is
  // thus no failure; only another drive gives nullopt.
  if (!strip_drive(path)) return std::nullopt;
  std::string resolved;
  size_t pos = 0;
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    resolved = "/";
    pos = 1;
  }
  bool parent_exists = true;
  // `pos` steps past the separator, so after the last part it is size + 1 and the loop ends.
  // Doubled or trailing slashes give empty parts, which are skipped: "a//b/" resolves as "a/b".
  while (pos <= path.size()) {
    size_t end = path.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    // Kept before the slash is added, since this is the directory to search if the exact name is
    // absent. It is empty for the first part of a relative path, which find_ignoring_case() reads
    // as ".".
    std::string parent = resolved;
    if (!resolved.empty() && resolved.back() != '/') resolved += '/';
    std::string exact = resolved + std::string(part);
    bool exists = parent_exists && path_exists(base_fd, exact);
    // Below a part that does not exist there is nothing to search, so the rest is appended as
    // written. "." and ".." are also taken literally and never matched against directory entries.
    if (!parent_exists || exists || part == "." || part == "..") {
      resolved = exact;
      parent_exists = exists;
      continue;
    }
    std::optional<std::string> match = find_ignoring_case(base_fd, parent, part);
    if (match) {
      resolved += *match;
    } else {
      resolved = exact;
      parent_exists = false;
    }
  }
  // An empty path, or a bare "C:", names the directory the lookup starts from.
  if (resolved.empty()) return std::string(".");
  return resolved;
}

// The attribute bits of an entry whose lstat is `st`. A symbolic link is a
// system entry whatever it points to: the walk never follows one out of the
// tree or into a cycle, and no file is read or written through one; the
// file it points to is treated when the walk reaches it by its own name.
unsigned attributes_of(const struct stat& st) {
  unsigned attrib = 0;
  if (S_ISDIR(st.st_mode)) {
    attrib = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attrib = kAttrArchive;
  } else {
    // This branch takes links as well as FIFOs, sockets and devices. They get the system bit
    // alone, so a search whose mask lacks that bit leaves them out.
    return kAttrSystem;
  }
  // Judged by the owner's write bit, not by what this process may do: mode 0444 is read-only even
  // for root, and 0644 is not, even for a user who cannot write it.
  if (!(st.st_mode & S_IWUSR)) attrib |= kAttrReadOnly;
  return attrib;
}

}  // namespace

// ---- Drives and directories ----------------------------------------------

int current_drive() { return kHostDrive; }

// There is a single drive here, so a request to change it is ignored and current_drive() keeps its
// answer.
void set_drive(int) {}

std::optional<std::string> current_host_dir() {
  // getcwd() fills the buffer with a terminated string, so the result is cut to its real length
  // afterwards. A directory that was removed or has too long a path makes it fail, which is passed
  // on as nullopt.
  std::string host(PATH_MAX + 1, '\0');
  if (!getcwd(host.data(), host.size())) return std::nullopt;
  host.resize(strlen(host.c_str()));
  return host;
}

// Names differing in case are separate files here. resolve_path() does accept another case, but
// only as a fallback when the exact name is missing.
bool names_ignore_case() { return false; }

// Expects an absolute host path: "/work/src" becomes "C:\work\src". resolve_path() accepts that
// form again, since it drops the "C:" and splits at backslashes.
std::string display_path(std::string_view host_path) {
  std::string result = "C:";
  result += host_path;
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

std::optional<std::string> current_dir(size_t max_length) {
  std::optional<std::string> host = current_host_dir();
  if (!host) return std::nullopt;
  std::string result = display_path(*host);
  // The limit applies to the displayed form, drive included: "/work" needs 7 characters as
  // "C:\work". A longer path is refused, not shortened, as a cut path would name another
  // directory.
  if (result.size() > max_length) return std::nullopt;
  return result;
}

std::optional<std::string> resolve_path(std::string_view path) {
  return resolve_path_from(AT_FDCWD, path);
}

// Moves the whole process, and with it each dir_handle that holds no descriptor, since fd() then
// stands for the current directory. Opened handles stay on their own directory.
bool change_dir(std::string_view path) {
  std::optional<std::string> host = resolve_path(path);
  if (!host) return false;
  return chdir(host->c_str()) == 0;
}

// ---- Directory search ----------------------------------------------------

std::vector<dir_entry> find_entries(std::string_view pattern, unsigned mask,
                                    bool file_details, bool* complete) {
  // An unopened handle stands for the current directory, so relative patterns are searched from
  // there.
  return find_entries(dir_handle(), pattern, mask, file_details, complete);
}

std::vector<dir_entry> find_entries(const dir_handle& base, std::string_view pattern,
                                    unsigned mask, bool file_details, bool* complete) {
  std::vector<dir_entry> found;
  bool read_all_here;
  // Lets the rest of the function write through `complete` without testing it each time.
  if (!complete) complete = &read_all_here;
  *complete = true;
  const std::string_view dir_part = pattern_dir_part(pattern);
  const std::string_view name_pattern = pattern.substr(dir_part.size());
  std::string dir = ".";
  if (!dir_part.empty()) {
    std::optional<std::string> host = resolve_path_from(base.fd(), dir_part);
    // A path on another drive yields an empty list that still counts as complete, as does a
    // missing directory below. *complete turns false where entries may exist but could not be
    // read, so that an empty result is not mistaken for an empty directory.
    if (!host) return found;
    dir = *host;
  }
  open_dir d(sys::opendirat(base.fd(), dir.c_str()));
  if (!d) {
    *complete = errno == ENOENT || errno == ENOTDIR;
    return found;
  }
  // Names that match, each with whether the directory reports it as a
  // regular file whose details are not wanted (it is then not statted).
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = sys::readdir(d.get())) {
    if (!wildcard_match(name_pattern, e->d_name)) continue;
    // Saves a stat for each regular file when the caller wants names alone. Such an entry gets no
    // size, identity, date or read-only bit. File systems that report no entry type leave d_type
    // as DT_UNKNOWN, and those names take the full path below.
    bool plain = !file_details && e->d_type == DT_REG && (mask & kAttrArchive);
    names.emplace_back(e->d_name, plain);
  }
  if (errno != 0) *complete = false;  // the listing ended early
  // Gives the result a fixed byte order, whatever order the file system lists in.
  std::sort(names.begin(), names.end());
  // Entries are looked up relative to the listed directory itself, so the names still refer to it
  // if its path is renamed meanwhile. The descriptor belongs to `d` and must not be closed here.
  const int dir_fd = dirfd(d.get());
  found.reserve(names.size());
  for (auto& [name, plain] : names) {
    if (plain) {
      dir_entry entry;
      entry.name = std::move(name);
      entry.attrib = kAttrArchive;
      found.push_back(std::move(entry));
      continue;
    }
    struct stat st;
    if (sys::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry deleted between the listing and this call is simply left out. Any other error
      // means that an existing entry is missing from the result.
      if (errno != ENOENT) *complete = false;
      continue;
    }
    unsigned attrib = attributes_of(st);
    // Only hidden, system and directory entries have to be asked for. With a mask of 0, a
    // directory is dropped and a plain file is kept; a read-only file is kept too, as that bit is
    // not tested.
    if (attrib & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) continue;
    dir_entry entry;
    entry.name = std::move(name);
    entry.attrib = attrib;
    entry.size = static_cast<uint32_t>(st.st_size);
    entry.id = identity_of(st);
    struct tm tm_local;
    time_t mtime = st.st_mtime;
    // If the time cannot be converted, the entry is still returned, with its date and time as
    // dir_entry initialises them.
    if (localtime_r(&mtime, &tm_local)) {
      pack_file_time(tm_local.tm_year + 1900, tm_local.tm_mon + 1,
                     tm_local.tm_mday, tm_local.tm_hour, tm_local.tm_min,
                     tm_local.tm_sec, &entry.date, &entry.time);
    }
    found.push_back(std::move(entry));
  }
  return found;
}

// ---- Files ---------------------------------------------------------------

bool file_exists(std::string_view path) {
  std::optional<std::string> host = resolve_path(path);
  // Unlike the exact_name_exists() functions, this follows links, so a link to a missing file does
  // not exist here. It also accepts another case, through resolve_path().
  return host && sys::access(host->c_str(), F_OK) == 0;
}

std::optional<file_identity> stream_identity(FILE* stream) {
  struct stat st;
  if (!stream || sys::fstat(sys::fileno(stream), &st) != 0) return std::nullopt;
  return identity_of(st);
}

// Takes the name as it stands, with no drive, backslash or case handling, and relative to the
// current directory.
bool exact_name_exists(std::string_view name) {
  return path_exists(AT_FDCWD, std::string(name));
}

bool exact_name_exists(const dir_handle& dir, const std::string& name) {
  struct stat st;
  return sys::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---- Directory handles ---------------------------------------------------

dir_handle::~dir_handle() {
  if (fd_ >= 0) sys::close(fd_);
}
// The source is left as an unopened handle, so its destructor closes nothing. The atomic
// `writable_` cannot be copied, hence the explicit load.
dir_handle::dir_handle(dir_handle&& other) noexcept
    : fd_(other.fd_), identity_(other.identity_), writable_(other.writable_.load()) {
  other.fd_ = -1;
  other.identity_.reset();
  other.writable_ = -1;
}
dir_handle& dir_handle::operator=(dir_handle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = other.fd_;
    identity_ = other.identity_;
    writable_ = other.writable_.load();
    other.fd_ = -1;
    other.identity_.reset();
    other.writable_ = -1;
  }
  return *this;
}

// Takes ownership of `fd` and closes the directory held before. The cached write permission
// belonged to that old directory, so it goes back to -1, unknown.
void dir_handle::take(int fd, const file_identity& id) {
  if (fd_ >= 0) sys::close(fd_);
  fd_ = fd;
  writable_ = -1;
  identity_ = id;
}

// "." is never a link and always a directory: the checks cost nothing.
bool dir_handle::open_current() { return open_host_path("."); }

bool dir_handle::open_host_path(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last part of the path only; links in the parts before it are
  // followed. The handle keeps its old directory on each failure, as take() comes last.
  int fd = sys::open(path.c_str(), sys::kDirHandleFlags | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (sys::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    sys::close(fd);
    return false;
  }
  take(fd, identity_of(st));
  return true;
}

std::optional<file_identity> directory_identity(const std::string& path) {
  struct stat st;
  // Flags of 0 follow links, unlike open_host_path(): the answer is the directory the path leads
  // to.
  if (path.empty() || sys::fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return identity_of(st);
}

std::vector<file_identity> dir_and_ancestors(const dir_handle& dir) {
  std::vector<file_identity> ids;
  // The list runs from the directory itself up to the root. An unopened handle has no identity and
  // gives an empty list; an ancestor that cannot be opened ends the list early, so it may stop
  // short of the root.
  if (!dir.identity()) return ids;
  ids.push_back(*dir.identity());
  // A path of 2,000 characters is at most 1,000 directories deep; the
  // bound keeps a file system that never reaches its root from looping.
  int fd = sys::openat(dir.fd(), "..", sys::kDirHandleFlags);
  for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
    struct stat st;
    // At the root ".." is the root itself, so meeting the last identity again marks the top. The
    // break leaves `fd` open for the close after the loop.
    if (sys::fstat(fd, &st) != 0 || identity_of(st) == ids.back()) break;
    ids.push_back(identity_of(st));
    // The next directory up is opened before this one is closed, because ".." is looked up
    // relative to it.
    const int up = sys::openat(fd, "..", sys::kDirHandleFlags);
    sys::close(fd);
    fd = up;
  }
  if (fd >= 0) sys::close(fd);
  return ids;
}

dir_open dir_handle::open_below(const dir_handle& parent, const std::string& name,
                                const file_identity& listed) {
  // `parent` may be this very handle: its descriptor is used here, and take() closes it only after
  // the new one is open and checked.
  int fd = sys::openat(parent.fd(), name.c_str(), sys::kDirHandleFlags | O_NOFOLLOW);
  if (fd < 0) {
    // Gone, a link (refused), or no longer a directory.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return dir_open::not_as_listed;
    return dir_open::failed;
  }
  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    sys::close(fd);
    return dir_open::failed;
  }
  // The name may have been given to another directory since the listing. Comparing identities on
  // the open descriptor, not on the name, leaves no gap between the check and the use.
  if (!S_ISDIR(st.st_mode) || !(identity_of(st) == listed)) {
    sys::close(fd);
    return dir_open::not_as_listed;
  }
  // Entering a directory takes search permission on it.
  if (sys::faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
    // close() may overwrite errno, and the caller may need the reason the directory could not be
    // entered.
    int error = errno;
    sys::close(fd);
    errno = error;
    return dir_open::failed;
  }
  take(fd, identity_of(st));
  return dir_open::opened;
}

bool dir_handle::writable() const {
  // -1 means not asked yet, 0 no and 1 yes. Relaxed order is enough: the value stands alone, and
  // threads that race here ask the system the same question. A permission change after the first
  // call goes unnoticed until the handle takes another directory.
  int known = writable_.load(std::memory_order_relaxed);
  if (known < 0) {
    known = sys::faccessat(fd(), ".", W_OK, AT_EACCESS) == 0;
    writable_.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

// AT_FDCWD makes the *at() calls work from the current directory, so an unopened handle can be
// passed wherever a directory is expected.
int dir_handle::fd() const { return fd_ >= 0 ? fd_ : AT_FDCWD; }

FILE* open_stream(std::string_view path, const char* mode) {
  std::optional<std::string> host = resolve_path(path);
  if (!host) return nullptr;
  // "r" becomes "rb". POSIX ignores the "b", but callers pass the same modes on each platform.
  std::string binary_mode = std::string(mode) + "b";
  return sys::fopen(host->c_str(), binary_mode.c_str());
}

input_file::~input_file() { close(); }
input_file::input_file(input_file&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}
input_file& input_file::operator=(input_file&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool input_file::open_exact(const dir_handle& dir, const std::string& name,
                            const file_identity* listed) {
  close();
  // A listed file is opened without following a link and without waiting:
  // a FIFO put in its place must not stop the run. What was opened is then
  // refused unless it is the very file listed.
  const int flags = listed ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
  fd_ = sys::openat(dir.fd(), name.c_str(), flags);
  if (fd_ < 0) return false;
  struct stat st;
  // A directory can be opened for reading without error, so it has to be refused here. The tests
  // on `st` rely on the order: fstat() comes first, and a failure skips the rest.
  bool refused = sys::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode);
  if (!refused && listed) {
    refused = !S_ISREG(st.st_mode) || !(identity_of(st) == *listed) ||
              sys::set_status_flags(fd_, 0) != 0;  // reads block again
  }
  if (refused) {
    close();
    return false;
  }
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644. Permissions and version come from the descriptor, so they describe the file opened even
  // if its name now leads elsewhere.
  permissions_ = {static_cast<uint32_t>(st.st_mode & 07777), static_cast<uint32_t>(st.st_uid),
                  static_cast<uint32_t>(st.st_gid), 0, {}};
  version_ = version_of(st);
  return true;
}

long input_file::read(char* buf, size_t n) {
  return static_cast<long>(sys::read(fd_, buf, n));
}

long input_file::read_at(uint64_t offset, char* buf, size_t n) {
  // Reads at `offset` without moving the position that read() and seek() use.
  return static_cast<long>(sys::pread(fd_, buf, n, static_cast<off_t>(offset)));
}

bool input_file::seek(uint64_t offset) {
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void input_file::close() {
  if (fd_ >= 0) sys::close(fd_);
  // Setting -1 makes a second close() harmless; open_exact() and the destructor both call it
  // without checking.
  fd_ = -1;
}

output_file::~output_file() {
  if (fd_ >= 0) sys::close(fd_);
}
output_file::output_file(output_file&& other) noexcept
    : fd_(other.fd_), unnamed_(other.unnamed_), errno_(other.errno_) {
  other.fd_ = -1;
}
output_file& output_file::operator=(output_file&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = other.fd_;
    unnamed_ = other.unnamed_;
    errno_ = other.errno_;
    other.fd_ = -1;
  }
  return *this;
}

// Truncates an existing file in place, which keeps its inode, owner and mode. 0666 applies to a
// new file and is reduced by the umask. A file held before is closed first, even if this open
// fails.
bool output_file::create(const dir_handle& dir, const std::string& name) {
  if (fd_ >= 0) sys::close(fd_);
  unnamed_ = false;
  errno_ = 0;
  fd_ = sys::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

bool output_file::create_new(const dir_handle& dir, const std::string& name, uint32_t mode) {
  if (fd_ >= 0) sys::close(fd_);
  unnamed_ = false;
  errno_ = 0;
  // O_EXCL makes the call fail if the name is taken, even by a link that leads nowhere, so nothing
  // existing is opened or truncated. The umask reduces `mode` here too; set_permissions() sets
  // exact bits.
  fd_ = sys::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  return fd_ >= 0;
}

namespace {
// Whether an unnamed file can later be given a name through /proc: without
// it, linking one needs a privilege the process may lack, and the caller
// does better with a named file from the start.
bool can_link_unnamed_files() {
  // Asked once per process; later calls reuse the answer.
  static const bool proc_fds = sys::access("/proc/self/fd", X_OK) == 0;
  return proc_fds;
}
}  // namespace

namespace {
bool open_unnamed(int dir_fd, const char* dir, uint32_t mode, int* fd) {
#ifdef O_TMPFILE
  // An O_TMPFILE file vanishes when its descriptor is closed unless link_as() names it first. File
  // systems without support make the open fail, and callers must then be ready to use a named
  // file.
  if (!can_link_unnamed_files()) return false;
  if (*fd >= 0) sys::close(*fd);
  *fd = sys::openat(dir_fd, dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  return *fd >= 0;
#else
  (void)dir_fd;
  (void)dir;
  (void)mode;
  (void)fd;
  return false;
#endif
}
}  // namespace

bool output_file::create_unnamed(const std::string& dir) {
  errno_ = 0;
  // Mode 0600 keeps the file private to the user; the overload below takes the mode from its
  // caller.
  unnamed_ = open_unnamed(AT_FDCWD, dir.empty() ? "." : dir.c_str(), 0600, &fd_);
  return unnamed_;
}

bool output_file::create_unnamed(const dir_handle& dir, uint32_t mode) {
  errno_ = 0;
  unnamed_ = open_unnamed(dir.fd(), ".", mode, &fd_);
  return unnamed_;
}

bool output_file::create_in_memory() {
  errno_ = 0;
  unnamed_ = false;
#ifdef MFD_CLOEXEC
  // The name is just a label for the system's own listings, so several such files may share it.
  // The memory is released when the last descriptor is closed.
  fd_ = sys::checked(sys_call::open, [] { return memfd_create("quob", MFD_CLOEXEC); }, -1);
  if (fd_ < 0) errno_ = errno;
  return fd_ >= 0;
#else
  errno_ = ENOSYS;
  return false;
#endif
}

long output_file::read_at(uint64_t offset, char* buf, size_t n) {
  // Needs a file from create_in_memory(), which is open for reading as well. The other create
  // functions here open write-only, where a read fails.
  return static_cast<long>(sys::pread(fd_, buf, n, static_cast<off_t>(offset)));
}

bool output_file::link_as(const dir_handle& dir, const std::string& name) {
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
  // The /proc entry is a link to the open file; AT_SYMLINK_FOLLOW makes the new name refer to that
  // file and not to the link. linkat() does not replace an existing name, so a taken `name` fails
  // with EEXIST.
  if (sys::linkat(AT_FDCWD, proc_path, dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    errno_ = errno;
    return false;
  }
  unnamed_ = false;
  return true;
}

std::optional<file_identity> output_file::identity() const {
  struct stat st;
  if (fd_ < 0 || sys::fstat(fd_, &st) != 0) return std::nullopt;
  return identity_of(st);
}

bool output_file::stamp(file_identity* id, uint64_t* size, int64_t* mtime_ns) const {
  struct stat st;
  // The three results are written only on success; on failure the caller's values are left alone.
  if (fd_ < 0 || sys::fstat(fd_, &st) != 0) return false;
  *id = identity_of(st);
  *size = static_cast<uint64_t>(st.st_size);
  *mtime_ns = nanoseconds(st.st_mtim);
  return true;
}

bool output_file::write_all(const char* data, size_t n) {
  while (n > 0) {
    // write() may take fewer bytes than offered, so the loop goes on with the rest. After a
    // failure the file may hold the first part of the data, and errno_ keeps the reason.
    ssize_t put = sys::write(fd_, data, n);
    if (put < 0) {
      errno_ = errno;
      return false;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool output_file::close() {
  if (fd_ < 0) return true;
  // The result matters: some file systems report a failed write only at close. The descriptor is
  // given up even then and must not be closed again. Closing an unnamed file discards it.
  int rc = sys::close(fd_);
  fd_ = -1;
  unnamed_ = false;
  return rc == 0;
}

bool delete_file(const std::string& path) { return sys::unlink(path.c_str()) == 0; }

bool delete_file(const dir_handle& dir, const std::string& name) {
  return sys::unlinkat(dir.fd(), name.c_str()) == 0;
}

bool output_file::set_permissions(const file_permissions& p) {
  // Owner and group only where the process may set them; failure is fine.
  if (sys::fchown(fd_, static_cast<uid_t>(p.uid), static_cast<gid_t>(p.gid)) != 0) {
    (void)!sys::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(p.gid));
  }
  // The mode must come after the ownership, because chown may clear the set-user-ID and
  // set-group-ID bits. This call alone decides the result.
  return sys::fchmod(fd_, static_cast<mode_t>(p.mode)) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
  // rename() swaps the name in one step: others see either the old file or the new one. Both paths
  // must lie on the same file system.
  return sys::rename(from.c_str(), to.c_str()) == 0;
}

bool replace_file(const dir_handle& dir, const std::string& from, const std::string& to) {
  return sys::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) == 0;
}

bool can_write_over(const dir_handle& dir, const std::string& name) {
  struct stat st;
  // A missing name can be created, so ENOENT counts as yes; any other lookup error counts as no.
  if (sys::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  // A file is never renamed over a directory (the open would fail too).
  if (S_ISDIR(st.st_mode)) return false;
  // A link, FIFO or device is itself replaced by a rename and needs no write permission of its
  // own, so it is not opened.
  if (!S_ISREG(st.st_mode)) return true;
  // Opening without O_TRUNC asks the system for write permission and leaves the content alone.
  // O_NOFOLLOW and O_NONBLOCK cover a link or FIFO that took the name since the check above.
  int fd = sys::openat(dir.fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    sys::close(fd);
    return true;
  }
  // The file was deleted or turned into a link after the first check: both can be replaced.
  return errno == ENOENT || errno == ELOOP;
}

std::optional<file_permissions> permissions_of(const dir_handle& dir, const std::string& name) {
  struct stat st;
  if (sys::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return file_permissions{static_cast<uint32_t>(st.st_mode & 07777),
                          static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid), 0,
                          {}};
}

std::optional<file_version> regular_file_version(const dir_handle& dir, const std::string& name,
                                                 bool* no_file) {
  struct stat st;
  const bool found = sys::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  // Separates two reasons for nullopt. True means that there is no regular file at the name; false
  // with nullopt means that it could not be told, for instance when access was denied.
  if (no_file) *no_file = found ? !S_ISREG(st.st_mode) : errno == ENOENT || errno == ENOTDIR;
  if (!found || !S_ISREG(st.st_mode)) return std::nullopt;
  return version_of(st);
}

std::optional<file_identity> regular_file_identity(const dir_handle& dir,
                                                   const std::string& name) {
  struct stat st;
  if (sys::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return identity_of(st);
}

// ---- Memory streams ------------------------------------------------------

memory_stream::buffer::~buffer() {
  // The stream must be closed before its memory is freed, since fclose() still flushes into it and
  // may move it.
  if (stream) fclose(stream);
  free(data);
}

FILE* memory_stream::get() {
  if (!buffer_) {
    // open_memstream() keeps the addresses of `data` and `size` and updates them later, so they
    // must not move. Holding them in a heap object keeps them in place when buffer_ itself is
    // moved.
    buffer_ = std::make_unique<buffer>();
    buffer_->stream = open_memstream(&buffer_->data, &buffer_->size);
    if (!buffer_->stream) {
      printf("\a\nOut of memory !!\n");
      exit_process(1);
    }
  }
  return buffer_->stream;
}

void memory_stream::truncate(size_t size) {
  // Can shorten the text but not extend it. text() also flushes, so the size compared is current.
  if (!buffer_ || size >= text().size()) return;
  // The stream's size follows its position.
  fseeko(buffer_->stream, static_cast<off_t>(size), SEEK_SET);
  fflush(buffer_->stream);
}

std::string_view memory_stream::text() {
  if (!buffer_) return {};
  // `data` and `size` are valid only after a flush. The view lasts until the next write to the
  // stream, which may move the buffer.
  fflush(buffer_->stream);
  return std::string_view(buffer_->data, buffer_->size);
}

// ---- Time, environment, keyboard -----------------------------------------

int64_t calendar_time() { return static_cast<int64_t>(time(nullptr)); }

void local_date(int64_t t, int* year, int* month, int* day) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm_local {};
  // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
  localtime_r(&tt, &tm_local);
  *year = tm_local.tm_year + 1900;
  *month = tm_local.tm_mon + 1;
  *day = tm_local.tm_mday;
}

std::string time_of_day() {
  time_t now = time(nullptr);
  struct tm tm_local {};
  localtime_r(&now, &tm_local);
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", tm_local.tm_hour,
           tm_local.tm_min, tm_local.tm_sec);
  return text;
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

int read_key() {
  // Shows a prompt that has no newline before the program waits for the answer.
  fflush(stdout);
  unsigned char c = 0;
  if (isatty(STDIN_FILENO)) {
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      struct termios raw = saved;
      // Without ICANON a key arrives at once, with no Enter; without ECHO it is not shown. VMIN 1
      // and VTIME 0 make the read wait for one byte with no time limit.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      ssize_t got = sys::read(STDIN_FILENO, &c, 1);
      // The settings belong to the terminal and would outlast the program, so they are restored
      // before the result is looked at.
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return got == 1 ? c : 'N';
    }
  }
  // Used for a pipe or file, or when the terminal settings cannot be read. End of input and errors
  // answer 'N', so a prompt without anyone to answer it does not wait or repeat.
  return sys::read(STDIN_FILENO, &c, 1) == 1 ? c : 'N';
}

std::optional<std::string> read_standard_input() {
  std::string text;
  char block[1 << 16];
  for (;;) {
    ssize_t got = sys::read(STDIN_FILENO, block, sizeof block);
    // What was read before an error is dropped, so a caller never takes partial input for the
    // whole. Empty input is a success with an empty string.
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
  }
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

unsigned usable_processors() {
  // The affinity mask counts the processors this process may run on, which can be fewer than the
  // machine has. The call fails if the system's mask is larger than cpu_set_t; then the processors
  // online are counted. The result is at least 1.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void raise_open_file_limit() {
  // A path of 2,000 characters is at most 1,000 directories deep.
  constexpr rlim_t kWanted = 1 << 16;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kWanted) return;
  // Only the soft limit is raised, which needs no privilege up to the hard one. Soft 1024 with
  // hard 4096 becomes 4096; with hard 1048576 it becomes 65536. A failure leaves the old limit in
  // force.
  limit.rlim_cur = std::min(limit.rlim_max, kWanted);
  setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// The places scratch directories are made in, $TMPDIR first.
std::vector<std::string> scratch_parents() {
  std::vector<std::string> parents;
  // A relative $TMPDIR is ignored, as its meaning would change with the current directory.
  if (const char* t = getenv("TMPDIR"); t && t[0] == '/') parents.emplace_back(t);
  if (parents.empty() || parents[0] != "/tmp") parents.emplace_back("/tmp");
  return parents;
}

// mkdtemp's form of "quob-XXXXXX".
bool is_private_dir_name(std::string_view name) {
  // Five characters of prefix and six filled in by mkdtemp() make 11: "quob-a1B2c3" passes. A
  // looser test would put other programs' directories up for removal.
  if (name.size() != 11 || name.substr(0, 5) != "quob-") return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Whether `name` in `parent` is still the directory `st` describes.
bool still_at(int parent, const char* name, const struct stat& st) {
  struct stat now;
  return sys::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

// Removes the directory `name` in `parent` if a killed run left it: ours,
// empty, its lock free.
void remove_if_left(int parent, const char* name) {
  const int fd =
      sys::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  state_dir held = state_dir::adopt(fd);
  struct stat st;
  if (sys::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
  // A live run holds this lock, so failing to get it at once means that the directory is in use.
  // Listing and the identity check come after the lock: the name may have passed to a new
  // directory before the lock was gained.
  if (sys::flock(fd, LOCK_EX | LOCK_NB) != 0) return;
  std::optional<std::vector<std::string>> names = list_names(held);
  if (!names || !names->empty() || !still_at(parent, name, st)) return;
  // Fails, harmlessly, once anything was put in it meanwhile.
  sys::rmdirat(parent, name);
}

}  // namespace

std::optional<std::string> make_private_dir(dir_handle* dir, state_dir* lock) {
  for (const std::string& parent : scratch_parents()) {
    // A run that cleans up may take a fresh directory before its lock is
    // held: then another one is made.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::string path = parent + "/quob-XXXXXX";
      // Replaces the six X's in `path` itself, so `path` is the real name from here on. A failure
      // concerns the parent directory, so the next parent is tried.
      if (!mkdtemp(path.data())) break;  // made with mode 0700
      const int fd =
          sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      state_dir held = state_dir::adopt(fd);
      struct stat st {};
      // This lock waits, so a cleaning run that holds it can finish first. still_at() then tells
      // whether that run removed the directory.
      const bool ours = sys::fstat(fd, &st) == 0 && sys::flock(fd, LOCK_EX) == 0 &&
                        still_at(AT_FDCWD, path.c_str(), st);
      if (!ours) {
        // Still there when only the lock failed: not left for others.
        if (still_at(AT_FDCWD, path.c_str(), st)) rmdir(path.c_str());
        continue;
      }
      // The handle and the lock were opened by separate calls on the same path, so their
      // identities are compared to make sure that both hold one directory. The caller must keep
      // *lock for as long as it uses the directory: while empty and unlocked, it is taken for a
      // leftover by remove_left_private_dirs().
      if (dir->open_host_path(path) && dir->identity() &&
          dir->identity()->device == static_cast<uint64_t>(st.st_dev) &&
          dir->identity()->inode == static_cast<uint64_t>(st.st_ino)) {
        *lock = std::move(held);
        return path;
      }
      rmdir(path.c_str());
    }
  }
  return std::nullopt;
}

void remove_left_private_dirs() {
  for (const std::string& parent : scratch_parents()) {
    const int fd = sys::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    state_dir base = state_dir::adopt(fd);
    std::optional<std::vector<std::string>> names = list_names(base);
    // A parent that cannot be opened or listed is passed over; cleaning up is best effort and
    // reports nothing.
    if (!names) continue;
    for (const std::string& name : *names)
      if (is_private_dir_name(name)) remove_if_left(fd, name.c_str());
  }
}

void remove_private_dir(const std::string& path) {
  // Removes one level of files. A subdirectory is not removed by unlinkat() without AT_REMOVEDIR,
  // and the final rmdir() then fails and leaves the directory in place.
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

int divert_stdout_to_stderr() {
  // Text already buffered must reach the old output before the descriptor changes underneath it.
  fflush(stdout);
  // Asks for a number of 3 or more so that the copy cannot land on a closed standard descriptor.
  // The caller owns the returned descriptor, which is now the way to the original output.
  int kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(kept);
    return -1;
  }
  return kept;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

bool write_descriptor(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // Part of the text may already have been written when this returns false.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_descriptor_parts(int fd, const std::string_view* parts, size_t count) {
  // IOV_MAX parts a call at most; a short write resumes inside a part.
#if defined(IOV_MAX)
  constexpr size_t kMost = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
  constexpr size_t kMost = 16;  // the least the system may take
#endif
  iovec vec[kMost];
  size_t next = 0, skip = 0;  // the first part not written, and its bytes written
  while (next < count) {
    size_t n = 0;
    for (size_t k = next; k < count && n < kMost; ++k) {
      const size_t from = k == next ? skip : 0;
      // Empty parts take no slot, nor does a first part already written whole. If no slot is
      // filled, what remains is empty and the work is done.
      if (parts[k].size() == from) continue;
      vec[n].iov_base = const_cast<char*>(parts[k].data() + from);
      vec[n].iov_len = parts[k].size() - from;
      ++n;
    }
    if (n == 0) return true;
    ssize_t put = writev(fd, vec, static_cast<int>(n));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // Past the parts written whole.
    size_t left = static_cast<size_t>(put);
    // Example: for "ab", "" and "cdef" with 4 bytes written, "ab" uses 2, the empty part uses
    // none, and "cdef" is longer than the 2 left. `skip` becomes 2 and the next call starts at
    // "ef".
    while (next < count && parts[next].size() - skip <= left) {
      left -= parts[next].size() - skip;
      skip = 0;
      ++next;
    }
    // Added, not assigned, because one long part may take several short writes; `skip` was reset
    // above if the part changed.
    skip += left;
  }
  return true;
}

void exit_process(int code) {
  fflush(stdout);
  exit(code);
}
