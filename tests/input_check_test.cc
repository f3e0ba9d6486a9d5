// A file that another program changes while QUOB treats it is not
// overwritten: the fault-injection build runs a writer at a chosen read of
// the file (QUOB_BEFORE read:n:name), which saves it anew (a new file
// renamed over it, as editors save) or writes into it, and the run leaves
// the writer's version, removes its own result, names the file and goes on.
#ifndef _WIN32
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "engine/input_check.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

TEST(SameAsRead, OnlyTheFileThatWasReadAllowingForOwnChanges) {
  const file_version read{{64768, 42}, 100, 5000, 6000, 2};
  auto with = [&](auto change) {
    file_version v = read;
    change(v);
    return v;
  };
  struct row {
    const char* label;
    file_version now;
    std::optional<int64_t> own_until;
    bool same;
  };
  const row rows[] = {
      {"unchanged", read, std::nullopt, true},
      {"another inode", with([](file_version& v) { v.id.inode = 43; }), std::nullopt, false},
      {"another device", with([](file_version& v) { v.id.device = 1; }), std::nullopt, false},
      {"another size", with([](file_version& v) { v.size = 101; }), std::nullopt, false},
      {"written", with([](file_version& v) { v.mtime_ns = 5001; }), std::nullopt, false},
      {"changed otherwise", with([](file_version& v) { v.ctime_ns = 6001; }), std::nullopt, false},
      {"changed by this run", with([](file_version& v) { v.ctime_ns = 6500; }), 7000, true},
      {"changed after this run did", with([](file_version& v) { v.ctime_ns = 7001; }), 7000, false},
      {"written after this run's change",
       with([](file_version& v) { v.ctime_ns = 6500, v.mtime_ns = 6500; }), 7000, false},
      {"other names", with([](file_version& v) { v.links = 1; }), std::nullopt, true},
  };
  for (const row& r : rows) EXPECT_EQ(same_as_read(read, r.now, r.own_until), r.same) << r.label;
}

enum class writer { rename_over, write_in, write_in_keep_time };

struct change_case {
  const char* label;
  writer how;
  const char* at;  // the read of M.TXT before which the writer runs
  bool in_place;
  const char* workers;
  bool verbose;
  bool pieces = false;  // M.TXT cut in pieces that several threads read
};

// The writer, a shell command run in the tree: the other program's version
// of M.TXT, "theirs" at its start.
std::string writer_command(writer how) {
  switch (how) {
    case writer::rename_over:
      return "printf 'theirs one\\n' > M.new && mv M.new M.TXT";
    case writer::write_in:
      return "printf 'theirs' | dd of=M.TXT conv=notrunc status=none";
    case writer::write_in_keep_time:
      // Same size, and its last-write time put back: only its change time
      // tells.
      return "printf 'theirs' | dd of=M.TXT conv=notrunc status=none && touch -r REF M.TXT";
  }
  return "";
}

class ChangedWhileTreated : public ::testing::TestWithParam<change_case> {};

