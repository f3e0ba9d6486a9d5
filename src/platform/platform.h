// The one door to the operating system. Everything QUOB asks of the host
// (drives and directories, directory search, files, time, environment,
// keyboard) goes through the free functions declared here; only the
// platform sources include system headers. The build takes one host's
// sources: platform_posix.cc and its kin, or platform_windows.cc and its kin.
//
// On POSIX, the host file system is drive C: (drive number 3) and C:\ is the
// host root. Paths handed in may begin with "C:" (either case), may use '\'
// or '/', and are otherwise relative to the current directory. Each part of
// a path resolves to the entry of that exact spelling when it exists, else
// to the first entry, in byte order, that matches it without regard to
// ASCII case.
//
// On Windows, the drives are the system's own, and a host path is the Win32
// path with '/' between its parts and one '/' before the drive ("/C:/dir"),
// so that host paths are joined and compared as on POSIX. Names are UTF-8
// here and UTF-16 to the system; the file system finds names without
// regard to case. Descriptors below hold Windows handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Attribute bits of a directory entry.
constexpr unsigned kAttrReadOnly = 0x01;
constexpr unsigned kAttrHidden = 0x02;
constexpr unsigned kAttrSystem = 0x04;
constexpr unsigned kAttrVolume = 0x08;
constexpr unsigned kAttrDirectory = 0x10;
constexpr unsigned kAttrArchive = 0x20;

constexpr int kHostDrive = 3;  // C:, the only drive of a POSIX host

// ---- Drives and directories ----------------------------------------------

// The current drive number (1 is A:); always 3 on POSIX.
int current_drive();
// Makes `drive` current. On POSIX only drive 3 exists; on Windows, a drive
// that does not exist. Either way a drive that cannot be made current
// leaves the current one as it was.
void set_drive(int drive);
// The current directory as "C:\dir\sub" ("C:\" for the root). Returns
// nullopt when it is longer than `max_length` characters or unreadable.
std::optional<std::string> current_dir(size_t max_length = 2000);
// Makes `path` the current directory. Returns false, changing nothing, when
// the path names another drive or cannot be entered.
bool change_dir(std::string_view path);
// The host path for `path`, resolved part by part as the header says; parts
// that do not exist keep their spelling. nullopt for another drive.
std::optional<std::string> resolve_path(std::string_view path);
// The current directory as the host spells it ("/dir/sub"), or nullopt when
// it cannot be read.
std::optional<std::string> current_host_dir();
// The report form of a host path: "C:" and the path with '/' turned into
// '\' ("/a/b" gives "C:\a\b", "/" gives "C:\").
std::string display_path(std::string_view host_path);
// Whether the host's file system takes two names that differ only in ASCII
// case for one entry: false on POSIX, true on Windows (the layer opens
// every name without regard to case there).
bool names_ignore_case();

// ---- Directory search ----------------------------------------------------

// Which file a name or an open stream reaches (device and inode).
struct file_identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

// A regular file as its metadata shows it: which file it is, how long, when
// it was last written and when anything about it (its bytes, permissions,
// links) last changed. Two equal versions mean nobody changed it between
// the two looks, as far as the file system's clock can tell.
struct file_version {
  file_identity id;
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // last write, nanoseconds since 1970
  int64_t ctime_ns = 0;  // last change of any kind
  uint64_t links = 0;    // the names it has
};

// The identity of the file an open stream writes to; nullopt if unknown.
std::optional<file_identity> stream_identity(FILE* stream);

struct dir_entry {
  std::string name;     // as the directory holds it, exact spelling
  file_identity id;     // of the file itself
  unsigned attrib = 0;  // kAttr* bits
  uint32_t size = 0;
  uint32_t date = 0;  // packed: (year - 1980) * 512 + month * 32 + day
  uint32_t time = 0;  // packed: hour * 2048 + minute * 32 + seconds / 2
};

// Whether `name` matches the wildcard `pattern` ('*' any run, '?' one
// character, ASCII case ignored; a pattern ending in ".*" also matches
// names without an extension, so "*.*" matches every name).
bool wildcard_match(std::string_view pattern, std::string_view name);

