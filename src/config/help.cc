/*
 * Prints the program's help and version texts on standard output and ends the run. The fixed texts
 * are arrays of ready lines, each with its own line break, written in order with fputs; only lines
 * with a value filled in go through printf. show_long_help picks an array by letter and falls back
 * on show_usage for a letter it does not know. No public function here returns to its caller: a
 * usage or topic text ends with code 1, --help and --version with code 0.
 */
#include "config/help.h"

#include <cstdio>
#include <string>

#include "base/end_run.h"
#include "base/run_core.h"
#include "config/parse_util.h"

namespace {

// Shared by show_usage and show_help, so a line added here appears in both. The letters after /?
// have to match the cases in show_long_help.
const char* const kUsage[] = {
    "Syntax: QUOB file [/s]\n",
    " file            option file\n",
    " /D#             Debug mode. The # is number of lines per file\n",
    " /M@|#|D|T       Files modified on date or time. See /?M\n",
    " /N              No Replace, count Search Strings found.\n",
    " /T              Test input and output file names\n",
    " /?d|f|m|n|t    Long help on switch\n",
};

const char* const kTopicD[] = {
    "\n\nExtended Help for /D# - Debug Mode\n\n",
    "      If you are not sure what changes are being made, and want to compare\n",
    "the input and output lines, use the /D switch. The # stands for the number\n",
    "of changes shown. To use this switch, you must also use /Vfilename\n",
    "\n",
};

// The percent signs around `path` stand single because fputs prints them as they are; in a printf
// format they would start a conversion.
const char* const kTopicF[] = {
    "\n\nExtended Help for @filename - Options File.\n\n",
    "  Start QUOB with the name of a file. Place one parameter per line. Blank\n",
    "lines and lines starting  with a semi-colon ';'  are ignored.  If you are\n",
    "searching or replacing spaces place double quotes around the text.\n",
    "\n",
    "  QUOB does replacement on environment variables. Put the name of the variable\n",
    "between percent signs  (ie: %path%).  To use ASCII characters, place the ASCII\n",
    "code between two '^' characters: line feed is ^10^, carriage return is ^13^,\n",
    "double quotes are ^34^.\n",
    "\n",
};

// The date and time limits are literal text, not built from constants, so they have to be edited
// by hand whenever the accepted ranges change.
const char* const kTopicM[] = {
    "\n\nExtended Help for /M@|d|t - Modified date or time.\n\n",
    "      You can limit the files that QUOB searches to a time or date range.\n",
    "\n",
    "/M@[-]#\n",
    "Files modified today (/M@), or files that were modified between today and #\n",
    "days ago. The minus sign is optional.\n",
    "\n",
    "/MDccyymmdd[-ccyymmdd]\n",
    "Files Modified on date, or within date range  (1980 - 3999).  You must keep\n",
    "proper dates.  January 32, or February 29, 1997 are not allowed.  Enter the\n",
    "dates using YearMonthDay format.  You must use full entry (ie: 4 digit year\n",
    "2 digit month and day: 19960225).\n",
    "\n",
    "/MThhmm[-hhmm]\n",
    "Files Modified at time, or within time range (0000 - 2359). Use the 24 hour\n",
    "system (9am is 0900, 12 noon is 1200, 1pm is 1300, midnight is 0000).\n",
    "\n",
};

const char* const kTopicN[] = {
    "\n\nExtended Help for /N - No Replace - count Search Straings\n\n",
    "    QUOB normally does a Search and Replace. It then reports the S&R\n",
    "operations that it did. If you use /N, then QUOB will only count the\n",
    "search string occurances,  without actually doing a replace.  The /A\n",
    "(activate) option is honoured.\n",
    "\n",
};

const char* const kTopicT[] = {
    "\n\nExtended Help for /T - Test mode.\n\n",
    "  If you are using a lot of filespecs, /E and /X switches, it could\n",
    "be difficult to determine what files will be included, and what the\n",
    "output names would be.  This switch will report the files and their\n",
    "output names. No Search and Replace will be done.\n",
    "\n",
};

// What --help adds after the usage lines: the switches and long options
// beyond the usage, the options-file keywords by group, and where the
// manual and the examples are. Every line fits in 80 columns.
const char* const kMore[] = {
    "\n",
    "More switches (after / or -, in any case) and options:\n",
    " /J#             Treat up to # files at once, 1 to 1024\n",
    " /P              Preview: print the changes as a patch, change nothing\n",
    " --help          Print this help\n",
    " --version       Print the version and how QUOB was built\n",
    " --undo [N]      Undo the newest run recorded in this tree, or run N anywhere\n",
    " --runs          List the recorded runs, each with its number\n",
    "\n",
    "An argument - is an options file read from standard input (once per run).\n",
    "One that begins with / and holds another / is a path (/home/me/job.quo),\n",
    "not a switch; after -- every argument is an options file.\n",
    "\n",
    "Options file: the line QUOB FILE VERSION 2, then lines KEYWORD = value\n",
    "(keywords in any case; lines starting with ; are comments). See /?F.\n",
    "Files:\n",
    " FILEINCLUDE       spec[,ext]  Files to treat; outputs get ext (UOB), * in place\n",
    " FILEEXCLUDE       spec  Files never to treat\n",
    " BINARYFILES       SKIP|TREAT  SKIP: leave files with a NUL in 8 KB alone\n",
    " LONGLINES         SKIP|END  SKIP: leave a file with a line too long, go on\n",
    "Walk:\n",
    " PATHS             ON  Walk the whole tree below the start directory\n",
    " PATHREAD          dir  Start directory (default: the current one)\n",
    " VCSDIRS           SKIP|TREAT  SKIP: leave .git, .hg, .svn ... alone (default)\n",
    " IGNOREFILES       ON|OFF  ON: leave out what git's ignore rules ignore\n",
    "Dates and times:\n",
    " MODIFIEDDATE      TODAY|-days|ccyymmdd[-ccyymmdd]  Files last written then\n",
    " MODIFIEDTIME      hhmm[-hhmm]  Files last written at that time of day\n",
    "Modes:\n",
    " TESTMODE          COUNT|FILENAMES  Only count, as /N; only list, as /T\n",
    " COMPRESSLINES     ON|OFF  Leave blank lines out of the output\n",
    " UNDO              ON|OFF  Keep an undo journal of the run (default ON)\n",
    " RENAMES           FILES|ALL|OFF  Rename files (ALL: and dirs) as the sets say\n",
    "Report:\n",
    " VERBOSE           file[,OVERWRITE]  Report file; OVERWRITE: do not ask first\n",
    " DEBUG             #  Debug trace of up to # changed lines, as /D#\n",
    "Sets:\n",
    " SET               START,name  Open a set; SET = END closes it\n",
    " NAME              text  The set's name (SET = START,name gives it)\n",
    " SEARCH            text  Search string; in block mode the block start\n",
    " REPLACE           text  Replace text; empty deletes what was found\n",
    " IGNORECASE        ON|OFF  Ignore the case of A to Z\n",
    " INQUOTES          ON|OFF  Replace only between double quotes\n",
    " ACTIVATE          text  Replace only after this string on the line\n",
    " BLOCKSTART        ON|OFF  Replace whole blocks from SEARCH to BLOCKEND\n",
    " BLOCKEND          text  The string that ends a block\n",
    " BLOCKSTOP         text  The string that gives an open block up\n",
    " BLOCKEOF          ON|OFF  Give up a block still open at the end of file\n",
    " REGEX             ON|OFF  SEARCH, ACTIVATE, BLOCKEND, BLOCKSTOP are patterns\n",
    " KEEPCASE          ON|OFF  Find every spelling of SEARCH (foo_bar, fooBar,\n",
    "                   FOO_BAR, ...), replace in the spelling found\n",
    " WHOLEWORD         ON|OFF  Match SEARCH only as a whole word\n",
    "Defaults for the sets opened after them:\n",
    " DEFAULTREPLACE    text  REPLACE of each set\n",
    " DEFAULTACTIVATE   text  ACTIVATE of each set, unless it gives its own\n",
    " DEFAULTIGNORECASE ON|OFF  IGNORECASE to start with\n",
    " DEFAULTINQUOTES   ON|OFF  INQUOTES to start with\n",
    " DEFAULTBLOCKEOF   ON|OFF  BLOCKEOF to start with\n",
    " DEFAULTREGEX      ON|OFF  REGEX to start with\n",
    " DEFAULTKEEPCASE   ON|OFF  KEEPCASE to start with\n",
    " DEFAULTWHOLEWORD  ON|OFF  WHOLEWORD to start with\n",
    "\n",
    "Manual: man quob (doc/quob.1 in the source). Examples: examples/ in the\n",
    "source, installed in share/doc/quob/examples/ under the install prefix\n",
    "(/usr/share/doc/quob/examples/ from the Debian package).\n",
};

#if defined(__clang__)
// Clang defines __GNUC__ as well, so it has to be tested first, or a clang build would be reported
// as g++. The version macro is a string literal and joins the text before it into one literal.
#define QUOB_COMPILER "clang++ " __clang_version__
#elif defined(__GNUC__)
#define QUOB_COMPILER "g++ " __VERSION__
#else
#define QUOB_COMPILER "an unknown compiler"
#endif

#ifndef QUOB_BUILD_TYPE
// A value given by the build has to be a string literal, quotes included: show_version indexes it
// and prints it with %s.
#define QUOB_BUILD_TYPE ""
#endif

// Returns, unlike the public functions, so that a caller can add its own lines before it ends the
// run.
void print_usage() {
  for (const char* line : kUsage) fputs(line, stdout);
}

// Takes the array by reference so that N is deduced and the loop knows the number of lines; a
// plain pointer would lose the length. A topic can therefore grow or shrink without a count or an
// end marker to keep in step.
template <size_t N>
[[noreturn]] void show_topic(const char* const (&lines)[N]) {
  for (const char* line : lines) fputs(line, stdout);
  end_run(1);
}

}  // namespace

