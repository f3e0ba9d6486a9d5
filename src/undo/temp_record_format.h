// The text of the record of a run's temporary files in the tree: which
// file each temporary name was given to, so that what a killed run left is
// removed only where it is provably that very file. Each line is written
// whole by one append, so that a kill leaves at most a last line without
// its line end. Pure functions.
//
//   QUOB TEMPORARIES 1
//   dir <k> <device> <inode> <host path>       (a directory of the tree)
//   temp <n> <k> <device> <inode> <size> <last-write ns> <name>
//   temp <n> <k> <device> <inode> - - <name>   (named when it was made, empty)
//   gone <n>                                   (a later run settled it)
//
// <k> names a directory line before it. Paths and names are encoded as the
// undo journal encodes paths; a path that could not be read is "-".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/state_files.h"

// One temporary file the record names, with the directory it was named in.
struct temp_entry {
  unsigned number = 0;
  uint64_t dir_device = 0;
  uint64_t dir_inode = 0;
  std::string dir_path;  // host path of the directory; empty when unknown
  // The file: device and inode always; size and last-write time only when
  // it was complete before it got its name (`complete`).
  file_stamp stamp;
  bool complete = false;
  std::string name;
};

std::string temp_record_header();
// The line of directory `k`, ending in a line end.
std::string temp_dir_line(unsigned k, uint64_t device, uint64_t inode, std::string_view path);
// The line of `e`, whose directory is the one of line `k`.
std::string temp_line(const temp_entry& e, unsigned k);
std::string temp_gone_line(unsigned number);

struct temp_record {
  std::vector<temp_entry> entries;  // not gone, in the record's order
  size_t complete_size = 0;         // bytes up to the end of the last whole line
};

// Reads a record. A last line without its line end (cut by a kill) is
// left out. nullopt when the header is not the record's, or a whole line
// cannot be read.
std::optional<temp_record> parse_temp_record(std::string_view text);

// Whether `now`, what stands at the entry's name, is the very file the
// entry names: same device and inode, and where the entry knows them, the
// same size and last-write time.
bool proves_own(const temp_entry& e, const file_stamp& now);

// Whether the host path `dir` is `base` or lies below it.
bool lies_at_or_below(std::string_view dir, std::string_view base);
