// One file's patch in git's format: the exact text for small cases, and the
// property that counts, that `git apply` and GNU `patch -p1` turn a copy of
// the old tree into the new one byte for byte.
#include "review/file_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testing_util::run_options;
using testing_util::run_quob;
using testing_util::temp_tree;

// A name goes inside double quotes once it holds a control byte, a double quote, a backslash, or a
// byte of 0x7f and above; a space alone does not cause it. Bytes with a C letter escape use that,
// the others three octal digits, so 0x1b becomes \033. The prefix stands inside the quotes, as in
// "a/q\"uote".
TEST(QuotePath, QuotesAsGitDoes) {
  struct {
    // A std::string and not a char pointer, so that the name with a NUL byte can be given with its
    // length; from a bare literal it would stop at the NUL.
    std::string path;
    std::string quoted;
  } cases[] = {
      {"plain.txt", "a/plain.txt"},
      {"dir/with space", "a/dir/with space"},
      {"~!#$%&'()*+,-.:;<=>?@[]^_`{|}", "a/~!#$%&'()*+,-.:;<=>?@[]^_`{|}"},
      {"q\"uote", "\"a/q\\\"uote\""},
      {"back\\slash", "\"a/back\\\\slash\""},
      {"\a\b\t\n\v\f\r", "\"a/\\a\\b\\t\\n\\v\\f\\r\""},
      {std::string("nul\0", 4), "\"a/nul\\000\""},
      {"\x01\x1b\x1f\x7f", "\"a/\\001\\033\\037\\177\""},
      {"caf\xc3\xa9", "\"a/caf\\303\\251\""},
      {"\xff", "\"a/\\377\""},
      {"sp \"q", "\"a/sp \\\"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_path("a/", c.path), c.quoted) << c.path;
  // With an empty prefix the name comes back as it is, which also shows that the blank does not
  // lead to quotes here.
  EXPECT_EQ(quote_path("", "x y"), "x y");
  // The C++ literal is t, TAB, a, b: the TAB alone forces the quotes and comes out as a backslash
  // and a t.
  EXPECT_EQ(quote_path("b/", "t\tab"), "\"b/t\\tab\"");
}

// Forty numbered lines, some of them replaced.
std::string numbered(std::initializer_list<std::pair<int, const char*>> replaced = {}) {
  std::string text;
  for (int i = 1; i <= 40; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    for (const auto& [at, with] : replaced)
      if (at == i) line = with;
    text += line;
  }
  return text;
}

// Starts from an empty string, so the result is exactly what append_file_patch wrote; for equal
// texts of an existing file that is "".
std::string patch_of(const std::string& path, const std::string& old_text,
                     const std::string& new_text, bool created, bool colour = false) {
  std::string out;
  append_file_patch(&out, path, old_text, new_text, created, colour);
  return out;
}

// Each as `git diff --binary` writes it, less its index line for a text
// change and the index line's mode for a binary one (but for the two names
// quoted for GNU patch).
TEST(FilePatch, WritesGitsFormat) {
  struct {
    const char* name;
    // Texts with a NUL byte are built with an explicit length, as std::string("a\0b\n", 4), or
    // they would end at the NUL and test a text change instead.
    std::string path, old_text, new_text;
    // Needed beside old_text, because an empty old text does not tell a new file from an existing
    // empty one: the first gets "new file mode" and, if text is added, /dev/null, the second a
    // plain header with @@ -0,0.
    bool created;
    std::string patch;
  } cases[] = {
      {"equal", "f", "a\n", "a\n", false, ""},
      {"one line in place", "f", numbered(), numbered({{10, "LINE 10\n"}}), false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n"
       "-line 10\n+LINE 10\n line 11\n line 12\n line 13\n"},
      {"contexts touch: one hunk", "f", numbered(), numbered({{10, "X\n"}, {17, "Y\n"}}), false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -7,14 +7,14 @@\n line 7\n line 8\n line 9\n"
       "-line 10\n+X\n line 11\n line 12\n line 13\n line 14\n line 15\n line 16\n-line 17\n+Y\n"
       " line 18\n line 19\n line 20\n"},
      {"one line more apart: two hunks", "f", numbered(), numbered({{10, "X\n"}, {18, "Y\n"}}),
       false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -7,7 +7,7 @@\n line 7\n line 8\n line 9\n"
       "-line 10\n+X\n line 11\n line 12\n line 13\n@@ -15,7 +15,7 @@\n line 15\n line 16\n"
       " line 17\n-line 18\n+Y\n line 19\n line 20\n line 21\n"},
      {"lines removed and added", "f", "a\nb\nc\nd\n", "a\nX\nY\nZ\nd\ne\n", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,4 +1,6 @@\n a\n-b\n-c\n+X\n+Y\n+Z\n d\n+e\n"},
      {"blank lines removed", "f", "a\n\nb\n\nc\n", "a\nb\nc\n", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,5 +1,3 @@\n a\n-\n b\n-\n c\n"},
      {"no final LF, old and new", "f", "a\nb", "a\nc", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n"
       "\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"final LF added", "f", "a", "a\n", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n"
       "\\ No newline at end of file\n+a\n"},
      {"context without final LF", "f", "a\nb\nc", "A\nb\nc", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n"
       "\\ No newline at end of file\n"},
      {"CR LF", "f", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\r\n-b\r\n+B\r\n c\r\n"},
      {"emptied", "f", "a\nb\n", "", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"empty file filled", "f", "", "a\n", false,
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -0,0 +1 @@\n+a\n"},
      {"created", "d/new", "", "a\nb", true,
       "diff --git a/d/new b/d/new\nnew file mode 100644\n--- /dev/null\n+++ b/d/new\n"
       "@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n"},
      {"created empty", "e", "", "", true, "diff --git a/e b/e\nnew file mode 100644\n"},
      // Where GNU patch cannot read git's bare names, they are quoted.
      {"created empty, name with a space", "e f", "", "", true,
       "diff --git \"a/e f\" \"b/e f\"\nnew file mode 100644\n"},
      {"name ending in a blank", "t ", "x\n", "y\n", false,
       "diff --git \"a/t \" \"b/t \"\n--- \"a/t \"\t\n+++ \"b/t \"\t\n@@ -1 +1 @@\n-x\n+y\n"},
      {"name with a space", "with space", "x\n", "y\n", false,
       "diff --git a/with space b/with space\n--- a/with space\t\n+++ b/with space\t\n"
       "@@ -1 +1 @@\n-x\n+y\n"},
      {"created, name with a space", "new file", "", "x\n", true,
       "diff --git a/new file b/new file\nnew file mode 100644\n--- /dev/null\n"
       "+++ b/new file\t\n@@ -0,0 +1 @@\n+x\n"},
      {"quoted name with a space", "sp \"q", "x\n", "y\n", false,
       "diff --git \"a/sp \\\"q\" \"b/sp \\\"q\"\n--- \"a/sp \\\"q\"\t\n+++ \"b/sp \\\"q\"\t\n"
       "@@ -1 +1 @@\n-x\n+y\n"},
      {"quoted name", "caf\xc3\xa9", "x\n", "y\n", false,
       "diff --git \"a/caf\\303\\251\" \"b/caf\\303\\251\"\n--- \"a/caf\\303\\251\"\n"
       "+++ \"b/caf\\303\\251\"\n@@ -1 +1 @@\n-x\n+y\n"},
      // A file holding a NUL byte: git's binary form, the new content's
      // literal, then the old content's for `git apply -R`.
      {"binary", "bin", std::string("a\0b\n", 4), std::string("a\0c\n", 4), false,
       "diff --git a/bin b/bin\n"
       "index 1a23e4be731d2f539deeea324686d000ccdfbfcd..659b72404b70ab54da8f878f31930baac622ca49\n"
       "GIT binary patch\nliteral 4\nLcmYdfNag|n0$2dg\n\nliteral 4\nLcmYdfNa6wj0#*Rd\n\n"},
      {"text made binary", "b \"q", "a\n", std::string("a\0\n", 3), false,
       "diff --git \"a/b \\\"q\" \"b/b \\\"q\"\n"
       "index 78981922613b2afb6025042ff6bd878ac1994e85..633d14c3fc64c9357966de51b04beac5a60041a2\n"
       "GIT binary patch\nliteral 3\nKcmYdf-~s>vFaT@-\n\nliteral 2\nJcmYe~0ssKc0BisN\n\n"},
      {"binary made text", "txt", std::string("a\0\n", 3), "a\n", false,
       "diff --git a/txt b/txt\n"
       "index 633d14c3fc64c9357966de51b04beac5a60041a2..78981922613b2afb6025042ff6bd878ac1994e85\n"
       "GIT binary patch\nliteral 2\nJcmYe~0ssKc0BisN\n\nliteral 3\nKcmYdf-~s>vFaT@-\n\n"},
      {"binary emptied", "emp", std::string("a\0b\n", 4), "", false,
       "diff --git a/emp b/emp\n"
       "index 1a23e4be731d2f539deeea324686d000ccdfbfcd..e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n"
       "GIT binary patch\nliteral 0\nHcmV?d00001\n\nliteral 4\nLcmYdfNa6wj0#*Rd\n\n"},
      {"created binary", "created", "", std::string("\0", 1), true,
       "diff --git a/created b/created\nnew file mode 100644\n"
       "index 0000000000000000000000000000000000000000..f76dd238ade08917e6712764a16a22005a50573d\n"
       "GIT binary patch\nliteral 1\nIcmZPo000310RR91\n\nliteral 0\nHcmV?d00001\n\n"},
      // git writes it bare, and then cannot read it back.
      {"created binary, directory name ending in a blank", "dir /x", "", std::string("\0", 1),
       true,
       "diff --git \"a/dir /x\" \"b/dir /x\"\nnew file mode 100644\n"
       "index 0000000000000000000000000000000000000000..f76dd238ade08917e6712764a16a22005a50573d\n"
       "GIT binary patch\nliteral 1\nIcmZPo000310RR91\n\nliteral 0\nHcmV?d00001\n\n"},
      {"binary unchanged", "bin", std::string("a\0b\n", 4), std::string("a\0b\n", 4), false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(patch_of(c.path, c.old_text, c.new_text, c.created), c.patch) << c.name;
}

// As `git -c color.ui=always diff --ws-error-highlight=none` writes it.
TEST(FilePatch, ColoursAsGitDoes) {
  // Headers are bold (1), @@ lines cyan (36), removed lines red (31) and added ones green (32). A
  // context line gets no opening colour but still ends in the reset.
  struct {
    const char* name;
    std::string path, old_text, new_text;
    bool created;
    // The reset stands before a line's final CR and before the TAB after a name with a blank: the
    // old line "b\r\n" becomes ESC[31m-b ESC[m CR LF, without the spaces.
    std::string patch;
  } cases[] = {
      {"lines, a blank one among them", "f", "a\n\nb\nc\n", "a\n\nB\nc\n\n", false,
       "\033[1mdiff --git a/f b/f\033[m\n\033[1m--- a/f\033[m\n\033[1m+++ b/f\033[m\n"
       "\033[36m@@ -1,4 +1,5 @@\033[m\n a\033[m\n \033[m\n\033[31m-b\033[m\n\033[32m+B\033[m\n"
       " c\033[m\n\033[32m+\033[m\n"},
      {"final CR after the reset", "f", "a\r\nb\r\n", "a\r\nc\r", false,
       "\033[1mdiff --git a/f b/f\033[m\n\033[1m--- a/f\033[m\n\033[1m+++ b/f\033[m\n"
       "\033[36m@@ -1,2 +1,2 @@\033[m\n a\033[m\r\n\033[31m-b\033[m\r\n\033[32m+c\033[m\r\n"
       "\\ No newline at end of file\033[m\n"},
      {"created, TAB after the reset", "new file", "", "x\n", true,
       "\033[1mdiff --git a/new file b/new file\033[m\n\033[1mnew file mode 100644\033[m\n"
       "\033[1m--- /dev/null\033[m\n\033[1m+++ b/new file\033[m\t\n"
       "\033[36m@@ -0,0 +1 @@\033[m\n\033[32m+x\033[m\n"},
      {"binary: the index line bold, the hunks plain", "bin", "", std::string("\0", 1), false,
       "\033[1mdiff --git a/bin b/bin\033[m\n"
       "\033[1mindex e69de29bb2d1d6434b8b29ae775ad8c2e48c5391.."
       "f76dd238ade08917e6712764a16a22005a50573d\033[m\n"
       "GIT binary patch\nliteral 1\nIcmZPo000310RR91\n\nliteral 0\nHcmV?d00001\n\n"},
  };
  // The same helper as for the plain format, with the last argument turning colour on.
  for (const auto& c : cases)
    EXPECT_EQ(patch_of(c.path, c.old_text, c.new_text, c.created, true), c.patch) << c.name;
}

// Text already in the string must survive, since the round trip below joins many files' patches in
// one string. The second call, with equal texts, must add nothing, not even a header.
TEST(FilePatch, AppendsToWhatIsThere) {
  std::string out = "before\n";
  append_file_patch(&out, "f", "a\n", "b\n", false, false);
  append_file_patch(&out, "g", "same\n", "same\n", false, false);
  EXPECT_EQ(out, "before\ndiff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n");
}

// ---- Round trip through git apply and GNU patch ----------------------------

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    // With the error_code overload a directory that is missing or cannot be read counts as "not
    // here" instead of throwing.
    std::error_code ec;
    // `end > at` skips empty entries, which would otherwise make the candidate a path relative to
    // the current directory.
    if (end > at && fs::is_regular_file(candidate, ec)) return candidate.string();
    at = end + 1;
  }
  return std::nullopt;
}

// One file of a random tree in both states. A missing old_text differs from an empty one: the
// first is not written to the old tree at all, the second is written as an empty file.
struct tree_file {
  std::string path;
  std::optional<std::string> old_text;  // none: created
  std::string new_text;
};

// Every regular file under `root` by its path from there, with its bytes.
std::map<std::string, std::string> read_tree(const temp_tree& tree) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(tree.root())) {
    // Directories are passed over, so only files count in a comparison; a stray file left by a
    // tool, such as a reject, would show up as an extra entry and fail it.
    if (!e.is_regular_file()) continue;
    // Cuts the root and the slash after it, so "/tmp/t/dir/x" under "/tmp/t" gives "dir/x". This
    // relies on root() having no slash at its end.
    std::string rel = e.path().string().substr(tree.root().size() + 1);
    files[rel] = tree.read(rel);
  }
  return files;
}

// Finds the two tools before a test runs. A skip or a fatal failure in SetUp keeps googletest from
// running the test body, so the body may dereference git_ and patch_ without a check.
class RoundTrip : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // GTEST_SKIP returns from SetUp, so the search below, which splits PATH at colons, does not
    // run on Windows.
    GTEST_SKIP() << testing_util::no_host_tool("git and patch");
#endif
    git_ = find_program("git");
    patch_ = find_program("patch");
    // In CI (CI set) a missing one fails: .ci/run installs both.
    if ((!git_ || !patch_) && std::getenv("CI")) FAIL() << "git or patch is missing";
    if (!git_ || !patch_) GTEST_SKIP() << "git or patch is missing";
  }

  // Applies `patch` in a fresh copy of the old tree with `program` and
  // `args`, and compares the result with `expected`.
  void apply_and_compare(const std::vector<tree_file>& files, const std::string& program,
                         const std::vector<std::string>& args, const std::string& patch,
                         const std::map<std::string, std::string>& expected, int round,
                         int code = 0) {
    // A new tree for each call, so that one tool never sees what the other has changed.
    temp_tree tree;
    // Created files are left out here: the patch itself has to make them, with their directories.
    for (const tree_file& f : files)
      if (f.old_text) tree.write(f.path, *f.old_text);
    run_options options;
    // The names in the patch are relative to the tree once a/ or b/ is stripped, so the program
    // has to run at its root.
    options.cwd = tree.root();
    options.binary = program;
    // The patch goes in by standard input; a patch file inside the tree would turn up in
    // read_tree's result.
    options.stdin_bytes = patch;
    // Neither a repository around the tree nor the user's settings count.
    options.env = {{"GIT_CEILING_DIRECTORIES", fs::path(tree.root()).parent_path().string()},
                   {"GIT_CONFIG_NOSYSTEM", "1"},
                   {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    testing_util::run_result r = run_quob(args, options);
    // EXPECT and not ASSERT, so the trees are compared even after an unexpected exit code; the
    // caller stops on HasFailure.
    EXPECT_EQ(r.code, code) << program << " in round " << round << ": " << r.out << " on:\n"
                            << patch;
    EXPECT_EQ(read_tree(tree), expected) << program << " in round " << round << " on:\n"
                                         << patch;
  }

  std::optional<std::string> git_, patch_;
};

// Random old and new trees (text from a few lines, CR LF, no final LF,
// empty and created files, names that need quoting or hold blanks, files
// holding NUL bytes): the concatenated patches turn a copy of the old tree
// into the new one with git apply. GNU patch makes the text files new,
// leaves each binary change out and then exits with 1.
TEST_F(RoundTrip, GitApplyAndPatchRebuildTheNewTree) {
  // No name is also a directory of another, so any subset can exist in one tree; keep that true
  // when adding names.
  const std::vector<std::string> names = {
      "plain.txt",  "with space.txt", "q\"uote",      "back\\slash", "tab\there",
      "caf\xc3\xa9", "\xff raw",      "dir/sub file", "d \"q\"/x y", "new\nline",
      " lead",      "dir /x",         "ctl\x01\x1b",  "trailing ",   "sub dir/trailing  "};
  // Few distinct lines, so texts repeat them and the diff has many possible matches. Some look
  // like patch syntax: "--- a" removed is written "---- a" and must not be read as a header. The
  // last entry has no LF and runs into the line after it.
  const std::vector<std::string> pool = {"a\n",   "b\n",      "c\n",         "\n",
                                         "a\r\n", "b\r\n",    "\r\n",        "x y\n",
                                         "t\tx\n", "\\ x\n",  "caf\xc3\xa9\n", "--- a\n",
                                         "+++ b\n", "@@ -1 +1 @@\n", "diff --git a/x b/x\n",
                                         std::string("n\0l\n", 4), std::string("\0", 1)};
  // The seed is fixed and mt19937's sequence is set by the standard, so a failing round comes back
  // on the next run. Any added or removed rng() call changes all data after it.
  std::mt19937 rng(424242);
  auto random_text = [&](size_t max_lines) {
    std::string text;
    // Zero is among the counts, which gives the empty files.
    size_t count = rng() % (max_lines + 1);
    for (size_t i = 0; i < count; ++i) text += pool[rng() % pool.size()];
    if (!text.empty() && rng() % 3 == 0) text.pop_back();  // no final LF
    return text;
  };
  // Goes through the text line by line: one in twelve is removed, one replaced, one gets a new
  // line before it, and the other nine in twelve are kept.
  auto edit = [&](std::string text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      // `end` lies behind the LF, so each piece keeps its own; a last line without LF runs to the
      // end of the text.
      end = end == std::string::npos ? text.size() : end + 1;
      switch (rng() % 12) {
        case 0: break;                                                   // removed
        case 1: out += pool[rng() % pool.size()]; break;                 // replaced
        case 2: out += pool[rng() % pool.size()] + text.substr(at, end - at); break;
        default: out += text.substr(at, end - at);
      }
      at = end;
    }
    // If the text had no final LF, the first added line joins the last old one, which changes that
    // line too.
    if (rng() % 5 == 0) out += random_text(3);
    return out;
  };

  int binary_rounds = 0;
  for (int round = 0; round < 30; ++round) {
    std::vector<tree_file> files;
    for (const std::string& name : names) {
      // Keeps about one name in three, so some five of the fifteen per round.
      if (rng() % 3) continue;
      tree_file f{name, std::nullopt, ""};
      // One file in four may have up to 120 lines, enough for several hunks with gaps between
      // them.
      size_t size = rng() % 4 ? 12 : 120;
      switch (rng() % 6) {
        case 0: f.new_text = random_text(size); break;   // created
        // An unchanged file: it adds nothing to the patch and must still be there, untouched,
        // afterwards.
        case 1: f.old_text = random_text(size); f.new_text = *f.old_text; break;
        case 2: f.old_text = random_text(size); f.new_text = random_text(size); break;
        default: f.old_text = random_text(size); f.new_text = edit(*f.old_text);
      }
      files.push_back(f);
    }

    std::string all;
    // The two tools end in different trees: `expected` holds the new text of every file,
    // `by_patch` what remains when the binary changes are not carried out.
    std::map<std::string, std::string> expected, by_patch;
    bool binary_change = false;
    for (const tree_file& f : files) {
      // A created file passes "" as its old text and is marked by the flag, so even an empty one
      // gets its header and is made.
      append_file_patch(&all, f.path, f.old_text.value_or(""), f.new_text, !f.old_text, false);
      expected[f.path] = f.new_text;
      // A NUL on either side is enough, as in the "text made binary" and "binary made text" cases
      // above.
      const bool binary = (f.old_text && f.old_text->find('\0') != std::string::npos) ||
                          f.new_text.find('\0') != std::string::npos;
      // A created file counts as changed even when it is empty.
      const bool changed = !f.old_text || *f.old_text != f.new_text;
      if (binary && changed) {
        binary_change = true;
        // GNU patch leaves an existing file with its old bytes; a created binary file gets no
        // entry, as it must not appear.
        if (f.old_text) by_patch[f.path] = *f.old_text;
      } else {
        // Also reached by an unchanged file with NUL bytes, whose new text is its old one.
        by_patch[f.path] = f.new_text;
      }
    }
    binary_rounds += binary_change;
    // Only the warnings about trailing blanks are left out.
    apply_and_compare(files, *git_, {"apply", "--whitespace=nowarn"}, all, expected, round);
    // -p1 strips a/ and b/, which git apply does by default; --batch keeps patch from asking
    // questions, since its standard input is the patch.
    apply_and_compare(files, *patch_, {"-p1", "-s", "--batch"}, all, by_patch, round,
                      binary_change ? 1 : 0);
    // Stops at the first bad round, as each failure message prints the whole patch.
    if (HasFailure()) return;
  }
  // Makes sure the random data did exercise binary changes, in more than five of the thirty
  // rounds; a new seed, pool or name list can shift this count.
  EXPECT_GT(binary_rounds, 5);
}

}  // namespace
