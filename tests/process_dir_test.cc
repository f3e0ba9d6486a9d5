// Directory processing: include and exclude specifications, duplicates
// across specifications, the date and time filter, the order of the files,
// the directory counters and the progress line.
#include "select/process_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// The names (after the directory) of the "Read:" lines of a test-mode run.
std::vector<std::string> read_names(const std::string& out) {
  // A path without a backslash is kept whole: rfind then gives npos, and npos + 1 wraps to 0.
  std::vector<std::string> names;
  for (const std::string& path : read_paths(out))
    names.push_back(path.substr(path.rfind('\\') + 1));
  return names;
}

// The console text from the line that opens directory `dir` up to the
// next such line or the closing blank line.
std::string directory_part(const std::string& out, const std::string& dir) {
  // The search starts from the name because the number in the parentheses before it varies. The
  // format pads or cuts the name to 50 characters as the console line does, so of two directories
  // that share their first 50 characters the first one printed is found.
  size_t start = out.find(fmt(" %-50.50s \r", dir.c_str()));
  if (start == std::string::npos) return "";
  // Steps back from the name to the start of its own line, so the returned part includes the
  // counters printed before the name.
  start = out.rfind("   0 (", start);
  size_t end = out.find("   0 (", start + 1);
  // The last directory has no successor, so the line of 78 blanks ends its part. If that is absent
  // too, end stays npos and substr returns everything up to the end of the text.
  if (end == std::string::npos) end = out.find(fmt("%78s\n", ""), start);
  return out.substr(start, end - start);
}

TEST(ProcessDir, ExcludedFilesAreCountedButNotTreated) {
  temp_tree tree;
  for (const char* f : {"A.TXT", "B.TXT", "C.BAK", "D.TXT"}) tree.write(f, "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT", "FILEEXCLUDE=B.*", "FILEEXCLUDE=D.TXT",
                       "TESTMODE=FILENAMES", "VERBOSE="});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  // Comparing the whole part pins the order of the passes as well as the numbers. C.BAK matches no
  // specification and appears in neither pass. The countdown starts at the 3 included files and
  // only A.TXT lowers it, so it rests at 2, the number of excluded files.
  EXPECT_EQ(directory_part(r.out, R),
            fmt("   0 (   0) %-50.50s \r", R.c_str()) +
                "   1\r   2\r"         // exclusion pass: B.TXT, D.TXT
                "   1\r   2\r   3\r"   // inclusion pass: A, B, D
                "   3\r"               // its end
                "   2\rRead: \"" + R + "\\A.TXT\"\n    : \"" + R + "\\A.UOB\"\n   2\r");
  EXPECT_NE(r.out.find("\nFound 1 File in 1 Directory and Changed 0 Lines \n\n"),
            std::string::npos);
}

// Separates a directory whose only match is excluded (SUB1) from one with no match at all (SUB2).
// The first shows a count of 1 in both passes and is counted in the totals; the second shows a
// single 0 and is not.
TEST(ProcessDir, DirectoryWithOnlyExcludedFilesStillCounts) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("SUB1/X.TXT", "old\n");
  tree.write("SUB2/Y.DAT", "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT", "FILEEXCLUDE=X.TXT", "PATHS=YES", "VERBOSE="});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string R = report_dir(tree.root());
  // The countdown stops above 0 and the directory is not taken off.
  EXPECT_EQ(directory_part(r.out, R + "\\SUB1"),
            fmt("   0 (   1) %-50.50s \r", (R + "\\SUB1").c_str()) + "   1\r   1\r   1\r   1\r");
  EXPECT_EQ(directory_part(r.out, R + "\\SUB2"),
            fmt("   0 (   0) %-50.50s \r", (R + "\\SUB2").c_str()) + "   0\r");
  // The two directories are the root and SUB1, while the one file and the one changed line both
  // come from the root's A.TXT.
  EXPECT_NE(r.out.find("\nFound 1 File in 2 Directories and Changed 1 Line\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(tree.exists("SUB1/X.UOB"));
}

TEST(ProcessDir, FileFoundTwiceIsTreatedOnceWithTheFirstExtension) {
  temp_tree tree;
  tree.write("A.TXT", "old txt\n");
  tree.write("A.DAT", "old dat\n");
  tree.write("B.TXT", "old b\n");
  // A.TXT is found by all three specifications and B.TXT by the first and third, so both take ONE.
  // Only the second finds A.DAT, which takes TWO. The third, in lower case, still matches the
  // upper-case names but comes too late to give any file its extension.
  write_options(tree, {"FILEINCLUDE=*.TXT,ONE", "FILEINCLUDE=A.*,TWO", "FILEINCLUDE=*.txt,3"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  // A.TXT, B.TXT, A.DAT, A.TXT, A.TXT, B.TXT passed the filters.
  EXPECT_NE(r.out.find("   6\r   5\r"), std::string::npos) << r.out;
  EXPECT_EQ(tree.read("A.ONE"), "new txt\n");
  EXPECT_EQ(tree.read("A.TWO"), "new dat\n");
  EXPECT_EQ(tree.read("B.ONE"), "new b\n");
  // The full listing proves that no A.3 or B.3 was made and that the inputs remain beside their
  // outputs.
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.DAT", "A.ONE", "A.TWO", "A.TXT", "B.ONE",
                                                   "B.TXT", "o.quo"}));
}

