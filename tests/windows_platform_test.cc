// End-to-end tests of the Windows platform layer: drive letters, the file
// system's attribute bits, reparse points, long and non-ASCII names, name
// patterns on long names only, a file held open by another process, and
// line ends kept byte for byte. Built on Windows alone; under Wine, the
// drives are C: (the prefix) and Z: (the host's root).
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

std::wstring wide_of(const std::string& utf8) { return fs_path(utf8).wstring(); }

// Whether the drive with this letter exists.
bool drive_exists(char letter) { return (GetLogicalDrives() >> (letter - 'A')) & 1; }

// A letter no drive has, from the end of the alphabet down.
char missing_drive() {
  for (char letter = 'Y'; letter >= 'D'; --letter)
    if (!drive_exists(letter)) return letter;
  return 0;
}

// The host (Unix) path of a Windows path when running under Wine; empty on
// Windows itself.
std::string unix_path_of(const std::string& path) {
  using to_unix = char*(__cdecl*)(const wchar_t*);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto convert = reinterpret_cast<to_unix>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (!convert) return "";
  char* unix_name = convert(wide_of(path).c_str());
  if (!unix_name) return "";
  std::string result = unix_name;
  HeapFree(GetProcessHeap(), 0, unix_name);
  return result;
}

// Makes `link` a host symbolic link to `target` with the host's own ln
// (Wine starts Unix programs too). False where that cannot be done.
bool make_host_dir_link(const std::string& target, const std::string& link) {
  const std::string from = unix_path_of(target), to = unix_path_of(link);
  if (from.empty() || to.empty()) return false;
  std::wstring command = L"/bin/ln -s \"" + wide_of(from) + L"\" \"" + wide_of(to) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Wine may signal the end of a Unix program before it ran: wait for its
  // work, 10 seconds at most.
  for (int i = 0; i < 1000; ++i) {
    if (GetFileAttributesW(wide_of(link).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(10);
  }
  return false;
}

void set_attributes(const temp_tree& tree, const std::string& rel, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(wide_of(tree.path(rel)).c_str(), attributes)) << rel;
}

// The output files `*.TXT,OUT` made in `tree` after a run over all of it.
run_result run_to_out(const temp_tree& tree, const std::string& extra = "") {
  return run_body(tree, "FILEINCLUDE=*.TXT,OUT\nPATHS=ON\n" + extra + kOneSet);
}

// A directory on drive `letter` for a test, removed at the end.
class drive_dir {
 public:
  explicit drive_dir(char letter) {
    const std::string base = letter == 'Z' ? "Z:/tmp" : std::string(1, letter) + ":/";
    path_ = base + (base.back() == '/' ? "" : "/") + "quob-drive-" +
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    made_ = CreateDirectoryW(wide_of(path_).c_str(), nullptr);
  }
  ~drive_dir() {
    std::error_code ec;
    std::filesystem::remove_all(fs_path(path_), ec);
  }
  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool made_ = false;
};

std::string windows_form(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

TEST(WindowsPlatformTest, BothWineDrivesAreRealAndAnotherLetterIsRefused) {
  for (char letter : {'C', 'Z'}) {
    SCOPED_TRACE(std::string(1, letter) + ":");
    if (!drive_exists(letter)) continue;
    drive_dir there(letter);
    if (!there.made()) continue;  // no room on that drive for the test
    temp_tree tree;
    {
      FILE* f = _wfopen(wide_of(there.path() + "/a.txt").c_str(), L"wb");
      ASSERT_NE(f, nullptr);
      fputs("old\n", f);
      fclose(f);
    }
    run_result r = run_body(tree, "FILEINCLUDE=*.TXT,OUT\nPATHREAD=" + windows_form(there.path()) +
                                      "\n" + kOneSet);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(contains(r.out, upper(windows_form(there.path())))) << r.out;
    EXPECT_TRUE(std::filesystem::exists(fs_path(there.path() + "/a.OUT")));
  }
  const char missing = missing_drive();
  ASSERT_NE(missing, 0);
  temp_tree tree;
  const std::string body =
      "FILEINCLUDE=*.TXT\nPATHREAD=" + std::string(1, missing) + ":\\data\n" + kOneSet;
  run_result r = run_body(tree, body);
  EXPECT_EQ(r.out, after_reading(body) + "Cannot change to drive " + std::string(1, missing) +
                       ":\n");
  EXPECT_EQ(r.code, 1);
}

TEST(WindowsPlatformTest, ThePathsAndTheStartDirectoryShowTheRealDrive) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  run_result t = run_body(tree, "FILEINCLUDE=*.TXT\n" + kOneSet, {"/T"});
  EXPECT_EQ(t.code, 0) << t.out;
  const std::string shown = display(tree.root());
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[1], ':');
  EXPECT_TRUE(contains(t.out, shown.substr(0, 3))) << t.out;
}

