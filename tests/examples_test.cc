// The examples in examples/, each run in a copy as its README line says: every
// file the run leaves behind, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

using file_map = std::map<std::string, std::string>;  // relative path: bytes

// Keys are paths relative to the root of the tree, so two snapshots compare with == and a missing,
// added or altered file makes them differ. Directories are skipped: an empty one left behind does
// not show in the map and needs a check of its own, as in the module rename test.
file_map files_below(const temp_tree& tree) {
  file_map files;
  for (const auto& entry : fs::recursive_directory_iterator(fs_path(tree.root())))
    if (entry.is_regular_file()) {
      std::string rel = utf8_path(fs::relative(entry.path(), fs_path(tree.root())));
      files[rel] = tree.read(rel);
    }
  return files;
}

// googletest builds a new fixture object for each test, so each starts with its own tree and
// snapshot. A test calls copy_example(), then run(), then compares files_below(tree_) with before_
// or before_with(), which also proves that files the test does not list kept their bytes.
class ExampleTest : public testing::Test {
 protected:
  // Copies examples/<name> into the tree and notes its files.
  void copy_example(const std::string& name) {
    copy_tree(std::string(QUOB_SOURCE_DIR) + "/examples/" + name, tree_.root());
    // The snapshot has to come after the copy and before the first run. Taken later, it would hold
    // the program's own output and the comparisons would prove nothing.
    before_ = files_below(tree_);
  }

  // The working directory is the root of the copy, so a test names an options file without its
  // directory. A second call in one test works on the tree as the first call left it.
  run_result run(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    run_options options;
    options.cwd = tree_.root();
    options.env = std::move(env);
    return run_quob(args, options);
  }

  // The files of the copy as they were, with `changes` written over them.
  file_map before_with(const file_map& changes) const {
    // Works on a copy, so before_ stays intact for later comparisons. An entry in `changes`
    // replaces a file or adds one but cannot take one away: a test whose run renames files must
    // erase the old paths itself.
    file_map files = before_;
    for (const auto& [rel, bytes] : changes) files[rel] = bytes;
    return files;
  }

