// RENAMES through the real binary: files and directories renamed with their
// contents, every refusal, the test-mode list, count mode, the report line,
// the preview through git apply and patch -p1, the undo after a run, and one
// or several files at once giving the same run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

using namespace testing_util;
namespace fs = std::filesystem;

namespace {

// Every file (its bytes) and directory ("<dir>") below `root`, but the
// options file and git's own directory.
std::map<std::string, std::string> snapshot(const temp_tree& tree) {
  // Paths are relative to the root and the map is sorted, so two trees at different places compare
  // equal whatever order the file system lists them in.
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(fs_path(tree.root()));
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = utf8_path(it->path().lexically_relative(fs_path(tree.root())));
    // This matches at the top level alone. Skipping the entry is not enough for a directory:
    // without the call below, the iterator would still go into .git and report its files as
    // ".git/...".
    if (rel == ".git" || rel == "job.quo") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // is_directory() follows links, so a link to a directory has to be told apart here; it is not
    // recorded as a directory of the tree.
    state[rel] = it->is_directory() && !it->is_symlink() ? "<dir>" : tree.read(rel);
  }
  return state;
}

using tree_map = std::map<std::string, std::string>;

// `more` holds further option lines for the whole run and stands before the sets. Both it and
// `sets` must bring their own line ends, as nothing is put between them.
std::string job(const std::string& renames, const std::string& sets,
                const std::string& more = "") {
  return "QUOB FILE VERSION 2\nFILEINCLUDE = *.c,*\nFILEINCLUDE = *.h,*\nPATHS = ON\n"
         "RENAMES = " + renames + "\n" + more + sets;
}

// Here `more` holds options of this one set, such as "INQUOTES = ON\n", and must end in a newline
// so that SET = END starts its own line.
std::string set(const std::string& name, const std::string& search, const std::string& replace,
                const std::string& more = "") {
  return "SET = START, " + name + "\nSEARCH = " + search + "\nREPLACE = " + replace + "\n" + more +
         "SET = END\n";
}

// A plain search without WHOLEWORD, so it also acts inside longer names: a_foo_bar.c becomes
// a_spam_eggs.c and foo_bar_unchanged.h becomes spam_eggs_unchanged.h.
const std::string kModuleSet = set("Module", "foo_bar", "spam_eggs");

// The upper-cased report form of directory `rel` of the tree.
std::string shown_dir(const temp_tree& tree, const std::string& rel = "") {
  // Takes the resolved path of the root, since that is the form the report is compared with. A "/"
  // within `rel` is not turned into a backslash, so deeper directories are joined by the caller,
  // as in dir + "\\SUB".
  const std::string top = report_dir(real_path(tree.root()));
  return rel.empty() ? top : top + "\\" + upper(rel);
}

// `dir` is expected in the form shown_dir gives, while the two names keep their own case. One
// directory serves both sides, because a rename changes the last part of a path alone.
std::string rename_line(const std::string& dir, const std::string& from, const std::string& to) {
  return "Rename: \"" + dir + "\\" + from + "\" -> \"" + dir + "\\" + to + "\"\n";
}

// An empty `why` drops the comma too, giving a message that goes from the quoted name straight to
// the colon. The tests with host failures expect that form.
std::string refusal(const std::string& dir, const std::string& name, const std::string& to,
                    const std::string& why) {
  return "Cannot rename to \"" + to + "\"" + (why.empty() ? "" : ", " + why) + ":\n\"" + dir +
         "\\" + name + "\"\n";
}

// A refused rename leaves the exit code of the run at 0, so this line in the output is what tells
// a run with refusals from one without.
constexpr const char* kErrorLine = "****** Error detected!";

// ---- Files -----------------------------------------------------------------------

TEST(Renames, FilesGetTheirNewNamesWithTheirContents) {
  // Names and contents are treated apart from each other: foo_bar_unchanged.h gets a new name
  // though no line of it matches, and other.c keeps both. The whole tree is compared, so an old
  // name left beside the new one would fail too.
  temp_tree tree;
  tree.write("src/foo_bar.c", "#include \"foo_bar.h\"\nint foo_bar;\n");
  tree.write("src/foo_bar.h", "extern int foo_bar;\n");
  tree.write("src/other.c", "nothing here\n");
  tree.write("src/foo_bar_unchanged.h", "no mention\n");
  tree.write("job.quo", job("FILES", kModuleSet));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(contains(r.out, kErrorLine)) << r.out;
  EXPECT_EQ(snapshot(tree), (tree_map{{"src", "<dir>"},
                                      {"src/spam_eggs.c", "#include \"spam_eggs.h\"\nint spam_eggs;\n"},
                                      {"src/spam_eggs.h", "extern int spam_eggs;\n"},
                                      {"src/spam_eggs_unchanged.h", "no mention\n"},
                                      {"src/other.c", "nothing here\n"}}));
}

