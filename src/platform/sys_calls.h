// The system calls of the platform layer. Each passes the fault-injection
// seam first (a constant in the shipped build) and is repeated while a
// signal interrupts it, so that an interrupted call ends as an
// uninterrupted one would. Only platform sources include this.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fault_injection.h"

namespace sys {

// A directory handle only names a directory for the *at calls: it needs no
// read permission of its own, as entering a directory needs none.
#ifdef O_PATH
constexpr int kDirHandleFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirHandleFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Runs `call`, or fails as the plan says, again while it fails with EINTR.
template <typename Call>
auto checked(sys_call kind, Call call, decltype(call()) failed) {
  for (;;) {
    auto result = inject_fault(kind) ? failed : call();
    if (result != failed || errno != EINTR) return result;
  }
}

// A read or write that may also be cut short by the plan.
template <typename Call>
ssize_t transfer(sys_call kind, size_t n, Call call) {
  for (;;) {
    size_t length = n;
    ssize_t moved = inject_fault(kind, &length) ? -1 : call(length);
    if (moved >= 0 || errno != EINTR) return moved;
  }
}

// A descriptor is released even when its close reports an error; one
// interrupted by a signal is closed, and trying again could close another.
template <typename Call>
int release(Call call) {
  int rc = 0;
  if (inject_fault(sys_call::close)) {
    int error = errno;
    call();
    errno = error;
    rc = -1;
  } else {
    rc = call();
  }
  return rc != 0 && errno == EINTR ? 0 : rc;
}

inline int open(const char* path, int flags, mode_t mode = 0) {
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE && inject_fault(sys_call::tmpfile)) return -1;
#endif
  return checked(sys_call::open, [&] { return ::open(path, flags, mode); }, -1);
}
inline int openat(int dir_fd, const char* path, int flags, mode_t mode = 0) {
  before_call(sys_call::open, path);
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE && inject_fault(sys_call::tmpfile)) return -1;
#endif
  const int fd = checked(sys_call::open, [&] { return ::openat(dir_fd, path, flags, mode); }, -1);
  note_opened(fd, path);
  return fd;
}
inline FILE* fopen(const char* path, const char* mode) {
  return checked(sys_call::open, [&] {
#ifdef QUOB_FAULT_INJECTION
    if (mode[0] == 'w') return open_stream_through_seam(path);
#endif
    return ::fopen(path, mode);
  }, static_cast<FILE*>(nullptr));
}
inline int fileno(FILE* stream) {
#ifdef QUOB_FAULT_INJECTION
  if (int fd = seam_stream_descriptor(stream); fd >= 0) return fd;
#endif
  return ::fileno(stream);
}
inline ssize_t read(int fd, void* buf, size_t n) {
  before_read(fd);
  return transfer(sys_call::read, n, [&](size_t length) { return ::read(fd, buf, length); });
}
inline ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  before_read(fd);
  return transfer(sys_call::read, n, [&](size_t length) { return ::pread(fd, buf, length, offset); });
}
inline ssize_t write(int fd, const void* buf, size_t n) {
  return transfer(sys_call::write, n, [&](size_t length) { return ::write(fd, buf, length); });
}
inline ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  return transfer(sys_call::write, n,
                  [&](size_t length) { return ::pwrite(fd, buf, length, offset); });
}
inline int close(int fd) {
  note_closed(fd);
  return release([&] { return ::close(fd); });
}
inline int closedir(DIR* dir) {
  return release([&] { return ::closedir(dir); });
}
// Opens the directory `path` in `dir_fd` for listing; the listing owns
// the descriptor.
inline DIR* opendirat(int dir_fd, const char* path) {
  return checked(sys_call::dirread, [&]() -> DIR* {
    int fd = ::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int error = errno;
      ::close(fd);
      errno = error;
    }
    return dir;
  }, static_cast<DIR*>(nullptr));
}
// nullptr at the end with errno 0, or on an error with errno set.
inline dirent* readdir(DIR* dir) {
  return checked(sys_call::dirread, [&] {
    errno = 0;
    return ::readdir(dir);
  }, static_cast<dirent*>(nullptr));
}
inline int fstat(int fd, struct stat* st) {
  return checked(sys_call::stat, [&] { return ::fstat(fd, st); }, -1);
}
inline int fstatat(int dir_fd, const char* path, struct stat* st, int flags) {
  before_call(sys_call::stat, path);
  return checked(sys_call::stat, [&] { return ::fstatat(dir_fd, path, st, flags); }, -1);
}
inline int access(const char* path, int how) {
  return checked(sys_call::stat, [&] { return ::access(path, how); }, -1);
}
inline int faccessat(int dir_fd, const char* path, int how, int flags) {
  return checked(sys_call::stat, [&] { return ::faccessat(dir_fd, path, how, flags); }, -1);
}
// Sets the status flags of an open descriptor (part of opening a file).
inline int set_status_flags(int fd, int flags) {
  return checked(sys_call::open, [&] { return ::fcntl(fd, F_SETFL, flags); }, -1);
}
inline int fchmod(int fd, mode_t mode) {
  return checked(sys_call::chmod, [&] { return ::fchmod(fd, mode); }, -1);
}
inline int fchown(int fd, uid_t uid, gid_t gid) {
  return checked(sys_call::chown, [&] { return ::fchown(fd, uid, gid); }, -1);
}
inline int rename(const char* from, const char* to) {
  return checked(sys_call::rename, [&] { return ::rename(from, to); }, -1);
}
inline int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  before_call(sys_call::rename, to);
  return checked(sys_call::rename, [&] { return ::renameat(from_dir, from, to_dir, to); }, -1);
}
// Renames without replacing: fails with EEXIST when `to` exists, EINVAL
// where the file system has no such rename.
inline int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (inject_fault(sys_call::noreplace)) return -1;
  before_call(sys_call::rename, to);
  return checked(sys_call::rename,
                 [&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE); }, -1);
}
inline int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  before_call(sys_call::link, to);
  return checked(sys_call::link, [&] { return ::linkat(from_dir, from, to_dir, to, flags); }, -1);
}
inline int unlink(const char* path) {
  return checked(sys_call::unlink, [&] { return ::unlink(path); }, -1);
}

