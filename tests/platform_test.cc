// The platform layer on real temporary trees: drive-form paths, case-blind
// resolution, attribute bits, the mask, entry order, wildcards, packed
// last-write times and the one-key answer.
#ifndef _WIN32
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

using testing_util::host_cwd;
using testing_util::real_path;
using testing_util::temp_tree;

namespace {

// "/a/b" as the layer shows it: "C:\a\b".
std::string drive_form(const std::string& host) {
  // Works on absolute host paths: "/a/b" becomes "C:/a/b" and then "C:\a\b", and the bare root "/"
  // becomes "C:\". A relative path would come out as "C:name", which the layer reads as relative
  // to the current directory, as the "C:b" case of change_dir shows.
  std::string result = "C:" + host;
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

// A fresh tree whose root is the current directory for the test; the
// previous current directory comes back afterwards.
class platform_tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory has to be read before the chdir below, since TearDown goes back to it.
    // root_ is compared for equality with host_cwd() and current_dir(), so it must be spelled as
    // the system reports the directory, hence the pass through real_path.
    saved_cwd_ = host_cwd();
    root_ = real_path(tree_.root());
    ASSERT_EQ(chdir(root_.c_str()), 0);
  }
  // GoogleTest calls this before it destroys the fixture, so the process has already left the tree
  // when the destructor of tree_ runs.
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd_.c_str()), 0); }

  // Keeps the order in which find_entries returns the entries, so a test that compares the result
  // with a list checks the order as well as the set of names.
  std::vector<std::string> names(std::string_view pattern, unsigned mask) {
    std::vector<std::string> result;
    for (const dir_entry& e : find_entries(pattern, mask)) result.push_back(e.name);
    return result;
  }

  // The attribute bits of `name` in the tree root, or ~0u when not found.
  unsigned attrib_of(const std::string& name) {
    // Mask 0xff lets directories and system entries through, which a mask of 0 would keep out. The
    // name is compared exactly, so a wrong case counts as not found, and ~0u differs from each
    // attribute value the tests expect.
    for (const dir_entry& e : find_entries("*", 0xff))
      if (e.name == name) return e.attrib;
    return ~0u;
  }

  temp_tree tree_;
  std::string root_;

 private:
  std::string saved_cwd_;
};

// ---- Drives and directories ----------------------------------------------

TEST_F(platform_tree, CurrentDirReadsInDriveForm) {
  EXPECT_EQ(current_dir(), drive_form(root_));
  tree_.mkdir("Sub/Deeper");
  ASSERT_EQ(chdir("Sub/Deeper"), 0);
  EXPECT_EQ(current_dir(), drive_form(root_ + "/Sub/Deeper"));
}

TEST_F(platform_tree, CurrentDirOfTheHostRootIsCBackslash) {
  ASSERT_EQ(chdir("/"), 0);
  // The root keeps its backslash: the answer is "C:\", not "C:", which would mean the current
  // directory of the drive.
  EXPECT_EQ(current_dir(), "C:\\");
}

TEST_F(platform_tree, CurrentDirLongerThanTheLimitIsRefused) {
  std::string expected = drive_form(root_);
  // The limit counts the whole drive form, "C:" included. A path of exactly that length is
  // returned in full; with a limit one smaller the answer is nullopt rather than a shortened path.
  EXPECT_EQ(current_dir(expected.size()), expected);
  EXPECT_EQ(current_dir(expected.size() - 1), std::nullopt);
}

TEST_F(platform_tree, OnlyDriveCExists) {
  EXPECT_EQ(current_drive(), 3);
  // Drives count from A as 1, so C is 3. Asking for D (4) or A (1) has no effect, and no error is
  // reported.
  set_drive(4);
  EXPECT_EQ(current_drive(), 3);
  set_drive(1);
  EXPECT_EQ(current_drive(), 3);
}

TEST_F(platform_tree, ChangeDirTakesEveryPathForm) {
  tree_.mkdir("one/Two");
  const std::string target = root_ + "/one/Two";
  const std::string forms[] = {
      drive_form(target),                       // C:\...\one\Two
      "c:" + root_ + "/one/Two",                // lower-case drive, slashes
      drive_form(target).substr(2),             // \...\one\Two
      target,                                   // /.../one/Two
      drive_form(root_ + "/ONE/two"),           // case-blind
  };
  for (const std::string& form : forms) {
    // Going back to "/" before each form keeps a form that does nothing from passing on the
    // directory left by the one before it.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(change_dir(form)) << form;
    EXPECT_EQ(host_cwd(), target) << form;
  }
}

TEST_F(platform_tree, ChangeDirIsRelativeToTheCurrentDirectory) {
  tree_.mkdir("a/b");
  // The three steps build on each other. "A\B" leads from the root to a/b, "..\..\a" climbs two
  // levels and enters a, and "C:b", with no separator after the colon, starts from the current
  // directory a and not from the drive's root.
  EXPECT_TRUE(change_dir("A\\B"));
  EXPECT_EQ(host_cwd(), root_ + "/a/b");
  EXPECT_TRUE(change_dir("..\\..\\a"));
  EXPECT_EQ(host_cwd(), root_ + "/a");
  EXPECT_TRUE(change_dir("C:b"));
  EXPECT_EQ(host_cwd(), root_ + "/a/b");
}

TEST_F(platform_tree, ChangeDirFailureChangesNothing) {
  tree_.mkdir("sub");
  tree_.write("file.txt", "x");
  // The list covers a missing name, a regular file and other drives. "d:sub" has to fail although
  // sub exists here: the drive letter is not dropped to try the rest as a local name.
  const char* bad[] = {"nosuch", "file.txt", "D:\\", "d:sub", "A:\\"};
  for (const char* path : bad) {
    EXPECT_FALSE(change_dir(path)) << path;
    EXPECT_EQ(host_cwd(), root_) << path;
  }
}

