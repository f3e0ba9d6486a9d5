// The small text helpers of the report and the options reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/trim.h"
#include "run/report.h"

namespace {

// One row pairs a count with the exact text expected for it.
struct grouped_case {
  uint32_t n;
  const char* text;
};

class group_digits_test : public ::testing::TestWithParam<grouped_case> {};

TEST_P(group_digits_test, PutsACommaBetweenGroupsOfThree) {
  EXPECT_EQ(group_digits(GetParam().n), GetParam().text);
}

// The rows stand on both sides of each new comma, 999 and 1,000, then 999,999 and 1,000,000, with
// leading groups of one, two and three digits. 4294967295 is the largest uint32_t, and the cast of
// -5 wraps to 4294967296 - 5 = 4294967291.
INSTANTIATE_TEST_SUITE_P(
    Table, group_digits_test,
    ::testing::Values(grouped_case{0, "0"}, grouped_case{7, "7"}, grouped_case{999, "999"},
                      grouped_case{1000, "1,000"}, grouped_case{65520, "65,520"},
                      grouped_case{100000, "100,000"}, grouped_case{999999, "999,999"},
                      grouped_case{1000000, "1,000,000"},
                      grouped_case{4294967295u, "4,294,967,295"},
                      // A negative count held in 32 bits shows unsigned.
                      grouped_case{static_cast<uint32_t>(-5), "4,294,967,291"}));

struct elapsed_case {
  int64_t seconds;
  const char* text;
};

class format_elapsed_test : public ::testing::TestWithParam<elapsed_case> {};

TEST_P(format_elapsed_test, HoursMinutesSeconds) {
  EXPECT_EQ(format_elapsed(GetParam().seconds), GetParam().text);
}

// Minutes and seconds keep two digits, while hours are neither padded nor turned into days: 3725 =
// 3600 + 2 * 60 + 5 gives 1:02:05, and 90061 = 25 * 3600 + 61 gives 25:01:01.
INSTANTIATE_TEST_SUITE_P(
    Table, format_elapsed_test,
    ::testing::Values(elapsed_case{0, "0:00:00"}, elapsed_case{59, "0:00:59"},
                      elapsed_case{60, "0:01:00"}, elapsed_case{3599, "0:59:59"},
                      elapsed_case{3600, "1:00:00"}, elapsed_case{3725, "1:02:05"},
                      elapsed_case{90061, "25:01:01"},
                      elapsed_case{360000, "100:00:00"}));

struct left_alone_case {
  uint32_t binary, long_lines;
  const char* text;
};

class left_alone_line_test : public ::testing::TestWithParam<left_alone_case> {};

TEST_P(left_alone_line_test, NamesWhatWasLeftAloneOnlyWhenAnything) {
  EXPECT_EQ(left_alone_line(GetParam().binary, GetParam().long_lines), GetParam().text);
}

// Each count picks its own singular or plural, as {1, 2} shows, and "and" appears only when both
// are above zero. With both zero the result is empty, without even a newline.
INSTANTIATE_TEST_SUITE_P(
    Table, left_alone_line_test,
    ::testing::Values(
        left_alone_case{0, 0, ""}, left_alone_case{1, 0, "Left alone 1 Binary File\n"},
        left_alone_case{2, 0, "Left alone 2 Binary Files\n"},
        left_alone_case{0, 1, "Left alone 1 File with a Line too long\n"},
        left_alone_case{0, 1000, "Left alone 1,000 Files with a Line too long\n"},
        left_alone_case{3, 1, "Left alone 3 Binary Files and 1 File with a Line too long\n"},
        left_alone_case{1, 2, "Left alone 1 Binary File and 2 Files with a Line too long\n"}));

// Both fields are std::string because one row holds a NUL byte, at which a const char* would end.
struct trim_case {
  std::string text;
  std::string trimmed;
};

class trim_string_test : public ::testing::TestWithParam<trim_case> {};

TEST_P(trim_string_test, DropsWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_string(GetParam().text), GetParam().trimmed);
}

// "\x01" "a" is split because a hex escape takes in every hex digit after it, so "\x01a" would be
// a single escape. The explicit lengths 4 and 2 keep the NUL, and in the input the blank behind
// it, inside the strings.
INSTANTIATE_TEST_SUITE_P(
    Table, trim_string_test,
    ::testing::Values(trim_case{"", ""}, trim_case{"abc", "abc"}, trim_case{"   ", ""},
                      trim_case{" \t\n\v\f\r", ""},
                      trim_case{" \t\n\v\f\rkey = value \t\n\v\f\r", "key = value"},
                      trim_case{"a  b", "a  b"},  // inner blanks stay
                      trim_case{"x\r\n", "x"},
                      // Other control characters and NUL are not white space.
                      trim_case{"\x01" "a\x1f", "\x01" "a\x1f"},
                      trim_case{std::string(" a\0 ", 4), std::string("a\0", 2)},
                      trim_case{"\xa0text\xa0", "\xa0text\xa0"}));

}  // namespace
