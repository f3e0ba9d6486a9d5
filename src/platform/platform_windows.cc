// Windows implementation of the platform layer. Names go to the system as
// UTF-16; files below an open directory are opened relative to its handle
// (NtCreateFile with a root directory) and never through a reparse point
// that stands for another name.
#include "platform/platform.h"

#include "platform/win_calls.h"

#include <conio.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/ascii.h"
#include "platform/state_files.h"

namespace {

// Names are UTF-8: a console shows them as such while the run lasts, and
// gets its own code page back at the end.
UINT console_code_page = 0;
const bool kUtf8Console = [] {
  console_code_page = GetConsoleOutputCP();
  if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    atexit([] { SetConsoleOutputCP(console_code_page); });
  return true;
}();

constexpr ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kAttrMask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

HANDLE handle_of(const dir_handle& d) { return win::as_handle(d.fd()); }

// The attribute bits of an entry: the file system's own, but a reparse
// point that stands for another name is a system entry alone, as a link is
// on POSIX: never entered, read or written.
unsigned attributes_of(DWORD attributes, DWORD tag) {
  if (win::is_name_surrogate(attributes, tag)) return kAttrSystem;
  return attributes & kAttrMask;
}

// Opens `name` in `root` for reading its attributes, without following a
// reparse point.
HANDLE open_for_info(HANDLE root, std::string_view name, ACCESS_MASK extra = 0) {
  win::open_how how;
  how.access = FILE_READ_ATTRIBUTES | extra;
  return win::open_at(root, name, how);
}

// The last-write time as the directory search packs it, in local time.
void pack_write_time(int64_t mtime_ns, uint32_t* date, uint32_t* time) {
  const time_t t = static_cast<time_t>(mtime_ns / 1000000000);
  struct tm local {};
  if (localtime_s(&local, &t) != 0) return;
  pack_file_time(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec, date, time);
}

std::wstring current_win_dir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring w(n, L'\0');
  n = GetCurrentDirectoryW(n, w.data());
  w.resize(n);
  return w;
}

// The Win32 path `dir` with its drive letter upper-cased and every part
// spelled as its directory holds it. The current directory keeps the
// spelling it was set with ("c:\WORK" for C:\Work, a PATHREAD upper-cased),
// while the journal compares start directories byte for byte and a
// version-control directory is known by its name. A part that cannot be
// looked up keeps its spelling.
std::wstring as_stored(const std::wstring& dir) {
  std::wstring path = win::win_path(win::narrow(dir));  // "\\?\C:\a" or "\\?\UNC\s\h\a"
  size_t at = 0;  // where the first part to look up begins
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    at = path.find(L'\\', 8);                                      // after the server
    at = at == std::wstring::npos ? at : path.find(L'\\', at + 1);  // after the share
    if (at == std::wstring::npos) return dir;
    ++at;
  } else if (path.size() >= 7 && path[5] == L':' && path[6] == L'\\') {
    path[4] = static_cast<wchar_t>(towupper(path[4]));
    at = 7;
  } else {
    return dir;
  }
  while (at < path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring_view part(path.data() + at, end - at);
    if (!part.empty() && part.find_first_of(L"*?") == std::wstring_view::npos) {
      WIN32_FIND_DATAW found;
      HANDLE h = FindFirstFileExW(path.substr(0, end).c_str(), FindExInfoBasic, &found,
                                  FindExSearchNameMatch, nullptr, 0);
      if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        const std::wstring name = found.cFileName;
        if (!name.empty() && name != L"." && name != L"..") {
          path.replace(at, end - at, name);
          end = at + name.size();
        }
      }
    }
    at = end + 1;
  }
  return path;
}

file_version version_of(const win::file_info& info) {
  return {info.id, info.size, info.mtime_ns, info.ctime_ns, info.links};
}

