// What a kill between naming a complete temporary file and renaming it
// leaves: the fault-injection build kills quob at that very moment (a
// command run just before the rename), and the next run that may change
// the directory, or `quob --undo`, removes the leftover, which its record
// proves QUOB's own; nothing is ever removed by its name alone.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

enum class job { in_place, in_place_named, output };

const std::map<std::string, std::string> kOriginals = {
    {"A.TXT", "one\n"}, {"B.TXT", "one and one\n"}, {"sub/C.TXT", "one\r\n"}, {"Z.DAT", "one\n"}};

// Whether a name is one QUOB gives a result before its rename.
bool temporary_name(const std::string& name) {
  return (name.compare(0, 3, "TMP") == 0 || name.compare(0, 3, "OUT") == 0) && name.size() > 7 &&
         name.compare(name.size() - 4, 4, ".$$$") == 0;
}

// A tree, its options beside it and a journal directory of its own.
class leftover_bench {
 public:
  leftover_bench() {
    for (const auto& [rel, text] : kOriginals) work_.write("tree/" + rel, text);
    work_.mkdir("elsewhere");
  }

  std::string tree() const { return work_.path("tree"); }
  std::string state() const { return work_.path("state"); }

  void options(job j, const std::string& control = "", const std::string& include = "*.TXT") {
    work_.write("o.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = " + include +
                             (j == job::output ? ",OUT\n" : ",*\n") + "PATHS = ON\n" + control +
                             "SET = START, s\nSEARCH = one\nREPLACE = two\nSET = END\n");
    named_ = j == job::in_place_named;
  }

  run_options in(const std::string& dir) const {
    run_options o;
    o.cwd = dir;
    o.env = {{"XDG_STATE_HOME", state()}};
    return o;
  }

  // The run with the options, from the tree.
  run_result run(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"C:" + work_.path("o.quo")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_quob(args, in(tree()));
  }

  // The run killed just before it renames a result over `name`.
  run_result killed_before_rename(const std::string& name) const {
    run_options o = in(tree());
    o.binary = QUOB_FAULTS_BINARY;
    o.env.push_back({"QUOB_BEFORE", "rename:1:" + name});
    o.env.push_back({"QUOB_BEFORE_RUN", "kill -KILL $PPID"});
    if (!named_) return run_quob({"C:" + work_.path("o.quo")}, o);
    // Temporaries named when they are made are recorded a moment after:
    // one file at a time, no other worker is in that moment when the kill
    // comes (a busy machine stretches it).
    o.env.push_back({"QUOB_FAULT", "tmpfile:*:EOPNOTSUPP"});
    return run_quob({"C:" + work_.path("o.quo"), "/J1"}, o);
  }

  run_result undo(const std::string& from = "") const {
    return run_quob({"--undo"}, in(from.empty() ? tree() : from));
  }

  // Every file of the tree with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(tree()); it != fs::end(it); ++it)
      if (it->is_regular_file())
        found[fs::relative(it->path(), tree()).string()] = work_.read("tree/" + fs::relative(it->path(), tree()).string());
    return found;
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& [rel, text] : files())
      if (temporary_name(fs::path(rel).filename().string())) found.push_back(rel);
    return found;
  }
  // The records of temporaries in the state directory.
  std::vector<std::string> records() const {
    std::vector<std::string> found;
    if (!fs::exists(state() + "/quob")) return found;
    for (const auto& e : fs::directory_iterator(state() + "/quob"))
      if (e.path().filename().string().compare(0, 6, ".temps") == 0)
        found.push_back(e.path().filename().string());
    return found;
  }
  const temp_tree& work() const { return work_; }

 private:
  temp_tree work_;
  bool named_ = false;
};

// Every file as the complete run leaves it.
std::map<std::string, std::string> results(job j) {
  std::map<std::string, std::string> r = kOriginals;
  for (auto& [rel, text] : r) {
    if (rel.find(".TXT") == std::string::npos) continue;
    std::string out = text;
    for (size_t at; (at = out.find("one")) != std::string::npos;) out.replace(at, 3, "two");
    if (j == job::output)
      r[rel.substr(0, rel.size() - 3) + "OUT"] = out;
    else
      text = out;
  }
  if (j == job::output) r.erase("Z.OUT");
  return r;
}

