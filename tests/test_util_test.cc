// The test helpers themselves: every run of quob gets a home inside the
// test's own temporary directory, never that of whoever runs the tests.
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "options_test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

// The four variables as a run sees them, one line each; "-" when unset.
[[maybe_unused]] std::string seen_home(const run_options& base) {
  run_options options = base;
  options.binary = "/bin/sh";
  return run_quob({"-c",
                   "for v in HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_CONFIG_HOME; do "
                   "eval \"echo $v=\\${$v-'-'}\"; done"},
                  options)
      .out;
}

[[maybe_unused]] std::string expected_home(const std::string& home, const std::string& state = "") {
  return "HOME=" + home + "\nXDG_STATE_HOME=" + (state.empty() ? home + "/.local/state" : state) +
         "\nXDG_CACHE_HOME=" + home + "/.cache\nXDG_CONFIG_HOME=" + home + "/.config\n";
}

TEST(TestHome, EveryRunGetsTheHomeOfTheTreeItRunsIn) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: reads the environment of a run through the host sh";
#else
  temp_tree outer;
  temp_tree inner;
  inner.mkdir("sub");
  EXPECT_NE(outer.home().rfind(outer.root() + "/", 0), 0u) << "not in the tree the runs walk";

  run_options in_outer;
  in_outer.cwd = outer.root();
  EXPECT_EQ(seen_home(in_outer), expected_home(outer.home()));

  run_options in_inner_sub;
  in_inner_sub.cwd = inner.path("sub");
  EXPECT_EQ(seen_home(in_inner_sub), expected_home(inner.home()));

  // Outside every tree: the newest tree's.
  run_options elsewhere;
  elsewhere.cwd = "/";
  EXPECT_EQ(seen_home(elsewhere), expected_home(inner.home()));

  // What the test sets stays; a HOME of its own takes the XDG directories
  // with it.
  run_options state_given = in_outer;
  state_given.env = {{"XDG_STATE_HOME", outer.path("state")}};
  EXPECT_EQ(seen_home(state_given), expected_home(outer.home(), outer.path("state")));
  run_options home_given = in_outer;
  home_given.env = {{"HOME", outer.path("h")}};
  EXPECT_EQ(seen_home(home_given), "HOME=" + outer.path("h") +
                                       "\nXDG_STATE_HOME=-\nXDG_CACHE_HOME=-\nXDG_CONFIG_HOME=-\n");
#endif
}

TEST(TestHome, TheJournalOfARunStaysInTheTestsDirectory) {
  const std::string process_home = getenv("HOME");
  temp_tree tree;
  tree.write("a.txt", "old\n");
  write_options(tree, {"FILEINCLUDE=*.txt,*"});
  ASSERT_EQ(run_quob_in(tree.root(), {"o.quo"}).code, 0);
  ASSERT_EQ(tree.read("a.txt"), "new\n");
  EXPECT_TRUE(fs::is_directory(tree.home() + "/.local/state/quob"));
  run_result undo = run_quob_in(tree.root(), {"--undo"});
  EXPECT_EQ(undo.code, 0) << undo.out;
  EXPECT_EQ(tree.read("a.txt"), "old\n");
  // Nothing went to the home of the test process either.
  EXPECT_TRUE(fs::is_empty(process_home)) << process_home;
}

}  // namespace
