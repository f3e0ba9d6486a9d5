// Entries swapped at the exact moment between the listing and the open: a
// run reads and writes only what the listing saw, below the start
// directory, and never waits on what was put in its place. Each swap is
// made by the fault-injection build's hook, which runs a command just
// before the chosen call (QUOB_BEFORE, QUOB_BEFORE_RUN).
#ifndef _WIN32
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

using namespace testing_util;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "alpha SECRET-5f3a\n";

enum class mode { in_place, output, count, names };

struct swap_case {
  const char* label;
  mode run_mode;
  // The call before which the swap is made: "kind:n:name".
  const char* before;
  // The swap, a shell command run in the tree; $OUT is the outside directory.
  const char* swap;
  // What the run must say (with <ROOT> for the report form of the tree).
  const char* message;
  // Files of the tree (relative, '/') with their contents after the run.
  std::vector<std::pair<const char*, const char*>> after;
};

// A tree with files in the start directory and two levels below it, and
// outside it a directory of the same shape whose files hold a secret.
class swap_bench {
 public:
  swap_bench() {
    for (const char* f : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "z.txt"})
      tree_.write(f, "alpha\n");
    for (const char* f : {"secret.txt", "b.txt", "deep/c.txt", "sub/b.txt"})
      outside_.write(f, kSecret);
    outside_before_ = snapshot(outside_.root());
  }

  std::string options(mode m) const {
    std::string o = "QUOB FILE VERSION 2\nPATHS = ON\n";
    o += m == mode::output ? "FILEINCLUDE = *.txt,UOB\n" : "FILEINCLUDE = *.txt,*\n";
    if (m == mode::count) o += "TESTMODE = COUNT\n";
    if (m == mode::names) o += "TESTMODE = FILENAMES\n";
    return o + "SET = START, s\nSEARCH = alpha\nREPLACE = omega\nSET = END\n";
  }

  run_result run(const swap_case& c, const char* workers) {
    tree_.write("o.quo", options(c.run_mode));
    run_options o;
    o.cwd = tree_.root();
    o.binary = QUOB_FAULTS_BINARY;
    const std::string marker = tree_.root() + ".swapped";
    o.env = {{"QUOB_BEFORE", c.before},
             {"QUOB_BEFORE_RUN", "cd '" + tree_.root() + "' && OUT='" + outside_.root() +
                                     "' && { " + c.swap + "; } && touch '" + marker + "'"}};
    run_result r = run_quob({"o.quo", workers}, o);
    swapped_ = fs::exists(marker);
    fs::remove(marker);
    return r;
  }

  void check(const swap_case& c, const char* workers) {
    run_result r = run(c, workers);
    ASSERT_TRUE(swapped_) << "the swap was never made:\n" << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    std::string message = c.message;
    const std::string root = display(tree_.root());
    for (size_t at; (at = message.find("<ROOT>")) != std::string::npos;)
      message.replace(at, 6, root);
    if (!message.empty()) {
      EXPECT_TRUE(contains(upper(r.out), upper(message))) << r.out;
    }
    // A directory left out counts as an error; a file that cannot be
    // opened for input does not.
    EXPECT_EQ(contains(r.out, "\a\n****** Error detected!"),
              contains(message, "Cannot read directory"))
        << r.out;
    EXPECT_EQ(snapshot(outside_.root()), outside_before_);
    EXPECT_FALSE(secret_in_tree());
    for (const auto& [file, text] : c.after) {
      struct stat st;
      ASSERT_EQ(lstat(tree_.path(file).c_str(), &st), 0) << file;
      if (text) {
        ASSERT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(tree_.read(file), text) << file;
      } else {
        EXPECT_FALSE(S_ISREG(st.st_mode)) << file << " should not be a regular file";
      }
    }
  }

  // Every entry below `root` with its kind and, for a regular file, its
  // bytes and last-write time; links are not followed.
  static std::vector<std::string> snapshot(const std::string& root) {
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
      const fs::path& p = it->path();
      std::string line = fs::relative(p, root).string();
      struct stat st;
      lstat(p.c_str(), &st);
      if (S_ISREG(st.st_mode)) {
        FILE* f = fopen(p.c_str(), "rb");
        std::string bytes;
        for (int ch; f && (ch = fgetc(f)) != EOF;) bytes += static_cast<char>(ch);
        if (f) fclose(f);
        line += fmt(" file %ld.%09ld ", static_cast<long>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec) + bytes;
      } else {
        line += S_ISDIR(st.st_mode) ? " dir" : S_ISLNK(st.st_mode) ? " link" : " other";
      }
      entries.push_back(line);
    }
    return entries;
  }

  // Whether any regular file of the tree holds the secret.
  bool secret_in_tree() const {
    for (auto it = fs::recursive_directory_iterator(tree_.root()); it != fs::end(it); ++it) {
      if (!it->is_regular_file() || it->is_symlink()) continue;
      if (contains(tree_.read(fs::relative(it->path(), tree_.root()).string()), "SECRET"))
        return true;
    }
    return false;
  }

  temp_tree tree_;
  temp_tree outside_;
  std::vector<std::string> outside_before_;
  bool swapped_ = false;
};

class SwapTest : public ::testing::TestWithParam<swap_case> {};

TEST_P(SwapTest, TheRunReadsAndWritesOnlyWhatTheListingSaw) {
  const swap_case& c = GetParam();
  for (const char* workers : {"/J1", "/J3"}) {
    SCOPED_TRACE(workers);
    swap_bench b;
    b.check(c, workers);
  }
}

