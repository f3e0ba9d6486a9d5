// Crash consistency: an in-place run killed at random moments leaves every
// file as it was or as its complete rewrite, and no partial file behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "test_util.h"

using namespace testing_util;

namespace {

// Starts quob in `cwd` with its output thrown away; returns its process id.
pid_t start_quob(const std::string& cwd, const std::string& options_file) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = freopen("/dev/null", "w", stdout);
    if (!null || !freopen("/dev/null", "r", stdin) || chdir(cwd.c_str()) != 0) _exit(127);
    std::string binary = QUOB_BINARY;
    std::string arg = options_file;
    char* argv[] = {binary.data(), arg.data(), nullptr};
    execv(binary.c_str(), argv);
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The two forms of file `n`: "one" or "two" throughout. Sizes vary from a
// line to several read blocks.
std::string file_text(int n, const char* word) {
  std::string text;
  int lines = n % 401 == 0 ? 40000 : 1 + n % 50;
  for (int i = 0; i < lines; ++i) text += fmt("file %d line %d says %s\n", n, i, word);
  return text;
}

std::string file_name(int n) { return fmt("D%d/F%04d.TXT", n % 7, n); }

std::string options(const char* from, const char* to) {
  return fmt("QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT,*\nPATHS = ON\n"
             "SET = START, swap\nSEARCH = %s\nREPLACE = %s\nSET = END\n", from, to);
}

TEST(CrashConsistency, AKilledRunLeavesEveryFileWholeAndNoPartialFile) {
  constexpr int kFiles = 2000;
  constexpr int kKills = 30;
  temp_tree tree;
  std::vector<std::string> one(kFiles), two(kFiles);
  for (int n = 0; n < kFiles; ++n) {
    one[n] = file_text(n, "one");
    two[n] = file_text(n, "two");
    tree.write(file_name(n), one[n]);
  }
  std::unordered_set<std::string> whole_texts(one.begin(), one.end());
  whole_texts.insert(two.begin(), two.end());
  tree.write("forth.quo", options("one", "two"));
  tree.write("back.quo", options("two", "one"));

  // A whole run there and back sets the scale of the moments to kill at.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start_quob(tree.root(), "forth.quo")), 0);
  auto whole = std::chrono::steady_clock::now() - started;
  for (int n = 0; n < kFiles; ++n) ASSERT_EQ(tree.read(file_name(n)), two[n]) << n;
  ASSERT_EQ(wait_for(start_quob(tree.root(), "back.quo")), 0);

  std::mt19937 rng(1216);
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(whole).count();
  int killed = 0, stray = 0;
  for (int round = 0; round < kKills; ++round) {
    pid_t pid = start_quob(tree.root(), round % 2 ? "back.quo" : "forth.quo");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole_us + 1)));
    kill(pid, SIGKILL);
    int status = wait_for(pid);
    killed += WIFSIGNALED(status);

    SCOPED_TRACE("round " + std::to_string(round));
    for (int n = 0; n < kFiles; ++n) {
      std::string text = tree.read(file_name(n));
      ASSERT_TRUE(text == one[n] || text == two[n]) << file_name(n);
    }
    // A kill between naming a complete temporary file and renaming it (a
    // few microseconds) may leave that complete file; nothing else may stay.
    for (int d = 0; d < 7; ++d) {
      std::string dir = "D" + std::to_string(d);
      for (const std::string& name : tree.list(dir)) {
        if (name.size() == 9 && name.compare(5, 4, ".TXT") == 0) continue;
        ++stray;
        std::string path = dir + "/" + name;
        EXPECT_TRUE(whole_texts.count(tree.read(path))) << "partial file left: " << path;
        std::remove(tree.path(path).c_str());
      }
    }
  }
  // Most kills land while the run is busy.
  EXPECT_GT(killed, kKills / 2);
  // Complete files left under a temporary name stay rare.
  EXPECT_LE(stray, kKills / 10);
  RecordProperty("kills", killed);
  RecordProperty("stray_files", stray);
  printf("%d kills, %d complete files left under a temporary name\n", killed, stray);
}

}  // namespace
