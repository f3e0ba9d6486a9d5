// The line pass on its own: sets built directly, one input file, the output
// and the counts compared.
#include "engine/line_pass.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/line_scan.h"
#include "run/end_run.h"
#include "run/run_state.h"
#include "test_util.h"

using namespace testing_util;

namespace {

struct set_def {
  set_def(std::string s, std::string r, std::string a = "")
      : search(std::move(s)), replace(std::move(r)), activate(std::move(a)) {}
  std::string search;
  std::string replace;
  std::string activate;  // empty: none
  bool ignore_case = false;
  bool in_quotes = false;
  std::string block_end;   // not empty: block mode
  std::string block_stop;  // empty: none
  bool block_eof = false;
};

match_string make_match(const std::string& text) {
  match_string m;
  m.text = text;
  m.given = true;
  m.first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  return m;
}

struct pass_output {
  std::string text;
  std::vector<uint32_t> counts;
  uint32_t changed_lines = 0;
  bool file_changed = false;
};

// Runs the pass over `input` with `defs` and returns what it wrote.
pass_output run_pass(const std::vector<set_def>& defs, const std::string& input,
                     bool compress = false, bool count_only = false) {
  static char* in = allocate_buffer("test", kLineMax + 1);
  static char* out = allocate_buffer("test", kLineMax + 1);
  static char* temp = allocate_buffer("test", kLineMax + 1);
  run = run_state();
  run.Buffer_in = in;
  run.Buffer_out = out;
  run.Temp_buf = temp;
  run.in_fp = std::make_unique<text_reader>(64);  // small blocks: many refills
  run.out_fp = std::make_unique<text_writer>(64);
  run.compress_lines = compress;
  run.count_only = count_only;
  int number = 0;
  for (const set_def& d : defs) {
    sr_set s;
    s.number = ++number;
    s.name = "set" + std::to_string(number);
    s.search = make_match(d.search);
    s.replace = d.replace;
    if (!d.activate.empty()) s.activate = make_match(d.activate);
    if (d.ignore_case) s.flags |= kFlagIgnoreCase;
    if (d.in_quotes) s.flags |= kFlagInQuotes;
    if (d.block_eof) s.flags |= kFlagBlockEof;
    if (!d.block_end.empty()) {
      s.block = 1;
      s.block_end = make_match(d.block_end);
    }
    if (!d.block_stop.empty()) s.block_stop = make_match(d.block_stop);
    run.sets.push_back(s);
  }
  temp_tree tree;
  tree.write("in.txt", input);
  EXPECT_TRUE(run.in_fp->open_exact(tree.path("in.txt")));
  if (!count_only) {
    EXPECT_TRUE(run.out_fp->create(tree.path("out.txt")));
  }
  line_pass_result r = rewrite_lines();
  run.in_fp->close();
  pass_output result;
  if (!count_only) {
    EXPECT_TRUE(run.out_fp->close());
    result.text = tree.read("out.txt");
  }
  for (const sr_set& s : run.sets) result.counts.push_back(s.match_count);
  result.changed_lines = r.changed_in_file;
  result.file_changed = r.file_changed;
  return result;
}

struct example {
  example(const char* n, std::vector<set_def> s, std::string i, std::string o,
          std::vector<uint32_t> c, uint32_t l, bool comp = false)
      : name(n), sets(std::move(s)), input(std::move(i)), output(std::move(o)),
        counts(std::move(c)), changed_lines(l), compress(comp) {}
  const char* name;
  std::vector<set_def> sets;
  std::string input;
  std::string output;
  std::vector<uint32_t> counts;
  uint32_t changed_lines;
  bool compress = false;
};

set_def block_def(std::string stop = "", bool eof = false) {
  set_def d("START", "[R]");
  d.block_end = "END";
  d.block_stop = std::move(stop);
  d.block_eof = eof;
  return d;
}

class WorkedExample : public testing::TestWithParam<example> {};

TEST_P(WorkedExample, GivesTheDescribedResult) {
  const example& e = GetParam();
  pass_output r = run_pass(e.sets, e.input, e.compress);
  EXPECT_EQ(r.text, e.output);
  EXPECT_EQ(r.counts, e.counts);
  EXPECT_EQ(r.changed_lines, e.changed_lines);
}

set_def flagged(set_def d, bool ignore_case, bool in_quotes) {
  d.ignore_case = ignore_case;
  d.in_quotes = in_quotes;
  return d;
}

const set_def kInQuotes = flagged({"abc", "Z"}, false, true);

INSTANTIATE_TEST_SUITE_P(
    LinePass, WorkedExample,
    testing::Values(
        example{"SetsChain", {{"cat", "dog"}, {"dog", "bird"}}, "cat dog\n", "bird bird\n", {1, 2}, 1},
        example{"ResultNotRescanned", {{"aa", "a"}}, "aaaa\n", "aa\n", {2}, 1},
        example{"Activate", {{"abc", "Z", "="}}, "x = abc; abc\nabc = abc\nx = y\n",
                "x = Z; abc\nabc = Z\nx = y\n", {2}, 3},
        example{"ActivateOverlapsSearch", {{"ab", "Z", "abc"}}, "abcabc\n", "ZcZc\n", {2}, 1},
        example{"InQuotes", {kInQuotes}, "say abc \"abc\" abc\n", "say abc \"Z\" abc\n", {1}, 1},
        example{"UnbalancedQuotes", {kInQuotes}, "abc \"abc abc\n", "abc \"Z Z\n", {2}, 1},
        example{"IgnoreCase", {flagged({"abc", "Z"}, true, false)}, "ABC aBc abc\n", "Z Z Z\n", {3}, 1},
        example{"Block", {block_def()}, "one\naa START bb\ncc\ndd END ee\nff\n",
                "one\naa [R] ee\nff\n", {1}, 1},
        example{"TwoBlocksOnOneLine", {block_def()}, "x START y END z START w END v\n",
                "x [R] z [R] v\n", {2}, 1},
        example{"BlockStopped", {block_def("STOP")}, "one\naa START bb\ncc\ndd STOP ee\nff END gg\n",
                "one\naa START bb\ncc\ndd STOP ee\nff END gg\n", {0}, 0},
        example{"BlockClosedAtEof", {block_def()}, "one\naa START bb\ncc\n", "one\naa [R]\n", {1}, 1},
        example{"BlockEofGivesUp", {block_def("", true)}, "one\naa START bb\ncc\n",
                "one\naa START bb\ncc\n", {0}, 0},
        example{"StoppedBlockThenNextSet", {block_def("STOP"), {"a", "A"}},
                "one\naa START bb\ncc\ndd STOP ee\nff END gg\n",
                "one\nAA START bb\ncc\ndd STOP ee\nff END gg\n", {0, 2}, 1},
        example{"SetsBeforeBlockSkipOnClosingLine", {{"a", "A"}, block_def()},
                "x START a\nb\nc END a\n", "x [R] a\n", {1, 1}, 1},
        example{"CompressLines", {{"a", ""}}, "a\n\nb\n", "b\n", {1}, 1, true},
        example{"BlankLinesKept", {{"a", ""}}, "a\n\nb\n", "\n\nb\n", {1}, 1},
        example{"BlankLinesReread", {block_def("STOP")}, "a\n\n\nb START c\nd STOP\n",
                "a\n\n\nb START c\nd STOP\n", {0}, 0}),
    [](const testing::TestParamInfo<example>& info) { return std::string(info.param.name); });

TEST(LinePass, UnchangedFilesAreCopiedByteForByte) {
  const std::string inputs[] = {
      "plain\nlines\n",
      "crlf\r\nlines\r\n\r\nblank\r\n",
      "no final line end",
      std::string("nul\0inside\nand \0\n\0\n", 20),
      "\n\n\nx\n\r\n\r",
      // A CR within the first 65,519 characters lets a long line pass in pieces.
      std::string(100, 'x') + "\r" + std::string(70000, 'x') + "\r\n" +
          std::string(65518, 'y') + "\nz",
  };
  for (const std::string& input : inputs) {
    pass_output r = run_pass({{"never-there", "X"}, flagged({"@@", "X"}, true, false)}, input);
    EXPECT_EQ(r.text, input);
    EXPECT_FALSE(r.file_changed);
    r = run_pass({flagged({"never-there", "X"}, false, true)}, input);
    EXPECT_EQ(r.text, input);
  }
}

TEST(LinePass, NulByteTailFollowsTheResult) {
  pass_output r = run_pass({{"abc", "Z"}}, std::string("abc\0abc\nabc\n", 12));
  EXPECT_EQ(r.text, std::string("Z\0abc\nZ\n", 8));
  EXPECT_EQ(r.counts, std::vector<uint32_t>{2});
}

TEST(LinePass, CrLfBlankResultKeepsCrLf) {
  pass_output r = run_pass({{"a", ""}}, "a\r\nb\r\n");
  EXPECT_EQ(r.text, "\r\nb\r\n");
  r = run_pass({{"a\r\n", ""}}, "a\r\nb\r\n");
  EXPECT_EQ(r.text, "\r\nb\r\n");
}

TEST(LinePass, BlockClosedAtEofInCrLfFile) {
  pass_output r = run_pass({block_def()}, "one\r\naa START bb\r\ncc\r\n");
  EXPECT_EQ(r.text, "one\r\naa [R]\r\n");
}

TEST(LinePass, StopWinsOverEndAtOnePosition) {
  set_def d = block_def("ENDX");
  pass_output r = run_pass({d}, "a START b\nc ENDX d\ne END\n");
  EXPECT_EQ(r.text, "a START b\nc ENDX d\ne END\n");
}

TEST(LinePass, CountModeCountsWithoutWriting) {
  pass_output r = run_pass({{"a", "b"}}, "a a\nc\na\n", false, true);
  EXPECT_EQ(r.counts, std::vector<uint32_t>{3});
  EXPECT_EQ(r.changed_lines, 2u);
}

TEST(LinePass, ManyLinesWithOccasionalMatches) {
  std::string input, expected;
  for (int i = 0; i < 5000; ++i) {
    std::string line = "line " + std::to_string(i) + (i % 7 == 0 ? " foo bar\n" : " quiet\n");
    input += line;
    size_t at = line.find("foo");
    if (at != std::string::npos) line.replace(at, 3, "BAZ");
    expected += line;
  }
  pass_output r = run_pass({{"foo", "BAZ"}}, input);
  EXPECT_EQ(r.text, expected);
  EXPECT_EQ(r.counts, std::vector<uint32_t>{715});
  EXPECT_EQ(r.changed_lines, 715u);
  EXPECT_EQ(run.longest_read, 18u);  // "line 4998 foo bar\n"
}

// Random files and plain sets (no activating string, block or in-quotes
// rule), run once as they are and once beside a set that is not plain and
// never acts, which keeps the whole pass line by line: everything must agree.
TEST(LinePass, PlainSetsInBulkAgreeWithTheLineByLineRules) {
  std::mt19937 rng(20261216);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"a", "b", "ab", "A", " ", "\r", "\n", "\r\n", "xyz"};
  const std::string needles[] = {"a", "ab", "ba", "b\r", "\r\n", "zx", "A", "aa", "xyz"};
  const std::string replacements[] = {"", "a", "b", "\r", "\n", "\r\n", "ab", "QQQ"};
  for (int round = 0; round < 400; ++round) {
    std::string input;
    // Every fortieth input spans several of the bulk pass's windows.
    int length = round % 40 == 0 ? 150000 + pick(100000) : pick(300);
    while (static_cast<int>(input.size()) < length) input += pieces[pick(9)];
    if (pick(10) == 0) input += std::string(1, '\0') + "ab\n";
    if (pick(20) == 0) input += "\n" + std::string(100, 'c') + "\r" + std::string(70000, 'c') + "\r\n";
    std::vector<set_def> defs;
    for (int n = pick(4) + 1; n > 0; --n) {
      set_def d(needles[pick(9)], replacements[pick(8)]);
      d.ignore_case = pick(3) == 0;
      defs.push_back(d);
    }
    pass_output bulk = run_pass(defs, input);
    uint32_t bulk_read = run.longest_read, bulk_written = run.longest_written;
    std::vector<set_def> line_by_line = defs;
    line_by_line.push_back(set_def("never", "", "\x01\x02"));
    pass_output reference = run_pass(line_by_line, input);
    reference.counts.pop_back();
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(bulk.text, reference.text);
    EXPECT_EQ(bulk.counts, reference.counts);
    EXPECT_EQ(bulk.changed_lines, reference.changed_lines);
    EXPECT_EQ(bulk.file_changed, reference.file_changed);
    EXPECT_EQ(bulk_read, run.longest_read);
    EXPECT_EQ(bulk_written, run.longest_written);
    // Counting gives the same figures without writing.
    uint32_t reference_read = run.longest_read, reference_written = run.longest_written;
    pass_output counted = run_pass(defs, input, false, true);
    EXPECT_EQ(counted.counts, reference.counts);
    EXPECT_EQ(counted.changed_lines, reference.changed_lines);
    EXPECT_EQ(run.longest_read, reference_read);
    EXPECT_EQ(run.longest_written, reference_written);
  }
}

TEST(LinePass, IsBlankLine) {
  struct { const char* text; bool blank; } cases[] = {
      {"", true}, {"\n", true}, {"\r", true}, {"\r\n", true}, {"\n\r", true},
      {" \n", false}, {"\t", false}, {"a", false}, {"\r\r\n", false}};
  for (auto& c : cases) EXPECT_EQ(is_blank_line(c.text), c.blank) << c.text;
}

}  // namespace
