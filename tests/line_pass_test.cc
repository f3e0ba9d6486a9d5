// The line pass on its own: sets built directly, one input file, the output
// and the counts compared.
#include "engine/line_pass.h"
#include "match/pattern.h"

#include <gtest/gtest.h>

#include <random>

#include "config/spellings.h"
#include "engine/line_scan.h"
#include "base/end_run.h"
#include "run/run_state.h"
#include "review/change_record.h"
#include "review/file_patch.h"
#include "run/serial_pass.h"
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
  bool regex = false;  // the texts are patterns
  bool keep_case = false;
  bool whole_word = false;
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
  uint32_t longest_read = 0;
  uint32_t longest_written = 0;
  std::string verbose;  // what went to the verbose file, when one was in use
  uint32_t verbose_lines = 0;
  int error_detected = 0;
  // With pass_options::record: whether the record gave the patch, and the
  // patch it gave.
  bool recorded = false;
  std::string recorded_patch;
};

struct pass_options {
  bool compress = false;
  bool count_only = false;
  bool verbose = false;   // messages go to a verbose file
  int32_t debug_max = 0;  // with `verbose`: the trace
  bool rules_only = false;
  size_t block = 64;      // of the reader: small blocks, many refills
  bool hold_back = false;  // the output holds back bytes equal to the input
  bool record = false;     // the pass feeds a preview's record of changes
};

pass_output run_pass(const std::vector<set_def>& defs, const std::string& input,
                     const pass_options& options);

// Runs the pass over `input` with `defs` and returns what it wrote.
pass_output run_pass(const std::vector<set_def>& defs, const std::string& input,
                     bool compress = false, bool count_only = false) {
  pass_options options;
  options.compress = compress;
  options.count_only = count_only;
  return run_pass(defs, input, options);
}

pass_output run_pass(const std::vector<set_def>& defs, const std::string& input,
                     const pass_options& options) {
  const bool count_only = options.count_only;
  run = run_state();
  run.in_fp = std::make_unique<text_reader>(options.block);
  run.out_fp = std::make_unique<text_writer>(64);
  run.compress_lines = options.compress;
  run.count_only = count_only;
  run.IP_file = "C:\\in.txt";
  use_line_by_line_rules_only(options.rules_only);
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
    if (d.whole_word) s.flags |= kFlagWholeWord;
    if (d.keep_case) {
      s.flags |= kFlagKeepCase;
      make_spellings(s);
    }
    if (d.regex) {
      s.flags |= kFlagRegex;
      s.search.written = d.search;
      EXPECT_TRUE(compile_patterns(s, true)) << d.search << " -> " << d.replace;
    }
    run.sets.push_back(s);
  }
  temp_tree tree;
  tree.write("in.txt", input);
  if (options.verbose) {
    run.Stat_filename = tree.path("verbose.txt");
    run.stat_fp = fopen(run.Stat_filename.c_str(), "wb");
    run.debug_max = options.debug_max;
  }
  EXPECT_TRUE(run.in_fp->open_exact(tree.path("in.txt")));
  if (!count_only) {
    EXPECT_TRUE(run.out_fp->create(tree.path("out.txt")));
    if (options.hold_back) run.out_fp->hold_back_while_same_as(run.in_fp.get());
  }
  change_record record;
  line_pass_result r = rewrite_lines(options.record ? &record : nullptr);
  use_line_by_line_rules_only(false);
  pass_output result;
  if (!count_only) {
    // Held back, an unchanged file gets nothing; a changed one all of it.
    if (options.hold_back && r.file_changed) {
      EXPECT_TRUE(run.out_fp->write_held_back());
    }
    EXPECT_TRUE(run.out_fp->close());
    result.text = tree.read("out.txt");
  }
  run.in_fp->close();
  if (run.stat_fp) {
    fclose(run.stat_fp);
    run.stat_fp = nullptr;
    result.verbose = tree.read("verbose.txt");
  }
  for (const sr_set& s : run.sets) result.counts.push_back(s.match_count);
  result.changed_lines = r.changed_in_file;
  result.file_changed = r.file_changed;
  result.longest_read = run.longest_read;
  result.longest_written = run.longest_written;
  result.verbose_lines = run.verbose_lines;
  result.error_detected = run.error_detected;
  // As the preview takes it: only when it was given every byte.
  if (options.record && !count_only && record.bytes == input.size() && finish_record(&record)) {
    result.recorded = true;
    append_recorded_patch(&result.recorded_patch, "d/f.txt", record, false);
  }
  return result;
}

