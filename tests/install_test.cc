// Installing QUOB: the install rules, the manual page and the Debian package,
// each checked with the tools a user would use.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_util.h"

namespace fs = std::filesystem;
using namespace testing_util;

namespace {

// Runs `command` through the shell; the result holds its standard output and
// standard error together.
run_result shell(const std::string& command) {
  run_result result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // When the shell cannot be started, the result goes back as it was constructed, with no output.
  if (!pipe) return result;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
  int status = pclose(pipe);
  // pclose() gives a wait status, not an exit code. A command ended by a signal has no exit code
  // and is reported as -1, which no normal exit can give.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Inside single quotes the shell takes spaces, `$` and backslashes literally. The text must hold
// no single quote itself, as that would end the quoting early.
std::string sh_quote(const std::string& text) { return "'" + text + "'"; }

// Asks the shell's own `command -v`, so the answer follows the same PATH that later commands are
// found by. The name goes in unquoted and has to be a plain word.
bool have_tool(const std::string& name) {
  return shell("command -v " + name + " >/dev/null").code == 0;
}

std::string source_file(const std::string& rel) {
  // Binary mode keeps the bytes as they are, since the callers compare them with installed files.
  // A file that cannot be opened gives an empty string.
  std::ifstream in(std::string(QUOB_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool is_executable(const std::string& path) {
  struct stat st;
  // Wants a regular file with its owner's execute bit; stat() follows symbolic links, so a link to
  // a program counts, while a directory does not.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// The files every installation holds, relative to the prefix.
const char* const kInstalled[] = {
    "bin/quob",
    "share/man/man1/quob.1",
    "share/doc/quob/README.md",
    "share/doc/quob/examples/README.md",
    "share/doc/quob/examples/rename-product/rename.quo",
    "share/doc/quob/examples/quick-start/example.quo",
};

run_result install_into(const std::string& prefix, const std::string& destdir = "") {
  // DESTDIR is set for this one command by writing it in front. CMake puts it before the prefix,
  // so `/stage` with `/usr/local` installs below `/stage/usr/local`. An empty destdir leaves the
  // variable out altogether.
  std::string env = destdir.empty() ? "" : "DESTDIR=" + sh_quote(destdir) + " ";
  return shell(env + sh_quote(QUOB_CMAKE) + " --install " + sh_quote(QUOB_BUILD_DIR) +
               " --prefix " + sh_quote(prefix));
}

TEST(InstallTest, InstalledQuobRunsAnInstalledExample) {
  temp_tree prefix;
  run_result r = install_into(prefix.root());
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* rel : kInstalled) EXPECT_TRUE(prefix.exists(rel)) << rel;
  EXPECT_TRUE(is_executable(prefix.path("bin/quob")));
  EXPECT_EQ(prefix.read("share/man/man1/quob.1"), source_file("doc/quob.1"));
  std::string examples = std::string(QUOB_SOURCE_DIR) + "/examples";
  // Walks the examples in the source tree, not the installed ones, so that an example the install
  // rules miss shows up as a difference.
  for (const auto& entry : fs::recursive_directory_iterator(examples)) {
    if (!entry.is_regular_file()) continue;
    std::string rel = fs::relative(entry.path(), examples).string();
    EXPECT_EQ(prefix.read("share/doc/quob/examples/" + rel), source_file("examples/" + rel)) << rel;
  }

  // The run rewrites files, so it works on a copy of the installed example and leaves the
  // installation as it was.
  temp_tree work;
  fs::copy(prefix.path("share/doc/quob/examples/rename-product"), work.root(),
           fs::copy_options::recursive);
  std::string quob = sh_quote(prefix.path("bin/quob"));
  std::string home;
  // Becomes a row of NAME='value' words before the program, which hold for that run only.
  for (const auto& [name, value] : test_home_env(work.root()))
    home += name + "=" + sh_quote(value) + " ";
  r = shell("cd " + sh_quote(work.root()) + " && " + home + quob + " rename.quo");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(work.read("manual/index.txt"), "The Velmorin Gadget manual\n"));
  // The old name has to survive in this file: the example replaces it in the manual's text but
  // leaves the change list alone.
  EXPECT_TRUE(contains(work.read("manual/CHANGES.txt"), "Acme Widget"));

  r = shell(quob + " --version");
  EXPECT_EQ(r.code, 0);
  // The first ten characters are exactly `quob 2.00` and its newline, so a longer version number
  // would fail; what is printed after that line is left open.
  EXPECT_EQ(r.out.substr(0, 10), "quob 2.00\n");
}

TEST(InstallTest, DestdirHoldsTheWholeTree) {
  temp_tree stage;
  // The prefix is a real system directory, but with DESTDIR set the files land below the temporary
  // tree.
  run_result r = install_into("/usr/local", stage.root());
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* rel : kInstalled)
    EXPECT_TRUE(stage.exists(std::string("usr/local/") + rel)) << rel;
}

TEST(InstallTest, ManShowsTheInstalledManual) {
  if (!have_tool("man")) GTEST_SKIP() << "man is not installed: the installed manual is not shown";
  temp_tree prefix;
  ASSERT_EQ(install_into(prefix.root()).code, 0);
  // The fixed width keeps the line looked for below from being wrapped in a narrower terminal.
  // With `-l` man formats the file given, so it cannot show another installed copy of the page.
  run_result r = shell("MANWIDTH=80 man -l " + sh_quote(prefix.path("share/man/man1/quob.1")));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "quob - apply many search-and-replace sets")) << r.out;
  EXPECT_TRUE(contains(r.out, "EXIT STATUS")) << r.out;
}

// The manual renders without a single warning, by groff or by mandoc.
TEST(ManualTest, RendersWithoutWarnings) {
  std::string page = sh_quote(std::string(QUOB_SOURCE_DIR) + "/doc/quob.1");
  run_result r;
  if (have_tool("groff")) {
    // `-ww` turns on all of groff's warnings and `-z` suppresses the formatted page, so whatever
    // is printed is a complaint.
    r = shell("groff -man -ww -z " + page);
  } else if (have_tool("mandoc")) {
    r = shell("mandoc -Tlint -W warning " + page);
  } else {
    GTEST_SKIP() << "neither groff nor mandoc is installed: the manual is not checked "
                    "(.ci/run installs groff-base)";
  }
  EXPECT_EQ(r.code, 0) << r.out;
  // The exit code is not enough, as groff can warn and still exit with 0; the output has to be
  // empty too.
  EXPECT_EQ(r.out, "");
}

// Every keyword the options file takes and every switch has its entry.
TEST(ManualTest, NamesEveryKeywordAndSwitch) {
  // Searches the roff source and not the rendered page. An entry such as `.BI /D n` therefore
  // finds the macro line that sets the switch, not a mention in running text, and `\-` is how roff
  // writes a minus sign.
  std::string page = source_file("doc/quob.1");
  const char* const names[] = {
      "FILEINCLUDE", "FILEEXCLUDE", "PATHS", "PATHREAD", "TESTMODE", "VERBOSE", "DEBUG",
      "MODIFIEDDATE", "MODIFIEDTIME", "COMPRESSLINES", "DEFAULTREPLACE", "DEFAULTACTIVATE",
      "DEFAULTIGNORECASE", "DEFAULTINQUOTES", "DEFAULTBLOCKEOF", "SET = START", "SET = END",
      "SEARCH", "REPLACE", "IGNORECASE", "INQUOTES", "ACTIVATE", "BLOCKSTART", "BLOCKEND",
      "BLOCKSTOP", "BLOCKEOF", ".BI /D n", ".B /M@", ".BI /M n", ".BI /MD ccyymmdd",
      ".BI /MT hhmm", ".BI /J n", ".B /N", ".B /T", ".B /?", "/?D", "/?F", "/?M", "/?N", "/?T",
      ".B \\-\\-help", ".B \\-\\-version", ".SH EXIT STATUS", ".SH FILES", ".SH SEE ALSO"};
  for (const char* name : names) EXPECT_TRUE(contains(page, name)) << name;
}

TEST(PackageTest, DebianPackageHoldsTheSameFiles) {
  if (!have_tool("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed: no Debian package";
  if (!is_executable(QUOB_CPACK)) GTEST_SKIP() << "cpack is not installed: no Debian package";
  temp_tree out;
  // `-B` makes cpack put the package in the temporary directory, not in the build directory.
  run_result r = shell("cd " + sh_quote(out.root()) + " && " + sh_quote(QUOB_CPACK) +
                       " -G DEB --config " + sh_quote(std::string(QUOB_BUILD_DIR) + "/CPackConfig.cmake") +
                       " -B " + sh_quote(out.root()));
  ASSERT_EQ(r.code, 0) << r.out;
  std::string deb;
  // The package is found by its extension, so the test does not depend on how cpack names the
  // file.
  for (const auto& entry : fs::directory_iterator(out.root()))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << r.out;

  r = shell("dpkg-deb -c " + sh_quote(deb));
  ASSERT_EQ(r.code, 0) << r.out;
  // The listing ends each line with the path. The space before and the newline after make the
  // whole path match, so `quob.1` would not be satisfied by a compressed `quob.1.gz`.
  for (const char* rel : kInstalled)
    EXPECT_TRUE(contains(r.out, std::string(" ./usr/") + rel + "\n")) << rel << "\n" << r.out;

  // Asked for several fields, dpkg-deb prints each with its name in front, which is the form the
  // checks below look for.
  r = shell("dpkg-deb -f " + sh_quote(deb) + " Package Version Section Depends Description");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Package: quob\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Version: 2.00\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Section: text\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Depends: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "libc6")) << r.out;
  EXPECT_TRUE(contains(r.out, "Description: batch search and replace")) << r.out;
}

}  // namespace

#else  // _WIN32
#include <gtest/gtest.h>

// On Windows this one skipped test stands in for those above, so the report says why they did not
// run.
TEST(InstallTest, PosixOnly) { GTEST_SKIP() << "the install rules, the manual page and the Debian package are checked with host tools (cmake, cpack, dpkg, man): POSIX only"; }
#endif  // _WIN32