TEST(ProcessDir, FilesGoInOrderOfNameThenExtension) {
  temp_tree tree;
  // The extension starts at the last dot, so A.B.TXT has the name "A.B". Names are compared first:
  // "A" is a prefix of "A.B", and '.' sorts before 'B', which puts "A.B" before "AB". Comparing
  // whole file names would instead put A.B.TXT before A.TXT, since 'B' sorts before 'T'.
  for (const char* f : {"AB.TXT", "B.X", "A.B.TXT", "B.A", "A.TXT"}) tree.write(f, "old\n");
  write_options(tree, {"FILEINCLUDE=*.TXT", "FILEINCLUDE=B.*", "TESTMODE=FILENAMES"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_names(r.out),
            (std::vector<std::string>{"A.TXT", "A.B.TXT", "AB.TXT", "B.A", "B.X"}));
}

TEST(ProcessDir, NamesDifferingOnlyInCaseAreTwoFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: two names that differ only in case cannot both be made where the file system ignores case";
#else
  temp_tree tree;
  tree.write("A.TXT", "old A\n");
  tree.write("a.txt", "old a\n");
  // The extension "*" writes the result back to the input file, so the listing below must show no
  // new names. The pattern ignores case and matches both files, yet each must keep its own text.
  write_options(tree, {"FILEINCLUDE=*.TXT,*"});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "new A\n");
  EXPECT_EQ(tree.read("a.txt"), "new a\n");
  EXPECT_EQ(tree.list(), (std::vector<std::string>{"A.TXT", "a.txt", "o.quo"}));
#endif
}

// '*' and '?' are ordinary characters of a POSIX name; a pattern's '*' is
// the wildcard wherever the name holds one, in include and exclude specs.
struct star_name_case {
  std::vector<std::string> options;
  std::vector<std::string> treated;  // the rest stay as they were
};

class StarInNames : public ::testing::TestWithParam<star_name_case> {};

TEST_P(StarInNames, PatternStarIsAlwaysTheWildcard) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: Windows names hold no '*' or '?'";
#endif
  const star_name_case& c = GetParam();
  // The '*' and '?' here are literal characters of the file names; tree.write creates the files
  // under exactly these names.
  const std::vector<std::string> names = {"*star?.txt", "x*.txt", "a*b.txt", "plain.txt",
                                          "?.TXT"};
  temp_tree tree;
  for (const std::string& name : names) tree.write(name, "old\n");
  write_options(tree, c.options);
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  for (const std::string& name : names) {
    // The lookup is exact and case-sensitive, so the table must spell "?.TXT" as the file is
    // named, even where the pattern says ".txt".
    const bool treated = std::find(c.treated.begin(), c.treated.end(), name) != c.treated.end();
    EXPECT_EQ(tree.read(name), treated ? "new\n" : "old\n") << name;
  }
}

// "?.txt" takes only "?.TXT", the one name with a single character before the dot, while "a?b.txt"
// takes "a*b.txt" because '?' matches the literal star. "*s*.txt" excludes just "*star?.txt", the
// only name with an s before its extension. "*.*" would also match the options file o.quo in the
// same directory, so that case excludes it.
INSTANTIATE_TEST_SUITE_P(
    Table, StarInNames,
    ::testing::Values(
        star_name_case{{"FILEINCLUDE=*.txt,*"},
                       {"*star?.txt", "x*.txt", "a*b.txt", "plain.txt", "?.TXT"}},
        star_name_case{{"FILEINCLUDE=a*.txt,*"}, {"a*b.txt"}},
        star_name_case{{"FILEINCLUDE=*b.txt,*"}, {"a*b.txt"}},
        star_name_case{{"FILEINCLUDE=?.txt,*"}, {"?.TXT"}},
        star_name_case{{"FILEINCLUDE=*?.txt,*"},
                       {"*star?.txt", "x*.txt", "a*b.txt", "plain.txt", "?.TXT"}},
        star_name_case{{"FILEINCLUDE=a?b.txt,*"}, {"a*b.txt"}},
        star_name_case{{"FILEINCLUDE=*.*,*", "FILEEXCLUDE=*s*.txt", "FILEEXCLUDE=o.quo"},
                       {"x*.txt", "a*b.txt", "plain.txt", "?.TXT"}},
        star_name_case{{"FILEINCLUDE=*.txt,*", "FILEEXCLUDE=x*.*"},
                       {"*star?.txt", "a*b.txt", "plain.txt", "?.TXT"}}));

