#include "run/driver.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/end_run.h"
#include "config/command_line.h"
#include "config/date_range.h"
#include "config/help.h"
#include "config/sr_set.h"
#include "config/trim.h"
#include "engine/file_messages.h"
#include "engine/file_pipeline.h"
#include "engine/line_pass.h"
#include "engine/preview.h"
#include "platform/ascii.h"
#include "platform/platform.h"
#include "run/own_dirs.h"
#include "run/report.h"
#include "run/run_state.h"
#include "select/dir_list.h"
#include "select/walk_ignore.h"
#include "select/process_dir.h"
#include "select/rename_dirs.h"
#include "select/tree_handles.h"
#include "select/vcs_dirs.h"
#include "undo/journal.h"
#include "undo/list_runs.h"
#include "undo/temp_record.h"
#include "undo/undo_run.h"

namespace {

void reserve_path(std::string* s, const char* target) {
  try {
    s->reserve(kPathMax + 1);
  } catch (const std::bad_alloc&) {
    out_of_memory(target, kPathMax + 1);
  }
}

void allocate_buffers() {
  reserve_path(&run.buf, "main( buf )");
  reserve_path(&run.OP_file, "main( OP_file )");
  reserve_path(&run.IP_file, "main( IP_file )");
  reserve_path(&run.Stat_filename, "main( Stat_filename )");
  reserve_path(&run.start_dir, "main( start_dir )");
  run.start_dir.clear();
  reserve_path(&run.Home_dir, "main( Home_dir )");
}

void set_starting_values() {
  run.Stat_filename.clear();
  run.stat_open = 0;
  run.include_count = 0;
  run.verbose_lines = 0;
  run.date_from = 0;
  run.date_to = 0;
  run.time_from = -1;
  run.time_to = -1;
  local_date(run.start_time, &run.start_year, &run.start_month, &run.start_day);
  run.today = pack_date(static_cast<uint32_t>(run.start_year - 1980),
                        static_cast<uint32_t>(run.start_month),
                        static_cast<uint32_t>(run.start_day));
  run.Home_dir = current_dir(kPathMax).value_or("");
  run.home_drive = current_drive();
  run.start_drive = run.home_drive;
}

// Step 10: the start directory, the current one unless preset.
void establish_start_dir() {
  if (run.start_dir.empty()) {
    // A start directory longer than a path may be is left out by
    // save_subdir, which reports it.
    std::optional<std::string> host = current_host_dir();
    if (!host) {
      printf("\n1. Cannot change to: %s\n\a", ".");
      end_run(1);
    }
    run.start_dir = display_path(*host);
    if (!run.start_dir.empty() && run.start_dir.back() == '\\') run.start_dir.pop_back();
    return;
  }
  if (run.start_dir.back() == '\\') run.start_dir.pop_back();
  upper_case_in_place(&run.start_dir);
  run.start_drive = static_cast<unsigned char>(run.start_dir[0]) - 64;
  set_drive(run.start_drive);
  if (current_drive() != run.start_drive) {
    printf("Cannot change to drive %c:\n", run.start_drive + 64);
    end_run(1);
  }
  if (run.start_dir.size() == 2) {
    char root_path[4] = {run.start_dir[0], ':', '\\', '\0'};
    if (!change_dir(root_path)) {
      printf("1. Cannot change to path: %s\n\a", root_path);
      end_run(1);
    }
  } else if (!change_dir(run.start_dir)) {
    printf("2. Cannot change to path: %s\n", run.start_dir.c_str());
    end_run(1);
  }
}

// A start directory inside a version-control directory that PATHREAD did
// not name leaves the whole tree out: one message names that directory,
// and the run goes on as one that finds no file.
bool start_in_vcs_dir() {
  if (!run.skip_vcs_dirs || run.start_host_dir.empty()) return false;
  const size_t end = unnamed_vcs_prefix(run.start_host_dir, run.path_read);
  if (end == 0) return false;
  run.start_vcs_dir = display_path(run.start_host_dir.substr(0, end));
  printf("\nStart directory lies in a version-control directory, nothing treated:\n\"%s\"\n"
         "Name it with PATHREAD, or give VCSDIRS = TREAT, to treat it\n",
         run.start_vcs_dir.c_str());
  return true;
}

// A start directory that is one of QUOB's own directories or lies in one
// leaves the whole tree out as well: rewriting the journal's originals
// would lose what an undo gives back.
bool start_in_own_dir(const dir_handle& start) {
  for (const file_identity& id : dir_and_ancestors(start)) {
    if (!is_own_dir(id)) continue;
    printf("\nStart directory lies in QUOB's own files, nothing treated:\n\"%s\"\n",
           run.start_dir.c_str());
    return true;
  }
  return false;
}

// Steps 11 to 13: the directory list.
void build_dir_list() {
  // The start directory is the one named, reached as given; everything
  // below it only through its handle. start_dir is only the report form.
  auto start = std::make_shared<dir_handle>();
  if (!start->open_current()) {
    printf("\n1. Cannot change to: %s\n\a", run.start_dir.c_str());
    end_run(1);
  }
  run.start_handle = start;
  run.start_host_dir = current_host_dir().value_or("");
  std::vector<dir_entry> self = find_entries(*start, ".", kAttrDirectory);
  dir_entry entry;
  if (!self.empty()) entry = self.front();
  entry.name.clear();
  entry.id = *start->identity();
  if (!start_in_own_dir(*start) && !start_in_vcs_dir())
    save_subdir(run.start_dir, entry, &run.dir_list);
  if (!run.dir_list.empty()) start_ignore_rules(&run.dir_list.front(), *start);
  run.buf = run.start_dir;
  if (run.paths_mode == 1) {
    printf("Searching Drive for Sub-directories\n");
    if (!run.buf.empty() && run.buf.back() == '\\') run.buf.pop_back();
    run.dir_cursor = 0;
    if (!run.dir_list.empty()) {
      int n = find_subdir(run.buf, *start, 0);
      run.dir_list.front().subdir_count = n + 1;
    }
    run.buf = "Finished Search for Directories - Running Search and Replace";
  } else {
    run.buf = "Running Search and Replace";
  }
  printf("%-78s\n", run.buf.c_str());
}

// Step 16: the overwrite question, then the verbose file and its header.
// Whether the verbose file exists: whether it can be opened for reading.
bool verbose_file_exists() {
  FILE* f = open_stream(run.Stat_filename, "r");
  if (!f) return false;
  fclose(f);
  return true;
}

void open_verbose_file() {
  if (run.overwrite_verbose == 0 && verbose_file_exists()) {
    printf("\nFile %s exists - Overwrite (Y/N) \a", run.Stat_filename.c_str());
    for (;;) {
      int key = read_key();
      if (key == 'N' || key == 'n') {
        printf("No\nProgram Terminated\n");
        end_run(0);
      }
      if (key == 'Y' || key == 'y') {
        printf("Yes\n");
        break;
      }
      printf("\a");
    }
  }
  run.stat_fp = open_stream(run.Stat_filename, "w");
  if (!run.stat_fp) {
    printf("\nCannot open Stat file \"%s\" for output\n\a", run.Stat_filename.c_str());
    end_run(1);
  }
  run.stat_open = 1;
  printf("Using Stat file: %s\n", run.Stat_filename.c_str());
  write_report_header();
  if (!run.start_vcs_dir.empty()) {
    file_messages m;
    report_vcs_left_out(m, run.start_vcs_dir);
    show_messages(&m);
  }
}

// How many files are treated at once. The debug trace's limit counts over
// the run in its order: with a trace, one at a time.
unsigned files_at_once() {
  if (run.debug_max != 0 && verbose_file_in_use()) return 1;
  return run.workers != 0 ? run.workers : default_workers();
}

// The verbose file could not be written completely.
void report_verbose_failure() {
  printf("\nCannot write Verbose file:\n\"%s\"\n", run.Stat_filename.c_str());
  run.error_detected = 1;
}

// A preview shows the console on standard error from the first line on.
void divert_console_if_preview(int argc, char** argv) {
  if (!preview_requested(argc, argv)) return;
  if (!divert_console_for_preview()) {
    printf("Cannot keep standard output for the patch\n");
    exit_process(1);
  }
}

}  // namespace