file_permissions permissions_from(HANDLE h, const win::file_info& info, bool with_security) {
  file_permissions p;
  p.mode = (info.attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  p.attributes = info.attributes & ~(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  if (with_security) p.security = win::security_of(h);
  return p;
}

// Opens `name` in `root` with `how`, asking for READ_CONTROL too where it
// is granted. *with_security tells which open it was.
HANDLE open_with_security(HANDLE root, std::string_view name, win::open_how how,
                          bool* with_security) {
  win::open_how asking = how;
  asking.access |= READ_CONTROL;
  HANDLE h = win::open_at(root, name, asking);
  *with_security = h != INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE && errno == EACCES) h = win::open_at(root, name, how);
  return h;
}

}  // namespace

// ---- Drives and directories ----------------------------------------------

int current_drive() {
  std::wstring dir = current_win_dir();
  if (dir.compare(0, 4, L"\\\\?\\") == 0) dir.erase(0, 4);
  if (dir.size() < 2 || dir[1] != L':') return 0;  // a network share has no drive
  const wchar_t letter = static_cast<wchar_t>(towupper(dir[0]));
  return letter >= L'A' && letter <= L'Z' ? letter - L'A' + 1 : 0;
}

void set_drive(int drive) {
  if (drive < 1 || drive > 26 || drive == current_drive()) return;
  // The drive's own current directory, as the system keeps one per drive.
  const wchar_t name[3] = {static_cast<wchar_t>(L'A' + drive - 1), L':', L'\0'};
  SetCurrentDirectoryW(name);
}

std::optional<std::string> current_host_dir() {
  std::wstring dir = current_win_dir();
  if (dir.empty()) return std::nullopt;
  return win::host_from_win(as_stored(dir));
}

bool names_ignore_case() { return true; }

std::string display_path(std::string_view host_path) {
  std::string result(host_path);
  if (result.size() >= 3 && result[0] == '/' && result[2] == ':') result.erase(0, 1);
  std::replace(result.begin(), result.end(), '/', '\\');
  if (result.size() == 2 && result[1] == ':') result += '\\';
  return result;
}

std::optional<std::string> current_dir(size_t max_length) {
  std::optional<std::string> host = current_host_dir();
  if (!host) return std::nullopt;
  std::string result = display_path(*host);
  if (result.size() > max_length) return std::nullopt;
  return result;
}

std::optional<std::string> resolve_path(std::string_view path) {
  return win::host_from_win(win::win_path(path));
}

bool change_dir(std::string_view path) {
  return SetCurrentDirectoryW(win::without_long_prefix(win::win_path(path)).c_str()) != 0;
}

// ---- Directory search ----------------------------------------------------

std::vector<dir_entry> find_entries(std::string_view pattern, unsigned mask,
                                    bool file_details, bool* complete) {
  return find_entries(dir_handle(), pattern, mask, file_details, complete);
}

std::vector<dir_entry> find_entries(const dir_handle& base, std::string_view pattern,
                                    unsigned mask, bool /*file_details*/, bool* complete) {
  std::vector<dir_entry> found;
  bool read_all_here;
  if (!complete) complete = &read_all_here;
  *complete = true;
  const std::string_view dir_part = pattern_dir_part(pattern);
  const std::string_view name_pattern = pattern.substr(dir_part.size());
  // A drive, a rooted part or ".." is a path of its own; anything else
  // is taken below `base`.
  const bool own_path = !dir_part.empty() &&
                        (dir_part[0] == '/' || dir_part[0] == '\\' ||
                         (dir_part.size() >= 2 && dir_part[1] == ':') ||
                         dir_part.find("..") != std::string_view::npos);
  HANDLE root = own_path ? INVALID_HANDLE_VALUE : handle_of(base);
  win::open_how how;
  how.access = kDirAccess;
  how.options = FILE_DIRECTORY_FILE;
  // The current directory and a path the user gave are what they lead to;
  // a directory the walk opened is listed as it was opened.
  how.follow_reparse = root == INVALID_HANDLE_VALUE;
  std::string_view name = dir_part.empty() ? std::string_view(".") : dir_part;
  win::handle_closer dir{win::open_at(root, name, how)};
  if (dir.h == INVALID_HANDLE_VALUE) {
    *complete = errno == ENOENT || errno == ENOTDIR;
    return found;
  }
  win::file_info self;
  if (!win::query(dir.h, &self)) {
    *complete = false;
    return found;
  }
  std::vector<win::listed> entries;
  if (!win::list_dir(dir.h, &entries)) *complete = false;  // the listing ended early
  std::sort(entries.begin(), entries.end(),
            [](const win::listed& a, const win::listed& b) { return a.name < b.name; });
  found.reserve(entries.size());
  for (win::listed& e : entries) {
    // Long names only: a short name never makes a match.
    if (!wildcard_match(name_pattern, e.name)) continue;
    const unsigned attrib = attributes_of(e.attributes, e.reparse_tag);
    if (attrib & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) continue;
    dir_entry entry;
    entry.name = std::move(e.name);
    entry.attrib = attrib;
    entry.size = static_cast<uint32_t>(e.size);
    entry.id = {self.id.device, e.file_id};
    pack_write_time(win::ns_from_filetime(win::ticks_of(e.write_time)), &entry.date, &entry.time);
    found.push_back(std::move(entry));
  }
  return found;
}