TEST(Renames, OffOrLeftOutRenamesNothingAndKeepsTheReport) {
  temp_tree tree;
  tree.write("foo_bar.c", "foo_bar\n");
  const std::string sets = kModuleSet;
  // The first run has no RENAMES line at all; its report is the one the run with RENAMES = OFF
  // must repeat.
  tree.write("job.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.c,*\nVERBOSE = rep.log\n" + sets);
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  EXPECT_TRUE(tree.exists("foo_bar.c"));
  const std::string without = tree.read("rep.log");
  EXPECT_FALSE(contains(without, "Renamed")) << without;
  // OVERWRITE matters here: rep.log still holds the first report, and the comparison needs the
  // second one by itself.
  tree.write("job.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.c,*\nVERBOSE = rep.log, OVERWRITE\n"
                        "RENAMES = OFF\n" + sets);
  // The first run replaced the contents, so they are put back; otherwise the second run would find
  // nothing to change and its counts would differ.
  tree.write("foo_bar.c", "foo_bar\n");
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  EXPECT_TRUE(tree.exists("foo_bar.c"));
  EXPECT_EQ(mask_times(tree.read("rep.log")), mask_times(without));
}

// The verbose file names each rename and counts them on a line of its own.
TEST(Renames, TheReportCountsRenamedFilesAndDirectories) {
  // Two files and their directory change names, but just one line of contents does, so the counts
  // for lines and for renames cannot be mixed up unnoticed.
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/a_foo_bar.c", "x\n");
  tree.write("job.quo", job("ALL", kModuleSet, "VERBOSE = rep.log\n"));
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  const std::string report = tree.read("rep.log");
  EXPECT_TRUE(contains(report, "and Changed 1 Line\nRenamed 2 Files and 1 Directory\n\nS&R"))
      << report;
  // The file's line still shows the old directory, FOO_BAR, because a directory gets its new name
  // after the files in it.
  const std::string top = shown_dir(tree);
  EXPECT_TRUE(contains(report, rename_line(top + "\\FOO_BAR", "foo_bar.c", "spam_eggs.c")))
      << report;
  EXPECT_TRUE(contains(report, rename_line(top, "foo_bar", "spam_eggs"))) << report;
  // The first run left nothing else to rename, so this one file gives the count "1 File and 0
  // Directories", which checks the singular and the plural for zero.
  tree.write("one/foo_bar.c", "x\n");
  tree.write("job.quo", job("FILES", kModuleSet, "VERBOSE = rep.log, OVERWRITE\n"));
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  EXPECT_TRUE(contains(tree.read("rep.log"), "Renamed 1 File and 0 Directories\n"))
      << tree.read("rep.log");
}

// A name passes through the sets as one line does: in their order, each
// set's result the next one's input; sets that need lines, quotes or an
// activating string take no part.
TEST(Renames, NamesPassThroughTheSetsThatCanActOnANameInOrder) {
  // The contents of each file match the set meant for it. When a name stays as it was, this shows
  // that the set worked and took no part in naming, and not that it failed to match at all.
  temp_tree tree;
  tree.write("alpha.c", "alpha\n");
  tree.write("quoted.c", "\"quoted\"\n");
  tree.write("after.c", "x after\n");
  tree.write("blk.c", "blk end\n");
  tree.write("Pat12.c", "Pat12\n");
  // alpha.c becomes beta.c by the first set and gamma.c by the second, so the order counts. In the
  // last set ^ stands for the start of the name and $1 carries the digits over: Pat12.c becomes
  // P12.c.
  const std::string sets = set("First", "alpha", "beta") + set("Second", "beta", "gamma") +
                           set("Quotes", "quoted", "q", "INQUOTES = ON\n") +
                           set("Activated", "after", "a", "ACTIVATE = x\n") +
                           set("Block", "blk", "b", "BLOCKSTART = ON\nBLOCKEND = end\n") +
                           set("Pattern", "^Pat([0-9]+)", "P$1", "REGEX = ON\n");
  tree.write("job.quo", job("FILES", sets));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // quoted.c, after.c and blk.c keep their names while their contents are changed: the quotes, the
  // activating x and the end of the block are found in the lines, not in the name.
  EXPECT_EQ(snapshot(tree), (tree_map{{"gamma.c", "gamma\n"},
                                      {"quoted.c", "\"q\"\n"},
                                      {"after.c", "x a\n"},
                                      {"blk.c", "b\n"},
                                      {"P12.c", "P12\n"}}));
}

TEST(Renames, KeepCaseAndWholeWordSetsRenameEverySpelling) {
  temp_tree tree;
  tree.write("FooBar.java", "class FooBar {}\n");
  tree.write("foo-bar.c", "x\n");
  tree.write("foo_barn.c", "x\n");
  // Written out because job() does not select *.java. KEEPCASE lets the one search foo_bar find
  // FooBar and foo-bar and gives each replacement the same spelling; WHOLEWORD keeps foo_barn out.
  tree.write("job.quo", "QUOB FILE VERSION 2\nFILEINCLUDE = *.java,*\nFILEINCLUDE = *.c,*\n"
                        "RENAMES = FILES\n" +
                            set("Module", "foo_bar", "spam_eggs", "KEEPCASE = ON\nWHOLEWORD = ON\n"));
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  EXPECT_EQ(snapshot(tree), (tree_map{{"SpamEggs.java", "class SpamEggs {}\n"},
                                      {"spam-eggs.c", "x\n"},
                                      {"foo_barn.c", "x\n"}}));
}

// ---- Refusals ---------------------------------------------------------------------