// The directory part of a search pattern, up to its last '\' or '/' ("sub\"
// of "sub\*.txt"), or a bare drive ("C:" of "C:*.txt"); empty when the
// pattern is a name pattern alone.
std::string_view pattern_dir_part(std::string_view pattern);

class dir_handle;
class state_dir;

// Every entry that `pattern` (an optional directory part and a name pattern)
// matches and whose hidden, system and directory bits are all in `mask`, in
// byte order of their names. "." and ".." are entries like any other. A
// missing directory gives an empty list. When `complete` is given, it is set
// to whether every entry could be read: false when the directory could not
// be opened or read to its end, or an entry's details could not be read
// (an entry removed meanwhile is no failure). With `file_details`
// false, an entry that the directory itself reports as a regular file comes
// with the archive bit alone (no read-only bit, size, date, time or id):
// enough for a walk that looks only for directories, or a selection that
// filters on neither date nor identity and opens no file, and one stat per
// file cheaper. The details of an entry are its own: a link is never
// followed. Without a directory part the pattern lists `base` itself; a
// relative directory part is taken from `base`, an absolute one as given.
std::vector<dir_entry> find_entries(const dir_handle& base, std::string_view pattern,
                                    unsigned mask, bool file_details = true,
                                    bool* complete = nullptr);
// The same from the current directory.
std::vector<dir_entry> find_entries(std::string_view pattern, unsigned mask,
                                    bool file_details = true, bool* complete = nullptr);

// Packs a local broken-down time as the directory search does: dates before
// 1980 read as 1980-01-01 00:00:00.
void pack_file_time(int year, int month, int day, int hour, int minute,
                    int second, uint32_t* date, uint32_t* time);

// ---- Directory handles ---------------------------------------------------

// How opening a directory below another one ended.
enum class dir_open {
  opened,
  // The name no longer holds the directory the listing saw: it is gone, a
  // link, something else, or another directory.
  not_as_listed,
  // It is that directory, but it cannot be entered (errno tells why).
  failed,
};

// An open directory that file names are taken relative to, so that a file
// is reached in the directory that was listed, whatever the current
// directory is meanwhile and whatever is done to the path that led there.
// The default handle stands for the current directory itself. Move-only;
// closes itself.
class dir_handle {
 public:
  dir_handle() = default;
  ~dir_handle();
  dir_handle(dir_handle&& other) noexcept;
  dir_handle& operator=(dir_handle&& other) noexcept;
  dir_handle(const dir_handle&) = delete;
  dir_handle& operator=(const dir_handle&) = delete;

  // Opens the current directory. False if it cannot be opened; the handle
  // then still stands for the current directory.
  bool open_current();
  // Opens the directory at the host path `path`, refusing a link in its
  // last part. False, leaving the handle as it was, if it cannot be opened.
  bool open_host_path(const std::string& path);
  // Opens the directory `name` in `parent` without following a link, as
  // the one whose identity a listing of `parent` gave: anything else
  // standing at that name is not_as_listed. A directory that may not be
  // entered (no search permission) failed. Otherwise the handle is left as
  // it was.
  dir_open open_below(const dir_handle& parent, const std::string& name,
                      const file_identity& listed);
  // Whether files can be created in the directory, as far as its
  // permissions and its file system tell when first asked: a directory
  // is treated once, so the answer is kept. Safe from several threads.
  // Always true on Windows, whose access lists only the create can judge.
  bool writable() const;
  // The directory's identity; nullopt for the default handle.
  const std::optional<file_identity>& identity() const { return identity_; }
  // The descriptor that *at calls take (AT_FDCWD for the default handle).
  int fd() const;

 private:
  // Takes `fd`, just opened on the directory `id`, in place of what the
  // handle held.
  void take(int fd, const file_identity& id);

  int fd_ = -1;
  std::optional<file_identity> identity_;
  mutable std::atomic<int> writable_{-1};  // -1: not asked yet
};