// ---- Files ---------------------------------------------------------------

bool file_exists(std::string_view path) {
  return GetFileAttributesW(win::win_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<file_identity> stream_identity(FILE* stream) {
  if (!stream) return std::nullopt;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  win::file_info info;
  if (h == INVALID_HANDLE_VALUE || !win::query(h, &info)) return std::nullopt;
  return info.id;
}

bool exact_name_exists(std::string_view name) {
  return exact_name_exists(dir_handle(), std::string(name));
}

bool exact_name_exists(const dir_handle& dir, const std::string& name) {
  // The file system finds a name without regard to case: a name of another
  // case is the very entry a create would reach.
  win::handle_closer h{open_for_info(handle_of(dir), name)};
  return h.h != INVALID_HANDLE_VALUE || errno == EACCES;
}

// ---- Directory handles ---------------------------------------------------

dir_handle::~dir_handle() {
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
}
dir_handle::dir_handle(dir_handle&& other) noexcept
    : fd_(other.fd_), identity_(other.identity_), writable_(other.writable_.load()) {
  other.fd_ = -1;
  other.identity_.reset();
  other.writable_ = -1;
}
dir_handle& dir_handle::operator=(dir_handle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
    fd_ = other.fd_;
    identity_ = other.identity_;
    writable_ = other.writable_.load();
    other.fd_ = -1;
    other.identity_.reset();
    other.writable_ = -1;
  }
  return *this;
}

void dir_handle::take(int fd, const file_identity& id) {
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
  fd_ = fd;
  writable_ = -1;
  identity_ = id;
}

namespace {
// Opens a directory for a handle: `follow` decides whether a reparse point
// at the name is followed. The handle and its identity, or false.
bool open_dir(HANDLE root, std::string_view name, bool follow, HANDLE* h, win::file_info* info) {
  win::open_how how;
  how.access = kDirAccess;
  how.options = FILE_DIRECTORY_FILE;
  how.follow_reparse = follow;
  *h = win::open_at(root, name, how);
  if (*h == INVALID_HANDLE_VALUE) return false;
  if (!win::query(*h, info) || !win::is_directory(*info)) {
    const int error = errno;
    CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
    errno = win::is_directory(*info) ? error : ENOTDIR;
    return false;
  }
  return true;
}
}  // namespace

bool dir_handle::open_current() {
  HANDLE h;
  win::file_info info;
  // The current directory is what its path leads to.
  if (!open_dir(INVALID_HANDLE_VALUE, ".", true, &h, &info)) return false;
  take(win::as_fd(h), info.id);
  return true;
}

bool dir_handle::open_host_path(const std::string& path) {
  HANDLE h;
  win::file_info info;
  if (!open_dir(INVALID_HANDLE_VALUE, path, false, &h, &info)) return false;
  take(win::as_fd(h), info.id);
  return true;
}

std::optional<file_identity> directory_identity(const std::string& path) {
  if (path.empty()) return std::nullopt;
  HANDLE h;
  win::file_info info;
  if (!open_dir(INVALID_HANDLE_VALUE, path, true, &h, &info)) return std::nullopt;
  CloseHandle(h);
  return info.id;
}

std::vector<file_identity> dir_and_ancestors(const dir_handle& dir) {
  std::vector<file_identity> ids;
  if (!dir.identity()) return ids;
  ids.push_back(*dir.identity());
  // No ".." below a handle: the directories above are found by the path
  // the system gives for it.
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle_of(dir), path.data(),
                                            static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (n == 0 || n >= path.size()) return ids;
  path.resize(n);
  for (int depth = 0; depth < 4096; ++depth) {
    const size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 >= path.size()) break;
    path.resize(path.find_last_of(L':') == cut - 1 ? cut + 1 : cut);
    HANDLE h;
    win::file_info info;
    if (!open_dir(INVALID_HANDLE_VALUE, win::host_from_win(path), true, &h, &info)) break;
    CloseHandle(h);
    if (info.id == ids.back()) break;
    ids.push_back(info.id);
  }
  return ids;
}