struct refusal_case {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  std::map<std::string, std::string> files;  // in the start directory
  std::string sets;
  // Each text is used as a format: its %s is filled with the start directory, and any other
  // percent sign would have to be doubled. An empty list means that the rename must succeed.
  std::vector<std::string> messages;  // refusal(...) texts, for the start directory
  // The whole tree after the run as snapshot() gives it, so directories have to be listed as
  // "<dir>" as well.
  tree_map after;
  // Why the case cannot be made on Windows, where names that differ only in
  // case are one name; nullptr where it can.
  const char* not_on_windows = nullptr;
};

// GoogleTest finds this by its signature and prints a case by its name instead of dumping its
// fields as raw bytes.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class RenameRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(RenameRefusal, IsReportedAndTheFileKeepsItsTreatedContentsUnderItsOldName) {
  const refusal_case& c = GetParam();
#ifdef _WIN32
  if (c.not_on_windows) GTEST_SKIP() << "POSIX only: " << c.not_on_windows;
#endif
  temp_tree tree;
  for (const auto& [rel, bytes] : c.files) tree.write(rel, bytes);
  tree.write("job.quo", job("FILES", c.sets));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  // A refusal is reported but does not fail the run, so the code is 0 for the cases with messages
  // and for those without.
  EXPECT_EQ(r.code, 0) << r.out;
  for (const std::string& m : c.messages) {
    // The directory is filled in here because the table of cases is built before the temporary
    // tree exists.
    const std::string want = fmt(m.c_str(), shown_dir(tree).c_str());
    EXPECT_TRUE(contains(r.out, want)) << want << "\n----\n" << r.out;
  }
  // Checked both ways: a case with messages must show the error line, and one without must not.
  EXPECT_EQ(contains(r.out, kErrorLine), !c.messages.empty()) << r.out;
  EXPECT_EQ(snapshot(tree), c.after);
}