TEST(WindowsPlatformTest, HiddenAndSystemEntriesAreLeftOut) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("hidden.txt", "old\n");
  tree.write("system.txt", "old\n");
  tree.write("secret/b.txt", "old\n");
  tree.write(".dot.txt", "old\n");  // hidden only where its attribute says so
  set_attributes(tree, "hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  set_attributes(tree, "system.txt", FILE_ATTRIBUTE_SYSTEM);
  set_attributes(tree, "secret", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  run_result r = run_to_out(tree);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("a.OUT"), "new\n");
  EXPECT_FALSE(tree.exists("hidden.OUT"));
  EXPECT_FALSE(tree.exists("system.OUT"));
  EXPECT_FALSE(tree.exists("secret/b.OUT"));
  // A dot-name is no hidden file unless the file system marks it.
  const DWORD dot = GetFileAttributesW(wide_of(tree.path(".dot.txt")).c_str());
  EXPECT_EQ(tree.exists(".dot.OUT"), (dot & FILE_ATTRIBUTE_HIDDEN) == 0);
}

TEST(WindowsPlatformTest, AReadOnlyFileIsNotRewrittenInPlace) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("b.txt", "old\n");
  set_attributes(tree, "a.txt", FILE_ATTRIBUTE_READONLY);
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,*\n" + kOneSet);
  SetFileAttributesW(wide_of(tree.path("a.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "File is read-only, file left unchanged:\n\"" +
                                  report_dir(tree.root()) + "\\a.txt\"\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "****** Error detected!")) << r.out;
  EXPECT_EQ(tree.read("a.txt"), "old\n");
  EXPECT_EQ(tree.read("b.txt"), "new\n");
}

TEST(WindowsPlatformTest, ADirectoryLinkIsNeverFollowed) {
  temp_tree tree;
  temp_tree outside;
  outside.write("x.txt", "old\n");
  tree.write("real/y.txt", "old\n");
  if (!make_host_dir_link(outside.root(), tree.path("link")))
    GTEST_SKIP() << "no host directory link can be made here (Wine makes them with the host's ln)";
  // Wine shows a host link to a directory as a reparse point directory;
  // one to a file it shows as a plain file, which no test can tell apart.
  const DWORD a = GetFileAttributesW(wide_of(tree.path("link")).c_str());
  EXPECT_EQ(a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            DWORD{FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY});
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,*\nPATHS=ON\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("real/y.txt"), "new\n");
  EXPECT_EQ(outside.read("x.txt"), "old\n");
  EXPECT_FALSE(contains(upper(r.out), "\\LINK")) << r.out;
}

TEST(WindowsPlatformTest, NamePatternsMatchLongNamesOnly) {
  temp_tree tree;
  tree.write("notes.txt1", "old\n");
  tree.write("notes.txt", "old\n");
  tree.write("longer name with spaces.text", "old\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,OUT\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("notes.OUT"), "new\n");
  // Its short name NOTE~1.TXT would match *.TXT: it is never looked at.
  std::vector<std::string> names = tree.list();
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return ends_with(n, ".OUT"); }),
            1);
}

