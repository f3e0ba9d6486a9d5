#include "config/control_keywords.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "config/date_range.h"
#include "config/number.h"
#include "config/parse_util.h"
#include "config/sr_set.h"
#include "config/trim.h"
#include "platform/platform.h"
#include "run/end_run.h"
#include "run/run_state.h"
#include "select/file_spec.h"

namespace {

void do_file_include(std::string_view value) {
  size_t comma = value.find(',');
  std::string_view spec = value.substr(0, comma);
  file_spec* entry = add_file_spec('I', spec);
  if (comma == std::string_view::npos) return;
  std::string_view ext = trim_string(value.substr(comma + 1));
  if (ext.empty()) return;
  if (ext[0] == '.') ext.remove_prefix(1);
  try {
    entry->out_ext = std::string(ext);
  } catch (const std::bad_alloc&) {
    out_of_memory("do_control_keyword( out_ext )", ext.size() + 1);
  }
}

void do_verbose(std::string_view value) {
  size_t comma = value.find(',');
  std::string_view name = value.substr(0, comma);
  if (name.size() > kPathMax) fail("\nVerbose file name is longer than 2000 characters\n");
  run.verbose_on = 1;
  run.Stat_filename = std::string(name);
  if (comma == std::string_view::npos) return;
  std::string_view rest = trim_string(value.substr(comma + 1));
  if (rest.empty()) return;
  if (!equal_ignore_case(rest, "OVERWRITE"))
    fail("\nVerbose keyword uses OVERWRITE after the filename (Verbose = c:dump, OVERWRITE)\n");
  run.overwrite_verbose = 1;
}

void do_modified_date(std::string_view value) {
  if (equal_ignore_case(value, "TODAY")) {
    parse_days_ago("@");
  } else if (!value.empty() && value[0] == '-') {
    parse_days_ago(value);
  } else if (!value.empty() && is_digit(value[0])) {
    parse_date_range(value);
  } else {
    fail("\nModifiedDate keyword only uses: TODAY\n"
         "                            or: -<days>\n"
         "                            or: CCYYMMDD[-CCYYMMDD]\n");
  }
}

// The start directory in full drive form: "C:\dir" as given (with '/' made
// '\'), a path from the root of the current drive, or one relative to the
// current directory. Empty leaves the start directory unset.
void do_path_read(std::string_view value) {
  std::string path(value);
  std::replace(path.begin(), path.end(), '/', '\\');
  bool has_drive = path.size() >= 2 && is_letter(path[0]) && path[1] == ':';
  bool drive_c = has_drive && ascii_upper(path[0]) == 'C';
  std::string_view rest = has_drive ? std::string_view(path).substr(2) : std::string_view(path);
  if (!path.empty() && (!has_drive || drive_c) && !rest.empty() && rest[0] != '\\') {
    std::optional<std::string> cwd = current_dir(kPathMax);
    if (!cwd) fail("\nPathRead directory is longer than 2000 characters\n");
    if (cwd->back() != '\\') cwd->push_back('\\');
    path = *cwd + std::string(rest);
  } else if (!has_drive && !path.empty()) {
    path = "C:" + path;
  }
  if (path.size() > kPathMax) fail("\nPathRead directory is longer than 2000 characters\n");
  run.start_dir = path;
}

// 1 for SKIP, 0 for `other` (either in any case); anything else ends the
// run with `message`.
int skip_or(std::string_view value, const char* other, const char* message) {
  if (equal_ignore_case(value, "SKIP")) return 1;
  if (equal_ignore_case(value, other)) return 0;
  fail(message);
}

}  // namespace

void do_control_keyword(std::string_view keyword, std::string_view value) {
  std::string_view text = trim_string(value);
  if (keyword.substr(0, 7) == "DEFAULT") text = unquote(text);
  if (keyword == "FILEINCLUDE") {
    do_file_include(text);
  } else if (keyword == "FILEEXCLUDE") {
    add_file_spec('X', text);
  } else if (keyword == "PATHS") {
    if (get_on_off(text) == 0) fail("\nPaths keyword only uses the parameter ON (Paths=YES)\n");
    run.paths_mode = 1;
  } else if (keyword == "TESTMODE") {
    if (equal_ignore_case(text, "COUNT")) {
      run.count_only = 1;
    } else if (equal_ignore_case(text, "FILENAMES")) {
      run.test_mode = 1;
    } else {
      fail("\nTestMode keyword uses COUNT or FILENAMES\n");
    }
  } else if (keyword == "VERBOSE") {
    do_verbose(text);
  } else if (keyword == "DEBUG") {
    run.debug_max = read_decimal(text);
  } else if (keyword == "MODIFIEDDATE") {
    do_modified_date(text);
  } else if (keyword == "MODIFIEDTIME") {
    if (text.empty() || !is_digit(text[0]))
      fail("\nModifiedTime keyword only uses: HHMM[-HHMM]\n");
    parse_time_range(text);
  } else if (keyword == "COMPRESSLINES") {
    run.compress_lines = get_on_off(text);
  } else if (keyword == "BINARYFILES") {
    run.skip_binary = skip_or(text, "TREAT", "\nBinaryFiles keyword uses SKIP or TREAT\n");
  } else if (keyword == "LONGLINES") {
    run.skip_long_lines = skip_or(text, "END", "\nLongLines keyword uses SKIP or END\n");
  } else if (keyword == "UNDO") {
    run.undo = get_on_off(text);
  } else if (keyword == "DEFAULTREPLACE") {
    add_sr(kSrReplace, 0, std::string(text));
  } else if (keyword == "DEFAULTIGNORECASE") {
    add_sr(kSrFlag, 0, get_on_off(text) ? "0" : "1");
  } else if (keyword == "DEFAULTINQUOTES") {
    add_sr(kSrFlag, 0, get_on_off(text) ? "2" : "3");
  } else if (keyword == "DEFAULTBLOCKEOF") {
    add_sr(kSrFlag, 0, get_on_off(text) ? "4" : "5");
  } else if (keyword == "DEFAULTREGEX") {
    add_sr(kSrFlag, 0, get_on_off(text) ? "6" : "7");
  } else if (keyword == "DEFAULTACTIVATE") {
    add_sr(kSrActivate, 0, std::string(text));
  } else if (keyword == "PATHREAD") {
    do_path_read(text);
  } else {
    printf("\nUnknown Control Keyword: %s\n", std::string(keyword).c_str());
    end_run(1);
  }
}