TEST_P(ChangedWhileTreated, KeepsTheOtherProgramsVersion) {
  const change_case& c = GetParam();
  temp_tree work;
  const std::string tree = work.path("tree");
  // M.TXT is long enough to be read in several blocks.
  std::string mine;
  for (int i = 0; i < 80000; ++i) mine += "line " + std::to_string(i) + " says one\n";
  const std::map<std::string, std::string> originals = {
      {"A.TXT", "one\n"}, {"M.TXT", mine}, {"Z.TXT", "one two\n"}};
  for (const auto& [rel, text] : originals) work.write("tree/" + rel, text);
  work.write("tree/REF", "");
  work.set_mtime("tree/M.TXT", 2020, 1, 2);
  work.set_mtime("tree/REF", 2020, 1, 2);
  std::string options = "QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT," +
                        std::string(c.in_place ? "*" : "OUT") + "\n";
  if (c.verbose) options += "VERBOSE = C:" + work.path("v.log") + "\n";
  work.write("o.quo", options + "SET = START, s\nSEARCH = one\nREPLACE = two\nSET = END\n");

  run_options o;
  o.cwd = tree;
  o.binary = QUOB_FAULTS_BINARY;
  o.env = {{"XDG_STATE_HOME", work.path("state")},
           {"QUOB_BEFORE", std::string("read:") + c.at + ":M.TXT"},
           {"QUOB_BEFORE_RUN", "cd '" + tree + "' && " + writer_command(c.how) + " && touch '" +
                                   work.path("wrote") + "'"}};
  if (c.pieces) o.env.emplace_back("QUOB_TEST_PIECES", "100000,20000");
  const run_result r = run_quob({"C:" + work.path("o.quo"), c.workers}, o);
  ASSERT_TRUE(work.exists("wrote")) << r.out;
  const std::string theirs = work.read("tree/M.TXT");
  ASSERT_EQ(theirs.compare(0, 6, "theirs"), 0);
  if (c.how != writer::rename_over) {
    EXPECT_EQ(theirs.substr(6), mine.substr(6));
  }

  EXPECT_EQ(r.code, 0) << r.out;
  const std::string message =
      "File changed while it was treated: \"" + report_dir(tree) + "\\M.TXT\"\n";
  if (c.verbose) {
    EXPECT_FALSE(contains(r.out, message)) << r.out;
    EXPECT_TRUE(contains(work.read("v.log"), "***QUOB***** " + message)) << work.read("v.log");
    EXPECT_TRUE(contains(r.out, "****** Error detected! Check the VERBOSE file\n")) << r.out;
  } else {
    EXPECT_TRUE(contains(r.out, message)) << r.out;
    EXPECT_EQ(r.out.find(message), r.out.rfind(message)) << r.out;
    EXPECT_TRUE(contains(r.out, "****** Error detected! You should re-run QUOB")) << r.out;
  }
  // The other files as the run makes them; nothing of the changed one's
  // result stays.
  std::map<std::string, std::string> want = {{"M.TXT", theirs}, {"REF", ""}};
  want[c.in_place ? "A.TXT" : "A.OUT"] = "two\n";
  want[c.in_place ? "Z.TXT" : "Z.OUT"] = "two two\n";
  if (!c.in_place) {
    want["A.TXT"] = "one\n";
    want["Z.TXT"] = "one two\n";
  }
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(tree))
    files[e.path().filename().string()] = work.read("tree/" + e.path().filename().string());
  EXPECT_EQ(files, want);

  // The journal keeps nothing for it: the undo gives back the others and
  // leaves the writer's version without a word.
  run_options u;
  u.cwd = tree;
  u.env = {{"XDG_STATE_HOME", work.path("state")}};
  const run_result undone = run_quob({"--undo"}, u);
  EXPECT_EQ(undone.code, 0) << undone.out;
  EXPECT_FALSE(contains(undone.out, "M.TXT")) << undone.out;
  EXPECT_EQ(work.read("tree/M.TXT"), theirs);
  EXPECT_EQ(work.read("tree/A.TXT"), "one\n");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ChangedWhileTreated,
    ::testing::Values(
        change_case{"SavedAnewAtTheStart", writer::rename_over, "1", true, "/J1", false},
        change_case{"SavedAnewMidway", writer::rename_over, "2", true, "/J1", false},
        change_case{"SavedAnewParallel", writer::rename_over, "2", true, "/J4", false},
        change_case{"WrittenInAtTheStart", writer::write_in, "1", true, "/J1", false},
        change_case{"WrittenInMidway", writer::write_in, "2", true, "/J1", true},
        change_case{"WrittenInParallel", writer::write_in, "2", true, "/J4", false},
        change_case{"WrittenInKeepingItsTime", writer::write_in_keep_time, "2", true, "/J1", false},
        change_case{"WrittenInKeepingItsTimeParallel", writer::write_in_keep_time, "2", true, "/J4",
                    true},
        change_case{"OutputSavedAnew", writer::rename_over, "2", false, "/J1", false},
        change_case{"OutputWrittenInParallel", writer::write_in, "2", false, "/J4", false},
        change_case{"OutputKeepingItsTime", writer::write_in_keep_time, "1", false, "/J4", true},
        change_case{"SavedAnewInPieces", writer::rename_over, "10", true, "/J4", false, true},
        change_case{"WrittenInInPieces", writer::write_in, "10", true, "/J4", true, true},
        change_case{"KeepingItsTimeInPieces", writer::write_in_keep_time, "30", true, "/J4",
                    false, true},
        change_case{"OutputWrittenInPieces", writer::write_in, "10", false, "/J4", false, true}),
    [](const ::testing::TestParamInfo<change_case>& info) { return info.param.label; });

// Two names of one file, both rewritten by a run that treats them side by
// side: the change time the run's own rename over the first name gives the
// file is no change of another program's for the second.
TEST(ChangedWhileTreated, OwnRenamesOverAnotherNameAreNoChange) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    temp_tree work;
    const std::string tree = work.path("tree");
    work.write("tree/A.TXT", "one\n");
    ASSERT_EQ(link(work.path("tree/A.TXT").c_str(), work.path("tree/B.TXT").c_str()), 0);
    work.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.TXT,*\n"
                        "SET = START, s\nSEARCH = one\nREPLACE = two\nSET = END\n");
    struct stat st;
    ASSERT_EQ(stat(work.path("tree/A.TXT").c_str(), &st), 0);
    // B.TXT, opened, waits before its first read until A.TXT was replaced
    // (at most a few seconds, after which the run goes on as it would).
    run_options o;
    o.cwd = tree;
    o.binary = QUOB_FAULTS_BINARY;
    o.env = {{"XDG_STATE_HOME", work.path("state")},
             {"QUOB_BEFORE", "read:1:B.TXT"},
             {"QUOB_BEFORE_RUN",
              "cd '" + tree + "'; for i in $(seq 300); do [ \"$(stat -c %i A.TXT)\" = " +
                  std::to_string(st.st_ino) + " ] || { touch '" + work.path("waited") +
                  "'; break; }; sleep 0.01; done"}};
    const run_result r = run_quob({"C:" + work.path("o.quo"), "/J3"}, o);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "File changed")) << r.out;
    EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
    EXPECT_EQ(work.read("tree/A.TXT"), "two\n");
    EXPECT_EQ(work.read("tree/B.TXT"), "two\n");
    // Until B.TXT was checked after A.TXT's rename at least once.
    if (work.exists("waited")) return;
  }
  ADD_FAILURE() << "A.TXT was never replaced while B.TXT was being read";
}

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

TEST(InputCheckTest, PosixOnly) { GTEST_SKIP() << "the writer runs inside quob_faults, which fails POSIX system calls: POSIX only"; }
#endif  // _WIN32
