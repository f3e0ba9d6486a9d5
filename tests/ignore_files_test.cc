// IGNOREFILES = ON end to end: the built quob lists, in test mode, what
// git leaves unignored, and git itself (`git check-ignore --no-index`)
// is asked the same wherever the machine has it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "git_oracle.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

// Every file is included, and TESTMODE = FILENAMES has quob print names without changing anything.
// A test's own control lines go between this part and kSet, so the string must end with a line
// feed.
const char kOptions[] =
    "QUOB FILE VERSION 2\nFILEINCLUDE = *,*\nPATHS = ON\nTESTMODE = FILENAMES\n";
const char kSet[] = "SET=START, one\nSEARCH=old\nREPLACE=new\nSET=END\n";

// The form a file below the start directory takes in the listing: the
// directory part upper-cased, the name as it is.
std::string listing_form(const std::string& rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return rel;
  std::string dir = upper(rel.substr(0, slash));
  std::replace(dir.begin(), dir.end(), '/', '\\');
  return dir + "\\" + rel.substr(slash + 1);
}

// Writes the options (with `extra` control lines) outside the tree walked,
// runs quob in `start` and returns the files it lists, relative to the
// start, in listing form and sorted. Files in .git, and .git files, are
// left out of the answer: another part of the walk keeps out of
// version-control data.
std::vector<std::string> listed(const temp_tree& tree, const std::string& start,
                                const std::string& extra = "IGNOREFILES = ON\n",
                                const std::vector<std::string>& switches = {},
                                std::vector<std::pair<std::string, std::string>> env = {}) {
  tree.write("opts/o.quo", std::string(kOptions) + extra + kSet);
  run_options options;
  options.cwd = tree.path(start);
  options.env = isolated_env(tree);
  // These follow the isolated entries, so a test can set one of them again, as with an empty
  // XDG_CONFIG_HOME.
  for (auto& e : env) options.env.push_back(e);
  std::vector<std::string> args = {display(tree.path("opts/o.quo"))};
  args.insert(args.end(), switches.begin(), switches.end());
  run_result r = run_quob(args, options);
  EXPECT_EQ(r.code, 0) << r.out;
  // Quob prints directories in capitals, so the prefix to cut off is put in capitals too: with a
  // start of "T\R" the line "T\R\SUB\a.c" leaves "SUB\a.c".
  const std::string prefix = upper(display(tree.path(start))) + "\\";
  std::vector<std::string> files;
  for (const std::string& p : read_paths(r.out)) {
    EXPECT_EQ(p.rfind(prefix, 0), 0u) << p;
    std::string rel = p.substr(prefix.size());
    // A .git directory shows up in capitals, at the front or deeper, while a .git file keeps its
    // small letters as the last part of a path, hence four tests.
    if (rel.rfind(".GIT\\", 0) == 0 || contains(rel, "\\.GIT\\") || rel == ".git" ||
        ends_with(rel, "\\.git"))
      continue;
    files.push_back(rel);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What git leaves unignored of the regular files below `start`, in
// listing form and sorted.
std::vector<std::string> git_listing(const temp_tree& tree, const std::string& start) {
  // Paths are relative to the start directory, and git runs there too, so both sides mean the same
  // files. The start has to lie inside a repository.
  std::vector<std::string> files = regular_files(tree.path(start));
  std::set<std::string> ignored = git_ignored(tree, tree.path(start), files);
  std::vector<std::string> kept;
  for (const std::string& f : files)
    if (!ignored.count(f)) kept.push_back(listing_form(f));
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::string> forms(std::vector<std::string> rels) {
  // Sorting comes after the conversion because capitals change the order: "a.c" stands before
  // "b/x", but "B\x" stands before "a.c".
  for (std::string& r : rels) r = listing_form(r);
  std::sort(rels.begin(), rels.end());
  return rels;
}

void git_init(const temp_tree& tree, const std::string& dir) {
  tree.mkdir(dir);
  if (git_binary().empty()) {
    tree.mkdir(dir + "/.git/info");  // enough for quob to see a repository
    return;
  }
  // ASSERT leaves just this function, which is why it returns void; the calling test goes on with
  // the failure recorded.
  ASSERT_EQ(run_git(tree, tree.path(dir), {"init", "-q"}).code, 0);
}

// The listing is the expected one, and git agrees where it can be asked.
void expect_listing(const temp_tree& tree, const std::string& start,
                    const std::vector<std::string>& kept,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
  EXPECT_EQ(listed(tree, start, "IGNOREFILES = ON\n", {}, env), forms(kept));
  // git_listing runs git with the isolated environment alone, so extra variables would reach quob
  // but not git, and the two could not be compared.
  if (!git_binary().empty() && env.empty()) {
    EXPECT_EQ(git_listing(tree, start), forms(kept));
  }
}

TEST(IgnoreFiles, KeywordValues) {
  temp_tree tree;
  git_init(tree, "r");
  tree.write("r/.gitignore", "*.o\n");
  tree.write("r/a.c", "old\n");
  tree.write("r/a.o", "old\n");
  // Without the keyword nothing is ignored, and keyword and value are also taken in other letter
  // cases, with or without blanks around the equals sign. The .gitignore file is itself listed, as
  // no rule here matches it.
  struct {
    const char* lines;
    std::vector<std::string> kept;
  } cases[] = {
      {"", {".gitignore", "a.c", "a.o"}},
      {"IGNOREFILES = OFF\n", {".gitignore", "a.c", "a.o"}},
      {"IGNOREFILES = ON\n", {".gitignore", "a.c"}},
      {"ignorefiles = yes\n", {".gitignore", "a.c"}},
      {"IgnoreFiles=True\n", {".gitignore", "a.c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(tree, "r", c.lines), forms(c.kept)) << c.lines;
}

TEST(IgnoreFiles, ABadValueEndsTheRun) {
  temp_tree tree;
  tree.write("r/a.c", "old\n");
  tree.write("opts/o.quo", std::string(kOptions) + "IGNOREFILES = MAYBE\n" + kSet);
  run_result r = run_quob_in(tree.path("r"), {display(tree.path("opts/o.quo"))});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "You must use \"ON\", \"OFF\", \"YES\", \"NO\", \"TRUE\", or "
                              "\"FALSE\" for options\n"))
      << r.out;
  EXPECT_TRUE(read_paths(r.out).empty());
}

// Nested and negated rules, each a tree of its own.
TEST(IgnoreFiles, NestedAndNegatedRules) {
  struct file {
    const char* path;
    const char* bytes;
  };
  struct {
    const char* name;
    std::vector<file> files;
    std::vector<std::string> kept;
  } cases[] = {
      {"deeper file overrides",
       {{".gitignore", "*.log\n"}, {"sub/.gitignore", "!keep.log\n"}, {"x.log", ""},
        {"sub/keep.log", ""}, {"sub/other.log", ""}},
       {".gitignore", "sub/.gitignore", "sub/keep.log"}},
      {"no re-include below an excluded dir",
       {{".gitignore", "build/\n!build/keep.txt\n"}, {"build/keep.txt", ""}, {"build/a/b", ""},
        {"src/build", ""}},
       {".gitignore", "src/build"}},
      {"a directory matched leaves its files out",
       {{".gitignore", "foo/*\n!foo/keep.c\n"}, {"foo/bar/hello.c", ""}, {"foo/keep.c", ""},
        {"foo/x.c", ""}},
       {".gitignore", "foo/keep.c"}},
      {"everything but C files",
       {{".gitignore", "*\n!*/\n!*.c\n"}, {"a/b.c", ""}, {"a/b.h", ""}, {"c.c", ""}},
       {"a/b.c", "c.c"}},
      {"anchored in its own directory",
       {{"sub/.gitignore", "/x\nd/y\n"}, {"x", ""}, {"sub/x", ""}, {"sub/z/x", ""},
        {"sub/d/y", ""}, {"sub/z/d/y", ""}},
       {"sub/.gitignore", "sub/z/d/y", "sub/z/x", "x"}},
      {"a .gitignore ignores itself",
       {{".gitignore", ".gitignore\n"}, {"sub/.gitignore", "a\n"}, {"sub/a", ""}, {"b", ""}},
       {"b"}},
      {"byte-order mark, CR LF, escapes and trailing blanks",
       {{".gitignore", "\xEF\xBB\xBF*.tmp\r\n\\#lit\r\n\\!bang\r\nsp\\ \r\ntrail   \r\n"},
        {"a.tmp", ""}, {"#lit", ""}, {"!bang", ""}, {"sp ", ""}, {"sp", ""}, {"trail", ""},
        {"#lit2", ""}},
       {"#lit2", ".gitignore", "sp"}},
      {"names with blanks, stars and brackets",
       {{".gitignore", "a b\n\\*\n[[]x]\nd\\[1\\]/\n"}, {"a b", ""}, {"*", ""}, {"[x]", ""},
        {"d[1]/f", ""}, {"ab", ""}, {"x", ""}},
       {".gitignore", "ab", "x"}},
      {"case is exact",
       {{".gitignore", "*.O\nREADME\n"}, {"a.o", ""}, {"readme", ""}, {"README", ""}},
       {".gitignore", "a.o", "readme"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_tree tree;
    git_init(tree, "r");
    for (const file& f : c.files) tree.write(std::string("r/") + f.path, f.bytes);
    expect_listing(tree, "r", c.kept);
  }
}

// Where the rules come from: above the start directory, the repository's
// own files, the user's excludes file, and what is never read.
TEST(IgnoreFiles, Sources) {
  temp_tree tree;
  git_init(tree, "r");
  // Starting in r/sub/dir, each suffix is ruled out by one source: .top and .mid by the
  // directories above, .own by the start itself, .info and .xdg by the two exclude files.
  tree.write("r/.gitignore", "*.top\n");
  tree.write("r/sub/.gitignore", "*.mid\n");
  tree.write("r/sub/dir/.gitignore", "*.own\n");
  // Rules in info/exclude count from the repository's top, so /sub/dir/anchored hits
  // r/sub/dir/anchored and leaves deep/anchored alone.
  tree.write("r/.git/info/exclude", "*.info\n/sub/dir/anchored\n");
  tree.write("home/.config/git/ignore", "*.xdg\n");
  for (const char* f : {"a.top", "a.mid", "a.own", "a.info", "anchored", "a.xdg", "a.keep",
                        "deep/anchored"})
    tree.write(std::string("r/sub/dir/") + f, "");
  // The *.own rule stands one level further down, so this file stays in the listing of r/sub.
  tree.write("r/sub/a.own", "");
  expect_listing(tree, "r/sub/dir", {".gitignore", "a.keep", "deep/anchored"});
  expect_listing(tree, "r/sub", {".gitignore", "a.own", "dir/.gitignore", "dir/a.keep",
                                 "dir/deep/anchored"});
}

TEST(IgnoreFiles, ExcludesFileFromTheConfigFiles) {
  // Key names are matched without regard to case. A relative excludesFile counts from the
  // repository's top, not from r/sub where quob starts, while a relative include.path counts from
  // the file that holds it, here home/.gitconfig. In the last case the global file names
  // ~/nothing, which this test never creates.
  struct {
    const char* name;
    const char* global;     // ~/.gitconfig
    const char* repo;       // .git/config addition
    const char* included;   // ~/inc.cfg
  } cases[] = {
      {"global, ~/ expanded", "[core]\n\texcludesFile = ~/my-ignore\n", "", ""},
      {"quoted, with a comment", "[Core]\n  ExcludesFile = \"~/my-ignore\" ; mine\n", "", ""},
      {"relative: from the top", "", "[core]\n\texcludesfile = ../home/my-ignore\n", ""},
      {"through include.path", "[include]\n\tpath = inc.cfg\n", "",
       "[core]\nexcludesFile = ~/my-ignore\n"},
      {"the repository's wins", "[core]\n\texcludesFile = ~/nothing\n",
       "[core]\n\texcludesFile = ~/my-ignore\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_tree tree;
    git_init(tree, "r");
    tree.write("home/.gitconfig", c.global);
    tree.write("home/inc.cfg", c.included);
    std::string config = tree.read("r/.git/config");
    // Without git no config was written, so whatever the read returned is dropped.
    if (git_binary().empty()) config.clear();
    tree.write("r/.git/config", config + c.repo);
    tree.write("home/my-ignore", "*.mine\n");
    tree.write("home/.config/git/ignore", "*.xdg\n");  // not read: the config names another
    tree.write("r/sub/a.mine", "");
    tree.write("r/sub/a.xdg", "");
    // a.mine going shows that the named file was read, and a.xdg staying that the default one was
    // not.
    expect_listing(tree, "r/sub", {"a.xdg"});
  }
}

// With XDG_CONFIG_HOME empty, the default place is .config/git/ignore below HOME. Only quob is
// checked, since the extra variable makes expect_listing leave git out.
TEST(IgnoreFiles, DefaultExcludesFileWithoutXdgConfigHome) {
  temp_tree tree;
  git_init(tree, "r");
  tree.write("home/.config/git/ignore", "*.xdg\n");
  tree.write("r/a.xdg", "");
  tree.write("r/b", "");
  expect_listing(tree, "r", {"b"}, {{"XDG_CONFIG_HOME", ""}});
}

TEST(IgnoreFiles, NeverRead) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a .gitignore that is a symbolic link";
#else
  temp_tree tree;
  tree.write("outer/.gitignore", "*\n");  // above the repository's top
  git_init(tree, "outer/r");
  tree.write("outer/r/real.rules", "*.x\n");
  ASSERT_EQ(symlink("real.rules", tree.path("outer/r/.gitignore").c_str()), 0);
  tree.write("outer/r/a.x", "");
  tree.write("outer/r/real.rules.bak", "");
  // A .gitignore that is a link is not read; the link itself is never a
  // file to treat.
  expect_listing(tree, "outer/r", {"a.x", "real.rules", "real.rules.bak"});
#endif
}

TEST(IgnoreFiles, ExcludeFilesMayBeLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: exclude files through symbolic links";
#else
  temp_tree tree;
  git_init(tree, "r");
  // Unlike a .gitignore, both exclude files are read through a link: a.y goes by the repository's
  // and a.x by the user's.
  tree.write("home/rules", "*.x\n");
  tree.write("r/.git/info/real", "*.y\n");
  // git init may have put a file here already, and symlink fails on an existing name; removing one
  // that is missing is no error.
  fs::remove(tree.path("r/.git/info/exclude"));
  ASSERT_EQ(symlink("real", tree.path("r/.git/info/exclude").c_str()), 0);
  tree.mkdir("home/.config/git");
  ASSERT_EQ(symlink(tree.path("home/rules").c_str(), tree.path("home/.config/git/ignore").c_str()),
            0);
  tree.write("r/a.x", "");
  tree.write("r/a.y", "");
  tree.write("r/a.z", "");
  expect_listing(tree, "r", {"a.z"});
#endif
}

TEST(IgnoreFiles, OutsideARepositoryOnlyTheStartAndBelow) {
  temp_tree tree;
  tree.write(".gitignore", "*.up\n");  // the tree's root holds no .git
  tree.write("t/.gitignore", "*.here\n");
  tree.write("t/s/.gitignore", "*.below\n");
  // Outside a repository the user's file doesn't count, so a.xdg stays; a.up stays because the
  // search doesn't go above the start.
  tree.write("home/.config/git/ignore", "*.xdg\n");
  for (const char* f : {"a.up", "a.here", "s/a.below", "a.xdg"}) tree.write(std::string("t/") + f, "");
  // git cannot be asked outside a repository: the expected list alone.
  EXPECT_EQ(listed(tree, "t"),
            forms({".gitignore", "a.up", "a.xdg", "s/.gitignore"}));
}

TEST(IgnoreFiles, AGitFileLeadsToTheGitDirectory) {
  temp_tree tree;
  // store holds just the two files quob is meant to read, not what git needs to take a directory
  // as a repository, so git is not asked.
  tree.write("store/info/exclude", "*.ex\n");
  tree.write("store/config", "[core]\n\texcludesFile = ~/mine\n");
  tree.write("home/mine", "*.mine\n");
  // The path counts from the directory of the .git file, here w. Quob starts in w/sub and has to
  // go up to find it.
  tree.write("w/.git", "gitdir: ../store\n");
  tree.write("w/.gitignore", "*.gi\n");
  for (const char* f : {"a.ex", "a.mine", "a.gi", "a.c"}) tree.write(std::string("w/sub/") + f, "");
  EXPECT_EQ(listed(tree, "w/sub"), forms({"a.c"}));
}

// A linked worktree: its .git file leads to .git/worktrees/<name>, whose
// commondir leads back to the repository's info/exclude and config.
TEST(IgnoreFiles, ALinkedWorktreeReadsTheCommonGitDirectory) {
  if (git_binary().empty()) GTEST_SKIP() << no_host_tool("git");
  temp_tree tree;
  git_init(tree, "main");
  tree.write("main/a.c", "old\n");
  // A worktree needs a commit to check out, and this one puts a.c into wt.
  ASSERT_EQ(run_git(tree, tree.path("main"), {"add", "a.c"}).code, 0);
  ASSERT_EQ(run_git(tree, tree.path("main"),
                    {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "one"})
                .code,
            0);
  ASSERT_EQ(run_git(tree, tree.path("main"), {"worktree", "add", "-q", "../wt"}).code, 0);
  // The rules are written in main alone; b.ex and b.mine vanish from wt only if quob goes through
  // to the common directory.
  tree.write("main/.git/info/exclude", "*.ex\n");
  tree.write("main/.git/config", tree.read("main/.git/config") +
                                     "[core]\n\texcludesFile = ~/mine\n");
  tree.write("home/mine", "*.mine\n");
  for (const char* f : {"b.ex", "b.mine", "b.c"}) tree.write(std::string("wt/sub/") + f, "");
  expect_listing(tree, "wt", {"a.c", "sub/b.c"});
}

TEST(IgnoreFiles, StartingInsideAnIgnoredDirectorySelectsNothing) {
  temp_tree tree;
  git_init(tree, "r");
  tree.write("r/.gitignore", "out/\n/gen/*\n");
  tree.write("r/out/deep/a.c", "old\n");
  tree.write("r/gen/x/a.c", "old\n");
  tree.write("r/src/a.c", "old\n");
  expect_listing(tree, "r/out", {});
  expect_listing(tree, "r/out/deep", {});
  expect_listing(tree, "r/gen/x", {});
  expect_listing(tree, "r/src", {"a.c"});
}

// An ignored directory is not entered: the walk's progress lines never
// name it, and one that cannot be entered costs no error.
TEST(IgnoreFiles, AnIgnoredDirectoryIsNotEntered) {
  temp_tree tree;
  git_init(tree, "r");
  tree.write("r/.gitignore", "node_modules/\n");
  tree.write("r/node_modules/pkg/a.js", "old\n");
  tree.write("r/a.js", "old\n");
  // With no permissions, entering it would fail and show as an error, except for root, for whom
  // the search for the name in the output still holds.
  chmod(tree.path("r/node_modules").c_str(), 0);
  tree.write("opts/o.quo", std::string(kOptions) + "IGNOREFILES = ON\n" + kSet);
  run_options options;
  options.cwd = tree.path("r");
  options.env = isolated_env(tree);
  run_result r = run_quob({display(tree.path("opts/o.quo"))}, options);
  // Permissions come back ahead of the checks, since mode 0 would also keep a cleanup from going
  // into the directory.
  chmod(tree.path("r/node_modules").c_str(), 0755);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(upper(r.out), "NODE_MODULES")) << r.out;
  EXPECT_FALSE(contains(r.out, "Error detected")) << r.out;
}

TEST(IgnoreFiles, TheOptionsFilePatternsApplyToWhatIsLeft) {
  temp_tree tree;
  git_init(tree, "r");
  tree.write("r/.gitignore", "*.o\n");
  for (const char* f : {"a.c", "b.c", "a.o", "a.h"}) tree.write(std::string("r/") + f, "old\n");
  // Including *.o doesn't bring a.o back, as the ignore rule still holds. a.h matches no include
  // and b.c is excluded by name, which leaves a.c.
  tree.write("opts/o.quo", std::string("QUOB FILE VERSION 2\nFILEINCLUDE = *.c\n"
                                       "FILEINCLUDE = *.o\nFILEEXCLUDE = b.c\nPATHS = ON\n"
                                       "TESTMODE = FILENAMES\nIGNOREFILES = ON\n") + kSet);
  run_options options;
  options.cwd = tree.path("r");
  options.env = isolated_env(tree);
  run_result r = run_quob({display(tree.path("opts/o.quo"))}, options);
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string R = upper(display(tree.path("r")));
  EXPECT_EQ(read_paths(r.out), std::vector<std::string>{R + "\\a.c"});
}

// A real treatment (not test mode) changes exactly the files left, and one
// file at a time or three give the same console.
TEST(IgnoreFiles, TreatsWhatIsLeftTheSameWithOneOrThreeAtOnce) {
  std::string outs[2];
  const char* jobs[] = {"/J1", "/J3"};
  for (int j = 0; j < 2; ++j) {
    temp_tree tree;
    git_init(tree, "r");
    tree.write("r/.gitignore", "*.gen\nbuild/\n");
    for (const char* f : {"a.txt", "b.gen", "build/c.txt", "d/e.txt", "d/f.gen"})
      tree.write(std::string("r/") + f, "old\n");
    // *.gen is included, so nothing but the ignore rules keeps b.gen and d/f.gen unchanged.
    // Without a TESTMODE line the files are really written.
    tree.write("opts/o.quo", std::string("QUOB FILE VERSION 2\nFILEINCLUDE = *.txt,*\n"
                                         "FILEINCLUDE = *.gen,*\nPATHS = ON\nUNDO = OFF\n"
                                         "IGNOREFILES = ON\n") + kSet);
    run_options options;
    options.cwd = tree.path("r");
    options.env = isolated_env(tree);
    run_result r = run_quob({display(tree.path("opts/o.quo")), jobs[j]}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(tree.read("r/a.txt"), "new\n");
    EXPECT_EQ(tree.read("r/d/e.txt"), "new\n");
    EXPECT_EQ(tree.read("r/b.gen"), "old\n");
    EXPECT_EQ(tree.read("r/build/c.txt"), "old\n");
    EXPECT_EQ(tree.read("r/d/f.gen"), "old\n");
    // Times and the tree's path can differ between the two runs and have to be masked before the
    // outputs are compared. The path may appear as it is, in display form or in capitals, and each
    // form is turned into T.
    std::string out = mask_times(r.out);
    size_t at;
    while ((at = out.find(tree.root())) != std::string::npos) out.replace(at, tree.root().size(), "T");
    for (const std::string& shown : {display(tree.root()), upper(display(tree.root()))})
      while ((at = out.find(shown)) != std::string::npos) out.replace(at, shown.size(), "T");
    outs[j] = out;
  }
  EXPECT_EQ(outs[0], outs[1]);
}

// ---- Seeded random trees against git ----------------------------------------

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  // The engine's sequence is fixed by the standard, while the library's distributions may differ
  // between implementations. The list must not be empty, since the remainder is taken by its size.
  return from[rng() % from.size()];
}

// A random rule line built from the tree's names and the rules' syntax.
std::string random_rule(std::mt19937& rng, const std::vector<std::string>& names) {
  static const std::vector<std::string> kGlobs = {"*", "?", "*.c", "[ab]*", "[!a]*", "**",
                                                  "[[:alpha:]]*", "\\*", "*[", "a\\ "};
  std::string r;
  switch (rng() % 6) {
    case 0: r = pick(rng, names); break;
    case 1: r = pick(rng, kGlobs); break;
    case 2: r = pick(rng, names) + "/" + pick(rng, names); break;
    case 3: r = "**/" + pick(rng, names); break;
    case 4: r = pick(rng, names) + "/**"; break;
    // Joins the first character of a name to a glob: "x.c" and "*.c" give "x*.c".
    default: r = pick(rng, names).substr(0, 1) + pick(rng, kGlobs);
  }
  // The names #h and !n would otherwise read as a comment and a negation. This has to come before
  // the lines below, which add those marks deliberately.
  if (r[0] == '#' || r[0] == '!') r = "\\" + r;
  if (rng() % 4 == 0) r = "/" + r;
  if (rng() % 4 == 0) r += "/";
  // Added after the slash so that the mark stands first: ab can grow to /ab, /ab/ and then !/ab/.
  if (rng() % 3 == 0) r = "!" + r;
  if (rng() % 8 == 0) r += "   ";
  if (rng() % 10 == 0) r = "# " + r;
  return r;
}

void random_tree(const temp_tree& tree, const std::string& top, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<std::string> names = {"a",  "b",   "ab",  "a b", ".d",  "x.c", "y.o",
                                          "*",  "[a]", "a.b", "#h",  "!n",  "c d.c", "bb"};
  // The top is the empty string and each directory ends in a slash, so a name can be appended to
  // any of them directly.
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 12; ++i) {
    std::string parent = pick(rng, dirs);
    std::string d = parent + pick(rng, names) + "/";
    // d ends in a slash, so four slashes are four levels and a fifth is refused. A skipped try is
    // not repeated, so there may be fewer than twelve directories.
    if (std::count(d.begin(), d.end(), '/') > 4 || std::find(dirs.begin(), dirs.end(), d) != dirs.end())
      continue;
    tree.mkdir(top + "/" + d);
    dirs.push_back(d);
  }
  for (int i = 0; i < 40; ++i) {
    std::string rel = pick(rng, dirs) + pick(rng, names);
    // Files and directories draw from the same names, and a file can't be written over a
    // directory.
    if (fs::is_directory(tree.path(top + "/" + rel))) continue;
    tree.write(top + "/" + rel, "x\n");
  }
  for (const std::string& d : dirs) {
    // About half of the directories get a .gitignore, of one to five rules, some with a byte-order
    // mark or CR LF ends.
    if (rng() % 2) continue;
    std::string text = rng() % 5 == 0 ? "\xEF\xBB\xBF" : "";
    const char* end = rng() % 4 == 0 ? "\r\n" : "\n";
    int lines = 1 + static_cast<int>(rng() % 5);
    for (int l = 0; l < lines; ++l) text += random_rule(rng, names) + end;
    if (!fs::is_directory(tree.path(top + "/" + d + ".gitignore")))
      tree.write(top + "/" + d + ".gitignore", text);
  }
  if (rng() % 2) tree.write(top + "/.git/info/exclude", random_rule(rng, names) + "\n");
  if (rng() % 2) tree.write("home/.config/git/ignore", random_rule(rng, names) + "\n");
}

// QUOB_ORACLE_TREES=N runs N seeds (by hand); a few here.
TEST(IgnoreFilesOracle, RandomTreesListWhatGitKeeps) {
  if (git_binary().empty()) GTEST_SKIP() << no_host_tool("git");
  int seeds = 4;
  // atoi gives 0 for text that is not a number, and then no tree is tried.
  if (const char* s = std::getenv("QUOB_ORACLE_TREES")) seeds = std::atoi(s);
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    temp_tree tree;
    git_init(tree, "r");
    random_tree(tree, "r", static_cast<unsigned>(seed));
    EXPECT_EQ(listed(tree, "r"), git_listing(tree, "r"));
    // And from a directory below the top, where the rules above apply.
    std::vector<std::string> subdirs;
    for (const auto& e : fs::directory_iterator(tree.path("r")))
      if (e.is_directory() && !e.is_symlink() && e.path().filename() != ".git")
        subdirs.push_back(e.path().filename().string());
    // A directory iterator has no set order; sorting lets a seed pick the same directory on each
    // run. With three directories seed 4 takes index 1.
    std::sort(subdirs.begin(), subdirs.end());
    if (!subdirs.empty()) {
      const std::string sub = "r/" + subdirs[seed % subdirs.size()];
      EXPECT_EQ(listed(tree, sub), git_listing(tree, sub)) << sub;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// A real checkout: QUOB's own sources with the build output its
// .gitignore leaves out, nested ignore files and generated names beside
// the sources.
TEST(IgnoreFilesOracle, QuobsOwnTreeWithBuildOutput) {
  if (git_binary().empty()) GTEST_SKIP() << no_host_tool("git");
  temp_tree tree;
  git_init(tree, "r");
  const fs::path source = QUOB_SOURCE_DIR;
  for (const char* part : {"src", "tests", "bench", "doc", "docs", "examples", "CMakeLists.txt",
                           "README.md", ".gitignore"})
    if (fs::exists(source / part))
      fs::copy(source / part, tree.path(std::string("r/") + part), fs::copy_options::recursive);
  // Only the names matter here: some are to be left out and some, like keep.tmp and keep.inc,
  // brought back by a negated rule.
  for (const char* f : {"build/quob", "build/CMakeFiles/quob.dir/src/run/main.cc.o",
                        "build-asan/quob_tests", "bench/__pycache__/bench_util.cpython-311.pyc",
                        "src/select/wildmatch.o", "src/select/wildmatch.cc~", "tests/core",
                        "tests/keep.tmp", "tests/x.tmp", "src/gen/table.inc", "src/gen/keep.inc"})
    tree.write(std::string("r/") + f, "x\n");
  tree.write("r/src/.gitignore", "*.o\n*~\ngen/*\n!gen/keep.inc\n");
  tree.write("r/tests/.gitignore", "core\n*.tmp\n!keep.tmp\n");
  std::vector<std::string> kept = git_listing(tree, "r");
  // Two short or empty lists could agree by accident; this makes sure the sources were really
  // copied.
  EXPECT_GT(kept.size(), 100u);
  EXPECT_EQ(listed(tree, "r"), kept);
  // Started in src, quob still has to apply the rules of r/.gitignore above it.
  EXPECT_EQ(listed(tree, "r/src"), git_listing(tree, "r/src"));
}

}  // namespace
