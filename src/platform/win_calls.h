// The Windows calls of the platform layer, shared by its Windows sources:
// names between UTF-8 and UTF-16, host paths, opens relative to an open
// directory (NtCreateFile with a root directory), what an open handle
// says of its file, and Windows errors as errno values. Only the Windows
// platform sources include this.
//
// A host path on Windows is the Win32 path with '/' between its parts and
// one '/' before the drive: "/C:/Users/ann" for C:\Users\ann, "/C:/" for
// the root of C:. So the layers above join, compare and test host paths
// as they do on POSIX, and display_path() shows the drive form again.
#pragma once

// Windows 10 and later: the POSIX-style rename and delete classes.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/state_files.h"

namespace win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A handle kept in the int fields of the platform's classes: Windows
// handles have 32 significant bits, so the value survives the round trip.
inline HANDLE as_handle(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : LongToHandle(fd); }
inline int as_fd(HANDLE h) {
  return h == INVALID_HANDLE_VALUE || h == nullptr ? -1 : static_cast<int>(HandleToLong(h));
}

// Sets errno for a Win32 error code or an NTSTATUS and returns it.
int set_errno_from_win32(DWORD error);
int set_errno_from_status(NTSTATUS status);

// The host form of a Win32 path ("C:\a" gives "/C:/a"; "\\?\" dropped).
std::string host_from_win(std::wstring_view path);
// The Win32 path for a host path or a path relative to the current
// directory, absolute and with "\\?\" before it, so that it may pass 260
// characters. "." and ".." parts are resolved here: "\\?\" paths keep them.
std::wstring win_path(std::string_view path);
// The path without "\\?\" when it is short enough for the calls that
// refuse the prefix (the current directory).
std::wstring without_long_prefix(const std::wstring& path);

// How a relative open treats what it finds.
struct open_how {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;  // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, ...
  bool follow_reparse = false;  // else the reparse point itself is opened
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;  // of a file created
};

// Opens `name` (parts joined by '/' or '\') in the directory `root`, or,
// for an invalid `root`, the host or relative path `name` itself. Returns
// the handle, which the caller closes with CloseHandle, or
// INVALID_HANDLE_VALUE with errno set.
HANDLE open_at(HANDLE root, std::string_view name, const open_how& how);

// Closes a handle when it goes out of scope.
struct handle_closer {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~handle_closer() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

// What an open handle tells of its file.
struct file_info {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  file_identity id;
  uint64_t size = 0;
  uint64_t links = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;  // the last change of any kind
  FILETIME write_time{};
};
// false with errno set when the handle cannot be asked.
bool query(HANDLE h, file_info* info);

// A reparse point that stands for another name (symbolic link, junction,
// mount point), which is never followed or treated. A tag that cannot be
// read counts as one.
inline bool is_name_surrogate(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || IsReparseTagNameSurrogate(tag));
}
inline bool is_directory(const file_info& i) {
  return (i.attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_name_surrogate(i.attributes, i.reparse_tag);
}
inline bool is_regular(const file_info& i) {
  return !(i.attributes & FILE_ATTRIBUTE_DIRECTORY) && !is_name_surrogate(i.attributes, i.reparse_tag);
}

// Nanoseconds since 1970 of a FILETIME-like count of 100 ns since 1601.
int64_t ns_from_filetime(int64_t ticks);
inline int64_t ticks_of(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// One entry of a directory listing.
struct listed {
  std::string name;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  uint64_t file_id = 0;
  uint64_t size = 0;
  FILETIME write_time{};
};
// Every entry of the open directory `dir` (opened with FILE_LIST_DIRECTORY),
// long names only, in the order the file system gives. False with errno
// set when it cannot be read to its end; what was read stays in *out.
bool list_dir(HANDLE dir, std::vector<listed>* out);

// Renames (or with `link`, hard-links) the open file `h` to `name` in the
// directory `root` (or to the host path `name` for an invalid root),
// replacing what stands there when `replace`. False with errno set.
bool rename_open(HANDLE h, HANDLE root, std::string_view name, bool replace, bool link = false);
// Marks the open file `h` (opened with DELETE) for deletion.
bool delete_open(HANDLE h);
// Deletes `name` in `root` (a file, or with `directory` an empty
// directory) without following a reparse point. False with errno set.
bool remove_at(HANDLE root, std::string_view name, bool directory = false);

// Reads up to `n` bytes at `offset`, leaving the file pointer where it was:
// the count, 0 at the end, -1 with errno set on an error.
long read_at(HANDLE h, uint64_t offset, char* buf, size_t n);
// Writes all of `data` at `offset` (kAtEnd: at the end, however long the
// file is meanwhile). False with errno set.
constexpr uint64_t kAtEnd = ~uint64_t{0};
bool write_at(HANDLE h, uint64_t offset, std::string_view data);
// Cuts or extends the file to `size` bytes.
bool set_size(HANDLE h, uint64_t size);

// The security descriptor (owner, group, DACL) of an open file as bytes;
// empty when it cannot be read.
std::string security_of(HANDLE h);
// Gives `h` the attributes and as much of the security descriptor `sd` as
// it may set. False when the attributes could not be set.
bool give_attributes(HANDLE h, DWORD attributes, const std::string& sd);

}  // namespace win