dir_open dir_handle::open_below(const dir_handle& parent, const std::string& name,
                                const file_identity& listed) {
  HANDLE h;
  win::file_info info;
  if (!open_dir(handle_of(parent), name, false, &h, &info)) {
    // Gone, a reparse point (refused), or no longer a directory.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return dir_open::not_as_listed;
    return dir_open::failed;
  }
  if (!(info.id == listed)) {
    CloseHandle(h);
    return dir_open::not_as_listed;
  }
  take(win::as_fd(h), info.id);
  return dir_open::opened;
}

// Whether a file may be created is the system's to tell at the create
// (the directory's access list): it is tried.
bool dir_handle::writable() const { return true; }

int dir_handle::fd() const { return fd_; }

FILE* open_stream(std::string_view path, const char* mode) {
  const std::wstring binary_mode = win::widen(std::string(mode) + "b");
  return _wfopen(win::win_path(path).c_str(), binary_mode.c_str());
}

input_file::~input_file() { close(); }
input_file::input_file(input_file&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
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
  win::open_how how;
  how.access = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
  how.options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY;
  // A listed file is opened as it was listed: a reparse point put in its
  // place is opened itself, and refused below.
  how.follow_reparse = listed == nullptr;
  bool with_security = false;
  HANDLE h = open_with_security(handle_of(dir), name, how, &with_security);
  if (h == INVALID_HANDLE_VALUE) return false;
  win::file_info info;
  bool refused = !win::query(h, &info) || (info.attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!refused && listed) refused = !win::is_regular(info) || !(info.id == *listed);
  if (refused) {
    CloseHandle(h);
    return false;
  }
  fd_ = win::as_fd(h);
  permissions_ = permissions_from(h, info, with_security);
  version_ = version_of(info);
  return true;
}

long input_file::read(char* buf, size_t n) {
  DWORD got = 0;
  if (!ReadFile(win::as_handle(fd_), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got,
                nullptr)) {
    win::set_errno_from_win32(GetLastError());
    return -1;
  }
  return static_cast<long>(got);
}

long input_file::read_at(uint64_t offset, char* buf, size_t n) {
  return win::read_at(win::as_handle(fd_), offset, buf, n);
}

bool input_file::seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(win::as_handle(fd_), to, nullptr, FILE_BEGIN) != 0;
}

void input_file::close() {
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
  fd_ = -1;
}