// Everything the pass makes visible, compared.
void expect_same_pass(const pass_output& got, const pass_output& want) {
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.counts, want.counts);
  EXPECT_EQ(got.changed_lines, want.changed_lines);
  EXPECT_EQ(got.file_changed, want.file_changed);
  EXPECT_EQ(got.longest_read, want.longest_read);
  EXPECT_EQ(got.longest_written, want.longest_written);
  EXPECT_EQ(got.verbose, want.verbose);
  EXPECT_EQ(got.verbose_lines, want.verbose_lines);
  EXPECT_EQ(got.error_detected, want.error_detected);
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

// A stopped block is read again from after the last line before it that
// was not blank, wherever the lines before it were passed: the line numbers
// of later messages show it (eight reads before the quote message).
TEST(LinePass, StoppedBlockIsReadAgainFromAfterTheLastLineNotBlank) {
  set_def quoted("x", "y");
  quoted.in_quotes = true;
  pass_options options;
  options.verbose = true;
  pass_output r = run_pass({block_def("STOP"), quoted}, "a\n\nSTART\nSTOP\n\"x\n", options);
  EXPECT_EQ(r.text, "a\n\nSTART\nSTOP\n\"y\n");
  EXPECT_EQ(r.verbose,
            "***QUOB***** Error in file: \"C:\\in.txt\"\n"
            "***QUOB*****        8) Mis-matched double quotes\n");
}

// Runs `defs` over `input` as they are and by the line-by-line rules alone,
// writing and counting: everything must agree.
void expect_bulk_agrees_with_rules(const std::vector<set_def>& defs, const std::string& input) {
  for (bool count_only : {false, true}) {
    pass_options options;
    options.count_only = count_only;
    pass_output bulk = run_pass(defs, input, options);
    options.rules_only = true;
    expect_same_pass(bulk, run_pass(defs, input, options));
  }
}

// Random files and plain sets (no activating string, block or in-quotes
// rule), run as they are and by the line-by-line rules alone: everything
// must agree, counting too.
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
    SCOPED_TRACE("round " + std::to_string(round));
    expect_bulk_agrees_with_rules(defs, input);
  }
}

// Lines dense with occurrences, of one string to sixteen (the scan that
// finds the line ends finds them) and of more (found apart), overlapping,
// as whole words or not, between runs of quiet lines that are all short
// ("x", blank, CR LF), a line longer than a read takes, a NUL byte, and a
// last line without a line end: each line is treated from what the scan
// recorded, and must give what the line-by-line rules give.
TEST(LinePass, DenseLinesFromTheScansRecordAgreeWithTheLineByLineRules) {
  std::mt19937 rng(20261219);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string strings[] = {"foo_bar", "foo_baz", "bar", "aa",  "a",   "o_b", "FOO",
                                 "z\r",     "baz_foo", "ab",  "b a", "x y", "_",   "oo"};
  const std::string words[] = {"foo_bar", "foo_baz", "aaa", "bar", " ", "x", "FOO_BAR", "_", "ab"};
  const std::string quiet[] = {"x\n", "\n", "\r\n", "y\r\n", "quiet line\n"};
  const std::string replacements[] = {"", "bar_foo", "a", "foo_bar", "\n", "QQQQQQQQQQ"};
  auto some = [&](const auto& table) { return table[pick(static_cast<int>(std::size(table)))]; };
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int length = round % 30 == 0 ? 200000 + pick(200000) : pick(2000);
    while (static_cast<int>(input.size()) < length) {
      if (pick(4) == 0) {
        for (int n = pick(20); n > 0; --n) input += some(quiet);
      }
      for (int n = 1 + pick(12); n > 0; --n) input += some(words);
      input += pick(5) == 0 ? "\r\n" : "\n";
      if (pick(200) == 0) input += std::string(1, '\0') + "foo_bar\n";
      // Read in pieces: a CR among its first 65,519 characters spares it
      // the line-length error.
      if (pick(400) == 0)
        input += std::string(100, 'c') + "\r" + std::string(70000, 'c') + "foo_bar\r\n";
    }
    if (pick(3) == 0) input += "foo_bar at the end";
    std::vector<set_def> defs;
    const int count = pick(6) == 0 ? 17 + pick(10) : 1 + pick(pick(2) ? 16 : 3);
    for (int n = 0; n < count; ++n) {
      set_def d(n >= 14 ? "absent_" + std::to_string(n) : some(strings), some(replacements));
      d.ignore_case = pick(3) == 0;
      d.whole_word = pick(5) == 0;
      defs.push_back(d);
    }
    pass_options options;
    options.count_only = pick(4) == 0;
    options.block = pick(2) ? 64 : 1 << 20;
    options.hold_back = pick(2) == 0;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(defs.size()) + " sets");
    pass_output bulk = run_pass(defs, input, options);
    options.rules_only = true;
    expect_same_pass(bulk, run_pass(defs, input, options));
  }
}