inline int unlinkat(int dir_fd, const char* path) {
  return checked(sys_call::unlink, [&] { return ::unlinkat(dir_fd, path, 0); }, -1);
}
// Removes the empty directory `path` in `dir_fd`.
inline int rmdirat(int dir_fd, const char* path) {
  return checked(sys_call::unlink, [&] { return ::unlinkat(dir_fd, path, AT_REMOVEDIR); }, -1);
}
// Making a directory counts as an open: it creates an entry.
inline int mkdirat(int dir_fd, const char* path, mode_t mode) {
  return checked(sys_call::open, [&] { return ::mkdirat(dir_fd, path, mode); }, -1);
}
// Taking or trying a lock is part of opening the file it guards.
inline int flock(int fd, int how) {
  return checked(sys_call::open, [&] { return ::flock(fd, how); }, -1);
}
inline int ftruncate(int fd, off_t size) {
  return checked(sys_call::write, [&] { return ::ftruncate(fd, size); }, -1);
}
// Sets the access and last-write times: an attribute, as the permission bits.
inline int futimens(int fd, const struct timespec times[2]) {
  return checked(sys_call::chmod, [&] { return ::futimens(fd, times); }, -1);
}
// Makes `fd` share the blocks of `source_fd` (a reflink): a write of the
// whole file, as far as the plan goes.
inline int clone_file(int fd, int source_fd, unsigned long request) {
  return checked(sys_call::write, [&] { return ::ioctl(fd, request, source_fd); }, -1);
}

}  // namespace sys