output_file::~output_file() {
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
}
output_file::output_file(output_file&& other) noexcept
    : fd_(other.fd_), unnamed_(other.unnamed_), errno_(other.errno_) {
  other.fd_ = -1;
}
output_file& output_file::operator=(output_file&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
    fd_ = other.fd_;
    unnamed_ = other.unnamed_;
    errno_ = other.errno_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {
// Creates `name` in `root` for writing (and reading back), with the right
// to give it attributes and an access list where that is granted.
HANDLE create_for_writing(HANDLE root, std::string_view name, ULONG disposition) {
  win::open_how how;
  how.access = FILE_GENERIC_READ | FILE_GENERIC_WRITE | WRITE_DAC | READ_CONTROL;
  how.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  how.disposition = disposition;
  how.options = FILE_NON_DIRECTORY_FILE;
  how.follow_reparse = true;
  HANDLE h = win::open_at(root, name, how);
  if (h == INVALID_HANDLE_VALUE && errno == EACCES) {
    how.access = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    h = win::open_at(root, name, how);
  }
  return h;
}
}  // namespace

bool output_file::create(const dir_handle& dir, const std::string& name) {
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
  unnamed_ = false;
  errno_ = 0;
  fd_ = win::as_fd(create_for_writing(handle_of(dir), name, FILE_OVERWRITE_IF));
  if (fd_ < 0) errno_ = errno;
  return fd_ >= 0;
}

bool output_file::create_new(const dir_handle& dir, const std::string& name, uint32_t) {
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
  unnamed_ = false;
  errno_ = 0;
  fd_ = win::as_fd(create_for_writing(handle_of(dir), name, FILE_CREATE));
  if (fd_ < 0) errno_ = errno;
  return fd_ >= 0;
}

// Windows has no file without a name that can be named later.
bool output_file::create_unnamed(const std::string&) {
  errno_ = 0;
  unnamed_ = false;
  return false;
}

bool output_file::create_unnamed(const dir_handle&, uint32_t) {
  errno_ = 0;
  unnamed_ = false;
  return false;
}

bool output_file::create_in_memory() {
  errno_ = 0;
  unnamed_ = false;
  if (fd_ >= 0) CloseHandle(win::as_handle(fd_));
  fd_ = -1;
  // A temporary file that is deleted when closed stays in the cache where
  // memory allows: the nearest Windows has to a file in memory.
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) {
    errno_ = ENOENT;
    return false;
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const std::wstring path = std::wstring(dir) + L"quob-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter++) + L".tmp";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) fd_ = win::as_fd(h);
    else if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (fd_ < 0) errno_ = win::set_errno_from_win32(GetLastError());
  return fd_ >= 0;
}

long output_file::read_at(uint64_t offset, char* buf, size_t n) {
  return win::read_at(win::as_handle(fd_), offset, buf, n);
}

bool output_file::link_as(const dir_handle&, const std::string&) {
  errno_ = EOPNOTSUPP;
  return false;
}

std::optional<file_identity> output_file::identity() const {
  win::file_info info;
  if (fd_ < 0 || !win::query(win::as_handle(fd_), &info)) return std::nullopt;
  return info.id;
}

bool output_file::stamp(file_identity* id, uint64_t* size, int64_t* mtime_ns) const {
  win::file_info info;
  if (fd_ < 0 || !win::query(win::as_handle(fd_), &info)) return false;
  *id = info.id;
  *size = info.size;
  *mtime_ns = info.mtime_ns;
  return true;
}

bool output_file::write_all(const char* data, size_t n) {
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(win::as_handle(fd_), data, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)),
                   &put, nullptr)) {
      errno_ = win::set_errno_from_win32(GetLastError());
      return false;
    }
    data += put;
    n -= put;
  }
  return true;
}

bool output_file::set_permissions(const file_permissions& p) {
  DWORD attributes = p.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (p.read_only()) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!win::give_attributes(win::as_handle(fd_), attributes, p.security)) {
    errno_ = errno;
    return false;
  }
  return true;
}

bool output_file::close() {
  if (fd_ < 0) return true;
  HANDLE h = win::as_handle(fd_);
  // On the disk before the file may replace another.
  bool ok = FlushFileBuffers(h) != 0;
  if (!ok) errno_ = win::set_errno_from_win32(GetLastError());
  ok = CloseHandle(h) != 0 && ok;
  fd_ = -1;
  unnamed_ = false;
  return ok;
}