// Random files and KEEPCASE and WHOLEWORD sets among sets of every other
// literal kind, run as they are and by the line-by-line rules alone:
// everything must agree, counting too. And each against a reference of
// sets of known kinds: a KEEPCASE set whose spellings neither overlap one
// another nor can be formed by its replacements does what one plain set
// per spelling does; on ASCII text a WHOLEWORD set does what a pattern set
// with `\b` around its string does.
TEST(LinePass, KeepcaseAndWholeWordSetsAgreeWithTheRulesAndWithReferenceSets) {
  std::mt19937 rng(20261220);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"ab_cd", "AB_CD", "abCd", "AbCd", "ab-cd", "Ab-Cd", "abcd",
                                "ABCD", "ab", "cd", "x", "_", " ", "\"", "\n", "\r\n", "é",
                                "9", "id", "ID", "key"};
  const std::string searches[] = {"ab_cd", "AbCd", "id", "ab", "cd", "key"};
  const std::string replacements[] = {"x_y", "", "xY", "q", "id", "Y-X"};
  auto some = [&](const auto& table) { return table[pick(static_cast<int>(std::size(table)))]; };
  for (int round = 0; round < 400; ++round) {
    std::string input;
    const int length = round % 50 == 0 ? 150000 + pick(50000) : pick(300);
    while (static_cast<int>(input.size()) < length) input += some(pieces);
    if (pick(10) == 0) input += std::string(1, '\0') + "ab_cd id\n";
    std::vector<set_def> defs;
    std::string described;
    for (int n = 1 + pick(4); n > 0; --n) {
      set_def d(some(searches), some(replacements));
      d.keep_case = pick(2) == 0;
      d.whole_word = pick(2) == 0;
      switch (pick(6)) {
        case 0: d.in_quotes = true; break;
        case 1: d.activate = "x"; break;
        case 2: if (!d.keep_case) d.ignore_case = true; break;
        default: break;
      }
      described += " " + d.search + (d.keep_case ? "/k" : "") + (d.whole_word ? "/w" : "") +
                   (d.in_quotes ? "/q" : "") + (d.activate.empty() ? "" : "/a") +
                   (d.ignore_case ? "/i" : "") + " -> " + d.replace + ";";
      defs.push_back(d);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ":" + described);
    for (bool count_only : {false, true}) {
      pass_options options;
      options.count_only = count_only;
      options.verbose = true;  // the quote messages go there
      pass_output bulk = run_pass(defs, input, options);
      options.rules_only = true;
      expect_same_pass(bulk, run_pass(defs, input, options));
    }
  }
}