// The identity of the directory at the absolute host path `path`, links on
// the way and in its last part followed; nullopt when it is no directory or
// cannot be read.
std::optional<file_identity> directory_identity(const std::string& path);

// The identities of `dir` and of every directory above it up to the host
// root, nearest first; those that cannot be read end the list. Empty for
// the default handle.
std::vector<file_identity> dir_and_ancestors(const dir_handle& dir);

// ---- Files ---------------------------------------------------------------

// Whether `path` exists (resolved as the header says).
bool file_exists(std::string_view path);
// Whether a name exists in the current directory with exactly this spelling.
bool exact_name_exists(std::string_view name);
// Whether `name` exists in `dir` with exactly this spelling. (On Windows
// the file system finds a name without regard to case: another spelling of
// it counts, as a create would reach that very file.)
bool exact_name_exists(const dir_handle& dir, const std::string& name);
// Opens a stdio stream on the resolved path ("r" or "w"; binary, no line-end
// translation). nullptr on failure. The caller closes it with fclose.
FILE* open_stream(std::string_view path, const char* mode);

// A file opened for raw block reading. Move-only; closes itself.
// Who owns a file and its permission bits, as an in-place rewrite keeps them.
struct file_permissions {
  uint32_t mode = 0;  // the permission bits, 07777 at most
  uint32_t uid = 0;
  uint32_t gid = 0;
  // Windows: the file system's attribute bits and the security descriptor
  // (owner, group, DACL) as bytes; unused on POSIX.
  uint32_t attributes = 0;
  std::string security;
  // The owner may not write the file (the read-only attribute).
  bool read_only() const { return (mode & 0200) == 0; }
};

class input_file {
 public:
  input_file() = default;
  ~input_file();
  input_file(input_file&& other) noexcept;
  input_file& operator=(input_file&& other) noexcept;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // Opens `path` (exact: no case resolution) for reading.
  bool open_exact(const std::string& path) { return open_exact(dir_handle(), path); }
  // Opens `name` in `dir` (exact spelling) for reading; never a directory.
  // With `listed`, only the very regular file it identifies is opened,
  // never through a link; whatever else stands at the name (a FIFO
  // included) is refused without waiting for it.
  bool open_exact(const dir_handle& dir, const std::string& name,
                  const file_identity* listed = nullptr);
  bool is_open() const { return fd_ >= 0; }
  // Those of the file opened last.
  const file_permissions& permissions() const { return permissions_; }
  // The version of the file opened last, as it was when it was opened.
  const file_version& version() const { return version_; }
  // Reads up to `n` bytes; returns the count, 0 at the end, -1 on error.
  long read(char* buf, size_t n);
  // Reads up to `n` bytes at `offset` without moving the read position;
  // returns the count, 0 at the end, -1 on error.
  long read_at(uint64_t offset, char* buf, size_t n);
  // Moves the read position to `offset` from the start.
  bool seek(uint64_t offset);
  void close();

 private:
  int fd_ = -1;
  file_permissions permissions_;
  file_version version_;
};