struct filter_case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts there, such as letters and digits.
  const char* name;
  const char* option;
  // File name and its local last-write time.
  std::vector<std::pair<std::string, std::vector<int>>> files;
  // In the order in which the run reads them, since the test compares the lists element by
  // element.
  std::vector<std::string> treated;
};

class DateTimeFilter : public ::testing::TestWithParam<filter_case> {};

TEST_P(DateTimeFilter, BothEndsOfTheRangeAreIncluded) {
  temp_tree tree;
  for (const auto& [name, t] : GetParam().files) {
    tree.write(name, "old\n");
    tree.set_mtime(name, t[0], t[1], t[2], t[3], t[4], t[5]);
  }
  write_options(tree, {"FILEINCLUDE=*.TXT", "TESTMODE=FILENAMES", GetParam().option});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(read_names(r.out), GetParam().treated);
}

// Each table puts files just inside and just outside both limits. The last day counts up to
// 23:59:59 and the last minute to its end, so 13:59:58 passes "0900-1359" and 14:00:00 does not.
// The Time files lie on different dates, even in different years, because that filter looks at the
// time of day alone. "0000-0000" is a range one minute long, not an absent filter.
INSTANTIATE_TEST_SUITE_P(
    Ranges, DateTimeFilter,
    ::testing::Values(
        filter_case{"Date",
                    "MODIFIEDDATE=20240110-20240120",
                    {{"E1.TXT", {2024, 1, 9, 23, 59, 59}},
                     {"E2.TXT", {2024, 1, 10, 0, 0, 0}},
                     {"E3.TXT", {2024, 1, 20, 23, 59, 59}},
                     {"E4.TXT", {2024, 1, 21, 0, 0, 0}}},
                    {"E2.TXT", "E3.TXT"}},
        filter_case{"Time",
                    "MODIFIEDTIME=0900-1359",
                    {{"T1.TXT", {2023, 5, 1, 8, 59, 59}},
                     {"T2.TXT", {2023, 5, 2, 9, 0, 0}},
                     {"T3.TXT", {2022, 6, 3, 13, 59, 58}},
                     {"T4.TXT", {2023, 5, 1, 14, 0, 0}}},
                    {"T2.TXT", "T3.TXT"}},
        filter_case{"MidnightStart",
                    "MODIFIEDTIME=0000-0000",
                    {{"M1.TXT", {2023, 5, 1, 0, 0, 59}}, {"M2.TXT", {2023, 5, 1, 0, 1, 0}}},
                    {"M1.TXT"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessDir, NoFileLeftByTheFilterShortStatistics) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.set_mtime("A.TXT", 2020, 1, 1);
  write_options(tree, {"FILEINCLUDE=*.TXT", "MODIFIEDDATE=20240101", "VERBOSE="});
  run_result r = run_quob_in(tree.root(), {"./o.quo"});
  ASSERT_EQ(r.code, 0) << r.out;
  // The blank line, the message and the elapsed time are matched as one piece, so a "Found ..."
  // line between them would fail the test.
  EXPECT_NE(r.out.find(fmt("%78s\n", "") +
                       "\n\nNo files found that match Date/Time range or File Search "
                       "Specification\n\nElapsed time"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "old\n");
}

// ---- The pieces on their own ------------------------------------------

// Packed forms as the directory search gives them.
uint32_t date_of(int y, int m, int d) { return (y - 1980) * 512 + m * 32 + d; }
// Seconds are stored halved in the low five bits, minutes above them and hours from bit 11. For
// example, 13:59:58 gives 13 * 2048 + 59 * 32 + 29 = 28541.
uint32_t time_of(int h, int m, int s) { return h * 2048 + m * 32 + s / 2; }

struct date_case {
  uint32_t date, time;
  // Packed like `date`; 0 in both means that there is no date range.
  uint32_t date_from, date_to;
  // Hours * 64 + minutes, which is the packed time without its five bits of seconds. Signed, so
  // that -1 can mean no range while 0 remains midnight.
  int32_t time_from, time_to;
  bool passes;
};

class PassesDateFilter : public ::testing::TestWithParam<date_case> {};

TEST_P(PassesDateFilter, Table) {
  const date_case& c = GetParam();
  EXPECT_EQ(passes_date_filter(c.date, c.time, c.date_from, c.date_to, c.time_from, c.time_to),
            c.passes);
}

// Within a month, neighbouring days differ by 1 in packed form, so kJan10 - 1 is 9 January and
// kJan20 + 1 is 21 January.
const uint32_t kJan10 = date_of(2024, 1, 10), kJan20 = date_of(2024, 1, 20);
// 13:59 is 13 * 64 + 59 = 891, and 28541 / 32, the packed 13:59:58 without its seconds, is also
// 891. It therefore still passes, while 14:00 gives 896 and fails.
const int32_t k0900 = 9 * 64, k1359 = 13 * 64 + 59;

INSTANTIATE_TEST_SUITE_P(
    Table, PassesDateFilter,
    ::testing::Values(
        date_case{date_of(2001, 1, 1), 0, 0, 0, -1, -1, true},  // no filter
        date_case{kJan10 - 1, 0, kJan10, kJan20, -1, -1, false},
        date_case{kJan10, 0, kJan10, kJan20, -1, -1, true},
        date_case{kJan20, time_of(23, 59, 59), kJan10, kJan20, -1, -1, true},
        date_case{kJan20 + 1, 0, kJan10, kJan20, -1, -1, false},
        date_case{kJan10, time_of(8, 59, 59), 0, 0, k0900, k1359, false},
        date_case{kJan10, time_of(9, 0, 0), 0, 0, k0900, k1359, true},
        date_case{kJan10, time_of(13, 59, 58), 0, 0, k0900, k1359, true},
        date_case{kJan10, time_of(14, 0, 0), 0, 0, k0900, k1359, false},
        // A time range from midnight is a filter: only -1 means none.
        date_case{kJan10, time_of(0, 0, 0), 0, 0, 0, 0, true},
        date_case{kJan10, time_of(0, 1, 0), 0, 0, 0, 0, false}));

// The functions under test read the global `run`, which outlives each test. The fixture puts
// include_count back and leaves excluded_files empty, whatever it held before.
class FileOrder : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = run.include_count; }
  void TearDown() override {
    run.include_count = saved_;
    run.excluded_files.clear();
  }
  // The tag travels in the size field, so that describe() can show which of several entries with
  // the same name survived and in what order. `ext` includes its dot.
  static file_node node(const std::string& name, const std::string& ext, int tag) {
    file_node n = get_file_blank();
    n.Name = name;
    n.Ext = ext;
    n.size = static_cast<uint32_t>(tag);
    return n;
  }
  static std::vector<std::string> describe(const std::vector<file_node>& list) {
    std::vector<std::string> result;
    for (const file_node& n : list) result.push_back(n.Name + n.Ext + "#" + std::to_string(n.size));
    return result;
  }
  int saved_ = 0;
};

TEST_F(FileOrder, InsertFileSortsAndDropsDuplicatesOfLaterSpecifications) {
  // With more than one specification the same file can be found again, so an equal name and
  // extension is dropped and the earlier entry, here tag 2, stays.
  run.include_count = 2;
  std::vector<file_node> list;
  insert_file(&list, node("B", ".X", 1));
  insert_file(&list, node("A", ".TXT", 2));
  insert_file(&list, node("B", ".A", 3));
  insert_file(&list, node("A", ".TXT", 4));  // found again: dropped
  insert_file(&list, node("\xE9", "", 5));    // bytes compare unsigned
  insert_file(&list, node("AB", ".TXT", 6));
  EXPECT_EQ(describe(list), (std::vector<std::string>{"A.TXT#2", "AB.TXT#6", "B.A#3", "B.X#1",
                                                      "\xE9#5"}));
}

TEST_F(FileOrder, OneSpecificationKeepsEqualNamesNewestFirst) {
  // With a single specification nothing is dropped; an equal entry goes in front of the one
  // already there, so tag 2 precedes tag 1.
  run.include_count = 1;
  std::vector<file_node> list;
  insert_file(&list, node("A", ".TXT", 1));
  insert_file(&list, node("A", ".TXT", 2));
  EXPECT_EQ(describe(list), (std::vector<std::string>{"A.TXT#2", "A.TXT#1"}));
}

TEST_F(FileOrder, SortingOnceGivesWhatInsertingOneByOneGives) {
  // The fixed seed lets a failure repeat with the same build.
  std::mt19937 random(7);
  const char* names[] = {"A", "a", "AB", "A.B", "B", "", "\xE9", "Z"};
  const char* exts[] = {"", ".", ".TXT", ".txt", ".A", ".\xE9"};
  // Covers both treatments of equal entries: 1 keeps them all, newest first, and 2 keeps only the
  // first found. order_files must reproduce both, so a plain stable sort by name would not pass
  // with 1.
  for (int count : {1, 2}) {
    run.include_count = count;
    std::vector<file_node> inserted, collected;
    // 8 names and 6 extensions give 48 combinations, so at least 352 of the 400 entries repeat an
    // earlier one. The index as tag keeps the repeats apart.
    for (int i = 0; i < 400; ++i) {
      file_node n = node(names[random() % 8], exts[random() % 6], i);
      insert_file(&inserted, n);
      collected.push_back(n);
    }
    order_files(&collected);
    EXPECT_EQ(describe(collected), describe(inserted)) << "include_count " << count;
  }
}

// Name and extension are compared separately, exactly and with case, unlike the patterns. "A.TXT"
// with no extension is therefore not "A" with ".TXT", although both join to the same text. The
// differing tags show that the size plays no part.
TEST_F(FileOrder, IsExcludedComparesNameAndExtension) {
  run.excluded_files = {node("A", ".TXT", 0), node("B", "", 0)};
  EXPECT_TRUE(is_excluded(node("A", ".TXT", 1)));
  EXPECT_TRUE(is_excluded(node("B", "", 1)));
  EXPECT_FALSE(is_excluded(node("A", ".txt", 1)));
  EXPECT_FALSE(is_excluded(node("A.TXT", "", 1)));
  EXPECT_FALSE(is_excluded(node("B", ".", 1)));
}

// A specification with a directory part searches that directory, taken
// from the directory being processed, for names; the file treated is the
// one of that name in the directory being processed.
TEST(ProcessDir, SpecificationWithADirectoryPartNamesFilesOfTheDirectoryProcessed) {
  temp_tree tree;
  tree.write("A.TXT", "old\n");
  tree.write("B.TXT", "old\n");
  tree.write("LIST/A.TXT", "old\n");
  tree.write("LIST/C.TXT", "old\n");
  tree.write("SUB/A.TXT", "old\n");
  tree.write("SUB/LIST/A.TXT", "old\n");
  // In the root, LIST offers A.TXT and C.TXT, so the root's A.TXT is treated and its B.TXT, which
  // LIST lacks, is not. In SUB, SUB/LIST offers A.TXT. LIST and SUB/LIST have no such directory
  // below them, so their own files stay as they were.
  write_options(tree, {"FILEINCLUDE=list\\*.txt,*", "PATHS=YES"});
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  // The missing C.TXT is reported but does not make the run fail.
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("A.TXT"), "new\n");
  EXPECT_EQ(tree.read("SUB/A.TXT"), "new\n");
  for (const char* untouched : {"B.TXT", "LIST/A.TXT", "LIST/C.TXT", "SUB/LIST/A.TXT"})
    EXPECT_EQ(tree.read(untouched), "old\n") << untouched;
  // C.TXT is named by the listing but not held by the directory processed.
  EXPECT_TRUE(contains(r.out, "Cannot open file for INPUT:\n\"" + report_dir(tree.root()) +
                                  "\\C.TXT\"\n"))
      << r.out;
}

TEST(VerboseFile, TheRunsOwnReportIsNeverTreated) {
  temp_tree tree;
  tree.write("a.log", "old\n");
  // The include pattern matches report.log as well, and the search for a single "o" would hit both
  // its old text and the word "Found" in a new report.
  tree.write("o.quo",
             "QUOB FILE VERSION 2\nFILEINCLUDE = *.log,*\nVERBOSE = report.log,OVERWRITE\n"
             "SET=START, s\nSEARCH=o\nREPLACE=0\nSET=END\n");
  // Present before the run starts, so the directory search can come across it.
  tree.write("report.log", "an old report\n");
  run_result r = run_quob_in(tree.root(), {"o.quo"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(tree.read("a.log"), "0ld\n");
  std::string report = tree.read("report.log");
  // A count of 1 means that only a.log was treated, and the intact "Found" shows that no
  // replacement reached the report.
  EXPECT_NE(report.find("Found 1 File in 1 Directory and Changed 1 Line"), std::string::npos)
      << report;
  EXPECT_NE(report.find("Elapsed time: "), std::string::npos);
}

}  // namespace