TEST(WindowsPlatformTest, EntriesComeInByteOrderOfTheirNames) {
  temp_tree tree;
  for (const char* name : {"alpha.txt", "Beta.txt", "_under.txt", "Zulu.txt", "\xc3\xa4rger.txt"})
    tree.write(name, "old\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,OUT\n" + kOneSet, {"/T"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> read = read_paths(r.out);
  std::vector<std::string> names;
  for (const std::string& p : read) names.push_back(p.substr(p.find_last_of('\\') + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"Beta.txt", "Zulu.txt", "_under.txt", "alpha.txt",
                                             "\xc3\xa4rger.txt"}))
      << r.out;
}

TEST(WindowsPlatformTest, ANameOfAnotherCaseFindsTheFileAndKeepsItsSpelling) {
  temp_tree tree;
  tree.write("Mixed.txt", "old\n");
  tree.write("sub/b.txt", "old\n");
  tree.write("opts.quo", kVersionLine + "FILEINCLUDE=*.TXT,*\nPATHREAD=SUB\n" + kOneSet);
  run_result r = run_quob_in(tree.root(), {"OPTS.QUO"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("sub/b.txt"), "new\n");
  r = run_body(tree, "FILEINCLUDE=MIXED.TXT,*\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("Mixed.txt"), "new\n");
  std::vector<std::string> names = tree.list();
  EXPECT_NE(std::find(names.begin(), names.end(), "Mixed.txt"), names.end());
}

// The current directory keeps the spelling it was entered with; the run
// and its undo take the directory's own, so an undo started in another
// spelling of the tree finds the run, and the journal shows the tree as
// it is named.
TEST(WindowsPlatformTest, TheStartDirectoryIsSpelledAsTheDirectoryHoldsIt) {
  temp_tree tree;
  tree.write("Sub/b.txt", "old\n");
  tree.write("opts.quo", kVersionLine + "FILEINCLUDE=*.TXT,*\n" + kOneSet);
  run_result r = run_quob_in(tree.root() + "/SUB", {"../opts.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(tree.read("Sub/b.txt"), "new\n");
  r = run_quob_in(tree.root() + "/sub", {"--runs"});
  EXPECT_TRUE(contains(r.out, "  " + display(tree.root()) + "\\Sub\n")) << r.out;
  r = run_quob_in(tree.root() + "/sUB", {"--undo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Undoing run 1 of ")) << r.out;
  EXPECT_TRUE(contains(r.out, " in " + display(tree.root()) + "\\Sub, 1 file\n")) << r.out;
  EXPECT_EQ(tree.read("Sub/b.txt"), "old\n");
}

TEST(WindowsPlatformTest, AFileHeldOpenByAnotherProcessStaysAsItWas) {
  temp_tree tree;
  tree.write("held.txt", "old\n");
  tree.write("free.txt", "old\n");
  // Held as many programs hold a file: others may read it, not delete or
  // replace it.
  HANDLE held = CreateFileW(wide_of(tree.path("held.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,*\n" + kOneSet);
  CloseHandle(held);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Cannot replace file, file left unchanged:\n\"" +
                                  report_dir(tree.root()) + "\\held.txt\"\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "****** Error detected!")) << r.out;
  EXPECT_EQ(tree.read("held.txt"), "old\n");
  EXPECT_EQ(tree.read("free.txt"), "new\n");
  // No temporary file is left behind.
  std::vector<std::string> names = tree.list();
  EXPECT_EQ(names, (std::vector<std::string>{"free.txt", "held.txt", "opts.quo"}));
}

TEST(WindowsPlatformTest, APathLongerThan260CharactersIsTreated) {
  temp_tree tree;
  std::string rel;
  for (int i = 0; i < 6; ++i) rel += std::string(48, static_cast<char>('a' + i)) + "/";
  rel += "deep.txt";
  tree.write(rel, "old\r\n");
  ASSERT_GT(tree.path(rel).size(), 260u);
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,*\nPATHS=ON\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read(rel), "new\r\n");
}

TEST(WindowsPlatformTest, NonAsciiNamesGoThroughAsUtf8) {
  temp_tree tree;
  const std::string name = "gr\xc3\xb6\xc3\x9f" "e-\xc3\xb1-\xe6\x97\xa5\xe6\x9c\xac.txt";
  const std::string dir = "\xc3\xa9t\xc3\xa9";
  tree.write(dir + "/" + name, "old\n");
  run_result r = run_body(tree, "FILEINCLUDE=*.TXT,*\nPATHS=ON\n" + kOneSet, {"/T"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The report upper-cases the ASCII letters of the directory alone.
  EXPECT_TRUE(contains(r.out, "\\" + upper(dir) + "\\" + name + "\"")) << r.out;
  r = run_body(tree, "FILEINCLUDE=*.TXT,*\nPATHS=ON\n" + kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read(dir + "/" + name), "new\n");
}

TEST(WindowsPlatformTest, CrLfFilesAreKeptByteForByteAndOneJobMatchesMany) {
  const std::string body = "FILEINCLUDE=*.TXT,*\nPATHS=ON\n" + kOneSet;
  std::vector<std::string> outs;
  std::vector<std::vector<std::string>> contents;
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"/J1"}, std::vector<std::string>{}}) {
    temp_tree tree;
    for (int i = 0; i < 12; ++i) {
      std::string text;
      for (int line = 0; line < 50; ++line)
        text += (line % 3 == 0 ? "old line " : "kept line ") + std::to_string(line) + "\r\n";
      text += "last old without end";
      tree.write("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", text);
    }
    tree.write("opts.quo", kVersionLine + body);
    std::vector<std::string> args = {"opts.quo"};
    args.insert(args.end(), extra.begin(), extra.end());
    run_result r = run_quob_in(tree.root(), args);
    EXPECT_EQ(r.code, 0) << r.out;
    std::string out = mask_times(r.out);
    const std::string shown = report_dir(tree.root());
    for (size_t at; (at = out.find(shown)) != std::string::npos;) out.replace(at, shown.size(), "<T>");
    const std::string shown_lower = display(tree.root());
    for (size_t at; (at = out.find(shown_lower)) != std::string::npos;)
      out.replace(at, shown_lower.size(), "<t>");
    outs.push_back(out);
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i)
      files.push_back(tree.read("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt"));
    contents.push_back(files);
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(contents[0], contents[1]);
  ASSERT_FALSE(contents[0].empty());
  const std::string& first = contents[0][0];
  EXPECT_TRUE(contains(first, "new line 0\r\nkept line 1\r\n")) << first;
  EXPECT_TRUE(ends_with(first, "last new without end")) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'),
            std::count(first.begin(), first.end(), '\r'));
}

}  // namespace

#endif  // _WIN32
