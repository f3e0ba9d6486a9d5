#include "engine/rewrite_file.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "engine/line_pass.h"
#include "platform/ascii.h"
#include "run/report.h"
#include "run/run_state.h"

namespace {

unsigned temp_counter = 1;

// The run's next temporary name; each call moves the counter on.
std::string next_temp_name() { return "TMP" + std::to_string(temp_counter++) + ".$$$"; }

// Writes a line to the verbose file and counts it.
void verbose_line(const char* format, const std::string& text) {
  fprintf(run.stat_fp, format, text.c_str());
  run.verbose_lines += 1;
}

void report_same_names() {
  if (verbose_file_in_use()) {
    fprintf(run.stat_fp, "***QUOB***** 1. Input and Output file names are the same:\n");
    fprintf(run.stat_fp, "%s\n", run.IP_file.c_str());
    run.verbose_lines += 2;
    run.error_detected = 1;
  } else {
    printf("2. Input and Output file names are the same:\n");
    printf("%s\n", run.IP_file.c_str());
  }
}

void report_test_names() {
  FILE* f = verbose_file_in_use() ? run.stat_fp : stdout;
  fprintf(f, "Read: \"%s\"\n", run.IP_file.c_str());
  fprintf(f, "    : \"%s\"\n", run.OP_file.c_str());
  if (verbose_file_in_use()) run.verbose_lines += 2;
}

// The in-place temporary file being written, for settle_output_at_fatal_end:
// its host path while it has a name, empty while it is unnamed or none is
// open.
bool writing_in_place = false;
std::string named_temp_path;

// Creates the temporary file: without a name where the file system allows
// it, so that nothing is left behind should the process die before the file
// is complete; else under its name, and should that name appear meanwhile,
// under the next one. Keeps OP_file naming the file.
bool create_temp(const file_node& node, const std::string& tmp_dir, std::string* tmp) {
  if (run.out_fp->create_unnamed(tmp_dir)) {
    // The verbose file shows the name before the file has it: it must be
    // free now.
    if (verbose_file_in_use() && exact_name_exists(tmp_dir + *tmp)) {
      *tmp = temp_name(tmp_dir);
      run.OP_file = *node.dir + "\\" + *tmp;
    }
    return true;
  }
  while (!run.out_fp->create_new(tmp_dir + *tmp)) {
    if (!exact_name_exists(tmp_dir + *tmp)) return false;
    *tmp = temp_name(tmp_dir);
    run.OP_file = *node.dir + "\\" + *tmp;
  }
  named_temp_path = tmp_dir + *tmp;
  return true;
}

// Gives a complete unnamed temporary file its name, the one chosen or, when
// that has appeared meanwhile, the next free one. False if it cannot be
// named.
bool name_temp(const std::string& tmp_dir, std::string* tmp) {
  while (!run.out_fp->link_as(tmp_dir + *tmp)) {
    if (run.out_fp->link_errno() != EEXIST) return false;
    *tmp = temp_name(tmp_dir);
  }
  named_temp_path = tmp_dir + *tmp;
  return true;
}

// Ends the treatment of an in-place file: puts the temporary file in the
// place of `target` when the line pass changed something and every step
// succeeded; otherwise removes it and leaves `target` as it was.
void finish_in_place(const line_pass_result& result, bool read_ok, const std::string& tmp_dir,
                     std::string* tmp, const std::string& target) {
  const char* problem = nullptr;
  bool replaced = false;
  if (!read_ok) {
    problem = "Cannot read file, file left unchanged";
  } else if ((result.file_changed && !run.out_fp->write_held_back()) ||
             !run.out_fp->flush()) {
    problem = "Cannot write temporary file, file left unchanged";
  } else if (result.file_changed) {
    // The rewritten file keeps the input's owner and permissions.
    if (!run.out_fp->set_permissions(run.in_fp->permissions())) {
      problem = "Cannot replace file, file left unchanged";
    } else if (run.out_fp->is_unnamed()) {
      // Named and renamed at once: only a kill between the two steps, a
      // few microseconds, leaves the complete file under its temporary name.
      if (name_temp(tmp_dir, tmp) && replace_in_place(named_temp_path, target))
        replaced = true;
      else
        problem = "Cannot replace file, file left unchanged";
      named_temp_path.clear();
    }
  }
  // An unnamed file that was never named vanishes with the close.
  const bool closed = run.out_fp->close();
  if (replaced) {
    if (!closed) problem = "Cannot close file after replacing it";
  } else if (!named_temp_path.empty()) {
    if (!problem && !closed) problem = "Cannot write temporary file, file left unchanged";
    if (problem || !result.file_changed) {
      if (!delete_file(named_temp_path))
        report_file_problem("Cannot delete temporary file", run.OP_file);
    } else if (!replace_in_place(named_temp_path, target)) {
      problem = "Cannot replace file, file left unchanged";
    }
  }
  writing_in_place = false;
  named_temp_path.clear();
  if (problem) report_file_problem(problem, run.IP_file);
}

}  // namespace