void run_quob(int argc, char** argv) {
  switch (find_gnu_option(argc, argv)) {
    case gnu_command::help:
      show_help();
    case gnu_command::version:
      show_version();
    case gnu_command::undo:
      end_run(undo_run(undo_run_number(argc, argv)));
    case gnu_command::runs:
      end_run(list_runs());
    case gnu_command::none:
      break;
  }
  divert_console_if_preview(argc, argv);
  run.start_time = calendar_time();
  printf("\nVelmorin  v %s\n", kVersion);
  printf("Maximum input/output line length is %s characters\n",
         group_digits(kLineMax).c_str());
  printf("\n");
  allocate_buffers();
  set_starting_values();
  raise_open_file_limit();

  std::vector<std::string> options_files;
  argument_state arguments;
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string> read =
        do_argument(std::string(trim_string(argv[i])), &arguments);
    if (read) options_files.push_back(std::move(*read));
  }

  if (run.include_specs.empty() || run.sets.empty()) {
    printf("You must specify at least one file specification and one\n");
    printf("Search and Replace set.\n");
    end_run(1);
  }
  if (!validate_sets()) end_run(1);
  prepare_sets_for_run();
  // A large rename map leaves much freed behind (its file, the parts read
  // ahead, the tables' scratch); the workers would not get it back.
  return_free_memory();
  if (run.preview == 1 && !run.test_mode && !run.count_only && !start_preview()) {
    printf("Cannot make a scratch directory for the patch\n");
    end_run(1);
  }

  establish_start_dir();
  find_own_dirs();
  build_dir_list();
  set_drive(run.home_drive);
  change_dir(run.Home_dir);

  if (run.count_only == 1) printf("Only doing Search String counts\n");
  if (verbose_file_in_use()) open_verbose_file();

  journal_start(options_files);
  temp_record_start();
  {
    file_pipeline pipeline(files_at_once());
    set_run_pipeline(&pipeline);
    tree_handles handles(run.start_handle);
    try {
      for (run.dir_cursor = 0; run.dir_cursor < run.dir_list.size(); ++run.dir_cursor) {
        plan_dir_rename(run.dir_list, run.dir_cursor, handles, pipeline);
        process_dir(&run.dir_list[run.dir_cursor], handles.reach(run.dir_list, run.dir_cursor),
                    pipeline);
        rename_finished_dirs(run.dir_list, run.dir_cursor, handles, pipeline);
      }
      pipeline.finish_all();
    } catch (const fatal_end& fatal) {
      // A file's fatal line ends the run at that file's turn. It ends here,
      // while the pipeline still exists: end_run drops the files after it.
      end_run(fatal.code);
    }
    set_run_pipeline(nullptr);
  }
  journal_end();
  if (!preview_patch_complete()) {
    printf("\nCannot write the patch to standard output\n");
    run.error_detected = 1;
  }

  if (verbose_file_in_use()) {
    fprintf(run.stat_fp, "\n");
    run.verbose_lines += 1;
    run.verbose_lines += print_stats(run.stat_fp);
  }
  printf("%78s\n", "");
  journal_show_not_kept();
  if (run.verbose_on == 1 && !verbose_file_in_use()) print_stats(stdout);
  int64_t end_time = calendar_time();
  std::string elapsed = format_elapsed(end_time - run.start_time);
  if (verbose_file_in_use()) {
    // Its last line written and the file closed before the error notice,
    // so that a failure of the last write or of the close counts too.
    fprintf(run.stat_fp, "\nElapsed time: %s\n\f", elapsed.c_str());
    bool written = fflush(run.stat_fp) == 0 && !ferror(run.stat_fp);
    bool closed = fclose(run.stat_fp) == 0;
    run.stat_fp = nullptr;
    run.stat_open = 0;
    if (!written || !closed) report_verbose_failure();
  }
  if (run.error_detected == 1) {
    printf("\a\n****** Error detected!%s",
           verbose_file_in_use() ? " Check the VERBOSE file\n"
                                 : " You should re-run QUOB using the VERBOSE option.\n");
  }
  if (verbose_file_in_use())
    printf("\n%s lines printed to Verbose file: %s\n",
           group_digits(run.verbose_lines + 1).c_str(), run.Stat_filename.c_str());
  printf("\nElapsed time: %s\n", elapsed.c_str());
  end_run(0);
}