// Where the old contents match the set, they are expected in their new form under the old name:
// refusing a/b.c still leaves "a/b\n" in foo_bar.c. The sets for the empty name, "." and ".."
// search for the whole name with its extension, as a remaining ".c" would make a valid name.
std::vector<refusal_case> refusal_cases() {
  std::vector<refusal_case> cases = {
      {"NameExists",
       {{"foo_bar.c", "foo_bar\n"}, {"spam_eggs.c", "mine\n"}},
       kModuleSet,
       {"Cannot rename to \"spam_eggs.c\", the name exists:\n\"%s\\foo_bar.c\"\n"},
       {{"foo_bar.c", "spam_eggs\n"}, {"spam_eggs.c", "mine\n"}}},
      {"NameExistsAsADirectory",
       {{"foo_bar.c", "x\n"}, {"spam_eggs.c/keep.txt", "k\n"}},
       kModuleSet,
       {"Cannot rename to \"spam_eggs.c\", the name exists:\n\"%s\\foo_bar.c\"\n"},
       {{"foo_bar.c", "x\n"}, {"spam_eggs.c", "<dir>"}, {"spam_eggs.c/keep.txt", "k\n"}}},
      // Two entries of one directory given the same new name: the first
      // in the run's order has it.
      {"TwoEntriesToOneName",
       {{"a.c", "1\n"}, {"b.c", "2\n"}},
       set("A", "a.c", "x.c") + set("B", "b.c", "x.c"),
       {"Cannot rename to \"x.c\", another entry was renamed to it:\n\"%s\\b.c\"\n"},
       {{"x.c", "1\n"}, {"b.c", "2\n"}}},
      // Names are told apart by case on this host: only the exact name
      // collides.
      {"CaseOnlyDifferenceIsNoCollision",
       {{"foo.c", "1\n"}, {"bar.c", "2\n"}},
       set("Up", "foo", "Bar"),
       {},
       {{"Bar.c", "1\n"}, {"bar.c", "2\n"}},
       "Bar.c and bar.c are one name where the file system ignores case (the case "
       "CaseOnlyDifferenceCollides has it there)"},
      {"CaseOnlyRename",
       {{"readme.c", "1\n"}},
       set("Up", "readme", "README"),
       {},
       {{"README.c", "1\n"}},
       "where the file system ignores case, README.c is found taken (by readme.c itself) and the "
       "rename is refused"},
      {"Slash",
       {{"foo_bar.c", "foo_bar\n"}},
       set("Slash", "foo_bar", "a/b"),
       {"Cannot rename to \"a/b.c\", a name cannot hold /, \\ or NUL:\n\"%s\\foo_bar.c\"\n"},
       {{"foo_bar.c", "a/b\n"}}},
      {"Backslash",
       {{"foo_bar.c", "x\n"}},
       set("Backslash", "foo_bar", "a\\b"),
       {"Cannot rename to \"a\\b.c\", a name cannot hold /, \\ or NUL:\n\"%s\\foo_bar.c\"\n"},
       {{"foo_bar.c", "x\n"}}},
      {"Empty",
       {{"gone.c", "x\n"}},
       set("Empty", "gone.c", ""),
       {"Cannot rename to \"\", a name cannot be empty:\n\"%s\\gone.c\"\n"},
       {{"gone.c", "x\n"}}},
      {"DotDot",
       {{"up.c", "x\n"}},
       set("Dots", "up.c", ".."),
       {"Cannot rename to \"..\", not a name:\n\"%s\\up.c\"\n"},
       {{"up.c", "x\n"}}},
      {"Dot",
       {{"here.c", "x\n"}},
       set("Dot", "here.c", "."),
       {"Cannot rename to \".\", not a name:\n\"%s\\here.c\"\n"},
       {{"here.c", "x\n"}}},
  };
#ifdef _WIN32
  // The file system ignores case: a name that differs only in case from
  // another entry's is taken.
  cases.push_back({"CaseOnlyDifferenceCollides",
                   {{"foo.c", "1\n"}, {"bar.c", "2\n"}},
                   set("Up", "foo", "Bar"),
                   {"Cannot rename to \"Bar.c\", the name exists:\n\"%s\\foo.c\"\n"},
                   {{"bar.c", "2\n"}, {"foo.c", "1\n"}}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, RenameRefusal, testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Renames, ANewPathOverThePathLimitIsRefused) {
  temp_tree tree;
  tree.write("x.c", "x\n");
  // The new name alone has 2102 characters, 2100 and ".c", so it is over the limit of 2000 however
  // short the path of the temporary directory is.
  tree.write("job.quo", job("FILES", set("Long", "x", std::string(2100, 'y'))));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  // The search starts at the comma after the quoted name, which spares the test from repeating the
  // 2100 characters.
  EXPECT_TRUE(contains(r.out, ", path longer than 2000 characters:\n\"" + shown_dir(tree) +
                                  "\\x.c\"\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, kErrorLine));
  EXPECT_TRUE(tree.exists("x.c"));
}

// ---- Directories --------------------------------------------------------------------

TEST(Renames, AllRenamesDirectoriesAfterEverythingBelowThemButNeverTheStart) {
  temp_tree tree;
  // The tree is first built in the root and then moved below a start directory whose own name
  // holds foo_bar.
  tree.mkdir("foo_bar");
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/sub_foo_bar/a_foo_bar.h", "foo_bar\n");
  tree.write("foo_bar/sub_foo_bar/notes.txt", "foo_bar\n");
  tree.write("foo_bar/empty_foo_bar/.keep", "");
  tree.write("other/x.c", "x\n");
  tree.write("job.quo", job("ALL", kModuleSet));
  // The start directory's own name would change too: it never does.
  const std::string start = tree.path("foo_bar_start");
  fs::create_directory(start);
  // These moves also take the options file along, since the run is started in the new directory
  // and looks for job.quo there.
  fs::rename(tree.path("foo_bar"), start + "/foo_bar");
  fs::rename(tree.path("other"), start + "/other");
  fs::rename(tree.path("job.quo"), start + "/job.quo");
  run_result r = run_quob_in(start, {"job.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> names;
  // Lists the names itself, as snapshot() would begin at the root of the tree, one level above the
  // start directory. The options file is therefore in the expected list.
  for (const auto& e : fs::recursive_directory_iterator(fs_path(start)))
    names.push_back(utf8_path(e.path().lexically_relative(fs_path(start))));
  // The order of a directory iterator is not specified, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  // empty_foo_bar holds no selected file and still gets its new name: under ALL a directory is
  // judged by its own name, not by what was treated in it.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "job.quo", "other", "other/x.c", "spam_eggs", "spam_eggs/empty_spam_eggs",
                       "spam_eggs/empty_spam_eggs/.keep", "spam_eggs/spam_eggs.c",
                       "spam_eggs/sub_spam_eggs", "spam_eggs/sub_spam_eggs/a_spam_eggs.h",
                       "spam_eggs/sub_spam_eggs/notes.txt"}));
  // notes.txt matches neither *.c nor *.h, so its contents stay, yet it is reached through two
  // renamed directories.
  EXPECT_EQ(tree.read("foo_bar_start/spam_eggs/sub_spam_eggs/notes.txt"), "foo_bar\n");
  EXPECT_EQ(tree.read("foo_bar_start/spam_eggs/sub_spam_eggs/a_spam_eggs.h"), "spam_eggs\n");
}

// What the run selects, dates and ignore rules included, is judged on the
// old names; FILES never renames a directory.
TEST(Renames, SelectionIsJudgedOnTheOldNames) {
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/keep_foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/ignored_foo_bar.c", "foo_bar\n");
  tree.write(".gitignore", "ignored_*\n");
  // The exclusion names the old file exactly. Judged on its new name, keep_spam_eggs.c, the file
  // would no longer match and would be treated.
  tree.write("job.quo", job("FILES", kModuleSet,
                            "FILEEXCLUDE = keep_foo_bar.c\nIGNOREFILES = ON\n"));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // foo_bar still stands as a directory here, although its name matches the set, because FILES
  // leaves directories alone. The two files left out keep their names and also their contents.
  EXPECT_EQ(snapshot(tree), (tree_map{{".gitignore", "ignored_*\n"},
                                      {"foo_bar", "<dir>"},
                                      {"foo_bar/spam_eggs.c", "spam_eggs\n"},
                                      {"foo_bar/keep_foo_bar.c", "foo_bar\n"},
                                      {"foo_bar/ignored_foo_bar.c", "foo_bar\n"}}));
}

TEST(Renames, ADirectoryWhoseNewNameExistsKeepsItsNameAndItsTreatedFiles) {
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("spam_eggs/mine.c", "mine\n");
  // The files are renamed before their directory is tried, so foo_bar/spam_eggs.c is in place when
  // the directory itself is refused. The two directories are not merged.
  tree.write("job.quo", job("ALL", kModuleSet));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  EXPECT_TRUE(contains(r.out, refusal(shown_dir(tree), "foo_bar", "spam_eggs", "the name exists")))
      << r.out;
  EXPECT_TRUE(contains(r.out, kErrorLine));
  EXPECT_EQ(snapshot(tree), (tree_map{{"foo_bar", "<dir>"},
                                      {"foo_bar/spam_eggs.c", "spam_eggs\n"},
                                      {"spam_eggs", "<dir>"},
                                      {"spam_eggs/mine.c", "mine\n"}}));
}

// ---- Test mode and count mode ---------------------------------------------------------

TEST(Renames, TestModeListsEachRenameInTheRunsOrderAndChangesNothing) {
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/other.c", "x\n");
  tree.write("foo_bar/sub/b_foo_bar.h", "x\n");
  tree.write("foo_bar/taken_foo_bar.c", "x\n");
  tree.write("foo_bar/taken_spam_eggs.c", "x\n");
  tree.write("job.quo", job("ALL", kModuleSet));
  // Taken before the run and compared after it, so a changed byte would show up as well as a
  // changed name.
  const tree_map before = snapshot(tree);
  run_result r = run_quob_in(tree.root(), {"job.quo", "/T"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(snapshot(tree), before);
  const std::string dir = shown_dir(tree, "foo_bar");
  // Each Rename line follows its file's Read lines; a directory's comes
  // after everything below it.
  std::string want_order;
  // The files of a directory come before its subdirectories, so taken_foo_bar.c stands ahead of
  // SUB. Its refusal is already told in test mode, because taken_spam_eggs.c is there to be found;
  // other.c has a Read line and no Rename line.
  for (const std::string& line :
       {"Read: \"" + dir + "\\foo_bar.c\"", rename_line(dir, "foo_bar.c", "spam_eggs.c"),
        "Read: \"" + dir + "\\other.c\"", "Read: \"" + dir + "\\taken_foo_bar.c\"",
        refusal(dir, "taken_foo_bar.c", "taken_spam_eggs.c", "the name exists"),
        "Read: \"" + dir + "\\SUB\\b_foo_bar.h\"",
        rename_line(dir + "\\SUB", "b_foo_bar.h", "b_spam_eggs.h"),
        rename_line(shown_dir(tree), "foo_bar", "spam_eggs")}) {
    const size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n----\n" << r.out;
    // want_order holds the line checked just before, and each line has to start after that one.
    // Comparing neighbours is enough to fix the order of the whole list.
    EXPECT_GT(at, want_order.empty() ? 0 : r.out.find(want_order)) << line;
    want_order = line;
  }
}

TEST(Renames, CountModeRenamesNothing) {
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("job.quo", job("ALL", kModuleSet, "TESTMODE = COUNT\n"));
  const tree_map before = snapshot(tree);
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The word is a prefix of "Renamed" too, so this rules out the count line along with the single
  // Rename lines.
  EXPECT_FALSE(contains(r.out, "Rename")) << r.out;
  EXPECT_EQ(snapshot(tree), before);
}

TEST(Renames, ABadValueIsRefused) {
  temp_tree tree;
  tree.write("job.quo", job("SOME", kModuleSet));
  run_result r = run_quob_in(tree.root(), {"job.quo"});
  // A bad value in the options ends with code 1, unlike a refused rename, which leaves the code at
  // 0.
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "\nRenames keyword uses FILES, ALL or OFF\n")) << r.out;
}

// ---- Preview -------------------------------------------------------------------------

// Runs `tool` with `args` in `cwd`, `input` on its standard input, outside
// any repository and without the user's git configuration.
run_result run_tool(const std::string& tool, const std::vector<std::string>& args,
                    const std::string& cwd, const std::string& input = "") {
  // run_quob serves as a general way to start a program here: setting `binary` replaces the
  // program it runs.
  run_options options;
  options.binary = tool;
  options.cwd = cwd;
  options.stdin_bytes = input;
  // The parent directory as ceiling stops git from searching above `cwd`. Inside a repository, git
  // apply would take the paths relative to that repository and could pass over files outside the
  // current directory.
  options.env = {{"GIT_CEILING_DIRECTORIES", fs::path(cwd).parent_path().string()},
                 {"GIT_CONFIG_NOSYSTEM", "1"},
                 {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  // Makes standard error a copy of standard output in the child, so that the complaints of git or
  // patch appear in the output the assertions print.
  options.in_child = [] { dup2(1, 2); };
  return run_quob(args, options);
}

struct preview_case {
  const char* name;
  // The value of the RENAMES keyword, FILES or ALL.
  std::string renames;
  std::map<std::string, std::string> files;
  // A binary change and a link (not on Windows, where the tests make no
  // links): patch -p1 applies neither.
  bool git_only = false;
};

void PrintTo(const preview_case& c, std::ostream* os) { *os << c.name; }

class RenamePreview : public testing::TestWithParam<preview_case> {};

// The patch /P prints, applied by git apply (and by patch -p1 where it
// holds no binary change) to a copy of the start tree, gives exactly the
// tree the run leaves; the preview writes the run's verbose file.
TEST_P(RenamePreview, AppliedGivesExactlyTheRunsTree) {
  const preview_case& c = GetParam();
  // `start` is kept as it was for comparison, `run` gets the real run, `by_git` first the preview
  // and then git apply, and `by_patch` the same patch through patch -p1.
  temp_tree start, run, by_git, by_patch;
  for (const auto& [rel, bytes] : c.files) start.write(rel, bytes);
#ifndef _WIN32
  // Made after the loop, since the directory foo_bar comes into being with its first file. The
  // target is relative, so the link stays valid within each copy.
  if (c.git_only) fs::create_symlink("foo_bar.c", start.path("foo_bar/link_foo_bar"));
#endif
  // The report is written beside the tree and not in it, so it does not show up in the snapshots
  // that are compared.
  start.write("job.quo", job(c.renames, kModuleSet, "VERBOSE = ../rep.log\n"));
  for (const temp_tree* t : {&run, &by_git, &by_patch}) copy_tree(start.root(), t->root());
  // The verbose file of a tree, its paths and times masked.
  auto verbose_of = [](const temp_tree& t) {
    std::string text = mask_times(t.read("../rep.log"));
    // The root appears in two spellings, the upper-cased one of the report and the plain one. Both
    // have to be masked, because the trees being compared lie at different places.
    for (const std::string& top : {report_dir(real_path(t.root())), display(real_path(t.root()))})
      for (size_t at; (at = text.find(top)) != std::string::npos;) text.replace(at, top.size(), "<TOP>");
    return text;
  };

  run_result real = run_quob_in(run.root(), {"job.quo"});
  // Stops the test here, as the comparisons below mean nothing without a finished run to compare
  // with.
  ASSERT_EQ(real.code, 0) << real.out;
  run_result preview = run_quob_in(by_git.root(), {"job.quo", "/P"});
  ASSERT_EQ(preview.code, 0) << preview.out;
  // Has to be checked before the patch is applied, as by_git is the tree that git apply changes
  // next.
  EXPECT_EQ(snapshot(by_git), snapshot(start)) << "a preview changes nothing";
  EXPECT_TRUE(contains(preview.out, "\nrename from foo_bar/foo_bar.c\n")) << preview.out;
  EXPECT_EQ(verbose_of(by_git), verbose_of(run));
  EXPECT_TRUE(contains(verbose_of(run), "\nRename: \"<TOP>\\FOO_BAR\\foo_bar.c\" -> \"<TOP>\\"))
      << verbose_of(run);
  // Without this, a run that did nothing and a patch that did nothing would agree and the test
  // would pass.
  EXPECT_NE(snapshot(run), snapshot(start));
#ifdef _WIN32
  // Under Wine the host's git and patch start, but their exit codes are lost.
  return;
#endif

  // The patch lies outside the tree as well, or it would be one file too many in the snapshot.
  by_git.write("../patch", preview.out);
  run_result applied = run_tool("/usr/bin/git", {"apply", by_git.path("../patch")}, by_git.root());
  ASSERT_EQ(applied.code, 0) << applied.out << "\n" << preview.out;
  EXPECT_EQ(snapshot(by_git), snapshot(run)) << preview.out;
  if (c.git_only) return;
  // Here the patch goes in through standard input. -p1 removes the leading a/ and b/ from the
  // names, and -s keeps the tool quiet unless something goes wrong.
  applied = run_tool("/usr/bin/patch", {"-p1", "-s"}, by_patch.root(), preview.out);
  ASSERT_EQ(applied.code, 0) << applied.out << "\n" << preview.out;
  EXPECT_EQ(snapshot(by_patch), snapshot(run)) << preview.out;
}

// The files cover different forms of a patch: name and contents changed, name alone, a space in
// the name, a nested directory, a new name already taken and a file that is not selected. Under
// ALL even notes.txt must be in the patch, since the directory above it is renamed and a patch can
// move a directory just by moving its files.
const std::map<std::string, std::string> kModuleTree = {
    {"foo_bar/foo_bar.c", "#include \"foo_bar.h\"\nline 2\nline 3\nline 4\nint foo_bar;\n"},
    {"foo_bar/foo_bar.h", "no mention\n"},
    {"foo_bar/notes.txt", "foo_bar stays: not selected\n"},
    {"foo_bar/foo_bar notes.c", "a space in the name: foo_bar\n"},
    {"foo_bar/sub_foo_bar/deep_foo_bar.c", "foo_bar\n"},
    {"foo_bar/taken_foo_bar.c", "foo_bar\n"},
    {"foo_bar/taken_spam_eggs.c", "x\n"},
    {"other/x.h", "x\n"},
};

// Works on a copy, so the cases without a binary file still see the plain tree.
std::map<std::string, std::string> with_binary() {
  std::map<std::string, std::string> files = kModuleTree;
  // The length is given because of the NUL inside: 7 bytes, the NUL, 6 bytes and the newline make
  // 15. Without it the string would end after foo_bar, and git would not take the file for binary.
  files["foo_bar/bin_foo_bar.c"] = std::string("foo_bar\0binary\n", 15);
  return files;
}

INSTANTIATE_TEST_SUITE_P(Cases, RenamePreview,
                         testing::Values(preview_case{"Files", "FILES", kModuleTree},
                                         preview_case{"All", "ALL", kModuleTree},
                                         preview_case{"AllWithBinaryAndLink", "ALL", with_binary(), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The similarity is git's own for this pair.
TEST(RenamePreviewForm, IsGitsRenameForm) {
  temp_tree tree;
  // The three kept lines have 21 bytes; the old file has 29 and the new one 31. 21 of 31 is 67.7%,
  // cut down to 67.
  tree.write("foo_bar.c", "foo_bar\nkept 1\nkept 2\nkept 3\n");
  tree.write("foo_bar.h", "unchanged\n");
  tree.write("job.quo", job("FILES", kModuleSet));
  run_result r = run_quob_in(tree.root(), {"job.quo", "/P"});
  EXPECT_EQ(r.code, 0);
  // The whole output is compared, so /P may print nothing besides the patch. foo_bar.h has no
  // content change and thus no --- and +++ lines.
  EXPECT_EQ(r.out,
            "diff --git a/foo_bar.c b/spam_eggs.c\n"
            "similarity index 67%\n"
            "rename from foo_bar.c\n"
            "rename to spam_eggs.c\n"
            "--- a/foo_bar.c\n"
            "+++ b/spam_eggs.c\n"
            "@@ -1,4 +1,4 @@\n"
            "-foo_bar\n"
            "+spam_eggs\n"
            " kept 1\n"
            " kept 2\n"
            " kept 3\n"
            "diff --git a/foo_bar.h b/spam_eggs.h\n"
            "similarity index 100%\n"
            "rename from foo_bar.h\n"
            "rename to spam_eggs.h\n");
}

// ---- Undo ------------------------------------------------------------------------------

TEST(RenameUndo, GivesBackTheOldNamesAndContents) {
  temp_tree tree;
  for (const auto& [rel, bytes] : kModuleTree) tree.write(rel, bytes);
  tree.write("job.quo", job("ALL", kModuleSet));
  const tree_map before = snapshot(tree);
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  // Makes sure that there is something to undo; otherwise the last comparison would hold without
  // any work done.
  ASSERT_NE(snapshot(tree), before);
  run_result r = run_quob_in(tree.root(), {"--undo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Four files had their contents changed: foo_bar.c, "foo_bar notes.c", deep_foo_bar.c and
  // taken_foo_bar.c. Six names changed: the first three of these, foo_bar.h and the two
  // directories. taken_foo_bar.c counts for its contents but not for its name, which was refused.
  EXPECT_TRUE(contains(r.out, "\n4 files given back, 0 output files removed, "
                              "6 names given back\n"))
      << r.out;
  EXPECT_EQ(snapshot(tree), before);
}

// Where a new name holds another entry by the time of the undo, or the old
// name was taken meanwhile, the entry keeps its new name and is named; the
// rest comes back, the files below a directory first.
TEST(RenameUndo, RefusesWhereANameWasTakenOverAfterTheRun) {
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/a_foo_bar.c", "x\n");
  tree.write("foo_bar/b_foo_bar.c", "x\n");
  tree.write("job.quo", job("ALL", kModuleSet));
  ASSERT_EQ(run_quob_in(tree.root(), {"job.quo"}).code, 0);
  // Another file now stands at a new name; an old name is taken; and the
  // directory's old name is taken too.
  fs::remove(tree.path("spam_eggs/a_spam_eggs.c"));
  // The renamed file is removed and a new one written, so the name now belongs to a different
  // file, not to the old one with other bytes.
  tree.write("spam_eggs/a_spam_eggs.c", "someone else's\n");
  tree.write("spam_eggs/b_foo_bar.c", "new\n");
  tree.mkdir("foo_bar");
  run_result r = run_quob_in(tree.root(), {"--undo"});
  // An undo that had to leave something ends with code 1, while a run with refused renames ends
  // with 0.
  EXPECT_EQ(r.code, 1) << r.out;
  const std::string top = display(real_path(tree.root()));
  // The undo shows paths in their own case, not in the upper-cased form of the run's report, hence
  // display() instead of shown_dir().
  EXPECT_TRUE(contains(r.out, "Old name taken since the run, left as it is:\n\"" + top +
                                  "\\spam_eggs\"\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "New name taken over since the run, left as it is:\n\"" + top +
                                  "\\spam_eggs\\a_spam_eggs.c\"\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Old name taken since the run, left as it is:\n\"" + top +
                                  "\\spam_eggs\\b_spam_eggs.c\"\n"))
      << r.out;
  // spam_eggs.c gets back both its old name and its old contents although its directory stays
  // spam_eggs. The other entries stand exactly as they did before the undo, the stranger's file
  // included.
  EXPECT_EQ(snapshot(tree), (tree_map{{"foo_bar", "<dir>"},
                                      {"spam_eggs", "<dir>"},
                                      {"spam_eggs/foo_bar.c", "foo_bar\n"},
                                      {"spam_eggs/a_spam_eggs.c", "someone else's\n"},
                                      {"spam_eggs/b_foo_bar.c", "new\n"},
                                      {"spam_eggs/b_spam_eggs.c", "x\n"}}));
}

// ---- The host's side -----------------------------------------------------------------

#ifndef _WIN32
run_result run_with_faults(const temp_tree& tree, const std::string& plan,
                           const std::vector<std::string>& args = {"job.quo"}) {
  // Starts a separate build of the program that reads its plan from QUOB_FAULT: the operation,
  // which of its calls fails (* for every one) and the error it gives.
  run_options options;
  options.cwd = tree.root();
  options.binary = QUOB_FAULTS_BINARY;
  options.env = {{"QUOB_FAULT", plan}};
  return run_quob(args, options);
}

// Where the file system has no rename that may not replace, a file is
// linked under its new name and unlinked from its old one; a directory is
// not renamed. The undo gives back both.
TEST(RenameOnTheHost, WithoutANoReplaceRenameFilesAreLinkedAndDirectoriesRefused) {
  temp_tree tree;
  tree.write("foo_bar/foo_bar.c", "foo_bar\n");
  tree.write("foo_bar/plain_foo_bar.h", "x\n");
  tree.write("job.quo", job("ALL", kModuleSet));
  const tree_map before = snapshot(tree);
  // EINVAL is the answer of a file system that does not know the no-replace flag, so the run turns
  // to linking. EIO, used in the next test, counts as a real failure and has no such second way.
  run_result r = run_with_faults(tree, "noreplace:*:EINVAL");
  EXPECT_EQ(r.code, 0) << r.out;
  // Directories cannot be hard-linked, so foo_bar keeps its name. The message has no reason after
  // the new name, and the files below have still been renamed.
  EXPECT_TRUE(contains(r.out, refusal(shown_dir(tree), "foo_bar", "spam_eggs", ""))) << r.out;
  EXPECT_EQ(snapshot(tree), (tree_map{{"foo_bar", "<dir>"},
                                      {"foo_bar/spam_eggs.c", "spam_eggs\n"},
                                      {"foo_bar/plain_spam_eggs.h", "x\n"}}));
  // Run with the ordinary binary, so no failure is injected while the names are given back.
  r = run_quob_in(tree.root(), {"--undo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(snapshot(tree), before);
}

// A rename the host refuses leaves the file under its old name with its
// new contents, names it, and the run goes on to the next file.
TEST(RenameOnTheHost, AFailedRenameIsNamedAndTheRunGoesOn) {
  temp_tree tree;
  tree.write("a_foo_bar.c", "foo_bar\n");
  tree.write("b_foo_bar.c", "foo_bar\n");
  tree.write("job.quo", job("FILES", kModuleSet));
  // Just the first such rename fails, which is that of a_foo_bar.c; the one for b_foo_bar.c then
  // goes through.
  run_result r = run_with_faults(tree, "noreplace:1:EIO");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, refusal(shown_dir(tree), "a_foo_bar.c", "a_spam_eggs.c", "")))
      << r.out;
  EXPECT_TRUE(contains(r.out, kErrorLine));
  // The contents of a_foo_bar.c are new although its rename failed, so the replacement does not
  // depend on the new name being given.
  EXPECT_EQ(snapshot(tree),
            (tree_map{{"a_foo_bar.c", "spam_eggs\n"}, {"b_spam_eggs.c", "spam_eggs\n"}}));
}

#else   // _WIN32
TEST(RenameOnTheHost, PosixOnly) {
  GTEST_SKIP() << "POSIX only: the host's failures are made by the fault-injection build";
}
#endif  // _WIN32

// ---- Several files at once --------------------------------------------------------------

TEST(Renames, OneFileAtATimeAndSeveralGiveTheSameRun) {
  std::string outputs[2];
  tree_map trees[2];
  // The same job with one worker and with three. The output is compared as well as the tree, so
  // several workers must also report in the order of one.
  const char* workers[2] = {"/J1", "/J3"};
  for (int i = 0; i < 2; ++i) {
    temp_tree tree;
    // Four directories with twelve files each give 48 files, enough for the three workers to be
    // busy at the same time.
    for (int d = 0; d < 4; ++d)
      for (int f = 0; f < 12; ++f)
        tree.write(fmt("dir_foo_bar%d/f%02d_foo_bar.c", d, f), fmt("foo_bar %d\n", f));
    // This name and the directory below are taken on purpose, one refusal for a file in
    // dir_foo_bar1 and one for dir_foo_bar2, so that refusals have to keep their place in the
    // order too.
    tree.write("dir_foo_bar1/f03_spam_eggs.c", "taken\n");
    tree.write("dir_spam_eggs2/x.c", "taken\n");
    tree.write("job.quo", job("ALL", kModuleSet));
    run_result r = run_quob_in(tree.root(), {"job.quo", workers[i]});
    EXPECT_EQ(r.code, 0) << r.out;
    // Times and the path of the temporary tree differ between the two runs and are masked before
    // the outputs are compared.
    outputs[i] = mask_times(r.out);
    // The runs lie in trees of their own.
    for (const std::string& top :
         {report_dir(real_path(tree.root())), display(real_path(tree.root()))})
      for (size_t at; (at = outputs[i].find(top)) != std::string::npos;)
        outputs[i].replace(at, top.size(), "<TOP>");
    trees[i] = snapshot(tree);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(trees[0], trees[1]);
  // Two runs that renamed nothing would be equal as well, so one renamed directory is looked for
  // by name. dir_foo_bar2 keeps its name because dir_spam_eggs2 exists, but its files have their
  // new ones.
  EXPECT_TRUE(trees[0].count("dir_spam_eggs0/f00_spam_eggs.c"));
  EXPECT_TRUE(trees[0].count("dir_foo_bar2/f00_spam_eggs.c"));
}

}  // namespace
