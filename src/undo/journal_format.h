// The text of a run's undo journal: a header naming the run, then one line
// per step, each line written whole by one append so that a killed process
// leaves at most a last line without its line end. Pure functions.
//
//   QUOB UNDO 1
//   when <calendar seconds>
//   start <device> <inode> <start directory>
//   options <options file>                      (one per file, as read)
//   kept <n> link|clone|copy <original> <left> <path>
//   created <n> <left> <path>
//   renamed <n> file|dir <left> <path> <new name>   (RENAMES; a directory's
//                                                  size and time are 0)
//   end <files> <bytes>                         (the run ended)
//   restoring <n> <stamp>                       (an undo copies back)
//   done <n>                                    (an undo gave it back)
//   undone <files> <bytes>                      (an undo left these)
//
// A stamp is "<device> <inode> <size> <last-write ns>"; <path> is the path
// from the start directory, parts joined by '/'. Paths are encoded so that
// any byte survives: printable ASCII but '%' stands for itself, every other
// byte (blank and line end included) is %XX.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/state_files.h"

// What a run's header records.
struct run_header {
  int64_t when = 0;  // calendar seconds at the run's start
  uint64_t start_device = 0;
  uint64_t start_inode = 0;
  std::string start_dir;                   // host path, e.g. "/home/me/project"
  std::vector<std::string> options_files;  // absolute host paths where they resolved
};

// One file the run put in place, or one entry it renamed.
struct journal_entry {
  unsigned number = 0;    // also the name of its original in the run's directory
  bool created = false;   // there was no file of that name: nothing is kept
  // A rename: the entry at `path` (`left`: its stamp, of a directory only
  // device and inode) got the name `new_name` in the same directory.
  bool renamed = false;
  bool renamed_dir = false;
  std::string new_name;
  keep_how how = keep_how::link;
  file_stamp original;    // what stood there before (kept entries)
  file_stamp left;        // what the run put there
  std::string path;       // from the start directory
  // Progress of undo: copies of the original about to take the file's
  // place, and whether it is given back.
  std::vector<file_stamp> restoring;
  bool done = false;
};

struct journal {
  run_header header;
  std::vector<journal_entry> entries;  // in the run's order
  bool ended = false;   // the run reached its end
  bool undone = false;  // an undo went through it and left some files
  size_t complete_size = 0;  // bytes up to the end of the last whole line
};

// The header, ending in a line end.
std::string header_text(const run_header& header);
// The line of an entry as the run writes it: "kept ...", "created ..." or
// "renamed ...".
std::string entry_line(const journal_entry& entry);
std::string end_line(uint64_t files, uint64_t bytes);
std::string restoring_line(unsigned number, const file_stamp& copy);
std::string done_line(unsigned number);
std::string undone_line(uint64_t files, uint64_t bytes);

// Reads a journal. A last line without its line end (a write cut short by
// a kill) is left out. nullopt when the header is incomplete or any whole
// line cannot be read, or names an entry it should not.
std::optional<journal> parse_journal(std::string_view text);

// Reads only the header of a journal (the lines that name the run), for a
// journal whose later lines may be cut or unreadable. nullopt when the
// header itself is incomplete or cannot be read.
std::optional<run_header> parse_header(std::string_view text);

// The totals a journal's last whole line gives, when it is an "end" or
// "undone" line: `text` may be any tail of the journal that holds that
// line whole. nullopt otherwise: then the journal is to be read in full.
struct journal_totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
};
std::optional<journal_totals> totals_from_tail(std::string_view text);

// The files and bytes of originals of the entries that an undo still has
// to give back.
journal_totals totals_of(const journal& j);

// The path encoding of the journal, and back (nullopt: not an encoding).
std::string encode_path(std::string_view path);
std::optional<std::string> decode_path(std::string_view text);
