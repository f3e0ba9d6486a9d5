// The verbose-file header and the closing statistics, on their own.
#include "run/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run/run_state.h"
#include "test_util.h"

namespace {

// Gives each test a fresh run and puts the previous one back afterwards.
class ReportText : public ::testing::Test {
 protected:
  // The report functions work on the global run. Moving from it leaves its contents unspecified,
  // so it must be assigned a new run_state before a test relies on its defaults.
  void SetUp() override {
    saved_ = std::move(run);
    run = run_state{};
  }
  // This also discards the stat_fp of the header tests, which points to a stream that captured()
  // has already closed.
  void TearDown() override { run = std::move(saved_); }

  // What `write` puts into a stream.
  template <typename F>
  static std::string captured(F write) {
    // tmpfile() opens in binary update mode, so newlines are stored unchanged and the position
    // after writing is the length in bytes.
    FILE* f = tmpfile();
    write(f);
    std::string text(static_cast<size_t>(ftell(f)), '\0');
    // C requires a repositioning call between writing and reading the same stream.
    rewind(f);
    size_t got = fread(text.data(), 1, text.size(), f);
    fclose(f);
    // A short read then shows up as missing text, not as NUL bytes at the end.
    text.resize(got);
    return text;
  }
  static void add_set(const char* name, uint32_t count) {
    sr_set set;
    // Numbers start at 1 and follow the order of the calls, since the size is taken before the
    // push.
    set.number = static_cast<int>(run.sets.size()) + 1;
    set.name = name;
    set.match_count = count;
    run.sets.push_back(set);
  }