void report_file_problem(const char* what, const std::string& path) {
  if (verbose_file_in_use() && run.stat_fp) {
    fprintf(run.stat_fp, "***QUOB***** %s:\n\"%s\"\n", what, path.c_str());
    run.verbose_lines += 2;
  } else {
    printf("%s:\n\"%s\"\n", what, path.c_str());
  }
  run.error_detected = 1;
}

std::string temp_name(const std::string& dir) {
  for (;;) {
    std::string name = next_temp_name();
    if (!exact_name_exists(dir + name)) return name;
  }
}

std::string temp_name_for(const std::string& dir, const std::string& in_name) {
  if (run.test_mode || (run.count_only && verbose_file_in_use())) return temp_name(dir);
  // The name is not shown before the file is created, and the exclusive
  // create moves on to the next name should this one exist: only a name
  // that could be the input's own is looked up first.
  for (;;) {
    std::string name = next_temp_name();
    if (!equal_ignore_case(name, in_name) || !exact_name_exists(dir + name)) return name;
  }
}

bool replace_in_place(const std::string& tmp, const std::string& target) {
  if (replace_file(tmp, target)) return true;
  delete_file(tmp);
  return false;
}

void settle_output_at_fatal_end() {
  if (!run.out_fp || !run.out_fp->is_open()) return;
  if (!writing_in_place) {
    // The lines written before the fatal one stay in the output file.
    run.out_fp->close();
    return;
  }
  run.out_fp->abandon();
  if (!named_temp_path.empty()) delete_file(named_temp_path);
  writing_in_place = false;
  named_temp_path.clear();
}

void rewrite_file(const file_node& node) {
  const std::string& dir = *node.dir;
  const std::string& out_ext = *node.out_ext;
  const std::string in_name = node.Name + node.Ext;
  const bool in_place = !out_ext.empty() && out_ext[0] == '*';

  run.IP_file = dir + "\\" + in_name;
  // In place, the temporary file goes beside the input in the current
  // directory, so that the rename stays in one directory.
  const std::string tmp_dir;
  std::string out_name = in_place ? temp_name_for(tmp_dir, in_name) : node.Name + "." + out_ext;
  run.OP_file = dir + "\\" + out_name;

  if (equal_ignore_case(run.IP_file, run.OP_file)) {
    report_same_names();
    return;
  }
  if (run.OP_file.size() > kPathMax) {
    report_file_problem("Output file path longer than 2000 characters, file skipped",
                        run.OP_file);
    return;
  }
  if (run.test_mode) {
    report_test_names();
    return;
  }

  if (!run.in_fp->open_exact(in_name)) {
    printf("Cannot open file for INPUT:\n\"%s\"\n", run.IP_file.c_str());
    return;
  }
  if (!run.count_only) {
    // Where deleting a read-only file fails, such a file stays as it was;
    // a rename would replace it all the same, so it is refused here.
    if (in_place && run.in_fp->permissions().read_only()) {
      run.in_fp->close();
      report_file_problem("File is read-only, file left unchanged", run.IP_file);
      return;
    }
    bool opened = in_place ? create_temp(node, tmp_dir, &out_name)
                           : run.out_fp->create(out_name);
    if (!opened) {
      printf("Cannot open file for OUTPUT:\n\"%s\"\n", run.OP_file.c_str());
      run.in_fp->close();
      return;
    }
    writing_in_place = in_place;
    // Nothing is written for a file the sets leave as it is.
    if (in_place) run.out_fp->hold_back_while_same_as(run.in_fp.get());
  }
  if (verbose_file_in_use()) {
    if (in_place) verbose_line(" Input File: \"%s\"\n", run.IP_file);
    verbose_line("Output File: \"%s\"\n", run.OP_file);
  }

  line_pass_result result = rewrite_lines();

  if (verbose_file_in_use())
    verbose_line("Changed Lines: %10s\n", group_digits(result.changed_in_file));
  run.changed_lines += result.changed_in_file;

  const bool read_ok = !run.in_fp->error();
  if (run.count_only) {
    run.in_fp->close();
    if (!read_ok) report_file_problem("Cannot read file, count incomplete", run.IP_file);
    return;
  }
  if (in_place) {
    // What the temporary file held back is copied from the input, which
    // therefore closes only after it.
    finish_in_place(result, read_ok, tmp_dir, &out_name, in_name);
    run.in_fp->close();
    return;
  }
  run.in_fp->close();
  const bool write_ok = run.out_fp->close();
  if (!read_ok) report_file_problem("Cannot read file, output incomplete", run.IP_file);
  if (!write_ok) {
    // What was written is no result, and on a full disk it would take the
    // room that the files after it need.
    delete_file(out_name);
    report_file_problem("Cannot write output file", run.OP_file);
  }
}
