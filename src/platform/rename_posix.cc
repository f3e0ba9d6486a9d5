// Giving an entry a new name without ever replacing another one.
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/state_files.h"
#include "platform/sys_calls.h"

namespace {

// Whether `name` in `fd` is the regular file or directory `listed`; a
// link is never followed.
bool is_listed_entry(int fd, const std::string& name, const file_identity& listed) {
  struct stat st;
  if (sys::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  return static_cast<uint64_t>(st.st_dev) == listed.device &&
         static_cast<uint64_t>(st.st_ino) == listed.inode;
}

bool is_directory(int fd, const std::string& name) {
  struct stat st;
  return sys::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Where the file system has no no-replace rename: a regular file's new name
// by a hard link, which never replaces either, then its old one removed.
rename_outcome link_then_unlink(int fd, const std::string& from, const std::string& to) {
  if (is_directory(fd, from)) {
    errno = ENOTSUP;
    return rename_outcome::failed;
  }
  if (sys::linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0)
    return errno == EEXIST ? rename_outcome::name_taken : rename_outcome::failed;
  if (sys::unlinkat(fd, from.c_str()) != 0) {
    const int error = errno;
    sys::unlinkat(fd, to.c_str());
    errno = error;
    return rename_outcome::failed;
  }
  return rename_outcome::renamed;
}

rename_outcome rename_in(int fd, const std::string& from, const std::string& to,
                         const file_identity& listed) {
  if (!is_listed_entry(fd, from, listed)) return rename_outcome::not_as_listed;
  rename_outcome done = rename_outcome::renamed;
  if (sys::renameat_noreplace(fd, from.c_str(), fd, to.c_str()) != 0) {
    if (errno == EEXIST) return rename_outcome::name_taken;
    if (errno != EINVAL) return rename_outcome::failed;
    done = link_then_unlink(fd, from, to);
    if (done != rename_outcome::renamed) return done;
  }
  // Another entry put at `from` in the moment before the rename went with it:
  // it goes back, and the listed one was not renamed.
  if (!is_listed_entry(fd, to, listed)) {
    sys::renameat_noreplace(fd, to.c_str(), fd, from.c_str());
    return rename_outcome::not_as_listed;
  }
  return done;
}

}  // namespace

rename_outcome rename_no_replace(const dir_handle& dir, const std::string& from,
                                 const std::string& to, const file_identity& listed) {
  return rename_in(dir.fd(), from, to, listed);
}

rename_outcome move_entry_no_replace(at_dir dir, const std::string& from, const std::string& to,
                                     const file_identity& listed) {
  return rename_in(dir.fd(), from, to, listed);
}