  run_state saved_;
};

TEST_F(ReportText, HeaderWithEveryOptionalLine) {
  run.start_year = 2024;
  run.start_month = 3;
  run.start_day = 7;
  run.include_specs = {{"*.TXT", "UOB"}, {"*.c", "*"}};
  // Dates are packed as years since 1980 times 512, plus month times 32, plus day: 2024.01.10 is
  // 44 * 512 + 32 + 10 = 22570.
  run.date_from = (2024 - 1980) * 512 + 1 * 32 + 10;
  run.date_to = (2024 - 1980) * 512 + 12 * 32 + 31;
  // Times are packed as hours times 64 plus minutes, so 09:00 is 576 and 13:59 is 891.
  run.time_from = 9 * 64;
  run.time_to = 13 * 64 + 59;
  run.debug_max = -5;
  run.test_mode = 1;
  run.count_only = 1;
  std::string text = captured([](FILE* f) {
    // write_report_header() takes no stream and writes to run.stat_fp, so this must be set first.
    run.stat_fp = f;
    write_report_header();
  });
  EXPECT_EQ(testing_util::mask_times(text),
            "Velmorin  v 2.00\n\n"
            "\nReport Generated on YYYY.MM.DD at HH:MM:SS\n"
            "File Search Specification:\n"
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "                     File: *.c\n"
            "                      Ext: *\n"
            "Date Range 2024.01.10 to 2024.12.31\n"
            "Time Range 09:00 to 13:59\n"
            "Debug mode is ON. Maximum DEBUG lines: 4,294,967,291\n"
            "Test mode is ON. No changes will be made\n"
            "Only doing Search String counts\n"
            "Maximum input/output line length is 65,520 characters\n"
            "\n");
  // The masked comparison above hides the date, so it is checked here on the raw text. The 52
  // characters end just before the clock time, which differs from run to run.
  EXPECT_EQ(text.substr(0, 52), "Velmorin  v 2.00\n\n\nReport Generated on 2024.03.07 at");
  // Two include specifications add 2, although each prints two lines, and the five optional lines
  // add 5. The other 6 are there in both header tests, which is why the next one expects 6 + 1 =
  // 7.
  EXPECT_EQ(run.verbose_lines, 5u + 2 + 5 + 1);
}

TEST_F(ReportText, HeaderWithoutOptionalLines) {
  run.include_specs = {{"*.TXT", "UOB"}};
  // -1 means no time range; 0 would be midnight, a real lower limit.
  run.time_from = -1;
  std::string text = captured([](FILE* f) {
    run.stat_fp = f;
    write_report_header();
  });
  EXPECT_EQ(text.substr(text.find("File Search")),
            "File Search Specification:\n"
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "Maximum input/output line length is 65,520 characters\n\n");
  EXPECT_EQ(run.verbose_lines, 7u);
}

struct stats_case {
  const char* label;
  uint32_t files, longest_read, longest_written, changed;
  // Rows hold one less than the number printed: -1 gives "0 Directories" and 0 gives "1
  // Directory".
  int32_t dirs_with_files;  // before print_stats adds the start directory
  uint32_t date_from;
  int32_t time_from;
  std::string expected;
};

// ReportText is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class ReportStats : public ReportText, public ::testing::WithParamInterface<stats_case> {};

const char kSetTable[] =
    "S&R Statistics:\n"
    "     Count  Set Name\n"
    "     -----  --------\n"
    "         1  first\n"
    "    12,345  second\n"
    "         0  third\n";

TEST_P(ReportStats, LinesAndCount) {
  const stats_case& c = GetParam();
  run.files_treated = c.files;
  run.longest_read = c.longest_read;
  run.longest_written = c.longest_written;
  run.changed_lines = c.changed;
  run.dirs_with_files = c.dirs_with_files;
  run.date_from = c.date_from;
  run.time_from = c.time_from;
  add_set("first", 1);
  add_set("second", 12345);
  add_set("third", 0);
  uint32_t lines = 0;
  // The same text on the verbose file and on the console.
  EXPECT_EQ(captured([&](FILE* f) { lines = print_stats(f); }), c.expected);
  // Without files the set table is left out and the directory count stays untouched. Otherwise
  // print_stats() raises run.dirs_with_files itself, so a second call on the same run would start
  // from the higher number.
  if (c.files == 0) {
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(run.dirs_with_files, c.dirs_with_files);
  } else {
    EXPECT_EQ(lines, 9u);
    EXPECT_EQ(run.dirs_with_files, c.dirs_with_files + 1);
  }
}

// Either date_from above 0 or time_from of 0 selects the longer "No files" message. The blanks
// before some newlines, as in "1 character " and "0 Lines ", belong to the expected text and must
// survive editing. Labels become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportStats,
    ::testing::Values(
        stats_case{"NoFiles", 0, 0, 0, 0, -2, 0, -1,
                   "\n\nNo files found that match File Search Specification\n"},
        stats_case{"NoFilesDateFilter", 0, 0, 0, 0, 0, 33, -1,
                   "\n\nNo files found that match Date/Time range or File Search "
                   "Specification\n"},
        stats_case{"NoFilesTimeFromMidnight", 0, 0, 0, 0, 0, 0, 0,
                   "\n\nNo files found that match Date/Time range or File Search "
                   "Specification\n"},
        stats_case{"OneOfEach", 1, 1, 1, 1, 0, 0, -1,
                   std::string("\n   Length of longest line read: 1 character \n"
                               "Length of longest line written: 1 character \n"
                               "\nFound 1 File in 1 Directory and Changed 1 Line\n\n") +
                       kSetTable},
        stats_case{"Many", 2, 65520, 1000, 2000, 2, 0, -1,
                   std::string("\n   Length of longest line read: 65,520 characters\n"
                               "Length of longest line written: 1,000 characters\n"
                               "\nFound 2 Files in 3 Directories and Changed 2,000 Lines \n\n") +
                       kSetTable},
        stats_case{"NothingChanged", 3, 0, 0, 0, -1, 0, -1,
                   std::string("\n   Length of longest line read: 0 characters\n"
                               "Length of longest line written: 0 characters\n"
                               "\nFound 3 Files in 0 Directories and Changed 0 Lines \n\n") +
                       kSetTable}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