void show_usage(std::string_view text) {
  print_usage();
  if (!text.empty()) {
    // A string_view need not end in a NUL, which %s relies on, so the text is copied into a string
    // first.
    std::string shown(text);
    printf("\a\nUnknown Switch: %s\n", shown.c_str());
  }
  end_run(1);
}

void show_long_help(char ch) {
  // One case label then serves both forms of a letter: 'd' and 'D' both reach kTopicD.
  char topic = ascii_upper(ch);
  // No case needs a break, because show_topic and show_usage do not return. A new topic needs an
  // array, a case here and its letter in kUsage.
  switch (topic) {
    // NUL stands for no topic letter; the empty text keeps the "Unknown Switch" line out.
    case '\0': show_usage("");
    case 'D': show_topic(kTopicD);
    case 'F': show_topic(kTopicF);
    case 'M': show_topic(kTopicM);
    case 'N': show_topic(kTopicN);
    case 'T': show_topic(kTopicT);
    default: {
      // The final NUL is needed because the string_view is made from a char pointer and finds its
      // length by it. For 'x' the text is "/?X", as `topic` is already in upper case.
      char text[4] = {'/', '?', topic, '\0'};
      show_usage(text);
    }
  }
}

void show_help() {
  print_usage();
  // kMore begins with an empty line and speaks of "More switches", so it has to follow the usage
  // lines.
  for (const char* line : kMore) fputs(line, stdout);
  end_run(0);
}

void show_version() {
  // A NUL as first character means an empty build type, shown as "unnamed" so that the line
  // printed below has no gap before the word "build".
  const char* build_type = QUOB_BUILD_TYPE[0] ? QUOB_BUILD_TYPE : "unnamed";
  printf("quob %s\n", kVersion);
  // The compiler text is an argument and not part of the format, so a '%' in a version string
  // would print as it is.
  printf("Built with %s, %s build\n", QUOB_COMPILER, build_type);
  end_run(0);
}