TEST(LinePass, AKeepcaseSetDoesWhatAPlainSetPerSpellingDoes) {
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"ab_cd", "AB_CD", "abCd", "AbCd", "ab-cd", "AB-CD", "Ab-Cd",
                                "Ab_Cd", "abcd", "ABCD", "ab", "Cd", "x", "_", " ", "\n", "\r\n"};
  for (int round = 0; round < 120; ++round) {
    std::string input;
    const int length = round % 40 == 0 ? 100000 : pick(400);
    while (static_cast<int>(input.size()) < length) input += pieces[pick(17)];
    set_def keep("ab_cd", pick(2) ? "x_y" : "yy");
    keep.keep_case = true;
    std::vector<set_def> reference;
    for (const spelling& s : keepcase_spellings(keep.search, keep.replace))
      reference.emplace_back(s.search, s.replace);
    SCOPED_TRACE("round " + std::to_string(round));
    for (bool rules_only : {false, true}) {
      pass_options options;
      options.rules_only = rules_only;
      pass_output got = run_pass({keep}, input, options);
      pass_output want = run_pass(reference, input, options);
      EXPECT_EQ(got.text, want.text);
      uint32_t sum = 0;
      for (uint32_t c : want.counts) sum += c;
      EXPECT_EQ(got.counts, std::vector<uint32_t>{sum});
      EXPECT_EQ(got.changed_lines, want.changed_lines);
    }
  }
}

TEST(LinePass, AWholeWordSetDoesWhatAPatternSetWithWordBoundariesDoes) {
  std::mt19937 rng(20261222);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"id", "ID", "idle", "x", "_", "9", " ", "-", ".", "(", "\n",
                                "\r\n", "key", "a.b"};
  const std::string searches[] = {"id", "ID", "key", "a.b", "id x"};
  const std::string replacements[] = {"", "k", "id", "x_y", "ID ID"};
  for (int round = 0; round < 200; ++round) {
    std::string input;
    const int length = round % 50 == 0 ? 100000 : pick(300);
    while (static_cast<int>(input.size()) < length) input += pieces[pick(14)];
    std::vector<set_def> defs, reference;
    for (int n = 1 + pick(3); n > 0; --n) {
      set_def d(searches[pick(5)], replacements[pick(5)]);
      d.whole_word = true;
      d.ignore_case = pick(3) == 0;
      defs.push_back(d);
      std::string escaped;
      for (char c : d.search) {
        if (c == '.') escaped += '\\';
        escaped += c;
      }
      set_def p("\\b" + escaped + "\\b", d.replace);
      p.regex = true;
      p.ignore_case = d.ignore_case;
      reference.push_back(p);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ": " + defs[0].search);
    for (bool rules_only : {false, true}) {
      pass_options options;
      options.rules_only = rules_only;
      expect_same_pass(run_pass(defs, input, options), run_pass(reference, input, options));
    }
  }
}

// Random files and plain pattern sets among plain literal sets, treated in
// bulk, run as they are and by the line-by-line rules alone: everything must
// agree, counting too. The patterns hold what a match's surroundings decide
// (anchors, word boundaries), empty matches, groups, and replacements that
// form what later sets look for.
TEST(LinePass, PlainPatternSetsInBulkAgreeWithTheLineByLineRules) {
  std::mt19937 rng(20261219);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"a", "b", "ab", "A", " ", "\r", "\n", "\r\n", "xyz", "é", "_"};
  const std::string patterns[] = {"a+",     "ab|ba",  "\\bab\\b", "^a",     "b$",
                                  "(a)(b)?", "x?yz",   "a*b",      "(?i)ab", "é+",
                                  "a|\\b",   "z\\r?", "b{2,}",    "(?P<w>ab)c?"};
  const std::string replacements[] = {"", "a", "$1", "[$0]", "b", "ab", "${w}", "QQ", "\\r"};
  const std::string needles[] = {"a", "ab", "ba", "xyz", "A", "QQ"};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    int length = round % 60 == 0 ? 70000 + pick(30000) : pick(300);
    while (static_cast<int>(input.size()) < length) input += pieces[pick(11)];
    if (pick(10) == 0) input += std::string(1, '\0') + "ab\n";
    std::vector<set_def> defs;
    for (int n = pick(4) + 1; n > 0; --n) {
      if (pick(3) == 0) {
        set_def d(needles[pick(6)], replacements[pick(6)]);
        d.ignore_case = pick(3) == 0;
        defs.push_back(d);
        continue;
      }
      set_def d(patterns[pick(14)], replacements[pick(9)]);
      d.regex = true;
      d.ignore_case = pick(4) == 0;
      // A reference to a group the pattern lacks is refused: plain text then.
      replacement r(d.replace);
      if (!r.resolve(pattern(d.search, false)).empty()) d.replace = "g";
      defs.push_back(d);
    }
    std::string described;
    for (const set_def& d : defs)
      described += (d.regex ? " /" : " ") + d.search + (d.regex ? "/" : "") +
                   (d.ignore_case ? "i" : "") + " -> " + d.replace + ";";
    SCOPED_TRACE("round " + std::to_string(round) + ":" + described);
    expect_bulk_agrees_with_rules(defs, input);
  }
}