// A file opened for writing through an unbuffered descriptor. Move-only;
// closes itself (without reporting) if still open.
class output_file {
 public:
  output_file() = default;
  ~output_file();
  output_file(output_file&& other) noexcept;
  output_file& operator=(output_file&& other) noexcept;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  // Creates or empties `path` (exact spelling) for writing.
  bool create(const std::string& path) { return create(dir_handle(), path); }
  bool create(const dir_handle& dir, const std::string& name);
  // Creates `path` that must not exist yet (exclusive create).
  bool create_new(const std::string& path) { return create_new(dir_handle(), path); }
  bool create_new(const dir_handle& dir, const std::string& name, uint32_t mode = 0600);
  // Creates a file without a name in the directory `dir` ("" for the
  // current one, else ending in '/'), which vanishes when it is closed
  // unless link_as() named it first. False where the file system or the
  // host cannot do that; the caller then creates a named file instead.
  bool create_unnamed(const std::string& dir);
  // In `dir`, with the permission bits `mode` as far as the umask allows.
  bool create_unnamed(const dir_handle& dir, uint32_t mode = 0600);
  // Creates a file that lives in memory alone, in no directory, and
  // vanishes when it is closed. False where the host cannot.
  bool create_in_memory();
  // Reads up to `n` bytes of what was written, at `offset`; the count, 0 at
  // the end, -1 on error (a file opened for writing alone cannot be read).
  long read_at(uint64_t offset, char* buf, size_t n);
  // Whether the open file has no name yet.
  bool is_unnamed() const { return unnamed_; }
  // Gives the unnamed open file the name `path`, which must not exist yet.
  // False on failure (errno_value() tells why; EEXIST: the name is taken),
  // leaving the file unnamed. errno_value() also tells why the last write
  // failed.
  bool link_as(const std::string& path) { return link_as(dir_handle(), path); }
  bool link_as(const dir_handle& dir, const std::string& name);
  int errno_value() const { return errno_; }
  bool is_open() const { return fd_ >= 0; }
  // The identity of the open file; nullopt if it cannot be read.
  std::optional<file_identity> identity() const;
  // Its identity, size and last-write time (ns since 1970); false if they
  // cannot be read.
  bool stamp(file_identity* id, uint64_t* size, int64_t* mtime_ns) const;
  // Writes all `n` bytes; false on any failure.
  bool write_all(const char* data, size_t n);
  // Gives the open file the permission bits and, where allowed, the owner
  // and group in `p`. False if the permission bits could not be set.
  bool set_permissions(const file_permissions& p);
  // Closes the descriptor; false if the close reported an error.
  bool close();

 private:
  int fd_ = -1;
  bool unnamed_ = false;
  int errno_ = 0;
};

// Deletes a file by its exact name. True on success.
bool delete_file(const std::string& path);
bool delete_file(const dir_handle& dir, const std::string& name);
// Atomically replaces `to` by `from`. True on success.
bool replace_file(const std::string& from, const std::string& to);
bool replace_file(const dir_handle& dir, const std::string& from, const std::string& to);
// How giving an entry a new name ended.
enum class rename_outcome {
  renamed,        // `to` names the entry now, `from` no longer does
  name_taken,     // an entry stands at `to`: nothing changed
  not_as_listed,  // `from` is not the entry listed (gone, a link, another): nothing changed
  failed,         // errno tells why: nothing changed
};

// Gives the entry `from` of `dir` the name `to` in the same directory, only
// while `from` is the regular file or directory `listed` identifies (a link
// is never followed), and never over an entry at `to`, even one that
// appears meanwhile: one no-replace rename where the file system has one;
// where it refuses it (EINVAL), a regular file is linked under `to` and then
// unlinked from `from` (a kill in between leaves it whole under both names),
// and a directory fails with ENOTSUP. Should another entry take `from`'s
// place in the moment of the rename, it is put back under `from`:
// not_as_listed. Never checks and then renames over a name.
rename_outcome rename_no_replace(const dir_handle& dir, const std::string& from,
                                 const std::string& to, const file_identity& listed);
// Whether `name` in `dir` could be opened for writing as it is: true when
// it does not exist, or is neither a regular file nor a directory (a link
// or a FIFO, which the output replaces without following or opening it);
// false for a directory. For an output that is written elsewhere first and
// renamed over it.
bool can_write_over(const dir_handle& dir, const std::string& name);
// The permissions of `name` in `dir`, nullopt when it does not exist or is
// not a regular file (a link is not followed).
std::optional<file_permissions> permissions_of(const dir_handle& dir, const std::string& name);
// The version of `name` in `dir` when it is a regular file (a link is not
// followed). nullopt otherwise; *no_file then tells whether the name holds
// no regular file (nothing, a link, a FIFO, a directory) rather than one
// that could not be looked at.
std::optional<file_version> regular_file_version(const dir_handle& dir, const std::string& name,
                                                 bool* no_file = nullptr);