// ---- Case-blind resolution -----------------------------------------------

TEST_F(platform_tree, ExactSpellingWinsElseFirstInByteOrder) {
  // Three names that differ only in case need a case-sensitive file system. In byte order they are
  // DATA.TXT, Data.txt, data.txt.
  tree_.write("Data.txt", "1");
  tree_.write("DATA.TXT", "2");
  tree_.write("data.txt", "3");
  // The first three rows have an exact match and return it. The last two have none, so both fall
  // to the first name in byte order, DATA.TXT, even though "data.TXT" has more letters in common
  // with data.txt.
  struct {
    const char* given;
    const char* resolved;
  } cases[] = {
      {"Data.txt", "Data.txt"},
      {"DATA.TXT", "DATA.TXT"},
      {"data.txt", "data.txt"},
      {"dATA.txt", "DATA.TXT"},  // 'A' sorts before 'a'
      {"data.TXT", "DATA.TXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(c.given), c.resolved) << c.given;
}

TEST_F(platform_tree, EveryPartOfAPathIsResolved) {
  tree_.write("sub/Inner/File.Txt", "a");
  tree_.write("SUB/x", "b");  // a second directory differing only in case
  // "sub" matches exactly, so the search stays in that directory, where "inner" finds Inner and
  // "file.txt" finds File.Txt.
  EXPECT_EQ(resolve_path("sub\\inner\\file.txt"), "sub/Inner/File.Txt");
  // "Sub" has no exact match and SUB sorts before sub, so SUB is taken. It holds only x, and the
  // choice is not taken back to try sub, so the remaining parts keep the spelling given.
  EXPECT_EQ(resolve_path("Sub/INNER/FILE.TXT"), "SUB/INNER/FILE.TXT");  // "SUB" first
  // The "." and ".." parts stay in the result as they are; only the names around them are matched
  // to existing entries.
  EXPECT_EQ(resolve_path("sub\\.\\Inner\\..\\Inner\\file.TXT"), "sub/./Inner/../Inner/File.Txt");
  EXPECT_EQ(resolve_path("SUB\\X"), "SUB/x");
}

TEST_F(platform_tree, PartsThatDoNotExistKeepTheirSpelling) {
  tree_.mkdir("Sub");
  // The existing directory is corrected to Sub while the new file name keeps its case, which is
  // what creating a file needs.
  EXPECT_EQ(resolve_path("sub\\NewFile.TMP"), "Sub/NewFile.TMP");
  EXPECT_EQ(resolve_path("NoSuch\\Deeper\\File.Txt"), "NoSuch/Deeper/File.Txt");
  // Once NoSuch is missing, nothing below it can be matched. The last "sub" therefore stays as
  // given and is not matched against Sub in the tree root.
  EXPECT_EQ(resolve_path("sub\\NoSuch\\sub"), "Sub/NoSuch/sub");
}

TEST_F(platform_tree, DriveAndSeparatorForms) {
  tree_.write("Dir/File.txt", "x");
  const std::string want = root_ + "/Dir/File.txt";
  // Absolute forms, with or without the drive and with either separator or both mixed, end as the
  // same absolute host path with the spelling found on disk.
  const std::string forms[] = {
      drive_form(root_ + "/dir/file.TXT"),
      "c:" + root_ + "/DIR/FILE.TXT",
      drive_form(root_ + "/Dir/File.txt").substr(2),
      root_ + "\\dir/file.txt",
  };
  for (const std::string& form : forms) EXPECT_EQ(resolve_path(form), want) << form;
  EXPECT_EQ(resolve_path("C:\\"), "/");
  EXPECT_EQ(resolve_path("/"), "/");
  // A drive with nothing after it means the current directory, so it resolves to "." and not to
  // the root. In the same way "c:dir" on the next line gives a relative path.
  EXPECT_EQ(resolve_path("C:"), ".");
  EXPECT_EQ(resolve_path("c:dir\\file.txt"), "Dir/File.txt");
}

TEST_F(platform_tree, AnotherDriveDoesNotResolve) {
  // Another drive gives nullopt, unlike a missing file on C:, which still resolves to a path with
  // its spelling kept.
  for (const char* path : {"D:\\", "d:x", "A:", "Z:\\dir\\file.txt"})
    EXPECT_EQ(resolve_path(path), std::nullopt) << path;
  EXPECT_FALSE(file_exists("D:\\x"));
  // Mode "w" would create a missing file, so the null result shows that the drive is refused
  // before that can happen.
  EXPECT_EQ(open_stream("D:\\x", "w"), nullptr);
}

TEST_F(platform_tree, FilesAreFoundAndOpenedWithoutRegardToCase) {
  tree_.write("Sub/Read.Me", "hello\n");
  EXPECT_TRUE(file_exists("SUB\\READ.ME"));
  EXPECT_FALSE(file_exists("SUB\\READ.ME2"));
  // exact_name_exists is the case-sensitive counterpart of file_exists: Sub is on disk, so "SUB"
  // is not found.
  EXPECT_TRUE(exact_name_exists("Sub"));
  EXPECT_FALSE(exact_name_exists("SUB"));

  FILE* in = open_stream("sub\\read.me", "r");
  ASSERT_NE(in, nullptr);
  // The zero fill supplies the terminator that EXPECT_STREQ needs: fread stores 6 bytes and adds
  // none, and the remaining 10 stay zero.
  char text[16] = {};
  EXPECT_EQ(fread(text, 1, sizeof text, in), 6u);
  fclose(in);
  EXPECT_STREQ(text, "hello\n");

  // A new file is created with the spelling given, in the resolved directory.
  FILE* out = open_stream("SUB\\New.Out", "w");
  ASSERT_NE(out, nullptr);
  fputs("a\r\nb\n", out);  // bytes pass unchanged
  fclose(out);
  EXPECT_EQ(tree_.read("Sub/New.Out"), "a\r\nb\n");
}

// ---- Attribute bits and the mask -----------------------------------------

TEST_F(platform_tree, AttributeBitsOfEachKindOfEntry) {
  tree_.write("plain.txt", "12345");
  tree_.write("locked.txt", "x");
  // Mode 0444 takes away the write bits, which the listing shows as the read-only attribute. The
  // directory below gets the same treatment with 0555.
  ASSERT_EQ(chmod(tree_.path("locked.txt").c_str(), 0444), 0);
  tree_.mkdir("dir");
  tree_.mkdir("locked_dir");
  ASSERT_EQ(chmod(tree_.path("locked_dir").c_str(), 0555), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(symlink("dir", "dir_link"), 0);
  ASSERT_EQ(symlink(".", "self_link"), 0);  // would be a cycle if followed

  // Regular files carry the archive bit and directories do not. The FIFO and the links get the
  // system bit alone, whatever a link points to: dir_link is not reported as a directory, and
  // dangling is still listed though its target does not exist.
  EXPECT_EQ(attrib_of("plain.txt"), kAttrArchive);
  EXPECT_EQ(attrib_of("locked.txt"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(attrib_of("dir"), kAttrDirectory);
  EXPECT_EQ(attrib_of("locked_dir"), kAttrDirectory | kAttrReadOnly);
  EXPECT_EQ(attrib_of("fifo"), kAttrSystem);
  EXPECT_EQ(attrib_of("dangling"), kAttrSystem);
  EXPECT_EQ(attrib_of("dir_link"), kAttrSystem);
  EXPECT_EQ(attrib_of("self_link"), kAttrSystem);
  EXPECT_EQ(attrib_of("."), kAttrDirectory);
  EXPECT_EQ(attrib_of(".."), kAttrDirectory);
}

TEST_F(platform_tree, ASocketIsASystemEntry) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = root_ + "/sock";
  // The comparison is strict because the copy below also takes the terminating zero byte, for
  // which sun_path must have room.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Closing the descriptor leaves the socket's name in the directory, so the entry can still be
  // listed. It comes before the check of rc because a failed ASSERT returns at once and would
  // leave the descriptor open.
  close(fd);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(attrib_of("sock"), kAttrSystem);
}

TEST_F(platform_tree, ALinkToARegularFileIsASystemEntry) {
  tree_.write("target.txt", "0123456789");
  ASSERT_EQ(symlink("target.txt", "link.txt"), 0);
  // With mask 0 the link is left out although it points to a regular file, because its own kind
  // decides. The lookup on the next line uses mask 0xff and so does find it.
  EXPECT_EQ(names("*.txt", 0), std::vector<std::string>{"target.txt"});
  EXPECT_EQ(attrib_of("link.txt"), kAttrSystem);
}

TEST_F(platform_tree, TheMaskKeepsOutOnlyHiddenSystemAndDirectoryBits) {
  tree_.write("file", "");
  tree_.write("ro_file", "");
  ASSERT_EQ(chmod("ro_file", 0444), 0);
  tree_.mkdir("sub");
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  ASSERT_EQ(symlink("sub", "sub_link"), 0);
  ASSERT_EQ(symlink("file", "file_link"), 0);
  tree_.write(".dotted", "");  // an ordinary name, never hidden

  // Read-only and archive do not filter: ro_file is listed even with mask 0, and asking for those
  // bits adds nothing. The directory bit adds ".", ".." and sub; the system bit adds the FIFO and
  // both links. Regular files appear in each row, so a mask widens the result and does not select
  // one kind.
  struct {
    unsigned mask;
    std::vector<std::string> want;
  } cases[] = {
      {0, {".dotted", "file", "ro_file"}},
      {kAttrReadOnly | kAttrArchive, {".dotted", "file", "ro_file"}},
      {kAttrHidden, {".dotted", "file", "ro_file"}},
      {kAttrDirectory, {".", "..", ".dotted", "file", "ro_file", "sub"}},
      {kAttrSystem, {".dotted", "file", "file_link", "pipe", "ro_file", "sub_link"}},
      {kAttrHidden | kAttrSystem | kAttrDirectory,
       {".", "..", ".dotted", "file", "file_link", "pipe", "ro_file", "sub", "sub_link"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names("*.*", c.mask), c.want) << "mask " << c.mask;
}

TEST_F(platform_tree, EntriesComeInByteOrder) {
  // The names are created out of order. Sorted by byte they run digits, capitals, underscore,
  // small letters and then the UTF-8 name, whose first byte is 0xc3. "10" precedes "9" since '1'
  // is less than '9', and a comparison of signed bytes would wrongly put the UTF-8 name first.
  for (const char* name : {"b", "B", "a", "_x", "Zed", "\xc3\xa9t\xc3\xa9", "10", "9", "A"})
    tree_.write(name, "");
  std::vector<std::string> want = {"10", "9", "A", "B", "Zed", "_x", "a", "b",
                                   "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(names("*", 0), want);
}

TEST_F(platform_tree, PatternsWithADirectoryPart) {
  tree_.write("Sub/One.txt", "");
  tree_.write("Sub/two.TXT", "");
  tree_.write("Sub/three.doc", "");
  const std::vector<std::string> txt = {"One.txt", "two.TXT"};
  // The directory part of the pattern is resolved without regard to case and is not repeated in
  // the results, which are bare names in their spelling on disk.
  EXPECT_EQ(names("sub\\*.txt", 0), txt);
  EXPECT_EQ(names("SUB/*.TXT", 0), txt);
  EXPECT_EQ(names(drive_form(root_ + "/sub/*.txt"), 0), txt);
  EXPECT_EQ(names("c:" + root_ + "/Sub/*.txt", 0), txt);
  EXPECT_EQ(names("C:*.*", kAttrDirectory), (std::vector<std::string>{".", "..", "Sub"}));
  // "." as a pattern matches the entry of that name and does not list the directory's contents.
  EXPECT_EQ(names(".", kAttrDirectory), (std::vector<std::string>{"."}));
  // Another drive and a missing directory both give an empty result, so a caller cannot tell them
  // from a directory with no match.
  EXPECT_TRUE(find_entries("D:\\*.*", 0xff).empty());
  EXPECT_TRUE(find_entries("nosuch\\*.*", 0xff).empty());
}

TEST_F(platform_tree, SizeOfAFile) {
  // 70000 is more than a 16-bit count can hold (65535), so a size cut to 16 bits would show up as
  // 4464.
  tree_.write("f.txt", std::string(70000, 'x'));
  std::vector<dir_entry> found = find_entries("F.TXT", 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "f.txt");
  EXPECT_EQ(found[0].size, 70000u);
}

// ---- Writing a descriptor in parts ---------------------------------------

// The parts land one after another, however many a call can take, empty
// ones and large ones among them.
TEST_F(platform_tree, PartsAreWrittenInOrder) {
  std::vector<std::string> many;
  // Of the 3000 parts, 429 are empty (i = 0, 7, ... 2996) and 2571 are not. Linux accepts at most
  // 1024 buffers in one gathered write, so even with the empty parts dropped the list needs
  // several calls.
  for (int i = 0; i < 3000; ++i) many.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  const std::string large(3 << 20, 'y');
  struct {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {
      {"none", {}},
      {"only empty ones", {"", "", ""}},
      {"one", {"alpha\n"}},
      {"empty ones between", {"", "a", "", "", "bc", ""}},
      {"more than one call takes", many},
      {"a large one among small ones", {"head\n", large, "tail\n", large, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into the strings of c.parts, which stay alive and unchanged until the write
    // is done.
    std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
    std::string expected;
    for (const std::string& p : c.parts) expected += p;
    const std::string path = root_ + "/parts.out";
    // The same file serves each case, so O_TRUNC has to clear it; otherwise a shorter output would
    // keep the tail of a longer one.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_descriptor_parts(fd, views.data(), views.size()));
    ASSERT_EQ(close(fd), 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which are over 6 MB
    // long in the last case.
    EXPECT_TRUE(tree_.read("parts.out") == expected);
  }
}

TEST_F(platform_tree, PartsThatCannotBeWrittenFail) {
  // On Linux this device opens normally and fails each write with "no space left", so the failure
  // arises in the write itself and must come back as false.
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full on this host";
  const std::string_view parts[] = {"a", "bc"};
  EXPECT_FALSE(write_descriptor_parts(fd, parts, 2));
  close(fd);
}

// ---- Wildcards -----------------------------------------------------------

struct wildcard_case {
  const char* pattern;
  const char* name;
  bool matches;
};

// GoogleTest finds this function through the parameter's type, so it has to be in the same
// namespace. It makes a failing row show its pattern and name.
void PrintTo(const wildcard_case& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" on \"" << c.name << '"';
}

class wildcard_test : public ::testing::TestWithParam<wildcard_case> {};

TEST_P(wildcard_test, Matches) {
  const wildcard_case& c = GetParam();
  EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches);
}

// Each row runs as its own test. For "a*b*c" on "aXbYbZc" the first star can take "X" and the
// second "YbZ". For "*.txt" on "a.txt.bak" the star can take "a", but ".bak" is left over and no
// longer stretch ends in ".txt", so the answer is false: a pattern must use up the whole name.
INSTANTIATE_TEST_SUITE_P(
    Table, wildcard_test,
    ::testing::Values(
        // *.* and * match every name, names without a dot included.
        wildcard_case{"*.*", "README", true}, wildcard_case{"*.*", "a.b.c", true},
        wildcard_case{"*.*", ".profile", true}, wildcard_case{"*", "x.y", true},
        wildcard_case{"*", "noext", true},
        // NAME.* also matches NAME without extension, but nothing longer.
        wildcard_case{"NAME.*", "NAME", true}, wildcard_case{"NAME.*", "name.txt", true},
        wildcard_case{"NAME.*", "NAMES", false}, wildcard_case{"NAME.*", "NAM", false},
        wildcard_case{"NAME.*", "NAME.", true},
        // Case does not matter, either side.
        wildcard_case{"*.TXT", "a.txt", true}, wildcard_case{"*.txt", "A.TXT", true},
        wildcard_case{"ReadMe", "README", true}, wildcard_case{"*.txt", "a.txt.bak", false},
        wildcard_case{"*.TXT", "TXT", false},
        // ? is exactly one character.
        wildcard_case{"?.txt", "a.txt", true}, wildcard_case{"?.txt", "ab.txt", false},
        wildcard_case{"?.txt", ".txt", false}, wildcard_case{"*.t?t", "x.TXT", true},
        wildcard_case{"a??", "abc", true}, wildcard_case{"a??", "ab", false},
        // * in the middle, with backtracking.
        wildcard_case{"a*z.txt", "abcz.txt", true}, wildcard_case{"a*z.txt", "az.txt", true},
        wildcard_case{"a*z.txt", "abc.txt", false}, wildcard_case{"a*b*c", "aXbYbZc", true},
        wildcard_case{"a*b*c", "aXbYbZ", false}, wildcard_case{"*x*", "XXX", true},
        wildcard_case{"file", "file2", false}, wildcard_case{"file*", "file", true},
        // '*' and '?' are ordinary characters of a name; in a pattern, '*' is
        // always the wildcard and '?' any one character, '*' and '?' included.
        wildcard_case{"*.txt", "*star?.txt", true}, wildcard_case{"a*.txt", "a*b.txt", true},
        wildcard_case{"*", "*", true}, wildcard_case{"*.*", "*", true},
        wildcard_case{"x*.txt", "x*.txt", true}, wildcard_case{"*b.txt", "a*b.txt", true},
        wildcard_case{"*?.txt", "*star?.txt", true}, wildcard_case{"?star*", "*STAR?.TXT", true},
        wildcard_case{"a?b.txt", "a*b.txt", true}, wildcard_case{"a?b.txt", "a?b.txt", true},
        wildcard_case{"*.*.*", "a*.b?.c", true}, wildcard_case{"**x", "*x*x", true},
        wildcard_case{"a*c", "a*b", false}, wildcard_case{"*.txt", "*.TXT.bak", false},
        wildcard_case{"x*.*", "x*", true}, wildcard_case{"?", "*", true},
        wildcard_case{"?", "**", false}));

// ---- Last-write date and time --------------------------------------------

struct packed_case {
  int year, month, day, hour, minute, second;
  // Expected packed values. For 2024-03-15 13:45:31 the date is 44 * 512 + 3 * 32 + 15 = 22639 and
  // the time is 13 * 2048 + 45 * 32 + 15 = 28079. Seconds are halved and rounded down, so second
  // 30 gives the same time as second 31.
  uint32_t date, time;
};

void PrintTo(const packed_case& c, std::ostream* os) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
           c.hour, c.minute, c.second);
  *os << text;
}

class pack_test : public ::testing::TestWithParam<packed_case> {};

TEST_P(pack_test, PacksAsTheDirectorySearchDoes) {
  const packed_case& c = GetParam();
  // 99 is not the expected value of any row, so an output that is left unwritten fails. Starting
  // from 0 would hide that, since several rows expect a time of 0.
  uint32_t date = 99, time = 99;
  pack_file_time(c.year, c.month, c.day, c.hour, c.minute, c.second, &date, &time);
  EXPECT_EQ(date, c.date);
  EXPECT_EQ(time, c.time);
}

TEST_P(pack_test, FileTimesReadBackPacked) {
  const packed_case& c = GetParam();
  // This suite does not use the platform_tree fixture, so the test makes its own tree and searches
  // by absolute path without changing the current directory.
  temp_tree tree;
  tree.write("f", "");
  // The same rows now go through a real file: the time is stored on it, read back by the listing
  // and packed there. The result must agree with what pack_file_time gives for the same fields.
  tree.set_mtime("f", c.year, c.month, c.day, c.hour, c.minute, c.second);
  std::vector<dir_entry> found = find_entries(tree.root() + "/f", 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].date, c.date);
  EXPECT_EQ(found[0].time, c.time);
}

// The date 33 is 0 * 512 + 1 * 32 + 1, the first day of 1980. For an earlier year the time is
// reset along with the date: 1979-12-31 23:59:58 gives 33 and 0, not 33 with a late hour. The 1965
// row also lies before 1970, so its file time is negative as a Unix time.
INSTANTIATE_TEST_SUITE_P(
    Table, pack_test,
    ::testing::Values(
        // (year - 1980) * 512 + month * 32 + day; hour * 2048 + minute * 32 + second / 2
        packed_case{2024, 3, 15, 13, 45, 31, 44 * 512 + 3 * 32 + 15, 13 * 2048 + 45 * 32 + 15},
        packed_case{2024, 3, 15, 13, 45, 30, 44 * 512 + 3 * 32 + 15, 13 * 2048 + 45 * 32 + 15},
        packed_case{1999, 12, 31, 23, 59, 59, 19 * 512 + 12 * 32 + 31, 23 * 2048 + 59 * 32 + 29},
        packed_case{1980, 1, 1, 0, 0, 0, 33, 0},
        packed_case{1980, 1, 1, 0, 0, 1, 33, 0},
        packed_case{2000, 2, 29, 12, 0, 2, 20 * 512 + 2 * 32 + 29, 12 * 2048 + 1},
        // Before 1980: 1980-01-01 00:00.
        packed_case{1979, 12, 31, 23, 59, 58, 33, 0},
        packed_case{1975, 6, 15, 12, 30, 0, 33, 0},
        packed_case{1965, 6, 15, 12, 30, 0, 33, 0}));

// ---- Keyboard ------------------------------------------------------------

// Puts `bytes` on standard input (a pipe, not a terminal) for the life of
// the object.
class piped_stdin {
 public:
  explicit piped_stdin(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // Nothing reads the pipe yet, so the bytes have to fit in its buffer or this write would
    // block. The tests pass only a few.
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the only write end closed, a reader gets end of input after the last byte. Left open,
    // it would make that read wait forever.
    close(fds[1]);
    // The original standard input must be duplicated before dup2 replaces it, as the destructor
    // restores it from this copy.
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
  }
  ~piped_stdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  // A copy would restore and close the same saved descriptor a second time, so copying is ruled
  // out.
  piped_stdin(const piped_stdin&) = delete;
  piped_stdin& operator=(const piped_stdin&) = delete;

 private:
  int saved_ = -1;
};

TEST(ReadKey, TakesOneByteOfStandardInputAtATime) {
  piped_stdin input("yZ\n");
  // Each call takes a single byte and leaves the rest for the next, with case and newline
  // unchanged. The fourth call finds the input at its end and answers 'N'.
  EXPECT_EQ(read_key(), 'y');
  EXPECT_EQ(read_key(), 'Z');
  EXPECT_EQ(read_key(), '\n');
  EXPECT_EQ(read_key(), 'N');
}

TEST(ReadKey, AnswersNAtTheEndOfInput) {
  piped_stdin input("");
  // The second call checks that the end of input is a lasting state and that read_key neither
  // blocks nor changes its answer.
  EXPECT_EQ(read_key(), 'N');
  EXPECT_EQ(read_key(), 'N');
}

TEST(ReadKey, AnswersNWhenStandardInputIsClosed) {
  // The copy is made while descriptor 0 is still open, since it is the only way back to the
  // original input. In between, read_key works on a closed descriptor and must treat that failure
  // like the end of input.
  int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  EXPECT_EQ(read_key(), 'N');
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// From a terminal: one key, taken in raw mode without echo, and the
// terminal's own mode is back at once. The key is read in a child whose
// standard input is a pseudo-terminal, so that a fault cannot hang the tests.
TEST(ReadKey, TakesOneKeyFromATerminalWithoutEcho) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminals";
  // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied,
  // and it is taken before the fork so that the child has it.
  std::string slave_name = ptsname(master);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // If no key ever arrives, the alarm ends the child after 10 seconds. The parent then sees the
    // report pipe end and a child that did not exit normally, and the test fails instead of
    // hanging.
    alarm(10);
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    // _exit leaves at once, without the exit handlers and stream flushing the child inherited from
    // the test program. Status 2 means that the terminal could not be set up, 3 that the report
    // could not be written.
    if (slave < 0 || dup2(slave, STDIN_FILENO) < 0) _exit(2);
    struct termios before, after;
    tcgetattr(STDIN_FILENO, &before);
    char key = static_cast<char>(read_key());
    tcgetattr(STDIN_FILENO, &after);
    // The local flags include ICANON and ECHO, the two that the parent watches being switched off,
    // so comparing this field shows whether they came back.
    bool restored = after.c_lflag == before.c_lflag;
    char out[2] = {key, restored ? 'R' : '-'};
    _exit(write(report[1], out, 2) == 2 ? 0 : 3);
  }
  // The parent's copy of the write end has to be closed, or its read below would not see the end
  // of the pipe when the child dies without reporting.
  close(report[1]);
  // Type the key only once the child has the terminal in raw mode.
  struct termios mode;
  // Reading the mode through the master side shows the settings the child makes on its terminal.
  // The loop waits at most 1000 * 5 ms, about 5 seconds, which is less than the child's 10-second
  // alarm.
  for (int i = 0; i < 1000; ++i) {
    if (tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ICANON)) break;
    usleep(5000);
  }
  EXPECT_FALSE(mode.c_lflag & ICANON);
  EXPECT_FALSE(mode.c_lflag & ECHO);
  // Sent earlier, the key would meet a terminal still in line mode, which echoes it and holds it
  // back until a newline.
  ASSERT_EQ(write(master, "k", 1), 1);
  char got[2] = {};
  // Blocks until the child has reported its key and the state of the mode, or has ended, so the
  // checks below need no further waiting.
  EXPECT_EQ(read(report[0], got, 2), 2);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got[0], 'k');
  EXPECT_EQ(got[1], 'R');
  // Nothing was echoed back to the terminal (a closed one reads as an error).
  fcntl(master, F_SETFL, O_NONBLOCK);
  // The master is now non-blocking, so a read with nothing waiting returns -1 at once. A result of
  // 1 or more would mean that the key was echoed.
  char echoed[8];
  EXPECT_LE(read(master, echoed, sizeof echoed), 0);
  close(report[0]);
  close(master);
}

// ---- Files ---------------------------------------------------------------

TEST_F(platform_tree, ReplaceFileTakesMode) {
  tree_.write("real.txt", "old");
  ASSERT_EQ(chmod("real.txt", 0640), 0);

  input_file in;
  // The old file is opened first because its mode is to be carried over to the new one, which is
  // written under a temporary name and moved into place only after it is closed.
  ASSERT_TRUE(in.open_exact("real.txt"));
  EXPECT_EQ(in.permissions().mode, 0640u);
  EXPECT_FALSE(in.permissions().read_only());
  output_file out;
  ASSERT_TRUE(out.create_new("tmp.$$$"));
  // create_new does not reuse an existing name: the second attempt fails while the first file is
  // still being written.
  EXPECT_FALSE(output_file().create_new("tmp.$$$"));
  ASSERT_TRUE(out.write_all("new", 3));
  EXPECT_TRUE(out.set_permissions(in.permissions()));
  ASSERT_TRUE(out.close());
  EXPECT_TRUE(replace_file("tmp.$$$", "real.txt"));

  struct stat st;
  ASSERT_EQ(stat("real.txt", &st), 0);
  // The mask 07777 strips the file type from st_mode and leaves the permission bits. The final
  // file has the new content with the old file's mode, and the temporary name is gone.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(tree_.read("real.txt"), "new");
  EXPECT_FALSE(tree_.exists("tmp.$$$"));
}

TEST_F(platform_tree, AnUnnamedFileAppearsOnlyWhenNamed) {
  output_file out;
  // The argument is a directory prefix, and an empty one means the current directory. Not each
  // file system can hold a file without a name, so a refusal skips the test.
  if (!out.create_unnamed("")) GTEST_SKIP() << "no unnamed files on this file system";
  EXPECT_TRUE(out.is_unnamed());
  ASSERT_TRUE(out.write_all("new", 3));
  EXPECT_EQ(tree_.list(), std::vector<std::string>{});
  tree_.write("taken", "");
  // link_as does not replace an existing name. After the EEXIST failure the file is still open,
  // unnamed and complete, so the caller can try another name, as the test does next.
  EXPECT_FALSE(out.link_as("taken"));
  EXPECT_EQ(out.errno_value(), EEXIST);
  EXPECT_TRUE(out.is_unnamed());
  ASSERT_TRUE(out.link_as("named"));
  EXPECT_FALSE(out.is_unnamed());
  ASSERT_TRUE(out.close());
  EXPECT_EQ(tree_.read("named"), "new");
  EXPECT_EQ(tree_.read("taken"), "");

  // Closed without a name, it leaves nothing behind.
  output_file gone;
  ASSERT_TRUE(gone.create_unnamed(root_ + "/"));
  ASSERT_TRUE(gone.write_all("x", 1));
  ASSERT_TRUE(gone.close());
  EXPECT_EQ(tree_.list(), (std::vector<std::string>{"named", "taken"}));
}

TEST_F(platform_tree, DeleteFile) {
  tree_.write("gone.txt", "");
  EXPECT_TRUE(delete_file("gone.txt"));
  EXPECT_FALSE(tree_.exists("gone.txt"));
  EXPECT_FALSE(delete_file("gone.txt"));
}

// A file named relative to a directory handle stays in that directory
// whatever the current directory is meanwhile.
TEST_F(platform_tree, DirectoryHandleOutlivesTheCurrentDirectory) {
  tree_.mkdir("sub");
  ASSERT_EQ(chdir((root_ + "/sub").c_str()), 0);
  dir_handle sub;
  // The handle is taken while sub is the current directory, and the chdir after it moves away.
  // From then on a name can reach sub only through the handle.
  ASSERT_TRUE(sub.open_current());
  ASSERT_TRUE(sub.identity().has_value());
  ASSERT_EQ(chdir(root_.c_str()), 0);

  output_file out;
  ASSERT_TRUE(out.create_new(sub, "a.txt"));
  ASSERT_TRUE(out.write_all("abc", 3));
  ASSERT_TRUE(out.close());
  EXPECT_TRUE(exact_name_exists(sub, "a.txt"));
  // The same name without the handle is looked up in the tree root, which shows that the file was
  // created in sub and not in the current directory.
  EXPECT_FALSE(exact_name_exists("a.txt"));
  EXPECT_TRUE(can_write_over(sub, "a.txt"));
  // A name that does not exist counts as one that can be written, while permissions_of has nothing
  // to report for it.
  EXPECT_TRUE(can_write_over(sub, "none.txt"));
  ASSERT_TRUE(permissions_of(sub, "a.txt").has_value());
  EXPECT_FALSE(permissions_of(sub, "none.txt").has_value());

  input_file in;
  ASSERT_TRUE(in.open_exact(sub, "a.txt"));
  in.close();
  ASSERT_TRUE(replace_file(sub, "a.txt", "b.txt"));
  EXPECT_EQ(tree_.read("sub/b.txt"), "abc");
  EXPECT_TRUE(delete_file(sub, "b.txt"));
  EXPECT_EQ(tree_.list("sub"), std::vector<std::string>{});

  output_file unnamed;
  if (!unnamed.create_unnamed(sub, 0644)) GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_TRUE(unnamed.write_all("x", 1));
  ASSERT_TRUE(unnamed.link_as(sub, "c.txt"));
  ASSERT_TRUE(unnamed.close());
  EXPECT_EQ(tree_.read("sub/c.txt"), "x");
}

// The identity a listing gives for `name` in `dir`.
file_identity listed(const dir_handle& dir, const std::string& name) {
  // The name serves as the search pattern, so it should have no wildcards; otherwise more than one
  // entry could match. Mask 0xff includes directories and system entries.
  std::vector<dir_entry> found = find_entries(dir, name, 0xff);
  EXPECT_EQ(found.size(), 1u) << name;
  // EXPECT_EQ does not stop the function, so the empty case must be handled here: calling front()
  // on an empty vector is undefined.
  return found.empty() ? file_identity{} : found.front().id;
}

// A directory below a handle opens only as the one listed: not through a
// link, not as another directory put at its name, not when gone; one that
// may not be entered fails.
TEST_F(platform_tree, DirectoryOpensBelowItsParentOnlyAsListed) {
  tree_.mkdir("sub");
  tree_.mkdir("other");
  tree_.write("sub/a.txt", "a");
  dir_handle root;
  ASSERT_TRUE(root.open_current());
  const file_identity sub_id = listed(root, "sub");

  dir_handle sub;
  ASSERT_EQ(sub.open_below(root, "sub", sub_id), dir_open::opened);
  EXPECT_EQ(*sub.identity(), sub_id);
  EXPECT_EQ(find_entries(sub, "*.txt", 0xff).size(), 1u);

  // The original directory lives on under another name, so its identity cannot be reused by
  // whatever takes the name "sub". The steps below then try no entry, a link to the original, a
  // different directory and a regular file.
  ASSERT_EQ(rename("sub", "moved"), 0);
  dir_handle again;
  EXPECT_EQ(again.open_below(root, "sub", sub_id), dir_open::not_as_listed);
  ASSERT_EQ(symlink("moved", "sub"), 0);
  EXPECT_EQ(again.open_below(root, "sub", sub_id), dir_open::not_as_listed);
  ASSERT_EQ(unlink("sub"), 0);
  ASSERT_EQ(rename("other", "sub"), 0);
  EXPECT_EQ(again.open_below(root, "sub", sub_id), dir_open::not_as_listed);
  ASSERT_EQ(rmdir("sub"), 0);
  tree_.write("sub", "now a file");
  EXPECT_EQ(again.open_below(root, "sub", sub_id), dir_open::not_as_listed);
  // The failed attempts leave the handle without a directory, and the same object can still be
  // used for the successful open further down.
  EXPECT_FALSE(again.identity().has_value());

  // The handle still reaches the directory listed, wherever it went.
  EXPECT_EQ(find_entries(sub, "*.txt", 0xff).size(), 1u);
  ASSERT_EQ(rename("moved", "back"), 0);
  // The name differs from the one first listed but the identity agrees, so the open succeeds:
  // identity decides, not the earlier name.
  EXPECT_EQ(again.open_below(root, "back", sub_id), dir_open::opened);

  // Root passes permission checks regardless of mode, so the case makes sense only for other
  // users. Mode 0600 lacks the execute bit needed to enter a directory, and the result is failed,
  // not not_as_listed, because the directory is still the right one.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod("back", 0600), 0);
    dir_handle locked;
    EXPECT_EQ(locked.open_below(root, "back", sub_id), dir_open::failed);
    // The execute bit has to come back, or the file inside could not be reached when the tree is
    // removed.
    ASSERT_EQ(chmod("back", 0755), 0);
  }
}

// A listed input opens only as the regular file the listing saw, never
// through a link and never waiting on a FIFO; without a listing a file is
// opened as named.
TEST_F(platform_tree, ListedInputOpensOnlyAsTheFileListed) {
  tree_.write("a.txt", "a");
  tree_.write("outside.txt", "secret");
  dir_handle root;
  ASSERT_TRUE(root.open_current());
  const file_identity a_id = listed(root, "a.txt");

  input_file in;
  EXPECT_TRUE(in.open_exact(root, "a.txt", &a_id));
  char byte = 0;
  EXPECT_EQ(in.read(&byte, 1), 1);  // reads block again: a plain read
  in.close();

  struct replacement {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. They return void, as
    // ASSERT_EQ requires, and a failure in one leaves only the lambda, not the test.
    void (*make)();
  };
  const replacement replacements[] = {
      {"link", [] { ASSERT_EQ(symlink("outside.txt", "a.txt"), 0); }},
      {"fifo", [] { ASSERT_EQ(mkfifo("a.txt", 0666), 0); }},
      {"other file", [] { ASSERT_EQ(link("outside.txt", "a.txt"), 0); }},
      {"directory", [] { ASSERT_EQ(mkdir("a.txt", 0755), 0); }},
  };
  // Renaming the file instead of deleting it keeps its inode in use, so no replacement can happen
  // to get the same identity.
  ASSERT_EQ(rename("a.txt", "a.away"), 0);
  for (const replacement& r : replacements) {
    SCOPED_TRACE(r.label);
    r.make();
    // The FIFO has no writer, so an ordinary blocking open for reading would hang here. The hard
    // link is a regular file and is refused by its identity alone.
    EXPECT_FALSE(in.open_exact(root, "a.txt", &a_id));
    EXPECT_FALSE(in.is_open());
    // remove() takes away files, links, FIFOs and empty directories alike, so one call clears the
    // name for each kind of replacement.
    ASSERT_EQ(remove("a.txt"), 0);
  }
  ASSERT_EQ(symlink("outside.txt", "a.txt"), 0);
  EXPECT_TRUE(in.open_exact(root, "a.txt"));  // named by the user: as given
}

// An output name that is a link or a FIFO is replaced, never followed or
// opened; the permissions of a link's target are not taken. A directory
// is never replaced.
TEST_F(platform_tree, OutputNamesAreNeverFollowed) {
  tree_.write("target.txt", "t");
  // The target is read-only, yet link.UOB can be written over: the answer concerns the name to be
  // replaced, not the file it leads to.
  ASSERT_EQ(chmod("target.txt", 0444), 0);
  ASSERT_EQ(symlink("target.txt", "link.UOB"), 0);
  ASSERT_EQ(mkfifo("fifo.UOB", 0666), 0);
  tree_.mkdir("dir.UOB");
  dir_handle root;
  ASSERT_TRUE(root.open_current());
  EXPECT_TRUE(can_write_over(root, "link.UOB"));
  EXPECT_TRUE(can_write_over(root, "fifo.UOB"));
  EXPECT_FALSE(can_write_over(root, "dir.UOB"));
  EXPECT_FALSE(permissions_of(root, "link.UOB").has_value());
  EXPECT_FALSE(permissions_of(root, "fifo.UOB").has_value());
  EXPECT_FALSE(regular_file_identity(root, "link.UOB").has_value());
  EXPECT_EQ(regular_file_identity(root, "target.txt"), listed(root, "target.txt"));
  // Root may write to a file of mode 0444, so the refusal is expected only for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(can_write_over(root, "target.txt"));
  }
}

// Text written to a memory stream stays with it when the stream moves.
TEST(MemoryStream, KeepsItsTextAcrossMoves) {
  memory_stream a;
  EXPECT_TRUE(a.empty());
  fprintf(a.get(), "one %d\n", 1);
  // Each move comes between two writes, so text written before and after it must end up in the
  // same place. The moved-from streams are not used again.
  memory_stream b = std::move(a);
  fprintf(b.get(), "two\n");
  memory_stream c;
  // Here c already has a stream of its own, so this checks move assignment onto a live object,
  // where the line before checked construction.
  c = std::move(b);
  fprintf(c.get(), "three\n");
  EXPECT_EQ(c.text(), "one 1\ntwo\nthree\n");
  c.clear();
  EXPECT_TRUE(c.empty());
  // Writing after clear() starts again at the beginning: the text is just "4\n", with nothing left
  // of the earlier 18 bytes.
  fprintf(c.get(), "4\n");
  EXPECT_EQ(c.text(), "4\n");
}

TEST(Environment, LooksUpVariablesByName) {
  setenv("QUOB_TEST_VALUE", "some value", 1);
  EXPECT_EQ(get_env("QUOB_TEST_VALUE"), "some value");
  unsetenv("QUOB_TEST_VALUE");
  // An unset variable gives nullopt, which a caller can tell from a variable set to an empty
  // string.
  EXPECT_EQ(get_env("QUOB_TEST_VALUE"), std::nullopt);
}

TEST(Clock, LocalDateAndTimeOfDay) {
  int year = 0, month = 0, day = 0;
  // The real clock is used, so only ranges can be checked. The zeros set above lie outside each
  // range and would reveal an output left unwritten.
  local_date(calendar_time(), &year, &month, &day);
  EXPECT_GE(year, 2020);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
  std::string now = time_of_day();
  // Eight characters with colons at positions 2 and 5 is the form "13:45:31", so single-digit
  // fields have to be padded to two.
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now[2], ':');
  EXPECT_EQ(now[5], ':');
}

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

// A single skipped test stands in for the suite on Windows, so a test run there states why these
// checks are absent.
TEST(PlatformTest, PosixOnly) { GTEST_SKIP() << "these check the POSIX platform layer (C: only, links and FIFOs as system entries, permission bits, the terminal)"; }
#endif  // _WIN32