// Plain pattern sets of fixed shape (tried only where the scan found their
// leading text) among other pattern sets and literal sets, in bulk, against
// the line-by-line rules: dense and overlapping occurrences of the leading
// text, matches cut by the line end, groups, and replacements that form or
// break what a later set looks for (its line then changed before it).
TEST(LinePass, FixedShapePatternSetsInBulkAgreeWithTheLineByLineRules) {
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"foo_bar", "foo_baz", "foo_ba", "foo_foo_bar", "FOO_BAR", "_",
                                " ",       "\r\n",    "\n",      "\xC3\xA9",     "r",       "oo_b",
                                "o_"};
  const std::string patterns[] = {"foo_(ba[rz])", "(?P<x>foo)_ba[rz]", "oo_ba[rz]", "foo\\_b[a-c]",
                                  "foo_ba[rz]_?", "o_b",              "(ba[rz])_foo", "foo_b(a)(r)",
                                  "o_o_[o_]"};
  const std::string replacements[] = {"${1}_foo", "$0$0", "", "foo_bar", "x", "$1"};
  const std::string needles[] = {"foo_bar", "bar_foo", "o_", "r"};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int length = round % 50 == 0 ? 70000 + pick(30000) : pick(400);
    while (static_cast<int>(input.size()) < length) input += pieces[pick(13)];
    if (pick(10) == 0) input += std::string(1, '\0') + "foo_bar\n";
    std::vector<set_def> defs;
    for (int n = pick(3) + 1; n > 0; --n) {
      if (pick(4) == 0) {
        defs.emplace_back(needles[pick(4)], replacements[pick(5)]);
        continue;
      }
      set_def d(patterns[pick(9)], replacements[pick(6)]);
      d.regex = true;
      replacement r(d.replace);
      if (!r.resolve(pattern(d.search, false)).empty()) d.replace = "g";
      defs.push_back(d);
    }
    std::string described;
    for (const set_def& d : defs)
      described += (d.regex ? " /" : " ") + d.search + (d.regex ? "/" : "") + " -> " + d.replace + ";";
    SCOPED_TRACE("round " + std::to_string(round) + ":" + described);
    expect_bulk_agrees_with_rules(defs, input);
  }
}

// Many plain sets, as in a rename map: a replacement can form the string of
// a set many sets further on (past strings that never occur), or of one
// close behind it; runs as they are and by the line-by-line rules alone
// must agree, counting too.
TEST(LinePass, ReplacementsFormStringsOfSetsFarBehindInALargeMap) {
  std::mt19937 rng(20261218);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"ab", "cd", "b", "c", "de", " ", "\n", "xy", "yz"};
  const std::string chain[][2] = {{"ab", "xy"}, {"yz", "cd"}, {"dc", ""}, {"bc", "y"},
                                  {"x", "yz"},  {"cdd", "Q"}, {"de", "ab"}};
  for (int round = 0; round < 60; ++round) {
    std::string input;
    while (input.size() < 2000) input += pieces[pick(9)];
    std::vector<set_def> defs;
    for (int n = 0; n < 7; ++n) {
      for (int filler = pick(3) == 0 ? pick(40) : pick(3); filler > 0; --filler)
        defs.emplace_back("absent" + std::to_string(defs.size()) + "_", "never");
      const auto& c = chain[pick(7)];
      defs.emplace_back(c[0], c[1]);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_bulk_agrees_with_rules(defs, input);
  }
}

