// Include and exclude file specifications, and splitting file names.
#include "config/file_spec.h"

#include <gtest/gtest.h>

#include "config/control_keywords.h"
#include "run/run_state.h"
#include "options_test_util.h"
#include "test_util.h"

using namespace testing_util;

namespace {

// An extension starts at the last dot and keeps that dot, unless the last dot is the first
// character: ".PROFILE" is all name, while ".a.b" splits into ".a" and ".b", and ".." into "." and
// ".". Name and extension joined must give the input back, so no character may be dropped.
TEST(ExtractNameTest, Table) {
  struct {
    const char* file;
    const char* name;
    const char* ext;
  } cases[] = {
      {"README.TXT", "README", ".TXT"}, {"OLD.LOG.TXT", "OLD.LOG", ".TXT"},
      {"MAKEFILE", "MAKEFILE", ""},     {".PROFILE", ".PROFILE", ""},
      {"NAME.", "NAME", "."},           {"..", ".", "."},
      {".a.b", ".a", ".b"},             {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both strings start non-empty so that a result left unset shows: for "MAKEFILE" the "y" must
    // become an empty extension.
    std::string name = "x", ext = "y";
    extract_name(c.file, &name, &ext);
    EXPECT_EQ(name, c.name) << c.file;
    EXPECT_EQ(ext, c.ext) << c.file;
    EXPECT_EQ(name + ext, c.file);
  }
}

class FileSpecTest : public testing::Test {
 protected:
  // add_file_spec and do_control_keyword add to the global run, so without this reset the list
  // sizes and counts would depend on the tests run before.
  void SetUp() override { run = run_state{}; }
};

TEST_F(FileSpecTest, RepeatedSpecIsListedOnce) {
  file_spec* first = add_file_spec('I', "*.TXT");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->out_ext, "UOB");
  // Changed by hand, so that the second add shows whether it resets an entry it finds to the
  // default "UOB".
  first->out_ext = "BAK";
  file_spec* again = add_file_spec('I', "*.TXT");
  EXPECT_EQ(again, &run.include_specs[0]);
  EXPECT_EQ(again->out_ext, "BAK");
  EXPECT_EQ(run.include_specs.size(), 1u);
  EXPECT_EQ(run.include_count, 1);
}

TEST_F(FileSpecTest, CaseAndListsKeepSpecsApart) {
  add_file_spec('I', "*.txt");
  add_file_spec('I', "*.TXT");
  // An exclude spec gives nullptr when it is new as well as when it is repeated, so the result
  // does not tell the two apart. The same text among the include specs does not make it a repeat.
  EXPECT_EQ(add_file_spec('X', "*.TXT"), nullptr);
  EXPECT_EQ(add_file_spec('X', "*.TXT"), nullptr);
  add_file_spec('Q', "*.DOC");  // any letter but X is include
  ASSERT_EQ(run.include_specs.size(), 3u);
  EXPECT_EQ(run.include_specs[0].Spec, "*.txt");
  EXPECT_EQ(run.include_specs[1].Spec, "*.TXT");
  EXPECT_EQ(run.include_specs[2].Spec, "*.DOC");
  EXPECT_EQ(run.include_count, 3);
  ASSERT_EQ(run.exclude_specs.size(), 1u);
  EXPECT_EQ(run.exclude_specs[0].out_ext, "");
}

// The value is cut at its first comma, so "a,b,c" gives the extension "b,c". A blank before the
// comma stays in the spec; after it, the blank and one dot go, which turns "..BAK" into ".BAK".
// Nothing after the comma leaves "UOB".
TEST_F(FileSpecTest, FileIncludeValueForms) {
  struct {
    const char* value;
    const char* spec;
    const char* out_ext;
  } cases[] = {
      {"*.TXT", "*.TXT", "UOB"},        {"*.TXT,BAK", "*.TXT", "BAK"},
      {"*.TXT, .BAK", "*.TXT", "BAK"},  {"*.TXT,..BAK", "*.TXT", ".BAK"},
      {"*.TXT,", "*.TXT", "UOB"},       {"*.TXT,*", "*.TXT", "*"},
      {"*.TXT ,BAK", "*.TXT ", "BAK"},  {"a,b,c", "a", "b,c"},
      {"DIR\\*.C,OBJ", "DIR\\*.C", "OBJ"},
  };
  for (const auto& c : cases) {
    run = run_state{};
    do_control_keyword("FILEINCLUDE", c.value);
    ASSERT_EQ(run.include_specs.size(), 1u) << c.value;
    EXPECT_EQ(run.include_specs[0].Spec, c.spec) << c.value;
    EXPECT_EQ(run.include_specs[0].out_ext, c.out_ext) << c.value;
  }
}

TEST_F(FileSpecTest, LaterExtensionReplacesEarlier) {
  do_control_keyword("FILEINCLUDE", "*.TXT,BAK");
  do_control_keyword("FILEINCLUDE", "*.TXT,OLD");
  // With no extension in the value, the entry keeps the "OLD" it has and does not fall back to
  // "UOB".
  do_control_keyword("FILEINCLUDE", "*.TXT");
  ASSERT_EQ(run.include_specs.size(), 1u);
  EXPECT_EQ(run.include_specs[0].out_ext, "OLD");
  EXPECT_EQ(run.include_count, 1);
}

// The specs are in upper case and the files in lower case, so b.OUT also shows that a run matches
// names without regard to case, though the lists keep such specs apart.
TEST(FileSpecRunTest, SpecInBothListsTreatsNothing) {
  temp_tree tree;
  tree.write("a.txt", "old\n");
  tree.write("b.doc", "old\n");
  run_result r = run_body(tree,
                          "FILEINCLUDE=*.TXT,OUT\nFILEINCLUDE=*.DOC,OUT\nFILEEXCLUDE=*.TXT\n" +
                              kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(tree.exists("a.OUT"));
  EXPECT_EQ(tree.read("b.OUT"), "new\n");
}

// The third value finds the first entry and changes its extension in place, so "*.txt" stays ahead
// of "*.TXT" but shows "OLD".
TEST(FileSpecRunTest, HeaderListsIncludeSpecsInOrder) {
  temp_tree tree;
  run_result r = run_body(tree,
                          "FILEINCLUDE=*.txt\nFILEINCLUDE=*.TXT,BAK\nFILEINCLUDE=*.txt,OLD\n"
                          "FILEEXCLUDE=*.BAK,OLD\nVERBOSE=report.log\n" +
                              kOneSet);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(header_settings(tree.read("report.log")),
            "                     File: *.txt\n"
            "                      Ext: OLD\n"
            "                     File: *.TXT\n"
            "                      Ext: BAK\n");
}

}  // namespace
