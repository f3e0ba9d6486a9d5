// Giving an entry a new name without ever replacing another one: the entry
// is opened by its name relative to the directory, checked to be the one
// listed, and renamed through that handle with no replace, so that neither
// a name that appears meanwhile nor another entry put at the old name can
// be hit.
#include <cerrno>

#include "platform/platform.h"
#include "platform/state_files.h"
#include "platform/win_calls.h"

namespace {

rename_outcome rename_in(int fd, const std::string& from, const std::string& to,
                         const file_identity& listed) {
  const HANDLE dir = win::as_handle(fd);
  win::open_how how;
  how.access = DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  win::handle_closer entry{win::open_at(dir, from, how)};
  if (entry.h == INVALID_HANDLE_VALUE) {
    return errno == ENOENT || errno == ELOOP ? rename_outcome::not_as_listed
                                             : rename_outcome::failed;
  }
  win::file_info info;
  if (!win::query(entry.h, &info)) return rename_outcome::failed;
  if (!(win::is_regular(info) || win::is_directory(info)) || !(info.id == listed))
    return rename_outcome::not_as_listed;
  if (!win::rename_open(entry.h, dir, to, false))
    return errno == EEXIST ? rename_outcome::name_taken : rename_outcome::failed;
  return rename_outcome::renamed;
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