struct kill_case {
  const char* label;
  job kind;
  bool journal;
  const char* killed_before;  // the rename the kill comes before
  bool undo;                  // then --undo, else the same run again
};

class KilledBeforeRename : public ::testing::TestWithParam<kill_case> {};

TEST_P(KilledBeforeRename, LeavesNoTemporaryFileAfterTheUndoOrTheNextRun) {
  const kill_case& c = GetParam();
  leftover_bench b;
  b.options(c.kind, c.journal ? "" : "UNDO = OFF\n");
  ASSERT_EQ(b.killed_before_rename(c.killed_before).code, -1);
  // The kill left the complete result under its temporary name (and, with
  // temporaries named when they are made, those of the files after it).
  const std::vector<std::string> left = b.temporaries();
  if (c.kind == job::in_place_named) {
    ASSERT_GE(left.size(), 1u);
  } else {
    ASSERT_EQ(left.size(), 1u);
    const std::string dir = fs::path(left.front()).parent_path().string();
    const std::string target = (dir.empty() ? "" : dir + "/") + c.killed_before;
    EXPECT_EQ(b.work().read("tree/" + left.front()), results(c.kind).at(target));
  }
  EXPECT_EQ(b.records().size(), 1u);

  if (c.undo) {
    const run_result r = b.undo();
    // Nothing was renamed but with a journal: everything is as before.
    EXPECT_EQ(b.files(), kOriginals) << r.out;
    if (c.journal)
      EXPECT_EQ(r.code, 0) << r.out;
    else
      EXPECT_EQ(r.out.rfind("No run to undo in ", 0), 0u) << r.out;
  } else {
    const run_result r = b.run();
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
    EXPECT_EQ(b.files(), results(c.kind));
  }
  EXPECT_TRUE(b.temporaries().empty());
  EXPECT_TRUE(b.records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, KilledBeforeRename,
    ::testing::Values(
        kill_case{"InPlaceUndone", job::in_place, true, "B.TXT", true},
        kill_case{"InPlaceRenamedNothingUndone", job::in_place, true, "A.TXT", true},
        kill_case{"InPlaceWithoutJournalUndone", job::in_place, false, "A.TXT", true},
        kill_case{"InPlaceBelowUndone", job::in_place, true, "C.TXT", true},
        kill_case{"NamedTemporaryUndone", job::in_place_named, true, "B.TXT", true},
        kill_case{"OutputUndone", job::output, true, "A.OUT", true},
        kill_case{"OutputBelowUndone", job::output, true, "C.OUT", true},
        kill_case{"InPlaceRunAgain", job::in_place, true, "B.TXT", false},
        kill_case{"InPlaceWithoutJournalRunAgain", job::in_place, false, "B.TXT", false},
        kill_case{"InPlaceBelowRunAgain", job::in_place, false, "C.TXT", false},
        kill_case{"NamedTemporaryRunAgain", job::in_place_named, false, "A.TXT", false},
        kill_case{"OutputRunAgain", job::output, true, "B.OUT", false},
        kill_case{"OutputWithoutJournalRunAgain", job::output, false, "A.OUT", false}),
    [](const ::testing::TestParamInfo<kill_case>& info) { return info.param.label; });

TEST(KilledRunLeftover, StaysThroughRunsThatChangeNothingAndUndosElsewhere) {
  leftover_bench b;
  // No journal: an undo has no run of its own to reach the tree by.
  b.options(job::in_place, "UNDO = OFF\n");
  ASSERT_EQ(b.killed_before_rename("A.TXT").code, -1);
  ASSERT_EQ(b.temporaries().size(), 1u);
  const std::string left = b.temporaries().front();
  for (const char* mode : {"/T", "/N", "/P"}) {
    b.run({mode});
    EXPECT_EQ(b.temporaries(), std::vector<std::string>{left}) << mode;
  }
  // An undo outside the tree leaves it, and the killed run's record with it.
  EXPECT_EQ(b.undo(b.work().path("elsewhere")).out.rfind("No run to undo in ", 0), 0u);
  EXPECT_EQ(b.temporaries(), std::vector<std::string>{left});
  EXPECT_EQ(b.records().size(), 1u);
  // A run below its directory leaves it too.
  ASSERT_EQ(run_quob({"C:" + b.work().path("o.quo")}, b.in(b.tree() + "/sub")).code, 0);
  ASSERT_EQ(b.work().read("tree/sub/C.TXT"), "two\r\n");
  EXPECT_EQ(b.temporaries(), std::vector<std::string>{left});
  EXPECT_EQ(b.records().size(), 1u);
  // The first run that may change its directory removes it.
  b.options(job::in_place, "", "Z.DAT");
  ASSERT_EQ(b.run().code, 0);
  EXPECT_TRUE(b.temporaries().empty());
  EXPECT_TRUE(b.records().empty());
}

TEST(KilledRunLeftover, OnlyTheVeryFileRecordedIsRemoved) {
  struct mischief {
    const char* label;
    // Done to the leftover LEFT after the kill, in the tree.
    const char* command;
  };
  const mischief cases[] = {
      {"another file under its name", "rm \"$LEFT\" && printf 'mine\\n' > \"$LEFT\""},
      {"written into", "printf 'more\\n' >> \"$LEFT\""},
      {"renamed to another name", "mv \"$LEFT\" KEPT.$$$ && printf 'mine\\n' > \"$LEFT\""},
  };
  for (const mischief& m : cases) {
    SCOPED_TRACE(m.label);
    leftover_bench b;
    // A file of the user's that merely has a temporary name.
    b.work().write("tree/TMP1.$$$", "the user's\n");
    b.options(job::in_place);
    ASSERT_EQ(b.killed_before_rename("B.TXT").code, -1);
    std::vector<std::string> left = b.temporaries();
    ASSERT_EQ(left.size(), 2u);
    left.erase(std::find(left.begin(), left.end(), "TMP1.$$$"));
    run_options shell = b.in(b.tree());
    shell.binary = "/bin/sh";
    shell.env.push_back({"LEFT", left.front()});
    ASSERT_EQ(run_quob({"-c", m.command}, shell).code, 0);
    const std::map<std::string, std::string> before = b.files();
    EXPECT_EQ(b.undo().code, 0);
    b.options(job::in_place, "", "*.DAT");
    EXPECT_EQ(b.run().code, 0);
    std::map<std::string, std::string> after = b.files();
    EXPECT_EQ(after.at("TMP1.$$$"), "the user's\n");
    EXPECT_EQ(after.at(left.front()), before.at(left.front()));
    if (before.count("KEPT.$$$")) {
      EXPECT_EQ(after.at("KEPT.$$$"), before.at("KEPT.$$$"));
    }
  }
}

TEST(KilledRunLeftover, ALiveRunsTemporaryIsNeverTaken) {
  leftover_bench b;
  b.options(job::in_place);
  b.work().write("z.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = Z.DAT,*\nPATHS = ON\n"
                          "SET = START, s\nSEARCH = one\nREPLACE = two\nSET = END\n");
  // Right before the first rename, with its result named, another run
  // changes a file in the same directory.
  run_options o = b.in(b.tree());
  o.binary = QUOB_FAULTS_BINARY;
  o.env.push_back({"QUOB_BEFORE", "rename:1:A.TXT"});
  o.env.push_back({"QUOB_BEFORE_RUN", std::string(QUOB_BINARY) + " 'C:" + b.work().path("z.quo") +
                                          "' > /dev/null && touch '" + b.work().path("ran") + "'"});
  const run_result r = run_quob({"C:" + b.work().path("o.quo")}, o);
  ASSERT_TRUE(b.work().exists("ran"));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
  std::map<std::string, std::string> want = results(job::in_place);
  want["Z.DAT"] = "two\n";
  EXPECT_EQ(b.files(), want);
  EXPECT_TRUE(b.records().empty());
}

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

TEST(TempRecordTest, PosixOnly) { GTEST_SKIP() << "the kill before the rename runs inside quob_faults, a POSIX build"; }
#endif  // _WIN32
