#include "pass_harness.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "engine/line_pass.h"
#include "fuzz_run.h"
#include "run/run_state.h"
#include "run/serial_pass.h"

namespace {

constexpr size_t kRuns[] = {65517, 65518, 65519, 65520, 65521, 131037, 131038, 131039, 200, 4000};
// Short texts run many times faster: many more inputs in the same time.
constexpr size_t kShortRuns[] = {2, 3, 7, 16, 40, 64, 100, 200};
constexpr size_t kMaxTracedText = 4096;

// A reader per block size, made once: lent to the run for a pass.
std::unique_ptr<text_reader>& reader_for(size_t block) {
  static std::unique_ptr<text_reader> small, large;
  std::unique_ptr<text_reader>& r = block == 64 ? small : large;
  if (!r) r = std::make_unique<text_reader>(block);
  return r;
}

}  // namespace

std::string decode_text(byte_source& in, bool long_runs, bool many_lines) {
  std::string text;
  const size_t max = long_runs ? kMaxText : kMaxShortText;
  while (in.n > 0 && text.size() < max) {
    const uint8_t c = in.next();
    if (c != 0xFF) {
      text.push_back(static_cast<char>(c));
      continue;
    }
    const char repeated = static_cast<char>(in.next());
    const uint8_t k = in.next();
    // A run of line ends is that many lines, each costing a hundred times
    // a byte of a long line: thousands of them unless asked for.
    const bool line_ends = repeated == '\n' || repeated == '\r';
    if (long_runs)
      text.append(line_ends && !many_lines ? std::min<size_t>(kRuns[k % std::size(kRuns)], 4000)
                                           : kRuns[k % std::size(kRuns)],
                  repeated);
    else
      text.append(std::min(kShortRuns[k % std::size(kShortRuns)], max - text.size()), repeated);
  }
  return text;
}

match_string make_match(const std::string& text) {
  match_string m;
  m.text = text;
  m.given = true;
  m.first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  return m;
}

void settle_setup(pass_setup* setup, bool small_blocks) {
  // Small reads split lines and CR LF pairs; on a long text, fewer calls.
  setup->block = !small_blocks ? 1 << 16 : setup->text.size() > 16384 ? 4096 : 64;
  // The trace writes the result so far after every replacement, so its
  // size grows with the square of a line's replacements: a line of 65,518
  // of them writes gigabytes. Short texts are traced.
  if (setup->text.size() > kMaxTracedText) setup->debug_max = 0;
}

pass_output run_pass(const pass_setup& setup, bool count_only, bool rules_only) {
  reset_run();
  std::swap(run.in_fp, reader_for(setup.block));
  run.compress_lines = setup.compress;
  run.count_only = count_only;
  run.IP_file = "C:\\in.txt";
  run.sets = setup.sets;
  prepare_sets_for_run();
  use_line_by_line_rules_only(rules_only);
  if (setup.verbose) {
    run.Stat_filename = scratch_path("verbose.txt");
    run.stat_fp = fopen(run.Stat_filename.c_str(), "wb");
    run.debug_max = setup.debug_max;
  }
  if (!run.in_fp->open_exact(scratch_path(setup.input))) fuzz_fail("cannot open the input");
  // Counting opens no output: one is made anyway, to see that nothing goes there.
  if (!run.out_fp->create(scratch_path("out.txt"))) fuzz_fail("cannot create the output");
  const bool hold_back = setup.hold_back && !count_only;
  if (hold_back) run.out_fp->hold_back_while_same_as(run.in_fp.get());
  pass_output out;
  line_pass_result r;
  try {
    r = rewrite_lines();
    // Held back, an unchanged file gets nothing; a changed one all of it.
    if (hold_back && r.file_changed && !run.out_fp->write_held_back())
      fuzz_fail("cannot write what was held back");
    if (!run.out_fp->close()) fuzz_fail("cannot close the output");
  } catch (const run_ended& e) {
    out.ended = e.code;
    // As a run leaves them: an output file keeps the lines written before
    // the fatal one, an in-place file (held back) stays as it was.
    if (hold_back)
      run.out_fp->abandon();
    else
      run.out_fp->close();
  }
  use_line_by_line_rules_only(false);
  run.in_fp->close();
  std::swap(run.in_fp, reader_for(setup.block));
  out.text = out.ended >= 0 && hold_back ? "" : read_scratch("out.txt");
  if (run.stat_fp) {
    fclose(run.stat_fp);
    run.stat_fp = nullptr;
    out.verbose = read_scratch("verbose.txt");
  }
  // After a fatal end only the files show: the counts are never reported.
  if (out.ended >= 0) return out;
  for (const sr_set& s : run.sets) out.counts.push_back(s.match_count);
  out.changed_lines = r.changed_in_file;
  out.file_changed = r.file_changed;
  out.longest_read = run.longest_read;
  out.longest_written = run.longest_written;
  out.error_detected = run.error_detected;
  return out;
}