// Random files and many sets of every kind (plain, ignoring case, in quotes,
// with an activating string, blocks with end, stop and end-of-file rules),
// most of whose strings never occur, with blank lines kept or dropped, the
// debug trace on or off, counting or writing (holding back what equals the
// input or not): the pass as it runs must give exactly what the
// line-by-line rules alone give, messages included.
TEST(LinePass, EveryKindOfSetInBulkAgreesWithTheLineByLineRules) {
  std::mt19937 rng(20261217);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"a", "b", "ab", "A", " ", "\"", "=", "\r", "\n", "\n", "\r\n",
                                "START", "end", "END", "STOP", "xyz", "\n\n", "Key"};
  const std::string strings[] = {"a", "ab", "A", "b\r", "\r\n", "=", "\"", "START", "END",
                                 "STOP", "xyz", "key", "Key=", "d\"", "never-there",
                                 "absent_v1", "absent_v2", "x"};
  const std::string replacements[] = {"", "a", "\"", "=", "\n", "\r\n", "START", "END", "QQ"};
  auto some = [&](const auto& table) { return table[pick(static_cast<int>(std::size(table)))]; };
  for (int round = 0; round < 600; ++round) {
    std::string input;
    int length = round % 50 == 0 ? 150000 + pick(150000) : pick(400);
    while (static_cast<int>(input.size()) < length) input += some(pieces);
    if (pick(15) == 0) input += std::string(1, '\0') + "START\n";
    // A line longer than a read takes, read in pieces: a CR among its first
    // 65,519 characters spares it the line-length error.
    if (pick(30) == 0)
      input += "\n" + std::string(100, 'c') + "\r" + std::string(70000, 'c') + "\r\nEND\n";
    std::vector<set_def> defs;
    // Mostly a few sets; now and then enough that the scan hashes.
    int count = pick(8) == 0 ? 20 + pick(60) : 1 + pick(6);
    for (int n = 0; n < count; ++n) {
      // Most of a large number of sets wait for strings that never occur.
      bool absent = count > 10 && pick(4) != 0;
      set_def d(absent ? "absent_name_" + std::to_string(n) : some(strings), some(replacements));
      d.ignore_case = pick(3) == 0;
      switch (pick(absent ? 2 : 7)) {
        case 2: d.in_quotes = true; break;
        case 3: d.activate = some(strings); break;
        case 4:
        case 5:
          d.block_end = some(strings);
          if (pick(2)) d.block_stop = some(strings);
          d.block_eof = pick(3) == 0;
          if (pick(4) == 0) d.in_quotes = true;
          break;
        default: break;  // plain
      }
      defs.push_back(d);
    }
    pass_options options;
    options.compress = pick(3) == 0;
    options.count_only = pick(4) == 0;
    options.verbose = true;  // the quote messages go there
    options.debug_max = pick(3) == 0 ? 1 + pick(20) : 0;
    options.block = pick(2) ? 64 : 1 << 20;
    options.hold_back = pick(2) == 0;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(defs.size()) + " sets");
    pass_output bulk = run_pass(defs, input, options);
    options.rules_only = true;
    expect_same_pass(bulk, run_pass(defs, input, options));
  }
}

// The old way of keeping lines out of the plain-set pass: a set that is not
// plain and never acts. It still works, and agrees.
TEST(LinePass, ASetThatIsNotPlainKeepsTheRestLineByLine) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += i % 5 == 0 ? "x ab ab\n" : "plain line\n";
  std::vector<set_def> defs = {{"ab", "Z"}};
  pass_output bulk = run_pass(defs, input);
  defs.push_back(set_def("never", "", "\x01\x02"));
  pass_output reference = run_pass(defs, input);
  reference.counts.pop_back();
  expect_same_pass(bulk, reference);
}