namespace {
// Renames `from` in `root` over `to` in the same directory, relative to
// its handle: never by whole paths.
bool rename_at(HANDLE root, std::string_view from, std::string_view to) {
  win::open_how how;
  how.access = DELETE | FILE_READ_ATTRIBUTES;
  win::handle_closer h{win::open_at(root, from, how)};
  if (h.h == INVALID_HANDLE_VALUE) return false;
  if (win::rename_open(h.h, root, to, true)) return true;
  if (errno != EACCES) return false;
  // A read-only file is replaced as on POSIX, where only the directory's
  // permissions count: its attribute is taken off for the rename, and put
  // back if the rename still fails.
  win::open_how target;
  target.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  win::handle_closer t{win::open_at(root, to, target)};
  win::file_info info;
  if (t.h == INVALID_HANDLE_VALUE || !win::query(t.h, &info) || !win::is_regular(info) ||
      !(info.attributes & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return false;
  }
  if (!win::give_attributes(t.h, info.attributes & ~FILE_ATTRIBUTE_READONLY, "")) return false;
  if (win::rename_open(h.h, root, to, true)) return true;
  const int error = errno;
  win::give_attributes(t.h, info.attributes, "");
  errno = error;
  return false;
}
}  // namespace

bool delete_file(const std::string& path) { return win::remove_at(INVALID_HANDLE_VALUE, path); }

bool delete_file(const dir_handle& dir, const std::string& name) {
  return win::remove_at(handle_of(dir), name);
}

bool replace_file(const std::string& from, const std::string& to) {
  return rename_at(INVALID_HANDLE_VALUE, from, to);
}

bool replace_file(const dir_handle& dir, const std::string& from, const std::string& to) {
  return rename_at(handle_of(dir), from, to);
}

bool can_write_over(const dir_handle& dir, const std::string& name) {
  win::handle_closer h{open_for_info(handle_of(dir), name)};
  if (h.h == INVALID_HANDLE_VALUE) return errno == ENOENT;
  win::file_info info;
  if (!win::query(h.h, &info)) return false;
  if (win::is_name_surrogate(info.attributes, info.reparse_tag)) return true;
  if (info.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
  win::open_how how;
  how.access = FILE_WRITE_DATA;
  win::handle_closer w{win::open_at(handle_of(dir), name, how)};
  return w.h != INVALID_HANDLE_VALUE || errno == ENOENT;
}

std::optional<file_permissions> permissions_of(const dir_handle& dir, const std::string& name) {
  win::open_how how;
  bool with_security = false;
  win::handle_closer h{open_with_security(handle_of(dir), name, how, &with_security)};
  win::file_info info;
  if (h.h == INVALID_HANDLE_VALUE || !win::query(h.h, &info) || !win::is_regular(info))
    return std::nullopt;
  return permissions_from(h.h, info, with_security);
}

std::optional<file_version> regular_file_version(const dir_handle& dir, const std::string& name,
                                                 bool* no_file) {
  win::handle_closer h{open_for_info(handle_of(dir), name)};
  if (h.h == INVALID_HANDLE_VALUE) {
    if (no_file) *no_file = errno == ENOENT || errno == ENOTDIR;
    return std::nullopt;
  }
  win::file_info info;
  if (!win::query(h.h, &info)) {
    if (no_file) *no_file = false;
    return std::nullopt;
  }
  if (no_file) *no_file = !win::is_regular(info);
  if (!win::is_regular(info)) return std::nullopt;
  return version_of(info);
}

std::optional<file_identity> regular_file_identity(const dir_handle& dir,
                                                   const std::string& name) {
  std::optional<file_version> v = regular_file_version(dir, name);
  if (!v) return std::nullopt;
  return v->id;
}

// ---- Memory streams ------------------------------------------------------

// The stream is a temporary file deleted when closed (no memory streams in
// the Windows C library); text() reads it back.
memory_stream::buffer::~buffer() {
  if (stream) fclose(stream);
  free(data);
}

FILE* memory_stream::get() {
  if (!buffer_) {
    buffer_ = std::make_unique<buffer>();
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16 && !buffer_->stream && n > 0 && n <= MAX_PATH; ++attempt) {
      const std::wstring path = std::wstring(dir) + L"quob-m" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(counter++) + L".tmp";
      buffer_->stream = _wfopen(path.c_str(), L"w+bxTD");
    }
    if (!buffer_->stream) {
      printf("\a\nOut of memory !!\n");
      exit_process(1);
    }
  }
  return buffer_->stream;
}

void memory_stream::truncate(size_t size) {
  if (!buffer_ || size >= text().size()) return;
  fflush(buffer_->stream);
  _chsize_s(_fileno(buffer_->stream), static_cast<__int64>(size));
  _fseeki64(buffer_->stream, static_cast<__int64>(size), SEEK_SET);
  buffer_->size = size;
}

std::string_view memory_stream::text() {
  if (!buffer_) return {};
  FILE* f = buffer_->stream;
  fflush(f);
  const __int64 end = _ftelli64(f);
  if (end <= 0) return {};
  const size_t size = static_cast<size_t>(end);
  if (size != buffer_->size || !buffer_->data) {
    char* grown = static_cast<char*>(realloc(buffer_->data, size));
    if (!grown) {
      printf("\a\nOut of memory !!\n");
      exit_process(1);
    }
    buffer_->data = grown;
    _fseeki64(f, 0, SEEK_SET);
    buffer_->size = fread(buffer_->data, 1, size, f);
    _fseeki64(f, end, SEEK_SET);
  }
  return std::string_view(buffer_->data, buffer_->size);
}

// ---- Time, environment, keyboard -----------------------------------------

int64_t calendar_time() { return static_cast<int64_t>(time(nullptr)); }

void local_date(int64_t t, int* year, int* month, int* day) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local {};
  localtime_s(&local, &tt);
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
}