const char* kDirToLink = "mv sub sub.away && ln -s \"$OUT\" sub";
const char* kDirAway = "mv sub sub.away";
const char* kDirToOther = "mv sub sub.away && mkdir sub && echo alpha > sub/b.txt";
const char* kFileToLink = "mv sub/b.txt sub/b.away && ln -s \"$OUT/secret.txt\" sub/b.txt";
const char* kFileToFifo = "mv sub/b.txt sub/b.away && mkfifo sub/b.txt";
const char* kFileToOther = "mv sub/b.txt sub/b.away && echo alpha > sub/b.txt";
const char* kLeftOutByWalk = "\nCannot read directory, files left out:\n\"<ROOT>\\sub\"\n";
const char* kLeftOut = "Cannot read directory, files left out:\n\"<ROOT>\\SUB\"\n";
const char* kRefused = "Cannot open file for INPUT:\n\"<ROOT>\\SUB\\b.txt\"\n";

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwapTest,
    ::testing::Values(
        // The walk opens "sub" first, the processing second.
        swap_case{"WalkDirToLink", mode::in_place, "open:1:sub", kDirToLink, kLeftOutByWalk,
                  {{"a.txt", "omega\n"}, {"z.txt", "omega\n"}, {"sub.away/b.txt", "alpha\n"},
                   {"sub", nullptr}}},
        swap_case{"WalkDirGone", mode::in_place, "open:1:sub", kDirAway, kLeftOutByWalk,
                  {{"a.txt", "omega\n"}, {"sub.away/b.txt", "alpha\n"},
                   {"sub.away/deep/c.txt", "alpha\n"}}},
        swap_case{"WalkDirToOther", mode::output, "open:1:sub", kDirToOther, kLeftOutByWalk,
                  {{"a.UOB", "omega\n"}, {"sub/b.txt", "alpha\n"}}},
        swap_case{"WalkDirToLinkTestMode", mode::names, "open:1:sub", kDirToLink,
                  kLeftOutByWalk, {{"a.txt", "alpha\n"}}},
        swap_case{"ProcessDirToLink", mode::in_place, "open:2:sub", kDirToLink, kLeftOut,
                  {{"a.txt", "omega\n"}, {"z.txt", "omega\n"}, {"sub.away/b.txt", "alpha\n"},
                   {"sub.away/deep/c.txt", "alpha\n"}}},
        swap_case{"ProcessDirToOther", mode::in_place, "open:2:sub", kDirToOther, kLeftOut,
                  {{"a.txt", "omega\n"}, {"sub/b.txt", "alpha\n"},
                   {"sub.away/deep/c.txt", "alpha\n"}}},
        swap_case{"ProcessDirToLinkCount", mode::count, "open:2:sub", kDirToLink, kLeftOut,
                  {{"a.txt", "alpha\n"}}},
        // Inputs: opened after the listing's stat of the same name.
        swap_case{"FileToLinkInPlace", mode::in_place, "open:1:b.txt", kFileToLink, kRefused,
                  {{"a.txt", "omega\n"}, {"sub/b.txt", nullptr}, {"sub/b.away", "alpha\n"},
                   {"sub/deep/c.txt", "omega\n"}}},
        swap_case{"FileToLinkOutput", mode::output, "open:1:b.txt", kFileToLink, kRefused,
                  {{"a.UOB", "omega\n"}, {"sub/b.txt", nullptr},
                   {"sub/deep/c.UOB", "omega\n"}}},
        swap_case{"FileToLinkCount", mode::count, "open:1:b.txt", kFileToLink, kRefused,
                  {{"sub/b.txt", nullptr}}},
        swap_case{"FileToFifoInPlace", mode::in_place, "open:1:b.txt", kFileToFifo, kRefused,
                  {{"sub/b.txt", nullptr}, {"sub/deep/c.txt", "omega\n"}}},
        swap_case{"FileToFifoOutput", mode::output, "open:1:b.txt", kFileToFifo, kRefused,
                  {{"sub/b.txt", nullptr}, {"sub/deep/c.UOB", "omega\n"}}},
        swap_case{"FileToOtherFile", mode::in_place, "open:1:b.txt", kFileToOther, kRefused,
                  {{"sub/b.txt", "alpha\n"}, {"sub/b.away", "alpha\n"},
                   {"z.txt", "omega\n"}}},
        // Results: the directory read is moved away and replaced by a link
        // just before the result is renamed into it.
        swap_case{"DirMovedBeforeTheRename", mode::in_place, "rename:1:b.txt",
                  "mv sub moved && ln -s \"$OUT\" sub", "",
                  {{"moved/b.txt", "omega\n"}, {"moved/deep/c.txt", "omega\n"},
                   {"sub", nullptr}}},
        swap_case{"OutputNameToLinkBeforeTheRename", mode::output, "rename:1:b.UOB",
                  "ln -s \"$OUT/secret.txt\" sub/b.UOB", "",
                  {{"sub/b.UOB", "omega\n"}, {"sub/b.txt", "alpha\n"}}},
        swap_case{"OutputNameToFifo", mode::output, "open:1:sub", "mkfifo sub/b.UOB", "",
                  {{"sub/b.UOB", "omega\n"}}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

TEST(SwapTest, PosixOnly) { GTEST_SKIP() << "the swaps run inside quob_faults, which fails POSIX system calls: POSIX only"; }
#endif  // _WIN32
