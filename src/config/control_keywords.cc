/*
 * Applies one control keyword of an options file. do_control_keyword trims the value, finds the
 * keyword in a table by exact name and calls its handler, which checks the value and stores it in
 * core, in the file specifications or, for the DEFAULT keywords, through add_sr. A value that a
 * handler rejects ends the run, so the code after a check can rely on it.
 */
#include "config/control_keywords.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/date_range.h"
#include "config/file_spec.h"
#include "config/number.h"
#include "config/parse_util.h"
#include "config/sr_set.h"
#include "config/trim.h"
#include "platform/platform.h"

namespace {

void do_file_include(std::string_view value) {
  size_t comma = value.find(',');
  // Without a comma find returns npos, and substr then takes the whole value as the specification.
  std::string_view spec = value.substr(0, comma);
  file_spec* entry = add_file_spec('I', spec);
  if (comma == std::string_view::npos) return;
  std::string_view ext = trim_string(value.substr(comma + 1));
  if (ext.empty()) return;
  // One leading dot is dropped, so "*.c, .bak" and "*.c, bak" both store "bak".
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
  // Checked before core is changed, so an overlong name is not stored as the verbose file.
  if (name.size() > kPathMax) fail("\nVerbose file name is longer than 2000 characters\n");
  core.verbose_on = 1;
  core.Stat_filename = std::string(name);
  if (comma == std::string_view::npos) return;
  std::string_view rest = trim_string(value.substr(comma + 1));
  if (rest.empty()) return;
  if (!equal_ignore_case(rest, "OVERWRITE"))
    fail("\nVerbose keyword uses OVERWRITE after the filename (Verbose = c:dump, OVERWRITE)\n");
  core.overwrite_verbose = 1;
}

void do_modified_date(std::string_view value) {
  if (equal_ignore_case(value, "TODAY")) {
    // "@" is the form in which parse_days_ago takes today, the same as the switch /M@.
    parse_days_ago("@");
  } else if (!value.empty() && value[0] == '-') {
    parse_days_ago(value);
  } else if (!value.empty() && is_digit(value[0])) {
    // A leading digit starts a date here, whereas the switch /M reads it as a number of days; days
    // need the '-' in this keyword.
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
  // The current drive: C: on POSIX, the system's own on Windows.
  const int drive = current_drive();
  // Drives count from 1, so 3 gives 'C'; a number outside 1 to 26 falls back to 'C' as well.
  const char current = drive >= 1 && drive <= 26 ? static_cast<char>('A' + drive - 1) : 'C';
  bool drive_c = has_drive && ascii_upper(path[0]) == current;
  std::string_view rest = has_drive ? std::string_view(path).substr(2) : std::string_view(path);
  // Only a relative path without a drive, or on the current drive, is joined to the current
  // directory. With "C:\work" current, "src/a" becomes "C:\work\src\a", while "D:a" stays as it
  // is, because the directory read below belongs to the current drive.
  if (!path.empty() && (!has_drive || drive_c) && !rest.empty() && rest[0] != '\\') {
    std::optional<std::string> cwd = current_dir(kPathMax);
    if (!cwd) fail("\nPathRead directory is longer than 2000 characters\n");
    // A root such as "C:\" already ends in a backslash; adding one regardless would double it.
    if (cwd->back() != '\\') cwd->push_back('\\');
    // `rest` points into `path`; the right side is built in full as a new string before `path` is
    // replaced, so the view is still valid when it is read.
    path = *cwd + std::string(rest);
  } else if (!has_drive && !path.empty()) {
    // A path from the root lacks only its drive: "/x" has become "\x" and ends as "C:\x" when C is
    // current.
    path = std::string(1, current) + ":" + path;
  }
  // Checked again after the joining, since a short value and a long current directory can exceed
  // the limit together.
  if (path.size() > kPathMax) fail("\nPathRead directory is longer than 2000 characters\n");
  core.start_dir = path;
  core.path_read = std::string(value);
}

// 1 for SKIP, 0 for `other` (either in any case); anything else ends the
// run with `message`.
int skip_or(std::string_view value, const char* other, const char* message) {
  if (equal_ignore_case(value, "SKIP")) return 1;
  if (equal_ignore_case(value, other)) return 0;
  fail(message);
}

void do_paths(std::string_view value) {
  // OFF is refused rather than stored, so this keyword can switch paths_mode on but not off.
  if (get_on_off(value) == 0) fail("\nPaths keyword only uses the parameter ON (Paths=YES)\n");
  core.paths_mode = 1;
}

void do_test_mode(std::string_view value) {
  if (equal_ignore_case(value, "COUNT")) {
    // The same flags as the switches /N and /T; setting one does not clear the other.
    core.count_only = 1;
  } else if (equal_ignore_case(value, "FILENAMES")) {
    core.test_mode = 1;
  } else {
    fail("\nTestMode keyword uses COUNT or FILENAMES\n");
  }
}

void do_renames(std::string_view value) {
  if (equal_ignore_case(value, "FILES"))
    core.renames = 1;
  else if (equal_ignore_case(value, "ALL"))
    core.renames = 2;
  else if (equal_ignore_case(value, "OFF"))
    core.renames = 0;
  else
    fail("\nRenames keyword uses FILES, ALL or OFF\n");
}

void do_modified_time(std::string_view value) {
  // Caught here, an empty value gets the keyword's own message; parse_time_range would report it
  // as a wrong hour.
  if (value.empty() || !is_digit(value[0]))
    fail("\nModifiedTime keyword only uses: HHMM[-HHMM]\n");
  parse_time_range(value);
}

// A DEFAULT ON/OFF keyword: the flag letter `on` or `off` for the defaults.
void default_flag(std::string_view value, const char* on, const char* off) {
  // Each ON/OFF default has its own pair of letters, so a new keyword needs two that no other
  // entry uses.
  add_sr(kSrFlag, 0, get_on_off(value) ? on : off);
}

// A control keyword and what its trimmed value does.
struct control_keyword {
  // Compared exactly, so it must be upper case and without spaces, the form in which
  // do_control_keyword receives its keyword.
  std::string_view name;
  void (*handle)(std::string_view value);
};

// Every control keyword; each has its line in --help.
constexpr control_keyword kControlKeywords[] = {
    {"FILEINCLUDE", do_file_include},
    {"FILEEXCLUDE", [](std::string_view v) { add_file_spec('X', v); }},
    {"PATHS", do_paths},
    {"TESTMODE", do_test_mode},
    {"VERBOSE", do_verbose},
    {"DEBUG", [](std::string_view v) { core.debug_max = read_decimal(v); }},
    {"MODIFIEDDATE", do_modified_date},
    {"MODIFIEDTIME", do_modified_time},
    {"COMPRESSLINES", [](std::string_view v) { core.compress_lines = get_on_off(v); }},
    {"BINARYFILES",
     [](std::string_view v) {
       core.skip_binary = skip_or(v, "TREAT", "\nBinaryFiles keyword uses SKIP or TREAT\n");
     }},
    {"LONGLINES",
     [](std::string_view v) {
       core.skip_long_lines = skip_or(v, "END", "\nLongLines keyword uses SKIP or END\n");
     }},
    {"VCSDIRS",
     [](std::string_view v) {
       // Skipping is the starting value in core, so TREAT is the choice that changes a run.
       core.skip_vcs_dirs = skip_or(v, "TREAT", "\nVcsDirs keyword uses SKIP or TREAT\n");
     }},
    {"IGNOREFILES", [](std::string_view v) { core.ignore_files = get_on_off(v); }},
    {"UNDO", [](std::string_view v) { core.undo = get_on_off(v); }},
    {"RENAMES", do_renames},
    {"DEFAULTREPLACE", [](std::string_view v) { add_sr(kSrReplace, 0, std::string(v)); }},
    {"DEFAULTIGNORECASE", [](std::string_view v) { default_flag(v, "0", "1"); }},
    {"DEFAULTINQUOTES", [](std::string_view v) { default_flag(v, "2", "3"); }},
    {"DEFAULTBLOCKEOF", [](std::string_view v) { default_flag(v, "4", "5"); }},
    {"DEFAULTREGEX", [](std::string_view v) { default_flag(v, "6", "7"); }},
    {"DEFAULTKEEPCASE", [](std::string_view v) { default_flag(v, "8", "9"); }},
    {"DEFAULTWHOLEWORD", [](std::string_view v) { default_flag(v, "A", "B"); }},
    {"DEFAULTACTIVATE", [](std::string_view v) { add_sr(kSrActivate, 0, std::string(v)); }},
    {"PATHREAD", do_path_read},
};

}  // namespace

void do_control_keyword(std::string_view keyword, std::string_view value) {
  std::string_view text = trim_string(value);
  // Quotes come off the DEFAULT keywords alone; FILEINCLUDE and the others get theirs as written.
  // Trimming has to come first, so that the quotes stand at the ends of the text.
  if (keyword.substr(0, 7) == "DEFAULT") text = unquote(text);
  for (const control_keyword& entry : kControlKeywords) {
    if (entry.name != keyword) continue;
    entry.handle(text);
    return;
  }
  // A string_view need not end in a NUL, which %s relies on, hence the copy.
  printf("\nUnknown Control Keyword: %s\n", std::string(keyword).c_str());
  end_run(1);
}

std::vector<std::string_view> control_keyword_names() {
  // The views point at the table's string literals, so they stay valid for the whole run.
  std::vector<std::string_view> names;
  for (const control_keyword& entry : kControlKeywords) names.push_back(entry.name);
  return names;
}