std::string time_of_day() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_s(&local, &now);
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

namespace {
std::optional<std::string> raw_env(const wchar_t* name) {
  if (const wchar_t* value = _wgetenv(name)) return win::narrow(value);
  // The C runtime keeps no variable with an empty value (setting one
  // removes it), but the process's environment block may hold one, set by
  // the parent or by SetEnvironmentVariableW; a variable set only there is
  // found there too.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  if (n >= value.size()) return std::nullopt;  // changed meanwhile
  value.resize(n);
  return win::narrow(value);
}

// A directory named by a Windows variable, in host form.
std::optional<std::string> host_dir_env(const wchar_t* name) {
  std::optional<std::string> value = raw_env(name);
  if (!value || value->empty()) return value;
  // Only an absolute Windows path becomes a host path: a relative one
  // names no place, as on POSIX.
  const std::string& v = *value;
  const bool drive_absolute =
      v.size() >= 3 && v[1] == ':' && (v[2] == '\\' || v[2] == '/') && ascii_upper(v[0]) >= 'A' &&
      ascii_upper(v[0]) <= 'Z';
  const bool unc = v.size() >= 3 && (v[0] == '\\' || v[0] == '/') && (v[1] == '\\' || v[1] == '/');
  if (!drive_absolute && !unc) return value;
  return win::host_from_win(win::win_path(v));
}
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  // The directories the journal's place is made from, in host form; where
  // XDG_STATE_HOME is not set, the state lives in %LOCALAPPDATA%, and the
  // home is %USERPROFILE%.
  if (name == "XDG_STATE_HOME") {
    std::optional<std::string> state = host_dir_env(L"XDG_STATE_HOME");
    return state ? state : host_dir_env(L"LOCALAPPDATA");
  }
  if (name == "HOME") {
    std::optional<std::string> home = host_dir_env(L"HOME");
    return home ? home : host_dir_env(L"USERPROFILE");
  }
  if (name == "XDG_CACHE_HOME" || name == "XDG_CONFIG_HOME")
    return host_dir_env(win::widen(name).c_str());
  return raw_env(win::widen(name).c_str());
}

int read_key() {
  fflush(stdout);
  if (is_terminal(0)) {
    const int c = _getch();
    // A function or arrow key comes as two codes; it answers as the second.
    if (c == 0 || c == 0xE0) return _getch();
    return c;
  }
  unsigned char c = 0;
  return _read(0, &c, 1) == 1 ? c : 'N';
}

std::optional<std::string> read_standard_input() {
  std::string text;
  char block[1 << 16];
  for (;;) {
    const int got = _read(0, block, sizeof block);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<size_t>(got));
  }
}

void return_free_memory() {}

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(__builtin_popcountll(process));
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? n : 1;
}

// Windows sets no limit on handles that a walk could reach.
void raise_open_file_limit() {}

namespace {

// The place scratch directories are made in: the user's temporary directory.
std::optional<std::string> scratch_parent() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  std::string host = win::host_from_win(std::wstring_view(dir, n));
  if (host.size() > 4 && host.back() == '/') host.pop_back();
  return host;
}