  // Sets the last-write time of `rel` to noon `days` days before today.
  void written_days_ago(const std::string& rel, int days) const {
    // Counting back from now keeps the file's age the same on whatever day the test runs.
    time_t when = time(nullptr) - static_cast<time_t>(days) * 24 * 60 * 60;
    struct tm local;
    localtime_r(&when, &local);
    // struct tm counts years from 1900 and months from 0, while set_mtime takes calendar numbers:
    // 5 March 2024 is held as 124 and 2, which become 2024 and 3.
    tree_.set_mtime(rel, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }

  temp_tree tree_;
  file_map before_;
};

TEST_F(ExampleTest, QuickStart) {
  copy_example("quick-start");
  run_result r = run({"example.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  file_map after = files_below(tree_);
  // Ends the test if there is no report. Otherwise the operator[] below would add an empty entry,
  // and the failure would look like a wrong heading.
  ASSERT_EQ(after.count("report.log"), 1u);
  EXPECT_TRUE(contains(after["report.log"], "S&R Statistics:\n")) << after["report.log"];
  // The report is new, so it is not in before_ and would count as a difference. It is taken out
  // once its heading is checked, and the rest of the tree is compared byte for byte.
  after.erase("report.log");
  EXPECT_EQ(after, before_with({
                       {"readme.txt",
                        "Welcome to the Velmorin Gadget manual.\n"
                        "The Velmorin Gadget ships in one \"color\" only; its colour is grey.\n"
                        "[draft removed] See the appendix.\n"},
                       {"docs/notes.txt",
                        "Notes on the Velmorin Gadget:\n"
                        "  label = \"color: grey\"\n"},
                   }));
}

TEST_F(ExampleTest, RenameProductLeavesTheChangeLog) {
  copy_example("rename-product");
  run_result r = run({"rename.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Two files may change. Any other file of the copy is held to its old bytes by before_with(), so
  // a replacement that strays into a file meant to be left alone fails here.
  EXPECT_EQ(files_below(tree_),
            before_with({
                {"manual/index.txt",
                 "The Velmorin Gadget manual\n"
                 "\n"
                 "The Velmorin Gadget turns plain text into fine print. Start it with\n"
                 "velmorin-gadget --fine, or read install/linux.txt first.\n"},
                {"manual/install/linux.txt",
                 "Installing the Velmorin Gadget on Linux\n"
                 "\n"
                 "Unpack the archive and run ./velmorin-gadget --check.\n"
                 "The Velmorin Gadget needs no other program.\n"},
            }));
}

TEST_F(ExampleTest, RenameModuleRenamesItsFilesAndDirectoryAndIsUndone) {
  copy_example("rename-module");
  run_result r = run({"rename.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Built by hand from before_, because before_with() cannot express that the four old paths are
  // gone.
  file_map after = before_;
  for (const char* gone : {"src/user-store/user_store.h", "src/user-store/user_store.c",
                           "src/user-store/UserStoreTest.java", "docs/user-store.txt"})
    after.erase(gone);
  after["src/main.c"] =
      "#include \"account-book/account_book.h\"\n"
      "\n"
      "int main(void) { return account_book_open(\"users\") != 0; }\n";
  after["src/account-book/account_book.h"] =
      "#ifndef ACCOUNT_BOOK_H\n"
      "#define ACCOUNT_BOOK_H\n"
      "/* The account_book keeps users; see docs/account-book.txt. */\n"
      "struct account_book;\n"
      "struct account_book *account_book_open(const char *path);\n"
      "#endif\n";
  after["src/account-book/account_book.c"] =
      "#include \"account_book.h\"\n"
      "\n"
      "struct account_book *account_book_open(const char *path) { return 0; }\n";
  after["src/account-book/AccountBookTest.java"] =
      "class AccountBookTest {\n"
      "  AccountBook store = new AccountBook();\n"
      "}\n";
  after["docs/account-book.txt"] =
      "The account-book module keeps users; its header is account_book.h.\n";
  EXPECT_EQ(files_below(tree_), after);
  // The map holds regular files alone, so an old directory left behind empty would pass the
  // comparison above.
  EXPECT_FALSE(tree_.exists("src/user-store"));

  // The undo runs in the same tree, directly after the rename, and has to find that run by itself:
  // no options file is named.
  r = run({"--undo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Five files had their text changed: main.c and the four renamed ones. The five names are those
  // four files and the directory src/user-store.
  EXPECT_TRUE(contains(r.out, "5 files given back, 0 output files removed, 5 names given back\n"))
      << r.out;
  EXPECT_EQ(files_below(tree_), before_);
}

TEST_F(ExampleTest, DropDraftsKeepsADraftWithTheStopString) {
  copy_example("drop-drafts");
  run_result r = run({"drop-drafts.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Two drafts give way to the "draft removed" comment, one of them in the middle of a line. The
  // third has "<!-- keep -->" before its end mark and must survive whole, with its start and end
  // marks.
  EXPECT_EQ(files_below(tree_),
            before_with({
                {"site/index.html",
                 "<h1>Velmorin Gadget</h1>\n"
                 "<p>Fine print from plain text.</p>\n"
                 "<!-- draft removed -->\n"
                 "<p>Read the <a href=\"news/release.html\">release notes</a>.</p>\n"},
                {"site/news/release.html",
                 "<h2>Release 2.0</h2>\n"
                 "<p>Files are read byte for byte. <!-- draft removed --></p>\n"
                 "<!-- draft -->\n"
                 "<p>Reviewed by the team; publish with the next release.</p>\n"
                 "<!-- keep -->\n"
                 "<!-- end draft -->\n"
                 "<p>Thanks to everyone who tested it.</p>\n"},
            }));
}

TEST_F(ExampleTest, CountOnlyChangesNothing) {
  copy_example("count-only");
  run_result r = run({"count.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out,
                       "Found 3 Files in 2 Directories and Changed 5 Lines \n\n"
                       "S&R Statistics:\n"
                       "     Count  Set Name\n"
                       "     -----  --------\n"
                       "         3  TODO notes\n"
                       "         2  FIXME notes\n"))
      << r.out;
  EXPECT_EQ(files_below(tree_), before_);
}

TEST_F(ExampleTest, RecentChangesTreatsOnlyTheLastDays) {
  copy_example("recent-changes");
  // The ages lie on either side of the range in recent.quo: the first run must take the file of 2
  // days and pass over the one of 30.
  written_days_ago("notes/meeting.txt", 2);
  written_days_ago("notes/archive.txt", 30);
  run_result r = run({"recent.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string meeting =
      "Meeting notes\n"
      "We receive the new parts on Friday.\n"
      "Please receive them at the back door.\n";
  EXPECT_EQ(files_below(tree_), before_with({{"notes/meeting.txt", meeting}}));

  // A switch after the options file widens the range.
  r = run({"recent.quo", "/M30"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The meeting notes are expected with the same text as after the first run, so treating them a
  // second time must not alter them again.
  EXPECT_EQ(files_below(tree_),
            before_with({{"notes/meeting.txt", meeting},
                         {"notes/archive.txt",
                          "Archived notes\n"
                          "We did not receive the parts in time.\n"}}));
}

TEST_F(ExampleTest, BesideWritesEveryFileAndLeavesTheOriginals) {
  copy_example("beside-or-in-place");
  // This test and the next copy the same example and both pass hosts.quo second. The first options
  // file alone decides whether the result goes to a new file or into the old one.
  run_result r = run({"beside.quo", "hosts.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // Both .conf files keep their old bytes because they are not listed. mail.new must equal
  // mail.conf: a file without a match still gets its output file.
  EXPECT_EQ(files_below(tree_),
            before_with({
                {"config/web.new", "host = new.example.org\nport = 8443\n"},
                {"config/mail.new", before_["config/mail.conf"]},
            }));
}

TEST_F(ExampleTest, InPlaceRewritesOnlyChangedFiles) {
  copy_example("beside-or-in-place");
  // An old date makes a needless rewrite visible: equal bytes written again would pass the
  // comparison of contents but bring the date up to the present.
  tree_.set_mtime("config/mail.conf", 2020, 1, 2);
  run_result r = run({"in-place.quo", "hosts.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(files_below(tree_),
            before_with({{"config/web.conf", "host = new.example.org\nport = 8443\n"}}));
  struct stat st;
  // Stops the test if stat fails, since st would then be read without having been filled.
  ASSERT_EQ(stat(tree_.path("config/mail.conf").c_str(), &st), 0);
  struct tm local;
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2020) << "an unchanged file keeps its date";
}

TEST_F(ExampleTest, NamesAndCodesFillTheTemplates) {
  copy_example("names-and-codes");
  // The value given to SIGNER must come out as the last line of the letter.
  run_result r = run({"sign.quo"}, {{"SIGNER", "Ann Example"}});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(files_below(tree_),
            before_with({{"letters/order.txt",
                          "Dear customer,\n"
                          "\n"
                          "  your order ships today; we call it \"the quick one\".\n"
                          "\n"
                          "Ship to: 1 Main Street\n"
                          "12345 Springfield\n"
                          "\n"
                          "Yours,\n"
                          "Ann Example\n"}}));
}

TEST_F(ExampleTest, PatternRenameUsesTheGroupsOfEachMatch) {
  copy_example("pattern-rename");
  run_result r = run({"patterns.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The expected text has "v2" next to "version 1.10.0", and get_retry_count next to
  // timeout_value, so a pattern that reaches too far fails here as surely as one that misses a
  // match.
  EXPECT_EQ(files_below(tree_),
            before_with({
                {"notes/release.txt",
                 "Release notes\n"
                 "Author: Ada Lovelace\n"
                 "\n"
                 "version 1.2.3 reads files byte for byte.\n"
                 "version 1.10.0 follows in spring, then v2.\n"
                 "Thanks, Charles, for the tests.\n"
                 "Reviewed by: Grace Hopper\n"},
                {"src/config.c",
                 "/* Settings. Author: Grace Hopper */\n"
                 "int timeout_value(void);\n"
                 "int get_retry_count(void);\n"
                 "int budget_value(void) { return limit_value() + timeout_value(); }\n"},
            }));
}

TEST_F(ExampleTest, KeepCaseRenamesEverySpellingAndOnlyWholeWords) {
  copy_example("keep-case");
  run_result r = run({"rename.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The paths keep the old name while the text takes the new one, so user_store.c includes
  // "account_book.h": unlike the rename-module example, this one changes contents alone. user_id
  // and the parameter `store` stay, being parts of the old name and not the whole of it.
  EXPECT_EQ(files_below(tree_),
            before_with({
                {"src/user_store.h",
                 "#ifndef ACCOUNT_BOOK_H\n"
                 "#define ACCOUNT_BOOK_H\n"
                 "/* The AccountBook keeps users by key; the KEY 0 is not valid. */\n"
                 "#define ACCOUNT_BOOK_MAX 64\n"
                 "struct account_book;\n"
                 "struct account_book *account_book_open(const char *path);\n"
                 "int account_book_find(struct account_book *store, int key);\n"
                 "#endif\n"},
                {"src/user_store.c",
                 "#include \"account_book.h\"\n"
                 "\n"
                 "/* accountBook: the one open store; idle until account_book_open(). */\n"
                 "static struct account_book *accountBook;\n"
                 "\n"
                 "int account_book_find(struct account_book *store, int key) {\n"
                 "  int user_id = key;  /* Key as the caller gave it */\n"
                 "  return user_id > 0 && store == accountBook;\n"
                 "}\n"},
                {"docs/user-store.txt",
                 "The account-book module (AccountBook) finds a user by KEY.\n"
                 "Each key is valid while the store is open.\n"},
            }));
}

TEST_F(ExampleTest, MixedSiteLeavesTheImageAndTheMinifiedScriptAlone) {
  copy_example("mixed-site");
  run_result r = run({"mixed.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The report shows directories in upper case, the file name as spelled and backslashes between
  // them, whatever the host's own separator is.
  EXPECT_TRUE(contains(r.out, "Line too long in input file: \"" + report_dir(tree_.root()) +
                                  "\\SITE\\JS\\viewer.min.js\", file left unchanged\n"))
      << r.out;
  // The 3 files are those rewritten below. The image and the script are not among them but have a
  // line of their own.
  EXPECT_TRUE(contains(r.out, "\nFound 3 Files in 5 Directories and Changed 6 Lines \n"
                              "Left alone 1 Binary File and 1 File with a Line too long\n"))
      << r.out;
  // A file left alone for its long line raises the error notice, yet the exit code checked above
  // is 0: the rest of the run was completed.
  EXPECT_TRUE(contains(r.out, "Error detected!")) << r.out;
  std::string index = before_["site/index.html"];
  std::string about = before_["site/about/index.html"];
  std::string menu = before_["site/js/menu.js"];
  // Makes the expected text from the original by plain search and replace, apart from the program
  // under test. 11 is the length of "Acme Widget". The loop ends because the new name does not
  // contain the old one.
  for (std::string* text : {&index, &about, &menu})
    for (size_t at; (at = text->find("Acme Widget")) != std::string::npos;)
      text->replace(at, 11, "Velmorin Gadget");
  // The image and the script name the product too, and stay byte for byte.
  EXPECT_TRUE(contains(before_["site/images/logo.png"], "Acme Widget"));
  // Without the product name in these two files, finding them unchanged would not show that the
  // run had passed over them.
  EXPECT_TRUE(contains(before_["site/js/viewer.min.js"], "Acme Widget"));
  EXPECT_EQ(files_below(tree_), before_with({{"site/index.html", index},
                                             {"site/about/index.html", about},
                                             {"site/js/menu.js", menu}}));
}

}  // namespace

// The same result inside a repository and outside one: the start
// directory's .gitignore files apply either way.
TEST_F(ExampleTest, CheckoutIgnoreLeavesIgnoredFilesAlone) {
  // The test uses trees of its own instead of the fixture's tree_, a new one for each pass, so the
  // second pass does not start from files the first has already rewritten.
  for (bool in_repository : {false, true}) {
    SCOPED_TRACE(in_repository ? "in a repository" : "outside a repository");
    temp_tree tree;
    copy_tree(std::string(QUOB_SOURCE_DIR) + "/examples/checkout-ignore", tree.root());
    // Directories without files are enough to stand for a repository here, and they add nothing to
    // files_below(), so both passes expect the same map.
    if (in_repository) fs::create_directories(tree.path(".git/info"));
    const file_map before = files_below(tree);
    run_options options;
    options.cwd = tree.root();
    // A home of the test's own, outside the tree: no user's git config is read.
    options.env = {{"HOME", tree.home()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    run_result r = run_quob({"rename.quo"}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    // Starts from every file of the copy, ignored ones included, so a replacement inside an
    // ignored file shows as a difference.
    file_map want = before;
    want["src/net.c"] = "int attempt_total(void) { return 3; }\n";
    want["src/net.h"] = "int attempt_total(void);\n";
    want["keep.log"] = "keep: attempt_total is the public name\n";
    want["docs/api.txt"] = "Call attempt_total() to learn the limit.\n";
    EXPECT_EQ(files_below(tree), want);
    // Equal bytes do not show whether a directory was visited. This check does more: no path in
    // the output may have a part that begins with "build", in whatever letter case.
    EXPECT_FALSE(contains(upper(r.out), "\\BUILD")) << r.out;
  }
}
