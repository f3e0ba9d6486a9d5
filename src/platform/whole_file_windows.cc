// Windows implementation of reading small files whole.
#include "platform/whole_file.h"

#include "platform/win_calls.h"

#include <cerrno>

namespace {

// Reads `name` in `root` (or the host path `name`); all but a regular file
// counts as missing.
whole_file read_open(HANDLE root, const std::string& name, bool follow, std::string* text) {
  text->clear();
  win::open_how how;
  how.access = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
  how.options = FILE_SEQUENTIAL_ONLY;
  // With `follow` false a symbolic link is opened as itself, and is_regular() below then refuses
  // it as a name surrogate, so it ends as missing.
  how.follow_reparse = follow;
  win::handle_closer h{win::open_at(root, name, how)};
  // errno was set by open_at(): a sharing violation, for example, arrives as EACCES and gives
  // failed, a name not found as ENOENT and gives missing.
  if (h.h == INVALID_HANDLE_VALUE)
    return errno == EACCES || errno == EIO ? whole_file::failed : whole_file::missing;
  win::file_info info;
  if (!win::query(h.h, &info)) return whole_file::failed;
  if (!win::is_regular(info)) return whole_file::missing;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.h, buf, sizeof buf, &got, nullptr)) {
      text->clear();
      return whole_file::failed;
    }
    // A successful read of 0 bytes is the end of the file; a short read before it just goes round
    // again.
    if (got == 0) return whole_file::read;
    text->append(buf, got);
  }
}

}  // namespace

whole_file read_file_below(const dir_handle& dir, const std::string& name, std::string* text) {
  return read_open(win::as_handle(dir.fd()), name, false, text);
}

whole_file read_host_file(const std::string& path, bool follow_link, std::string* text) {
  return read_open(INVALID_HANDLE_VALUE, path, follow_link, text);
}

path_kind host_path_kind(const std::string& path) {
  win::open_how how;
  how.follow_reparse = true;
  // A link whose target is gone cannot be opened with links followed, so it gives none.
  win::handle_closer h{win::open_at(INVALID_HANDLE_VALUE, path, how)};
  win::file_info info;
  if (h.h == INVALID_HANDLE_VALUE || !win::query(h.h, &info)) return path_kind::none;
  return (info.attributes & FILE_ATTRIBUTE_DIRECTORY) ? path_kind::directory : path_kind::file;
}
