// QUOB's own files outside the tree: the undo journal. Directories made and
// opened without following a link, files kept by a hard link or a copy,
// record files that are only appended to and that a lock marks as in use,
// and the renames that give a file back. Every name is taken relative to
// an open directory, never through a link; every system call passes the
// fault-injection seam.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// What a file is and what it holds, as far as a rename can tell: the same
// device, inode, size and last-write time mean that nobody wrote it since.
struct file_stamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // last-write time, nanoseconds since 1970
  bool operator==(const file_stamp&) const = default;
};

// An open directory of the journal or of a tree. Move-only; closes itself.
class state_dir {
 public:
  state_dir() = default;
  ~state_dir();
  state_dir(state_dir&& other) noexcept;
  state_dir& operator=(state_dir&& other) noexcept;
  state_dir(const state_dir&) = delete;
  state_dir& operator=(const state_dir&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Takes over the descriptor `fd` (this layer's own use).
  static state_dir adopt(int fd);

 private:
  int fd_ = -1;
};

// The directory a name is taken in: a state directory, or a directory of
// the tree as the walk opened it. It only borrows the descriptor.
class at_dir {
 public:
  at_dir(const state_dir& d) : fd_(d.fd()) {}    // NOLINT: a view
  at_dir(const dir_handle& d) : fd_(d.fd()) {}   // NOLINT: a view
  int fd() const { return fd_; }

 private:
  int fd_;
};

// ---- Directories -----------------------------------------------------------

enum class root_status {
  usable,
  missing,   // it does not exist (and was not to be made)
  not_safe,  // not a directory of the user running QUOB, or others may write it
  failed,    // it could not be made or opened
};

// Opens the absolute host path `path` as a directory QUOB may keep files in:
// one owned by the effective user that neither group nor others may write.
// With `make`, missing directories on the way are made (mode 0700). The
// last part is opened without following a link; the parts above it are the
// user's to choose. On `usable` *dir is open on it (listable); otherwise
// *dir is left as it was.
root_status open_state_root(const std::string& path, bool make, state_dir* dir);

// Makes the directory `name` in `dir` (mode 0700). False if it exists or
// cannot be made.
bool make_dir(at_dir dir, const std::string& name);

// Opens the directory `name` in `dir` without following a link: a link, a
// file or nothing at that name gives nullopt. `listable` opens it for
// list_names(); otherwise it only serves as a base for names (it needs no
// read permission then).
std::optional<state_dir> open_dir_below(at_dir dir, const std::string& name, bool listable);

// Opens the directory at the absolute host path `path` as the user named it
// (links on the way are followed) as a base for names, with its stamp.
std::optional<state_dir> open_dir_path(const std::string& path, file_stamp* stamp);

// The names in `dir` but "." and "..", in no order; nullopt if it cannot be
// read to its end. `dir` must have been opened listable.
std::optional<std::vector<std::string>> list_names(const state_dir& dir);

// Removes the directory `name` in `dir` with the files in it (one level:
// it holds no directory), a large one with up to four threads at once.
// Stops between two files once `*stop` is true (another thread may set
// it). False if anything stays.
bool remove_dir_with_files(at_dir dir, const std::string& name,
                           const std::atomic<bool>* stop = nullptr);

// ---- Files -----------------------------------------------------------------

// The stamp of the entry `name` in `dir` itself (a link is not followed).
// nullopt if it cannot be read; *absent then tells whether it does not exist.
std::optional<file_stamp> stamp_at(at_dir dir, const std::string& name, bool* absent = nullptr);

// Renames `from` in `from_dir` to `to` in `to_dir`, replacing `to`. False on
// failure, *error (when given) then holding the host's reason; EXDEV is
// kCrossDevice.
constexpr int kCrossDevice = -2;
bool move_entry(at_dir from_dir, const std::string& from, at_dir to_dir, const std::string& to,
                int* error = nullptr);

// rename_no_replace (platform.h) in a directory of the journal or of a tree.
rename_outcome move_entry_no_replace(at_dir dir, const std::string& from, const std::string& to,
                                     const file_identity& listed);

// Removes the file `name` in `dir`. True if it is gone by this call.
bool remove_entry(at_dir dir, const std::string& name);

enum class keep_how { link, clone, copy };

enum class keep_status {
  kept,
  absent,  // no entry of that name: there is nothing to keep
  failed,  // it exists and could not be kept; nothing of it stays
};

// Keeps the entry `name` of `from` as the new name `to_name` in `to`: by a
// hard link to the entry itself (a symbolic link or a FIFO is linked, never
// followed); where no link can be made (another file system, EPERM,
// EMLINK...), a regular
// file is cloned or copied with its permission bits, owner where allowed,
// and access and last-write times. On `kept`, *how says which and
// *original is the stamp of what was kept (for a link, the original itself;
// for a clone or copy, the original's stamp read through the descriptor the
// copy was made from).
keep_status keep_entry(at_dir from, const std::string& name, at_dir to, const std::string& to_name,
                       keep_how* how, file_stamp* original);

// Copies the regular file `name` of `from` to the new name `to_name` in `to`
// as keep_entry does (clone first, then bytes). The copy's stamp, or nullopt
// with nothing left of the copy.
std::optional<file_stamp> copy_file(at_dir from, const std::string& name, at_dir to,
                                    const std::string& to_name);

// A file of records, open for appending at its end, with a lock that tells
// other processes it is in use. Move-only; closes itself (which lets the
// lock go).
class record_file {
 public:
  record_file() = default;
  ~record_file();
  record_file(record_file&& other) noexcept;
  record_file& operator=(record_file&& other) noexcept;
  record_file(const record_file&) = delete;
  record_file& operator=(const record_file&) = delete;

  // Creates `name` in `dir` (it must not exist, mode 0600) for appending.
  bool create(at_dir dir, const std::string& name);
  // Opens the existing `name` in `dir`, never through a link, for reading
  // and, with `append`, appending.
  bool open(at_dir dir, const std::string& name, bool append);
  // Opens `name` in `dir` for reading and rewriting, never through a link,
  // creating it (mode 0600) when it does not exist.
  bool open_or_create(at_dir dir, const std::string& name);
  bool is_open() const { return fd_ >= 0; }
  // Takes the lock without waiting: false when another process holds it
  // (or the lock cannot be taken).
  bool try_lock();
  // Takes the lock, waiting while another process holds it.
  bool lock();
  // Replaces the whole content by `bytes` (a file opened by
  // open_or_create). False on failure: the content may then be cut short.
  bool rewrite(std::string_view bytes);
  // Appends `bytes` at the end in one write where the host allows, the rest
  // after a short write. False on failure (part of `bytes` may then stand
  // at the end).
  bool append(std::string_view bytes);
  // The whole file; nullopt if it cannot be read.
  std::optional<std::string> read_all();
  // At most the last `n` bytes; nullopt if they cannot be read.
  std::optional<std::string> read_tail(size_t n);
  // Cuts the file to its first `size` bytes.
  bool cut_to(uint64_t size);
  // Closes the file and lets the lock go; false if the close reported an error.
  bool close();

 private:
  int fd_ = -1;
};

// ---- Time and process ------------------------------------------------------

// The calendar time in nanoseconds since 1970.
int64_t now_ns();
// The local date and time of calendar second `t` as "2026.12.18 14:03:12".
std::string local_date_time(int64_t t);
// The UTC date and time of calendar second `t` as "20261218-140312", which
// sorts as the times do.
std::string utc_stamp(int64_t t);
// The process id.
long process_id();