bool is_private_dir_name(std::string_view name) {
  if (name.size() != 11 || name.substr(0, 5) != "quob-") return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::string random_suffix() {
  static constexpr char kLetters[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::atomic<uint64_t> state{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t x = state.fetch_add(0x9E3779B97F4A7C15ULL) ^ static_cast<uint64_t>(now.QuadPart) ^
               (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  std::string s;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 29;
    s += kLetters[x % 62];
  }
  return s;
}

// A handle on the directory held while it is in use: a handle that lists
// it, so that no one can open it alone (see remove_left_private_dirs).
HANDLE hold_dir(HANDLE root, std::string_view name) {
  win::open_how how;
  how.access = kDirAccess;
  how.options = FILE_DIRECTORY_FILE;
  return win::open_at(root, name, how);
}

}  // namespace

std::optional<std::string> make_private_dir(dir_handle* dir, state_dir* lock) {
  std::optional<std::string> parent = scratch_parent();
  if (!parent) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string path = *parent + "/quob-" + random_suffix();
    // Made with the access list of the user's temporary directory, which is
    // the user's own.
    if (!CreateDirectoryW(win::win_path(path).c_str(), nullptr)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return std::nullopt;
    }
    HANDLE held = hold_dir(INVALID_HANDLE_VALUE, path);
    win::file_info info;
    if (held != INVALID_HANDLE_VALUE && win::query(held, &info) && dir->open_host_path(path) &&
        dir->identity() && *dir->identity() == info.id) {
      *lock = state_dir::adopt(win::as_fd(held));
      return path;
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    RemoveDirectoryW(win::win_path(path).c_str());
  }
  return std::nullopt;
}

void remove_left_private_dirs() {
  std::optional<std::string> parent = scratch_parent();
  if (!parent) return;
  win::handle_closer base{hold_dir(INVALID_HANDLE_VALUE, *parent)};
  if (base.h == INVALID_HANDLE_VALUE) return;
  std::vector<win::listed> entries;
  if (!win::list_dir(base.h, &entries)) return;
  for (const win::listed& e : entries) {
    if (!is_private_dir_name(e.name) || win::is_name_surrogate(e.attributes, e.reparse_tag))
      continue;
    // Opened alone, with no sharing at all: that fails while a run holds
    // its handles on it, and even after a run was killed nothing else can
    // come in until it is gone.
    win::open_how how;
    how.access = kDirAccess | DELETE;
    how.share = 0;
    how.options = FILE_DIRECTORY_FILE;
    win::handle_closer h{win::open_at(base.h, e.name, how)};
    if (h.h == INVALID_HANDLE_VALUE) continue;
    std::vector<win::listed> inside;
    if (!win::list_dir(h.h, &inside)) continue;
    const bool empty = std::all_of(inside.begin(), inside.end(), [](const win::listed& i) {
      return i.name == "." || i.name == "..";
    });
    if (empty) win::delete_open(h.h);
  }
}

void remove_private_dir(const std::string& path) {
  win::handle_closer d{hold_dir(INVALID_HANDLE_VALUE, path)};
  if (d.h != INVALID_HANDLE_VALUE) {
    std::vector<win::listed> entries;
    win::list_dir(d.h, &entries);
    for (const win::listed& e : entries)
      if (e.name != "." && e.name != "..") win::remove_at(d.h, e.name);
  }
  // Gone once the handles still open on it are closed.
  RemoveDirectoryW(win::win_path(path).c_str());
}

int divert_stdout_to_stderr() {
  fflush(stdout);
  const int kept = _dup(1);
  if (kept < 0) return -1;
  if (_dup2(2, 1) != 0) {
    _close(kept);
    return -1;
  }
  return kept;
}

bool is_terminal(int fd) {
  // The C library calls the NUL device a terminal too: only a console is.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

bool write_descriptor(int fd, std::string_view text) {
  while (!text.empty()) {
    const int n = _write(fd, text.data(), static_cast<unsigned>(std::min<size_t>(text.size(), 1u << 30)));
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_descriptor_parts(int fd, const std::string_view* parts, size_t count) {
  for (size_t k = 0; k < count; ++k)
    if (!write_descriptor(fd, parts[k])) return false;
  return true;
}

void exit_process(int code) {
  fflush(stdout);
  exit(code);
}