// Many blocks of one set that each run into the same stop (or, with the
// end-of-file rule, into the end of the file): each stopped block reads its
// lines again, and the next block opens on the next of them. The lines up
// to the stop were read once per block (a quadratic time); now a block that
// reaches lines an earlier block of its set passed without an end or a stop
// goes straight to where that one stopped. The result is that of the
// line-by-line rules, line numbers of later messages included.
TEST(LinePass, BlocksRunningIntoTheSameStopReadTheirLinesOnce) {
  std::string input;
  for (int i = 0; i < 60000; ++i) input += i % 3 == 0 ? "a START b\n" : "START\n";
  const std::string with_stop = input + "x STOP y\nc START d END e\n";
  pass_options options;
  options.block = 1 << 20;  // the run's reader: a line read again is mostly still there
  pass_output r = run_pass({block_def("STOP")}, with_stop, options);
  const std::string expected = input + "x STOP y\nc [R] e\n";
  EXPECT_EQ(r.text.size(), expected.size());
  EXPECT_TRUE(r.text == expected);
  EXPECT_EQ(r.counts, std::vector<uint32_t>{1});
  EXPECT_EQ(r.changed_lines, 1u);
  r = run_pass({block_def("", true)}, input, options);
  EXPECT_EQ(r.text.size(), input.size());
  EXPECT_TRUE(r.text == input);
  EXPECT_EQ(r.counts, std::vector<uint32_t>{0});
}

// Blocks that go to a stop known from an earlier block of their set, among
// quotes (in in-quotes mode), blank lines, CR LF line ends, lines read in
// pieces, a second block set and plain sets: the same output, counts and
// messages (line numbers included) as the line-by-line rules.
TEST(LinePass, BlocksGoingToAKnownStopAgreeWithTheLineByLineRules) {
  std::mt19937 rng(20261218);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"START", "START\n", "START\n", "END", "STOP", "\"", "\n",
                                "\r\n", "\n\n", "x", "xy\n", "S"};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int length = pick(10) == 0 ? 3000 : pick(400);
    while (static_cast<int>(input.size()) < length) input += pieces[pick(12)];
    if (pick(10) == 0)
      input += "\n" + std::string(100, 'c') + "\r" + std::string(70000, 'c') + "\r\nSTART\n";
    for (int n = pick(4); n > 0; --n) input += "STOP\n";
    set_def block = block_def(pick(4) == 0 ? "" : "STOP", pick(3) == 0);
    block.in_quotes = pick(3) == 0;
    block.ignore_case = pick(4) == 0;
    std::vector<set_def> defs = {block};
    if (pick(2)) defs.push_back(set_def("xy", "QQ"));
    if (pick(3) == 0) {
      set_def other = block_def("STOP", pick(2) == 0);
      other.search = "S";
      defs.insert(defs.begin() + pick(2), other);
    }
    pass_options options;
    options.verbose = true;
    options.compress = pick(3) == 0;
    options.count_only = pick(4) == 0;
    options.block = pick(2) ? 64 : 1 << 20;
    SCOPED_TRACE("round " + std::to_string(round));
    pass_output fast = run_pass(defs, input, options);
    options.rules_only = true;
    expect_same_pass(fast, run_pass(defs, input, options));
  }
}

// A long string over lines of its first character repeated, for the sets
// that are applied position by position (only inside quotes, with an
// activating string, blocks): each position used to compare thousands of
// characters (minutes for these 6 MB); the string is found once per line
// now. Nothing is found: the lines pass unchanged, but for the block that
// never ends, closed at the end of the file.
TEST(LinePass, LongStringsOverRunsOfTheirFirstCharacter) {
  const std::string line = "\"" + std::string(30000, 'A') + "\"\n";
  std::string input;
  for (int i = 0; i < 200; ++i) input += line;
  const std::string almost = std::string(3000, 'a') + "b";
  set_def in_quotes = flagged({almost, "X"}, true, true);
  set_def activated(almost, "X", std::string(2000, 'a') + "c");
  activated.ignore_case = true;
  set_def block(almost, "X");
  block.block_end = "END";
  block.ignore_case = true;
  set_def block_end("\"", "X");
  block_end.block_end = almost;
  block_end.block_stop = std::string(2500, 'a') + "d";
  block_end.ignore_case = true;
  for (const set_def& d : {in_quotes, activated, block}) {
    pass_output r = run_pass({d}, input);
    EXPECT_EQ(r.text.size(), input.size());
    EXPECT_TRUE(r.text == input);
    EXPECT_EQ(r.counts, std::vector<uint32_t>{0});
  }
  pass_output r = run_pass({block_end}, input);
  EXPECT_EQ(r.text, "X\n");
  EXPECT_EQ(r.counts, std::vector<uint32_t>{1});
}

