// The Windows calls shared by the Windows platform sources.
#include "platform/win_calls.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace win {

namespace {

// The few native calls the layer needs, looked up once: ntdll is in every
// process, and no import library is needed for it.
struct native_calls {
  // Each pointer stays null when its lookup fails, so it is tested before use: open_at() and
  // rename_open() then fail with ENOSYS, and set_errno_from_status() falls back to a general
  // error.
  decltype(&NtCreateFile) create_file = nullptr;
  decltype(&NtSetInformationFile) set_information = nullptr;
  decltype(&RtlNtStatusToDosError) status_to_error = nullptr;
};

template <typename F>
F lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const native_calls& nt() {
  static const native_calls calls = [] {
    native_calls c;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    c.create_file = lookup<decltype(c.create_file)>(ntdll, "NtCreateFile");
    c.set_information = lookup<decltype(c.set_information)>(ntdll, "NtSetInformationFile");
    c.status_to_error = lookup<decltype(c.status_to_error)>(ntdll, "RtlNtStatusToDosError");
    return c;
  }();
  return calls;
}

// Answers by which a system or file system says it does not know an information class or its
// flags. rename_open() tries the older class on these; another failure is final.
constexpr NTSTATUS kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kNotSupported = static_cast<NTSTATUS>(0xC00000BBL);

// The class numbers of the native calls (not all in the headers).
constexpr int kFileRenameInformation = 10;
constexpr int kFileLinkInformation = 11;
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;  // as POSIX: the directory decides

// FILE_LINK_INFORMATION has the layout of FILE_RENAME_INFORMATION; the Ex
// classes read its first field as flags.
constexpr size_t kRenameNameOffset = offsetof(FILE_RENAME_INFORMATION, FileName);

// The NT form of an absolute "\\?\" path ("\??\C:\a").
std::wstring nt_path(const std::wstring& long_path) {
  std::wstring p = long_path;
  // Only the second and third characters change, so the length stays the same.
  if (p.compare(0, 4, L"\\\\?\\") == 0) p[1] = L'?', p[2] = L'?';
  return p;
}

// The name as NtCreateFile takes it below a root: '\' between the parts,
// "." for the root itself.
std::wstring relative_name(std::string_view name) {
  std::wstring w = widen(name);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  while (w.size() >= 2 && w[0] == L'.' && w[1] == L'\\') w.erase(0, 2);
  // An empty name below a root opens the root directory itself. By now "./a/b" has become "a\b",
  // and "./" is empty already.
  if (w == L".") w.clear();
  return w;
}

}  // namespace

// The first call only learns the length. The input length is passed explicitly, so `utf8` needs no
// terminating NUL and the count includes none. Empty input returns early because the Windows call
// rejects a length of 0.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), s.data(), n,
                      nullptr, nullptr);
  return s;
}

int set_errno_from_win32(DWORD error) {
  // Codes without a case below end as EIO. read_open() in whole_file_windows.cc reports EACCES and
  // EIO as failed and other values as missing, so moving a code to another errno can change
  // whether an unreadable file is taken for an absent one.
  int e = EIO;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DELETE_PENDING:
      e = ENOENT;
      break;
    case ERROR_DIRECTORY:
      e = ENOTDIR;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_ACCESS_FILE:
      e = EACCES;
      break;
    case ERROR_PRIVILEGE_NOT_HELD:
      e = EPERM;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      e = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_NOT_ENOUGH_QUOTA:
      e = ENOSPC;
      break;
    case ERROR_NOT_SAME_DEVICE:
      e = EXDEV;
      break;
    case ERROR_DIR_NOT_EMPTY:
      e = ENOTEMPTY;
      break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      e = EOPNOTSUPP;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:
    case 681:  // ERROR_STOPPED_ON_SYMLINK
      e = ELOOP;
      break;
    case ERROR_TOO_MANY_LINKS:
      e = EMLINK;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      e = ENOMEM;
      break;
    default:
      break;
  }
  errno = e;
  return e;
}

// Goes from NTSTATUS to Win32 code to errno, so the one table above serves both kinds of error.
// Without the native converter ERROR_GEN_FAILURE is used, which has no case there and gives EIO.
int set_errno_from_status(NTSTATUS status) {
  return set_errno_from_win32(nt().status_to_error ? nt().status_to_error(status) : ERROR_GEN_FAILURE);
}

