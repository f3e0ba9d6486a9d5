// Command-line switches that set fields, and their order with options files.
#include "config/command_line.h"

#include <gtest/gtest.h>

#include "config/date_range.h"
#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

constexpr uint32_t kToday = (2024 - 1980) * 512 + 6 * 32 + 11;  // 2024-06-11

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    run = run_state{};
    run.today = kToday;
  }
};

TEST_F(CommandLineTest, DebugSwitch) {
  struct {
    const char* arg;
    int32_t debug_max;
  } cases[] = {{"/D25", 25}, {"-d7", 7}, {"/D", 0}, {"/Dx", 0}, {"/D-5", -5}, {"/D12abc", 12}};
  for (const auto& c : cases) {
    run.debug_max = 99;
    do_argument(c.arg);
    EXPECT_EQ(run.debug_max, c.debug_max) << c.arg;
  }
}

TEST_F(CommandLineTest, CountAndTestSwitches) {
  do_argument("/n");
  EXPECT_EQ(run.count_only, 1);
  EXPECT_EQ(run.test_mode, 0);
  do_argument("-Tanything");
  EXPECT_EQ(run.test_mode, 1);
}

TEST_F(CommandLineTest, RelativeDaySwitches) {
  struct {
    const char* arg;
    uint32_t from;
  } cases[] = {
      {"/M@", kToday},
      {"/M0", kToday},
      {"/m1", pack_date(44, 6, 10)},
      {"/M7", pack_date(44, 6, 4)},
      {"/M-7", pack_date(44, 6, 4)},
      {"-M-3", pack_date(44, 6, 8)},
  };
  for (const auto& c : cases) {
    run.date_from = run.date_to = 0;
    do_argument(c.arg);
    EXPECT_EQ(run.date_from, c.from) << c.arg;
    EXPECT_EQ(run.date_to, kToday) << c.arg;
  }
}

TEST_F(CommandLineTest, DateAndTimeSwitches) {
  do_argument("/MD19960225");
  EXPECT_EQ(run.date_from, pack_date(16, 2, 25));
  EXPECT_EQ(run.date_to, pack_date(16, 2, 25));
  do_argument("/md19960101-19961231");
  EXPECT_EQ(run.date_from, pack_date(16, 1, 1));
  EXPECT_EQ(run.date_to, pack_date(16, 12, 31));
  do_argument("/mt0900-1300");
  EXPECT_EQ(run.time_from, 9 * 64);
  EXPECT_EQ(run.time_to, 13 * 64);
  do_argument("/MT1015");
  EXPECT_EQ(run.time_from, 10 * 64 + 15);
  EXPECT_EQ(run.time_to, 13 * 64);
}

// ---- End to end -------------------------------------------------------------

const std::string kBody =
    "FILEINCLUDE=*.TXT\nVERBOSE=report.txt,OVERWRITE\nDEBUG=10\n" + kOneSet;

TEST(CommandLineRunTest, LaterArgumentWins) {
  temp_tree tree;
  run_result r = run_body(tree, kBody, {"/D5", "/T"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(header_settings(tree.read("report.txt")),
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "Debug mode is ON. Maximum DEBUG lines: 5\n"
            "Test mode is ON. No changes will be made\n");
  r = run_quob_in(tree.root(), {"/D5", "/N", "/MD19960225", "/MT0900", "opts.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(header_settings(tree.read("report.txt")),
            "                     File: *.TXT\n"
            "                      Ext: UOB\n"
            "Date Range 1996.02.25 to 1996.02.25\n"
            "Time Range 09:00 to 09:00\n"
            "Debug mode is ON. Maximum DEBUG lines: 10\n"
            "Only doing Search String counts\n");
}

TEST(CommandLineRunTest, ArgumentIsTrimmedBeforeUse) {
  temp_tree tree;
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT\n");
  r = run_quob_in(tree.root(), {" \topts.quo  "});
  EXPECT_EQ(r.out.rfind(banner() + reading("opts.quo", 2) + lines_in_file(2), 0), 0u) << r.out;
  EXPECT_EQ(r.code, 1);
}

TEST(CommandLineRunTest, UnusableModifiedFormsAreUnknownSwitches) {
  temp_tree tree;
  struct {
    const char* arg;
    const char* named;
  } cases[] = {{"/Mx", "/MX"}, {"/M", "/M"}, {"/m-x", "/M-X"}, {"-m-", "-M-"}};
  for (const auto& c : cases) {
    run_result r = run_quob_in(tree.root(), {c.arg});
    std::string tail = std::string("\a\nUnknown Switch: ") + c.named + "\n";
    ASSERT_GE(r.out.size(), tail.size()) << c.arg;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.arg;
    EXPECT_EQ(r.code, 1) << c.arg;
  }
}

}  // namespace