// A set looking for a NUL byte (^0^ in an options file) never acts: the
// sets see a line up to its first NUL byte. Its string was found in the
// padding past the end of the text the scan looked at, and the bulk pass
// read past its buffer looking for the end of a line there.
TEST(LinePass, ASetLookingForANulByteFindsNothingPastTheText) {
  const std::string input = std::string("\0?\xe4" "a\b\r]\"", 8) + std::string(65521, '\xff') + "\n";
  const std::vector<set_def> defs = {{"\xf0" "a\x14", "ab("}, {std::string(1, '\0'), ""}};
  for (size_t block : {size_t{64}, size_t{1} << 20}) {
    pass_options options;
    options.block = block;
    pass_output r = run_pass(defs, input, options);
    EXPECT_EQ(r.text.size(), input.size());
    EXPECT_TRUE(r.text == input);
    EXPECT_EQ(r.counts, (std::vector<uint32_t>{0, 0}));
    options.rules_only = true;
    expect_same_pass(r, run_pass(defs, input, options));
  }
}

// The preview's record, fed by the pass over random files and sets of every
// kind, the bulk pass and the line-by-line rules alike: whenever it gives a
// patch, that is byte for byte the patch the diff of the input and the
// output gives. Blocks and COMPRESSLINES make it give way.
TEST(LinePass, TheRecordOfChangesGivesTheDiffsPatch) {
  std::mt19937 rng(20261219);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"foo_bar", "foo_baz", "a", "b", "ab", " ", "\"", "\r",
                                "\n", "\n", "\r\n", "xyz", "X", "Y", "START", "END"};
  const std::string searches[] = {"foo_bar", "foo_baz", "a", "ab", "b\r", "xyz", "X", "ba"};
  const std::string replacements[] = {"", "X", "Y", "a", "\n", "\r\n", "xyz", "foo_bar"};
  auto some = [&](const auto& table) { return table[pick(static_cast<int>(std::size(table)))]; };
  int taken = 0, one_for_one = 0;
  for (int round = 0; round < 600; ++round) {
    std::string input;
    const int length = round % 40 == 0 ? 150000 + pick(100000) : pick(400);
    while (static_cast<int>(input.size()) < length) input += some(pieces);
    if (pick(15) == 0) input += std::string(1, '\0') + "ab\n";
    std::vector<set_def> defs;
    bool blocks = false;
    for (int n = pick(3) + 1; n > 0; --n) {
      set_def d(some(searches), some(replacements));
      switch (pick(9)) {
        case 0: d.ignore_case = true; break;
        case 1: d.activate = "b"; break;
        case 2: d.in_quotes = true; break;
        case 3: d.whole_word = true; break;
        case 4:
          d = set_def("foo_(ba[rz])", "${1}_foo");
          d.regex = true;
          break;
        case 5:
          if (pick(3) == 0) {
            d = block_def(pick(2) ? "xyz" : "");
            blocks = true;
          }
          break;
        default: break;
      }
      defs.push_back(d);
    }
    const bool compress = pick(10) == 0;
    SCOPED_TRACE("round " + std::to_string(round));
    for (bool rules_only : {false, true}) {
      pass_options options;
      options.compress = compress;
      options.rules_only = rules_only;
      options.record = true;
      pass_output r = run_pass(defs, input, options);
      if (!r.recorded) continue;
      ++taken;
      std::string diffed;
      append_file_patch(&diffed, "d/f.txt", input, r.text, false, false);
      ASSERT_EQ(r.recorded_patch, diffed) << input;
    }
    if (!blocks && !compress) one_for_one += 2;
  }
  // Lines with a NUL byte, replacements that split lines and dense changes
  // that repeat other lines give way; most others are taken.
  EXPECT_GT(taken * 2, one_for_one) << taken << " of " << one_for_one;
}

TEST(LinePass, IsBlankLine) {
  struct { const char* text; bool blank; } cases[] = {
      {"", true}, {"\n", true}, {"\r", true}, {"\r\n", true}, {"\n\r", true},
      {" \n", false}, {"\t", false}, {"a", false}, {"\r\r\n", false}};
  for (auto& c : cases) EXPECT_EQ(is_blank_line(c.text), c.blank) << c.text;
}

}  // namespace