void show_difference(const pass_output& a, const pass_output& b) {
  auto line = [](const char* what, size_t x, size_t y) {
    if (x != y) fprintf(stderr, "  %s: %zu != %zu\n", what, x, y);
  };
  line("output size", a.text.size(), b.text.size());
  size_t at = 0;
  while (at < a.text.size() && at < b.text.size() && a.text[at] == b.text[at]) ++at;
  if (a.text != b.text) fprintf(stderr, "  output differs from byte %zu\n", at);
  for (size_t i = 0; i < a.counts.size() && i < b.counts.size(); ++i)
    line("count of a set", a.counts[i], b.counts[i]);
  line("changed lines", a.changed_lines, b.changed_lines);
  line("file changed", a.file_changed, b.file_changed);
  line("longest read", a.longest_read, b.longest_read);
  line("longest written", a.longest_written, b.longest_written);
  line("verbose size", a.verbose.size(), b.verbose.size());
  line("ended (+1)", static_cast<size_t>(a.ended + 1), static_cast<size_t>(b.ended + 1));
  line("error detected", static_cast<size_t>(a.error_detected), static_cast<size_t>(b.error_detected));
}


namespace {

// The other ways of running the pass over one file that must give what it
// gives as it runs (`fast`, writing). Each compares what it makes visible
// with `fast` and calls fuzz_fail on a difference. Where to add them:
//  - the preview's record of changed lines: run `setup` with the record on,
//    build the patch from it and compare it with a diff of setup.text and
//    fast.text (or apply it to setup.text and compare with fast.text);
//  - one file cut into pieces at line ends and treated by several workers:
//    run `setup` cut where the pass allows it (every cut a fuzzer byte may
//    choose) and compare output, counts, changed lines, longest lines and
//    messages with `fast`, which treats the file as one piece.
// Both run only where the feature applies to `setup` (a fatal end, a block
// or a set that carries state from one line to the next may rule out
// pieces); say so in a comment beside each.
void check_other_ways(const pass_setup& setup, const pass_output& fast) {
  (void)setup;
  (void)fast;
}

}  // namespace

void settle_after_input() {
  static const pass_setup fixed = [] {
    pass_setup s;
    sr_set set;
    set.number = 1;
    set.name = "settle";
    set.search = make_match("x");
    set.replace = "y";
    s.sets.push_back(set);
    s.text = "x\n";
    s.input = "settle.txt";
    write_scratch(s.input, s.text);
    return s;
  }();
  run_pass(fixed, false, false);
  reset_run();
}

pass_output check_pass(const pass_setup& setup) {
  const pass_output fast = run_pass(setup, false, false);
  const pass_output rules = run_pass(setup, false, true);
  if (!(fast == rules)) show_difference(fast, rules);
  if (!(fast == rules)) fuzz_fail("the pass and the line-by-line rules differ (writing)");

  const pass_output fast_count = run_pass(setup, true, false);
  const pass_output rules_count = run_pass(setup, true, true);
  if (!(fast_count == rules_count)) show_difference(fast_count, rules_count);
  if (!(fast_count == rules_count)) fuzz_fail("the pass and the line-by-line rules differ (counting)");
  if (!fast_count.text.empty()) fuzz_fail("counting wrote to the output");
  if (fast_count.counts != fast.counts || fast_count.changed_lines != fast.changed_lines ||
      fast_count.file_changed != fast.file_changed || fast_count.ended != fast.ended)
    fuzz_fail("counting and writing count differently");
  check_other_ways(setup, fast);
  return fast;
}