// The identity of `name` in `dir` when it is a regular file (a link is not
// followed), else nullopt.
std::optional<file_identity> regular_file_identity(const dir_handle& dir,
                                                   const std::string& name);

// A stdio stream that collects what is written to it in memory, for text
// that is shown later. Move-only.
class memory_stream {
 public:
  // The stream; opened at the first call. Ends the process like any
  // allocation failure when memory is out.
  FILE* get();
  // What was written so far.
  std::string_view text();
  bool empty() { return text().empty(); }
  // Forgets what was written, keeping the stream and its buffer.
  void clear() { truncate(0); }
  // Forgets what was written after the first `size` bytes.
  void truncate(size_t size);

 private:
  // The stream writes its buffer's address and size into this record,
  // which therefore stays where it is while the stream moves.
  struct buffer {
    FILE* stream = nullptr;
    char* data = nullptr;
    size_t size = 0;
    ~buffer();
  };
  std::unique_ptr<buffer> buffer_;
};

// ---- Scratch space and the diverted standard output ----------------------

// Makes a new directory that only this user may enter, in $TMPDIR (or /tmp
// when that is unset or unusable; on Windows the user's temporary
// directory), named "quob-" and six letters or digits, opens `*dir` on it
// and holds its lock in `*lock` (released when *lock closes: also when the
// process is killed; on Windows the lock is the handle held on it, which
// keeps any other process from opening it alone). Returns its host path; nullopt,
// having made nothing, on failure.
std::optional<std::string> make_private_dir(dir_handle* dir, state_dir* lock);
// Removes, in $TMPDIR and /tmp, the directories that runs killed before
// they removed theirs left there: only empty ones of that name form, owned
// by this user, whose lock it can take, reached through a handle on the
// parent and never through a link. Anything else stays.
void remove_left_private_dirs();
// Removes a directory made by make_private_dir and the files in it.
void remove_private_dir(const std::string& path);
// Makes standard output write where standard error writes, and returns a
// descriptor on what standard output was; -1, changing nothing, on failure.
int divert_stdout_to_stderr();
// Whether the descriptor is a terminal.
bool is_terminal(int fd);
// Writes all of `text` to the descriptor `fd`; false on any failure.
bool write_descriptor(int fd, std::string_view text);
// Writes parts[0], ..., parts[count - 1] to `fd`, one after another, in as
// few calls as the system allows (without copying them together); false on
// any failure, after some of the bytes may have been written.
bool write_descriptor_parts(int fd, const std::string_view* parts, size_t count);

// ---- Time, environment, keyboard -----------------------------------------

int64_t calendar_time();
// Local date of calendar time `t`: full year, month 1-12, day 1-31.
void local_date(int64_t t, int* year, int* month, int* day);
// The current time of day as "hh:mm:ss".
std::string time_of_day();
// The value of an environment variable, or nullopt.
std::optional<std::string> get_env(const std::string& name);
// One key without echo: from the terminal in raw mode, otherwise one byte of
// standard input; 'N' at its end.
int read_key();
// The name standard input goes by where a file name would be shown.
inline constexpr const char* kStandardInputName = "<stdin>";
// Reads standard input to its end and returns all of it; nullopt if a read
// failed (or there is no standard input). A later read_key() finds its end.
// Throws std::bad_alloc when the input does not fit in memory.
std::optional<std::string> read_standard_input();
// The number of processors the process may run on (at least 1).
unsigned usable_processors();
// Hands the memory the C library holds free back to the host (where the
// host has a way to ask for it): after a burst of large blocks made and
// freed, it keeps much of what they took.
void return_free_memory();
// Lets the process hold as many open files as the host allows it: a walk
// keeps a handle on every directory from the start down to the one it is in.
void raise_open_file_limit();
// Ends the process with `code` after flushing standard output.
[[noreturn]] void exit_process(int code);

#ifdef _WIN32
// At the start of the process on Windows: sets the console's streams to
// carry bytes as they are, and gives the arguments (UTF-16, as Windows has
// them) in UTF-8.
std::vector<std::string> start_windows_process(int argc, wchar_t** argv);
#endif
