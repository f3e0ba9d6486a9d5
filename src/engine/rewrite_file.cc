#include "engine/rewrite_file.h"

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

// Creates the temporary file; should its name appear meanwhile, takes the
// next one. Keeps OP_file naming the file actually created.
bool create_temp(const file_node& node, const std::string& tmp_dir, std::string* tmp) {
  while (!run.out_fp->create_new(tmp_dir + *tmp)) {
    if (!exact_name_exists(tmp_dir + *tmp)) return false;
    *tmp = temp_name(tmp_dir);
    run.OP_file = *node.dir + "\\" + *tmp;
  }
  return true;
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

void rewrite_file(const file_node& node) {
  const std::string& dir = *node.dir;
  const std::string& out_ext = *node.out_ext;
  const std::string in_name = node.Name + node.Ext;
  const bool in_place = !out_ext.empty() && out_ext[0] == '*';

  run.IP_file = dir + "\\" + in_name;
  std::string target, tmp_dir, out_name;
  if (in_place) {
    // Through a link the file it points to is rewritten; the temporary file
    // goes beside it so that the rename stays in one directory.
    target = node.is_link ? link_target(in_name) : in_name;
    tmp_dir = directory_of(target);
    out_name = temp_name_for(tmp_dir, in_name);
    run.OP_file = dir + "\\" + out_name;
  } else {
    out_name = node.Name + "." + out_ext;
    run.OP_file = dir + "\\" + out_name;
  }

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
    bool opened = in_place ? create_temp(node, tmp_dir, &out_name)
                           : run.out_fp->create(out_name);
    if (!opened) {
      printf("Cannot open file for OUTPUT:\n\"%s\"\n", run.OP_file.c_str());
      run.in_fp->close();
      return;
    }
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
  run.in_fp->close();
  if (run.count_only) {
    if (!read_ok) report_file_problem("Cannot read file, count incomplete", run.IP_file);
    return;
  }
  // The rewritten file keeps the input's owner and permissions.
  const bool kept_permissions = !in_place || !read_ok || !result.file_changed ||
                                run.out_fp->set_permissions(run.in_fp->permissions());
  const bool write_ok = run.out_fp->close();

  if (!in_place) {
    if (!read_ok) report_file_problem("Cannot read file, output incomplete", run.IP_file);
    if (!write_ok) report_file_problem("Cannot write output file", run.OP_file);
    return;
  }
  const std::string tmp_path = tmp_dir + out_name;
  if (!read_ok || !write_ok) {
    delete_file(tmp_path);
    report_file_problem(read_ok ? "Cannot write temporary file, file left unchanged"
                                : "Cannot read file, file left unchanged",
                        run.IP_file);
  } else if (!result.file_changed) {
    delete_file(tmp_path);
  } else if (!kept_permissions) {
    delete_file(tmp_path);
    report_file_problem("Cannot replace file, file left unchanged", run.IP_file);
  } else if (!replace_in_place(tmp_path, target)) {
    report_file_problem("Cannot replace file, file left unchanged", run.IP_file);
  }
}
