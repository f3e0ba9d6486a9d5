// What every part of the program shares about the run: its settings, paths,
// streams and totals. The file specifications and the sets, and the walk's
// lists, are kept where they belong (config/config_state.h,
// select/walk_state.h); the driver puts the parts together as the whole run
// (run/run_state.h). What belongs to one file's
// treatment (its buffers, streams, counts and messages) lives in that
// file's job (engine/file_job.h). main() gives the fields their starting
// values before the first argument is read; nothing is freed before exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/text_stream.h"

constexpr size_t kPathMax = 2000;     // characters of a path
constexpr size_t kLineMax = 65520;    // characters of a result line
constexpr size_t kReadMax = 65519;    // characters one read takes
constexpr const char* kVersion = "2.00";

struct run_core {
  // Settings.
  int paths_mode = 0;
  int test_mode = 0;
  int count_only = 0;
  int verbose_on = 0;
  int overwrite_verbose = 0;
  int compress_lines = 0;
  int preview = 0;  // /P: the changes shown as a patch, the tree left as it is
  int32_t debug_max = 0;
  unsigned workers = 0;  // files treated at once (/J#); 0: one per usable processor
  int undo = 1;          // UNDO = OFF: keep no undo journal for this run
  int skip_binary = 0;      // BINARYFILES = SKIP: files with a NUL early on are left alone
  int skip_long_lines = 0;  // LONGLINES = SKIP: a file with a line too long is left alone
  int skip_vcs_dirs = 1;    // VCSDIRS = SKIP: version-control data is not walked or treated
  int ignore_files = 0;     // IGNOREFILES = ON: what git's ignore rules leave out is not walked
  int renames = 0;          // RENAMES: 0 OFF, 1 FILES, 2 ALL (directories too)
  uint32_t date_from = 0;
  uint32_t date_to = 0;
  int32_t time_from = -1;
  int32_t time_to = -1;
  uint32_t today = 0;

  // Path texts (at most kPathMax characters each).
  std::string buf;
  std::string OP_file;
  std::string IP_file;
  std::string Stat_filename;
  std::string start_dir;
  std::string Home_dir;

  // Streams.
  FILE* stat_fp = nullptr;
  int stat_open = 0;
  // The streams of rewrite_lines() over one file on its own (tests, fuzzing,
  // benchmarks); a run's files are treated with streams of their own.
  std::unique_ptr<text_reader> in_fp;
  std::unique_ptr<text_writer> out_fp;

  // Drives.
  int home_drive = 0;
  int start_drive = 0;

  // Open on the start directory from the walk's start to the run's end:
  // everything below it is reached from here.
  std::shared_ptr<const dir_handle> start_handle;
  // The start directory as the host spells it ("/dir/sub"), read when it
  // was opened; empty when it could not be read.
  std::string start_host_dir;
  // The PATHREAD value as given: the directories the user named.
  std::string path_read;
  // QUOB's own directories (run/own_dirs.h), never walked.
  std::vector<file_identity> own_dirs;
  // The version-control directory the start directory lies in, when that
  // leaves the whole tree out (report form); empty otherwise.
  std::string start_vcs_dir;
  // The start directory's path from the work tree's top ("" or ending in
  // '/'), where ignore rules are matched from (IGNOREFILES = ON).
  std::string ignore_prefix;
  int include_count = 0;  // include specifications listed

  // Counters and the error flag.
  uint32_t verbose_lines = 0;
  uint32_t changed_lines = 0;
  uint32_t longest_read = 0;
  uint32_t longest_written = 0;
  uint32_t files_treated = 0;  // handed in, those left alone below included
  uint32_t binary_left_alone = 0;
  uint32_t long_lines_left_alone = 0;
  uint32_t files_renamed = 0;  // RENAMES
  uint32_t dirs_renamed = 0;
  int32_t dirs_with_files = 0;
  int32_t dirs_found = 0;
  int32_t debug_count = 0;
  int error_detected = 0;

  // State of the options file reader.
  int set_count = 0;
  int in_set = 0;

  // State of the directory walk.
  int dir_depth = 0;
  int entries_seen = 0;
  int dirs_listed = 0;
  int spinner_index = 0;

  // State of directory processing.
  int32_t dirs_left = 0;
  bool dirs_left_set = false;

  // Calendar time at the start of the run and its local date.
  int64_t start_time = 0;
  int start_year = 0, start_month = 0, start_day = 0;
};

// The shared part of the whole run (run/run_state.h), which owns it; bound
// before main() starts.
extern run_core& core;

// True when a verbose file is in use.
inline bool verbose_file_in_use() { return !core.Stat_filename.empty(); }
