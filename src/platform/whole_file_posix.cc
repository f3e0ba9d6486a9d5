#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys_calls.h"

namespace {

// Refuses all but a regular file, so that a FIFO never blocks the run.
whole_file read_open(int dir_fd, const char* name, int extra_flags, std::string* text) {
  text->clear();
  int fd = sys::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) return errno == EACCES || errno == EIO ? whole_file::failed : whole_file::missing;
  struct stat st;
  whole_file result = whole_file::read;
  if (sys::fstat(fd, &st) != 0) {
    result = whole_file::failed;
  } else if (!S_ISREG(st.st_mode)) {
    result = whole_file::missing;
  } else {
    // Read to the end; a file holding the size it said it has needs no
    // further read to find that end.
    char buf[65536];
    const size_t expected = static_cast<size_t>(st.st_size);
    // Room made once: a large file read in steps would leave the room of
    // each step behind (and raise the C library's threshold for giving
    // memory back to the system).
    text->reserve(expected);
    while (true) {
      ssize_t n = sys::read(fd, buf, sizeof buf);
      if (n < 0) {
        result = whole_file::failed;
        text->clear();
        break;
      }
      if (n == 0) break;
      text->append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf && text->size() == expected) break;
    }
  }
  sys::close(fd);
  return result;
}

}  // namespace

whole_file read_file_below(const dir_handle& dir, const std::string& name, std::string* text) {
  return read_open(dir.fd(), name.c_str(), O_NOFOLLOW, text);
}

whole_file read_host_file(const std::string& path, bool follow_link, std::string* text) {
  return read_open(AT_FDCWD, path.c_str(), follow_link ? 0 : O_NOFOLLOW, text);
}

path_kind host_path_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path_kind::none;
  if (S_ISDIR(st.st_mode)) return path_kind::directory;
  return S_ISREG(st.st_mode) ? path_kind::file : path_kind::other;
}
