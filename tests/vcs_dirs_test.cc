// Version-control data left alone: the names, the walk in every mode,
// VCSDIRS, a start directory inside a repository's own directory, the
// verbose file's lines, and a real git checkout that stays sound.
#include "select/vcs_dirs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/control_keywords.h"
#include "options_test_util.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "test_util.h"

using namespace testing_util;

namespace {

TEST(VcsDirNames, ExactNamesOnly) {
  // `dir` and `file` where the file system tells case; where it does not
  // (Windows), a name in another case is that name (`*_any_case`).
  const struct {
    const char* name;
    bool dir;
    bool file;
    bool dir_any_case;
    bool file_any_case;
  } cases[] = {
      {".git", true, true, true, true},       {".hg", true, false, true, false},
      {".svn", true, false, true, false},     {".bzr", true, false, true, false},
      {"_darcs", true, false, true, false},   {".jj", true, false, true, false},
      {"CVS", true, false, true, false},      {".GIT", false, false, true, true},
      {".Git", false, false, true, true},     {"cvs", false, false, true, false},
      {"git", false, false, false, false},    {".gitignore", false, false, false, false},
      {".git2", false, false, false, false},  {".git ", false, false, false, false},
      {"", false, false, false, false},       {"_DARCS", false, false, true, false},
      {".HG", false, false, true, false},     {".Jj", false, false, true, false},
  };
  const bool any_case = names_ignore_case();
  for (const auto& c : cases) {
    EXPECT_EQ(is_vcs_dir_name(c.name), any_case ? c.dir_any_case : c.dir) << '"' << c.name << '"';
    EXPECT_EQ(is_vcs_file_name(c.name), any_case ? c.file_any_case : c.file)
        << '"' << c.name << '"';
  }
}

TEST(VcsDirNames, UnnamedPrefixOfTheStartDirectory) {
  const struct {
    const char* path;
    const char* named;
    size_t end;
  } cases[] = {
      {"/a/b", "", 0},
      {"/", "", 0},
      {"/a/.git", "", 7},
      {"/a/.git/objects", "", 7},
      {"/a/.gitx/objects", "", 0},
      // Not git's where names tell case; git's where they do not.
      {"/a/.GIT/objects", "", names_ignore_case() ? 7u : 0u},
      {"/r/CVS", "", 6},
      {"/a/.git/objects", "C:\\a\\.git\\objects", 0},
      {"/a/.git/objects", "C:/a/.GIT", 0},  // PATHREAD resolves ignoring case
      {"/a/.git/objects", "..\\objects", 7},
      {"/a/.git/objects", "objects", 7},
      {"/a/.git/objects", "C:\\a\\.gitx", 7},
      {"/r/.git/m/.hg/x", "/r/.git", 13},
      {"/r/.git/m/.hg/x", "/r/.git/m/.hg", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unnamed_vcs_prefix(c.path, c.named), c.end) << c.path << " named " << c.named;
}

TEST(VcsDirsKeyword, SkipOrTreatInAnyCase) {
  const struct {
    const char* value;
    int skip;
  } cases[] = {{"SKIP", 1}, {" skip ", 1}, {"Treat", 0}, {"TREAT", 0}};
  for (const auto& c : cases) {
    run.skip_vcs_dirs = 1 - c.skip;
    do_control_keyword("VCSDIRS", c.value);
    EXPECT_EQ(run.skip_vcs_dirs, c.skip) << c.value;
  }
  run.skip_vcs_dirs = 1;
}

class VcsDirsBadValue : public testing::TestWithParam<body_error_case> {};

TEST_P(VcsDirsBadValue, EndsTheRunWithTheKeywordsMessage) { expect_body_error(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    VcsDirs, VcsDirsBadValue,
    testing::Values(body_error_case{"Word", "VCSDIRS = ON\n", "\nVcsDirs keyword uses SKIP or TREAT\n"},
                    body_error_case{"Empty", "VCSDIRS =\n", "\nVcsDirs keyword uses SKIP or TREAT\n"},
                    body_error_case{"Skipped", "VCSDIRS = SKIPPED\n",
                                    "\nVcsDirs keyword uses SKIP or TREAT\n"}),
    case_label);

// ---- The walk ----------------------------------------------------------------

const char kOld[] = "old line\n";
const char kNew[] = "new line\n";

// Files outside version-control data, and inside it, of a tree around the
// directory name `vcs`.
const std::vector<std::string> kOutside = {"a.txt", "sub/b.txt", "sub/deep/c.txt"};
std::vector<std::string> inside(const std::string& vcs) {
  return {vcs + "/f.txt", vcs + "/objects/g.txt", "sub/" + vcs + "/h.txt",
          "sub/deep/" + vcs + "/x/i.txt"};
}

void make_tree(const temp_tree& tree, const std::string& vcs) {
  for (const std::string& f : kOutside) tree.write(f, kOld);
  for (const std::string& f : inside(vcs)) tree.write(f, kOld);
}

// One way to run: the switches, and how to tell a file was treated.
struct mode_case {
  const char* label;
  std::vector<std::string> switches;
};

const std::vector<mode_case> kModes = {
    {"normal", {}}, {"test", {"/T"}}, {"count", {"/N"}}, {"preview", {"/P"}}};

// Runs over `tree` with everything selected, in place, in `mode`; the
// options file o.quo lies in the tree and is left out.
run_result run_all(const temp_tree& tree, const mode_case& mode, const std::string& extra = "") {
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.*,*\nFILEEXCLUDE = o.quo\nPATHS = ON\n" +
                          extra + kOneSet);
  std::vector<std::string> args = {"o.quo"};
  args.insert(args.end(), mode.switches.begin(), mode.switches.end());
  run_options options;
  options.cwd = tree.root();
  // A preview's console goes to standard error: not into the test's log.
  options.err = err_to::null;
  return run_quob(args, options);
}

// Whether the run treated (or, in test mode, listed) the file `rel`.
bool touched(const temp_tree& tree, const mode_case& mode, const run_result& r,
             const std::string& rel) {
  std::string shown = rel;
  for (char& c : shown)
    if (c == '/') c = '\\';
  const std::string name = shown.substr(shown.rfind('\\') + 1);
  if (mode.switches.empty()) return tree.read(rel) == kNew;
  if (mode.switches[0] == "/T") {
    // The directory part is reported upper-cased, the name as it is.
    const size_t cut = shown.rfind('\\');
    const std::string dir = cut == std::string::npos ? "" : "\\" + upper(shown.substr(0, cut));
    const std::string expected = report_dir(tree.root()) + dir + "\\" + name;
    for (const std::string& p : read_paths(r.out))
      if (p == expected) return true;
    return false;
  }
  if (mode.switches[0] == "/P") return contains(r.out, "/" + rel);
  return false;  // count mode: told by the counts
}

class EveryVcsName : public testing::TestWithParam<std::string> {};

TEST_P(EveryVcsName, LeftOutWithEverythingBelowInEveryModeUnlessTreat) {
  const std::string vcs = GetParam();
  for (const mode_case& mode : kModes) {
    for (const bool treat : {false, true}) {
      SCOPED_TRACE(std::string(mode.label) + (treat ? " TREAT" : " SKIP"));
      const std::string m = mode.switches.empty() ? "" : mode.switches[0];
      temp_tree tree;
      make_tree(tree, vcs);
      const run_result r =
          run_all(tree, mode, treat ? "VCSDIRS = TREAT\nVERBOSE =\n" : "VERBOSE =\n");
      ASSERT_EQ(r.code, 0) << r.out;
      // The console (standard error in a preview) lists no directory left out.
      if (m != "/P") {
        EXPECT_EQ(contains(r.out, "\\" + vcs), treat) << r.out;
      }
      if (m == "/N") {
        const size_t files = kOutside.size() + (treat ? inside(vcs).size() : 0);
        EXPECT_TRUE(contains(r.out, fmt("%10zu  s\n", files))) << r.out;
        continue;
      }
      for (const std::string& f : kOutside) EXPECT_TRUE(touched(tree, mode, r, f)) << f;
      for (const std::string& f : inside(vcs)) {
        EXPECT_EQ(touched(tree, mode, r, f), treat) << f;
        if (!treat) {
          EXPECT_EQ(tree.read(f), kOld) << f;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VcsDirs, EveryVcsName,
                         testing::Values(".git", ".hg", ".svn", ".bzr", "_darcs", ".jj", "CVS"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n;
                           for (char c : info.param)
                             if (isalnum(static_cast<unsigned char>(c))) n += c;
                           return n;
                         });

#ifdef _WIN32
// The file system ignores case: git opening ".git" reaches the ".GIT" that
// stands there, so every spelling of a name is left out.
INSTANTIATE_TEST_SUITE_P(OtherCase, EveryVcsName,
                         testing::Values(".GIT", ".Hg", ".SVN", "_DARCS", ".JJ", "cvs"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n;
                           for (char c : info.param)
                             if (isalnum(static_cast<unsigned char>(c))) n += c;
                           return n;
                         });
#endif

TEST(VcsDirs, GitFileIsLeftOutInEveryModeUnlessTreatAndOtherSpellingsAreOrdinary) {
#ifdef _WIN32
  // The file system ignores case: a ".GIT" or ".Git" cannot stand beside
  // ".git", and is git's own there (sub/.GIT here; OtherCase below).
  const std::vector<std::string> git_files = {".git", "sub/.GIT"};
  const std::vector<std::string> ordinary = {".GIT2", "CVS.txt"};
#else
  const std::vector<std::string> git_files = {".git", "sub/.git"};
  // Names that only look like version-control data on this host.
  const std::vector<std::string> ordinary = {".GIT2", "CVS.txt", ".GIT/x.txt", "sub/.Git"};
#endif
  for (const mode_case& mode : kModes) {
    for (const bool treat : {false, true}) {
      SCOPED_TRACE(std::string(mode.label) + (treat ? " TREAT" : " SKIP"));
      const std::string m = mode.switches.empty() ? "" : mode.switches[0];
      temp_tree tree;
      for (const std::string& f : git_files) tree.write(f, kOld);
      for (const std::string& f : ordinary) tree.write(f, kOld);
      const run_result r = run_all(tree, mode, treat ? "VCSDIRS = TREAT\nVERBOSE =\n" : "VERBOSE =\n");
      ASSERT_EQ(r.code, 0) << r.out;
      if (m == "/N") {
        const size_t files = ordinary.size() + (treat ? git_files.size() : 0);
        EXPECT_TRUE(contains(r.out, fmt("%10zu  s\n", files))) << r.out;
        continue;
      }
      for (const std::string& f : git_files) {
        EXPECT_EQ(touched(tree, mode, r, f), treat) << f;
        if (!treat) {
          EXPECT_EQ(tree.read(f), kOld) << f;
        }
      }
      for (const std::string& f : ordinary) EXPECT_TRUE(touched(tree, mode, r, f)) << f;
    }
  }
}

TEST(VcsDirs, GitFileInTheStartDirectoryIsLeftOutWithoutPaths) {
  temp_tree tree;
  tree.write(".git", "gitdir: old\n");
  tree.write("a.txt", kOld);
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *,*\nFILEEXCLUDE = o.quo\n" + kOneSet);
  const run_result r = run_quob_in(tree.root(), {"o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read(".git"), "gitdir: old\n");
  EXPECT_EQ(tree.read("a.txt"), kNew);
}

// ---- What the report shows -----------------------------------------------

// `text` with the root of `tree` named as "<root>" (in both forms quob shows).
std::string mask_root(std::string text, const temp_tree& tree) {
  for (const std::string& root : {display(tree.root()), report_dir(tree.root())}) {
    for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<ROOT>");
  }
  return text;
}

TEST(VcsDirs, ProgressAndStatisticsAreThoseOfATreeWithoutThem) {
  // Roots of one length, so that masking them keeps the padding.
  temp_tree with, without;
  for (const temp_tree* t : {&with, &without})
    for (const std::string& f : kOutside) t->write(f, kOld);
  for (const char* vcs : {".git", "CVS", ".hg"})
    for (const std::string& f : inside(vcs)) with.write(f, kOld);
  with.write("sub/.git", "old\n");
  const mode_case normal{"normal", {}};
  const run_result a = run_all(with, normal, "VERBOSE =\n");
  const run_result b = run_all(without, normal, "VERBOSE =\n");
  ASSERT_EQ(a.code, 0);
  EXPECT_TRUE(contains(a.out, "Found 3 Files in 3 Directories and Changed 3 Lines")) << a.out;
  EXPECT_EQ(mask_times(mask_root(a.out, with)), mask_times(mask_root(b.out, without)));
}

TEST(VcsDirs, VerboseFileNamesEachDirectoryLeftOutWhereTheWalkMetIt) {
  temp_tree tree;
  tree.write("a.txt", kOld);
  tree.write(".git/config", kOld);
  tree.write(".hg/x", kOld);
  tree.write("sub/CVS/Root", kOld);
  tree.write("sub/z.txt", kOld);
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.txt,*\nPATHS = ON\nVERBOSE = rep.log\n" + kOneSet);
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string verbose = tree.read("rep.log");
  const std::string R = report_dir(tree.root());
  const std::string body =
      "Maximum input/output line length is 65,520 characters\n\n"
      "***QUOB***** Version-control directory left out: \"" + R + "\\.GIT\"\n"
      "***QUOB***** Version-control directory left out: \"" + R + "\\.HG\"\n"
      " Input File: \"" + R + "\\a.txt\"\n"
      "Output File: \"" + R + "\\TMP1.$$$\"\n"
      "Changed Lines:          1\n"
      "***QUOB***** Version-control directory left out: \"" + R + "\\SUB\\CVS\"\n"
      " Input File: \"" + R + "\\SUB\\z.txt\"\n"
      "Output File: \"" + R + "\\SUB\\TMP2.$$$\"\n"
      "Changed Lines:          1\n\n\n";
  EXPECT_TRUE(contains(verbose, body)) << verbose;
  EXPECT_FALSE(contains(r.out, ".git")) << r.out;
  // 7 header, 3 left out, 3 per file, 1 + 7 statistics, and one more.
  EXPECT_TRUE(contains(r.out, "\n25 lines printed to Verbose file:")) << r.out;
  EXPECT_EQ(tree.read(".git/config"), kOld);
}

TEST(VcsDirs, OneOrThreeFilesAtOnceGiveTheSameRun) {
  temp_tree one, three;
  for (const temp_tree* t : {&one, &three}) {
    for (int i = 0; i < 12; ++i) {
      t->write(fmt("d%d/f%d.txt", i % 4, i), kOld);
      t->write(fmt("d%d/.git/f%d.txt", i % 3, i), kOld);
      t->write(fmt("d%d/CVS/f%d", i % 2, i), kOld);
    }
    t->write("d1/.git", "gitdir: old\n");
  }
  const run_result a = run_all(one, {"j1", {"/J1"}}, "VERBOSE = rep.log\n");
  const run_result b = run_all(three, {"j3", {"/J3"}}, "VERBOSE = rep.log\n");
  ASSERT_EQ(a.code, 0);
  const std::string verbose = one.read("rep.log");
  EXPECT_TRUE(contains(verbose, "Found 12 Files in 5 Directories")) << verbose;
  EXPECT_TRUE(contains(verbose, "\\D2\\.GIT\"\n")) << verbose;
  EXPECT_EQ(mask_times(mask_root(a.out, one)), mask_times(mask_root(b.out, three)));
  EXPECT_EQ(mask_times(mask_root(verbose, one)), mask_times(mask_root(three.read("rep.log"), three)));
  EXPECT_EQ(one.read("d0/.git/f0.txt"), kOld);
  EXPECT_EQ(three.read("d1/CVS/f1"), kOld);
}

// ---- A start directory inside a repository's own directory --------------

// "../../" for "a/b": the way from `cwd` back to the root of the tree.
std::string up_to_root(const std::string& cwd) {
  if (cwd == ".") return "";
  std::string up = "../";
  for (char c : cwd) up += c == '/' ? "../" : "";
  return up;
}

TEST(VcsStartDir, NothingTreatedUnlessNamedOrTreat) {
  const struct {
    const char* label;
    const char* cwd;        // inside the tree
    std::string path_read;  // "" for none; <ROOT> is the tree's root
    const char* extra;
    bool treated;
  } cases[] = {
      {"standing in .git", ".git", "", "", false},
      {"standing in .git/objects", ".git/objects", "", "", false},
      {"PATHREAD to it", ".", "<ROOT>/.git", "", true},
      {"PATHREAD to it, another case", ".", "<ROOT>\\.GIT\\objects", "", true},
      {"PATHREAD relative below it", ".git", "objects", "", false},
      {"PATHREAD relative from above", ".", ".git/objects", "", true},
      {"VCSDIRS = TREAT", ".git", "", "VCSDIRS = TREAT\n", true},
      {"standing in sub/CVS", "sub/CVS", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    temp_tree tree;
    tree.write(".git/config", kOld);
    tree.write(".git/objects/o.txt", kOld);
    tree.write("sub/CVS/Root", kOld);
    std::string pr = c.path_read;
    if (size_t at = pr.find("<ROOT>"); at != std::string::npos) pr.replace(at, 6, tree.root());
    tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.*,*\nFILEEXCLUDE = o.quo\nPATHS = ON\n" +
                            (pr.empty() ? "" : "PATHREAD = " + pr + "\n") + c.extra + "VERBOSE =\n" +
                            kOneSet);
    run_result r = run_quob_in(tree.path(c.cwd), {up_to_root(c.cwd) + "o.quo"});
    ASSERT_EQ(r.code, 0) << r.out;
    const bool refused = contains(r.out, "Start directory lies in a version-control directory");
    EXPECT_EQ(refused, !c.treated) << r.out;
    if (c.treated) {
      EXPECT_EQ(tree.read(".git/objects/o.txt"), kNew);
    }
    if (!c.treated) {
      EXPECT_EQ(tree.read(".git/objects/o.txt"), kOld);
      EXPECT_EQ(tree.read(".git/config"), kOld);
      EXPECT_EQ(tree.read("sub/CVS/Root"), kOld);
      EXPECT_TRUE(contains(r.out, "No files found that match File Search Specification")) << r.out;
    }
  }
}

TEST(VcsStartDir, OneMessageNamesTheDirectoryAndTheRunEndsAsOneThatFoundNoFile) {
  temp_tree tree;
  tree.write(".git/objects/o.txt", kOld);
  tree.write("o.quo", kVersionLine + "FILEINCLUDE = *.*,*\nVERBOSE = " + tree.path("rep.log") +
                          "\n" + kOneSet);
  run_result r = run_quob_in(tree.path(".git/objects"), {"../../o.quo"});
  EXPECT_EQ(r.code, 0);
  const std::string dir = display(tree.root()) + "\\.git";
  const std::string expected =
      banner() + reading("../../o.quo", 7) + lines_in_file(7) +
      "\nStart directory lies in a version-control directory, nothing treated:\n\"" + dir +
      "\"\nName it with PATHREAD, or give VCSDIRS = TREAT, to treat it\n" +
      fmt("%-78s\n", "Running Search and Replace") + "Using Stat file: " + tree.path("rep.log") +
      "\n" + fmt("%78s\n", "") + "\n13 lines printed to Verbose file: " + tree.path("rep.log") +
      "\n\nElapsed time: H:MM:SS\n";
  EXPECT_EQ(mask_times(r.out), expected);
  const std::string verbose = tree.read("rep.log");
  EXPECT_TRUE(contains(verbose, "characters\n\n***QUOB***** Version-control directory left out: \"" +
                                    upper(dir) +
                                    "\"\n\n\n\nNo files found that match File Search Specification\n"))
      << verbose;
  EXPECT_EQ(tree.read(".git/objects/o.txt"), kOld);
}

// ---- A real checkout -------------------------------------------------------

// Runs `command` (a shell line) in `dir`; its exit code.
int shell(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && { " + command + "; } >/dev/null 2>&1";
  return std::system(line.c_str());
}

// What `command` prints in `dir`, through a file at the root of `tree`.
std::string shell_out(const temp_tree& tree, const std::string& dir, const std::string& command) {
  std::system(("cd '" + dir + "' && { " + command + "; } >'" + tree.path("cmd.out") + "' 2>&1").c_str());
  std::string text = tree.read("cmd.out");
  std::remove(tree.path("cmd.out").c_str());
  return text;
}

TEST(VcsCheckout, GitRepositoryAndWorktreeStaySound) {
  temp_tree tree;
  const std::string repo = tree.path("repo");
  const std::string git = "git -c user.name=old -c user.email=old@example.invalid -c init.defaultBranch=old";
  tree.write("repo/a.txt", "old name here\n");
  tree.write("repo/src/b.txt", "the old one\n");
  if (shell(tree.root(), "command -v git") != 0) GTEST_SKIP() << no_host_tool("git");
  ASSERT_EQ(shell(repo, git + " init -q . && " + git +
                            " remote add origin https://old.example.invalid/old.git && " + git +
                            " add -A && " + git + " commit -qm 'old commit' && " + git +
                            " worktree add -q wt -b old-wt"),
            0);
  const std::string hash = "find .git wt/.git -type f | sort | xargs sha1sum";
  const std::string before = shell_out(tree, repo, hash);
  tree.write("repo/o.quo", kVersionLine + "FILEINCLUDE = *.*,*\nFILEEXCLUDE = o.quo\nPATHS = ON\n" + kOneSet);
  run_result r = run_quob_in(repo, {"o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
  EXPECT_EQ(tree.read("repo/a.txt"), "new name here\n");
  EXPECT_EQ(tree.read("repo/wt/src/b.txt"), "the new one\n");
  EXPECT_EQ(shell_out(tree, repo, hash), before);
  EXPECT_EQ(shell(repo, "git fsck --strict"), 0);
  EXPECT_EQ(shell_out(tree, repo, "git config --get remote.origin.url"),
            "https://old.example.invalid/old.git\n");
  EXPECT_EQ(shell_out(tree, repo, "git status --porcelain -- a.txt"), " M a.txt\n");
  EXPECT_EQ(shell_out(tree, tree.path("repo/wt"), "git status --porcelain -- src"), " M src/b.txt\n");
}

}  // namespace
