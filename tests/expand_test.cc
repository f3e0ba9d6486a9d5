// %name% environment references and ^code^ character codes.
#include "config/expand.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;
using namespace std::string_literals;

namespace {

// A '^' right after a closed code opens the next one, so "^65^^66^" is two codes and gives "AB".
// In "^^65^^" no code is open at either pair, so each pair gives one '^' and 65 stays text.
// Leading blanks, a plus sign and zeros are accepted, and what follows the digits is passed over,
// as in "^6X^".
TEST(ExpandCodesTest, Table) {
  struct {
    const char* value;
    std::string stored;
  } cases[] = {
      {"A^10^B", "A\nB"},
      {"^34^quoted^34^", "\"quoted\""},
      {"50^^", "50^"},
      {"^^", "^"},
      {"^65^^66^", "AB"},
      {"^ 65^", "A"},
      {"^6X^", "\x06"},
      {"^0255^", "\xff"},
      {"^+1^", "\x01"},
      {"^94^65", "^65"},  // the '^' a code yields starts nothing
      {"^^65^^", "^65^"},
      {"no codes", "no codes"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // expand_codes changes the string it is given, so each case works on a copy and c.value
    // remains for the failure message.
    std::string value = c.value;
    expand_codes(&value);
    EXPECT_EQ(value, c.stored) << c.value;
  }
}

// Names match in any letter case, and a value is inserted as it stands: the percent signs in
// "50%X%" start no new reference. A variable set to nothing expands to nothing, unlike an unknown
// one, which is an error in the cases further down.
TEST(ExpandEnvTest, Table) {
  setenv("QUOB_T_A", "alpha", 1);
  setenv("QUOB_T_PCT", "50%X%", 1);
  setenv("QUOB_T_EMPTY", "", 1);
  struct {
    const char* line;
    const char* expanded;
  } cases[] = {
      {"no percent", "no percent"},
      {"%%", "%"},
      {"100%%X%%", "100%X%"},
      {"<%quob_t_a%>", "<alpha>"},
      {"%QUOB_T_A%%Quob_T_A%", "alphaalpha"},
      {"%QUOB_T_PCT%", "50%X%"},
      {"a%QUOB_T_EMPTY%b", "ab"},
      {"%%QUOB_T_A%%", "%QUOB_T_A%"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_env(c.line), c.expanded) << c.line;
}

TEST(ExpandEnvTest, LineOfExactlyTheLimitFits) {
#ifdef _WIN32
  // Windows keeps a variable to 32,767 characters: two of them make the line.
  setenv("QUOB_T_BIG", std::string((kLineMax - 10) / 2, 'v').c_str(), 1);
  // Takes the rest and not a second half, so an odd total loses no character: 101 would split into
  // 50 and 51.
  setenv("QUOB_T_BIG2", std::string(kLineMax - 10 - (kLineMax - 10) / 2, 'w').c_str(), 1);
  std::string line = "%QUOB_T_BIG%%QUOB_T_BIG2%" + std::string(10, 'x');
#else
  // The value and the ten literal characters together make exactly kLineMax, so the text after a
  // reference counts towards the limit too. Lines that do not fit are tested through the program
  // below.
  setenv("QUOB_T_BIG", std::string(kLineMax - 10, 'v').c_str(), 1);
  std::string line = "%QUOB_T_BIG%" + std::string(10, 'x');
#endif
  EXPECT_EQ(expand_env(line).size(), kLineMax);
}

// ---- End to end -------------------------------------------------------------

struct expand_error_case {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* label;
  std::string line;  // a line inside a SET block
  // The whole of the output after the reading line, compared exactly, with its line ends and bell
  // character.
  std::string message;
  std::vector<std::pair<std::string, std::string>> env = {};
};

class ExpandErrorTest : public testing::TestWithParam<expand_error_case> {};

// The faulty line is the third of the options file, after the version line and SET=START, hence
// the 3 given to reading(). The block is never closed: the run has to end at the faulty line, and
// any later message would break the exact comparison.
TEST_P(ExpandErrorTest, PrintsMessageAndExitsOne) {
  const expand_error_case& c = GetParam();
  temp_tree tree;
  tree.write("opts.quo", kVersionLine + "SET=START,s\n" + c.line + "\n");
  run_options options;
  options.cwd = tree.root();
  options.env = c.env;
  run_result r = run_quob({"opts.quo"}, options);
  EXPECT_EQ(r.out, banner() + reading("opts.quo", 3) + c.message);
  EXPECT_EQ(r.code, 1);
}

const std::string kBadCode = "\nWhen using '^##^', value must be between 1 and 255\a\n";

// With "SEARCH = " in front, both cases of too long a value expand to 65521 characters: 9 + 65512,
// and 9 + 65510 + 2. FiveDigits is refused for its length, as its value would be 65, while the
// table above accepts the four digits of "^0255^". Names are reported in upper case.
INSTANTIATE_TEST_SUITE_P(
    Messages, ExpandErrorTest,
    testing::Values(
        expand_error_case{"LonePercentAtEnd", "SEARCH = 100%",
                          "\nMissing terminating % in environment variable name: \n"},
        expand_error_case{"UnclosedName", "SEARCH = %path",
                          "\nMissing terminating % in environment variable name: PATH\n"},
        expand_error_case{"UnknownVariable", "SEARCH = %quob_no_such_var%",
                          "\nCannot locate environment variable: %QUOB_NO_SUCH_VAR%\n"},
        expand_error_case{"NameTooLong", "SEARCH = %" + std::string(100, 'n') + "%",
                          "\nEnvironment variable name is longer than 99 characters: " +
                              std::string(100, 'N') + "\n"},
        expand_error_case{"ValueTooLong", "SEARCH = %QUOB_BIG%",
                          "Result line too long\n",
                          {{"QUOB_BIG", std::string(65512, 'v')}}},
        expand_error_case{"LiteralAfterValueTooLong", "SEARCH = %QUOB_BIG%xx",
                          "Result line too long\n",
                          {{"QUOB_BIG", std::string(65510, 'v')}}},
        expand_error_case{"CodeZero", "SEARCH = ^0^", kBadCode},
        expand_error_case{"Code256", "REPLACE = a^256^", kBadCode},
        expand_error_case{"FourDigitsAbove255", "NAME = ^1000^", kBadCode},
        expand_error_case{"FiveDigits", "SEARCH = ^00065^", kBadCode},
        expand_error_case{"UnclosedAtEnd", "SEARCH = x^65", kBadCode},
        expand_error_case{"NoDigits", "SEARCH = ^ab^", kBadCode},
        expand_error_case{"Negative", "ACTIVATE = ^-5^", kBadCode}),
    [](const testing::TestParamInfo<expand_error_case>& info) { return info.param.label; });

// The keyword itself is completed from a variable, so references are expanded before the line is
// understood. The outer quotes of the REPLACE value are dropped while those made by ^34^ reach the
// file, and the '%' at the end of QUOB_TO stays plain text.
TEST(ExpandRunTest, ValuesReachTheFiles) {
  temp_tree tree;
  tree.write("a.txt", "say hi\n");
  tree.write("opts.quo", kVersionLine +
                             "FILE%QUOB_KW%=*.TXT,OUT\n"
                             "SET=START,s\nSEARCH=%QUOB_FROM%\nREPLACE=\"^34^%QUOB_TO%^34^ 100%%\"\n"
                             "SET=END\n");
  run_options options;
  options.cwd = tree.root();
  options.env = {{"QUOB_KW", "include"}, {"QUOB_FROM", "hi"}, {"QUOB_TO", "there%"}};
  run_result r = run_quob({"opts.quo"}, options);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("a.OUT"), "say \"there%\" 100%\n");
}

}  // namespace