std::string host_from_win(std::wstring_view path) {
  if (path.substr(0, 8) == L"\\\\?\\UNC\\") {
    std::wstring unc = L"\\\\" + std::wstring(path.substr(8));
    return host_from_win(unc);
  }
  if (path.substr(0, 4) == L"\\\\?\\") path.remove_prefix(4);
  std::string host = narrow(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  if (host.size() >= 2 && host[1] == ':') {
    host.insert(host.begin(), '/');
    // A bare "C:" has become "/C:", three characters; the added slash makes it the root, "/C:/".
    if (host.size() == 3) host += '/';
  }
  return host;
}

std::wstring win_path(std::string_view path) {
  std::string given(path);
  // The host form "/C:/a" is the drive form with one '/' before it.
  if (given.size() >= 3 && given[0] == '/' && given[2] == ':') given.erase(0, 1);
  std::wstring w = widen(given);
  if (w.empty()) w = L".";
  if (w.compare(0, 4, L"\\\\?\\") == 0) return w;
  // The first call returns the room needed with the terminating NUL, the second the length without
  // it, so the resize drops the NUL. "/C:/a/../b" is "C:/a/../b" by now and leaves as "\\?\C:\b".
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  if (n == 0) return L"\\\\?\\" + w;
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring without_long_prefix(const std::wstring& path) {
  // MAX_PATH is 260 and counts the terminating NUL, so at most 259 characters may remain after the
  // four of the prefix; a longer path keeps it.
  if (path.compare(0, 4, L"\\\\?\\") != 0 || path.size() >= MAX_PATH + 4) return path;
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  return path.substr(4);
}

// With a root, the system looks the name up from the open directory, so the open still finds its
// file when that directory has been renamed meanwhile. Without one, win_path() makes the name
// absolute first.
HANDLE open_at(HANDLE root, std::string_view name, const open_how& how) {
  if (!nt().create_file) {
    errno = ENOSYS;
    return INVALID_HANDLE_VALUE;
  }
  const bool relative = root != INVALID_HANDLE_VALUE && root != nullptr;
  std::wstring wide = relative ? relative_name(name) : nt_path(win_path(name));
  // UNICODE_STRING counts bytes in 16 bits, so a longer name would be cut by the casts below.
  // 0xFFF0 is 65520 bytes, or 32760 UTF-16 units.
  if (wide.size() * sizeof(wchar_t) > 0xFFF0) {
    errno = ENAMETOOLONG;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING object_name;
  object_name.Buffer = wide.data();
  object_name.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE,
                             relative ? root : nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  // Synchronous I/O, which needs SYNCHRONIZE in the access asked for below, makes plain ReadFile
  // and WriteFile calls on the handle wait until they are done.
  ULONG options = how.options | FILE_SYNCHRONOUS_IO_NONALERT;
  if (!how.follow_reparse) options |= FILE_OPEN_REPARSE_POINT;
  const NTSTATUS status = nt().create_file(&h, how.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                           how.attributes, how.share, how.disposition, options,
                                           nullptr, 0);
  if (status < 0) {
    set_errno_from_status(status);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

int64_t ns_from_filetime(int64_t ticks) {
  constexpr int64_t kTicksTo1970 = 116444736000000000LL;
  // The constant itself gives 0; 10,000,000 ticks later is one second and gives 1,000,000,000.
  // Times before 1970 come out negative.
  return (ticks - kTicksTo1970) * 100;
}

bool query(HANDLE h, file_info* info) {
  // The 64-bit file index is what a directory listing gives as the file's
  // id (on ReFS too), so that a file opened is compared with its listing.
  FILE_BASIC_INFO basic;
  // Asked for first because the change time is found only here and the fallback branch needs the
  // rest. If this fails but the next call works, ctime_ns takes the write time.
  const bool have_basic = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic);
  BY_HANDLE_FILE_INFORMATION by_handle;
  if (GetFileInformationByHandle(h, &by_handle)) {
    info->id = {by_handle.dwVolumeSerialNumber,
                (static_cast<uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow};
    info->attributes = by_handle.dwFileAttributes;
    info->size = (static_cast<uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
    info->links = by_handle.nNumberOfLinks;
    info->write_time = by_handle.ftLastWriteTime;
  } else {
    // Wine cannot name a file in a directory renamed while open (as the
    // journal's run directory is), which that call needs: the classes
    // that need no name give the same.
    FILE_STANDARD_INFO standard;
    FILE_ID_INFO id;
    if (!have_basic ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
      set_errno_from_win32(GetLastError());
      return false;
    }
    // The 128-bit id is cut to its first eight bytes and the volume serial number to 32 bits, the
    // widths the branch above yields, so that identities from either branch can be compared.
    uint64_t low = 0;
    memcpy(&low, id.FileId.Identifier, sizeof low);
    info->id = {id.VolumeSerialNumber & 0xFFFFFFFFu, low};
    info->attributes = basic.FileAttributes;
    info->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    info->links = standard.NumberOfLinks;
    info->write_time.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
    info->write_time.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32);
  }
  info->mtime_ns = ns_from_filetime(ticks_of(info->write_time));
  info->ctime_ns = have_basic ? ns_from_filetime(basic.ChangeTime.QuadPart) : info->mtime_ns;
  // A tag that cannot be read stays 0, which is_name_surrogate() takes for a link, so such a file
  // counts as neither regular nor a directory.
  info->reparse_tag = 0;
  if (info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
      info->reparse_tag = tag.ReparseTag;
  }
  return true;
}

bool list_dir(HANDLE dir, std::vector<listed>* out) {
  // 8-byte alignment for the records.
  std::vector<uint64_t> buffer(8192);
  // The restart class begins the listing anew even if the handle has been listed before; later
  // calls must use the other class, or the loop would read the first batch again and again.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(uint64_t)))) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return true;
      set_errno_from_win32(error);
      return false;
    }
    kind = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      listed entry;
      // FileNameLength is in bytes, and no NUL ends the name. Nothing is filtered here, so "." and
      // ".." reach the caller where the file system lists them.
      entry.name = narrow(std::wstring_view(e->FileName, e->FileNameLength / sizeof(wchar_t)));
      entry.attributes = e->FileAttributes;
      // For a reparse point the EA size field holds its tag.
      if (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) entry.reparse_tag = e->EaSize;
      entry.file_id = static_cast<uint64_t>(e->FileId.QuadPart);
      entry.size = static_cast<uint64_t>(e->EndOfFile.QuadPart);
      entry.write_time.dwLowDateTime = static_cast<DWORD>(e->LastWriteTime.QuadPart);
      entry.write_time.dwHighDateTime = static_cast<DWORD>(e->LastWriteTime.QuadPart >> 32);
      out->push_back(std::move(entry));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

bool rename_open(HANDLE h, HANDLE root, std::string_view name, bool replace, bool link) {
  if (!nt().set_information) {
    errno = ENOSYS;
    return false;
  }
  const bool relative = root != INVALID_HANDLE_VALUE && root != nullptr;
  const std::wstring wide = relative ? relative_name(name) : nt_path(win_path(name));
  const ULONG name_bytes = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  // Never shorter than the record itself: Wine refuses that for one-letter
  // names.
  const ULONG length = static_cast<ULONG>(
      std::max(kRenameNameOffset + name_bytes, sizeof(FILE_RENAME_INFORMATION)));
  // On 64-bit Windows the name begins at byte 20 of a 24-byte record: a one-letter name needs 22
  // bytes, so `length` becomes 24 and the buffer 5 words, 40 bytes. It starts zeroed and aligned
  // for the record.
  std::vector<uint64_t> buffer(length / 8 + 2);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->RootDirectory = relative ? root : nullptr;
  info->FileNameLength = name_bytes;
  memcpy(info->FileName, wide.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  // Starts as a refusal, so that a hard link, or a rename that must not replace, goes straight to
  // the older class below.
  NTSTATUS status = kInvalidInfoClass;
  if (!link && replace) {
    // Where the system has it, the replaced file may stay open elsewhere
    // (with delete sharing), as on POSIX.
    const ULONG flags = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly;
    memcpy(buffer.data(), &flags, sizeof flags);
    status = nt().set_information(h, &io, info, length,
                                  static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformationEx));
  }
  if (status == kInvalidInfoClass || status == kNotImplemented || status == kInvalidParameter ||
      status == kNotSupported) {
    // The flags of the first try share their place with ReplaceIfExists, which is only one byte,
    // so all four bytes are cleared before it is set.
    const ULONG none = 0;
    memcpy(buffer.data(), &none, sizeof none);
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    status = nt().set_information(
        h, &io, info, length,
        static_cast<FILE_INFORMATION_CLASS>(link ? kFileLinkInformation : kFileRenameInformation));
  }
  if (status < 0) {
    set_errno_from_status(status);
    return false;
  }
  return true;
}

bool delete_open(HANDLE h) {
  // Gone from its directory at once where the system can, and a read-only
  // file too, as on POSIX where the directory alone decides. Elsewhere
  // (Wine, FAT, Windows before 10) the name goes only at the last close.
  FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  if (SetFileInformationByHandle(h, kDispositionInfoEx, &ex, sizeof ex)) return true;
  FILE_DISPOSITION_INFO plain{TRUE};
  if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return true;
  set_errno_from_win32(GetLastError());
  return false;
}

// The handle closes on return, which is when the name goes if delete_open() had to use the plain
// class and no other handle is open. The option makes the open fail when the entry is not of the
// kind asked for.
bool remove_at(HANDLE root, std::string_view name, bool directory) {
  open_how how;
  how.access = DELETE;
  how.options = directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
  handle_closer h{open_at(root, name, how)};
  return h.h != INVALID_HANDLE_VALUE && delete_open(h.h);
}

long read_at(HANDLE h, uint64_t offset, char* buf, size_t n) {
  // A read at an offset still moves the pointer of a synchronous handle, so the position is saved
  // here and put back after the read.
  LARGE_INTEGER here{}, zero{};
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // At most 1 GiB a call, which fits both DWORD and the 32-bit long of Windows; a larger request
  // comes back short.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  const BOOL ok = ReadFile(h, buf, want, &got, &at);
  const DWORD error = ok ? 0 : GetLastError();
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (!ok) {
    if (error == ERROR_HANDLE_EOF) return 0;
    set_errno_from_win32(error);
    return -1;
  }
  return static_cast<long>(got);
}

bool write_at(HANDLE h, uint64_t offset, std::string_view data) {
  // WriteFile may take less than it is given, and one call gets 1 GiB at most, so the loop goes on
  // with the rest. Empty `data` succeeds without a call.
  while (!data.empty()) {
    // Offset 0xFFFFFFFF:FFFFFFFF writes at the end of the file.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30)),
                   &put, &at) || put == 0) {
      set_errno_from_win32(GetLastError());
      return false;
    }
    data.remove_prefix(put);
    // kAtEnd must stay as it is: adding to it would wrap round to a small offset, and the next
    // piece would land near the start of the file.
    if (offset != kAtEnd) offset += put;
  }
  return true;
}

bool set_size(HANDLE h, uint64_t size) {
  FILE_END_OF_FILE_INFO end;
  // The size is given directly, so the file pointer plays no part and does not move.
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) return true;
  set_errno_from_win32(GetLastError());
  return false;
}

std::string security_of(HANDLE h) {
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  // This call is expected to fail and only tells the size. The bytes read next are a self-relative
  // descriptor, with offsets in place of pointers, so they can be copied and given to
  // give_attributes() later.
  GetKernelObjectSecurity(h, kWhat, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::string sd(needed, '\0');
  if (!GetKernelObjectSecurity(h, kWhat, sd.data(), needed, &needed)) return {};
  return sd;
}

namespace {
// Whether the DACL of `h` is that of the descriptor `sd`.
bool same_dacl(HANDLE h, PSECURITY_DESCRIPTOR sd) {
  DWORD needed = 0;
  GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::string mine(needed, '\0');
  if (!GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, mine.data(), needed, &needed))
    return false;
  BOOL present_a = FALSE, present_b = FALSE, defaulted = FALSE;
  PACL a = nullptr, b = nullptr;
  if (!GetSecurityDescriptorDacl(mine.data(), &present_a, &a, &defaulted) ||
      !GetSecurityDescriptorDacl(sd, &present_b, &b, &defaulted))
    return false;
  // A pointer is null when there is no DACL or a null one. Two absent ones match, as do two null
  // ones; absent against null, or null against a real list, does not.
  if (!present_a || !present_b || !a || !b) return present_a == present_b && a == b;
  return a->AclSize == b->AclSize && memcmp(a, b, a->AclSize) == 0;
}
}  // namespace

bool give_attributes(HANDLE h, DWORD attributes, const std::string& sd) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  // An attribute value of 0 would mean "leave unchanged", so a file that should have none gets
  // NORMAL, which clears the others.
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
    set_errno_from_win32(GetLastError());
    return false;
  }
  if (sd.empty()) return true;
  auto* descriptor = const_cast<char*>(sd.data());
  // Owner and group only where the process may set them.
  SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, descriptor);
  // Only the access list decides the result from here on; the outcome of setting owner and group
  // is ignored.
  if (SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, descriptor)) return true;
  const DWORD error = GetLastError();
  // A file that has the access list already needs none set.
  if (same_dacl(h, descriptor)) return true;
  set_errno_from_win32(error);
  return false;
}

}  // namespace win
