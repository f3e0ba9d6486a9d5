#include "pass_harness.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "base/end_run.h"
#include "engine/file_job.h"
#include "engine/file_messages.h"
#include "engine/file_pieces.h"
#include "engine/line_pass.h"
#include "fuzz_run.h"
#include "review/change_record.h"
#include "review/file_patch.h"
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

namespace {

// How a pass over the scratch input runs, besides as the pass runs.
struct pass_way {
  bool rules_only = false;
  // Cut in pieces of about this many bytes (0: one pass) for this many
  // threads, as a large file is.
  uint64_t piece = 0;
  unsigned piece_workers = 0;
  // Fed what the pass changes, as a preview's record is; the output is then
  // not written, as the preview leaves it.
  change_record* record = nullptr;
};

// The line pass over run.in_fp and run.out_fp as serial_pass.h's
// rewrite_lines runs it, one of the other ways.
line_pass_result pass_job(const pass_way& way) {
  file_job job;
  job.record = way.record;
  job.output_unneeded = way.record != nullptr;
  job.in = run.in_fp.get();
  job.out = run.out_fp.get();
  job.IP_file = run.IP_file;
  job.longest_read = run.longest_read;
  job.longest_written = run.longest_written;
  line_pass_result result;
  try {
    result = way.piece > 0 ? rewrite_in_pieces(job, way.piece_workers) : rewrite_lines(job);
  } catch (const fatal_end& fatal) {
    show_messages(&job.messages);
    end_run(fatal.code);
  } catch (const line_too_long_skip&) {
    show_messages(&job.messages);
    return result;
  }
  show_messages(&job.messages);
  add_file_counts(job);
  return result;
}

pass_output run_pass_way(const pass_setup& setup, bool count_only, const pass_way& way);

}  // namespace

pass_output run_pass(const pass_setup& setup, bool count_only, bool rules_only) {
  pass_way way;
  way.rules_only = rules_only;
  return run_pass_way(setup, count_only, way);
}

namespace {

pass_output run_pass_way(const pass_setup& setup, bool count_only, const pass_way& way) {
  const bool rules_only = way.rules_only;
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
  if (way.piece > 0) {
    set_piece_sizes(0, way.piece);
    if (!cut_in_pieces(setup.text.size())) fuzz_fail("a text the harness cuts in pieces is not cut");
  }
  try {
    r = way.piece > 0 || way.record ? pass_job(way) : rewrite_lines();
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

}  // namespace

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

bool any_block(const pass_setup& setup) {
  for (const sr_set& s : setup.sets)
    if (s.block) return true;
  return false;
}

// A fixed hash of the text (its size and its first and last bytes): how it
// is cut, by how many threads, and whether the patch is coloured vary from
// input to input.
uint64_t text_hash(const std::string& text) {
  uint64_t h = 1469598103934665603u ^ text.size();
  const size_t n = text.size();
  for (size_t i = 0; i < n; i = i == 31 && n > 64 ? n - 32 : i + 1)
    h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211u;
  return h ^ (h >> 29);
}

// The preview's record: the pass run as a preview runs it (the record fed,
// no output written) makes and counts what it makes as it runs, and where
// the record holds, the patch written from it is byte for byte the patch
// the diff of input and output gives. Only where the preview keeps a
// record: no block, blank lines kept (else every line need not give one).
void check_record(const pass_setup& setup, const pass_output& fast, bool colour) {
  if (setup.compress || any_block(setup) || fast.ended >= 0) return;
  change_record record;
  record.colour = colour;
  pass_way way;
  way.record = &record;
  pass_output recorded = run_pass_way(setup, false, way);
  recorded.text = fast.text;  // not written
  if (!(recorded == fast)) show_difference(fast, recorded);
  if (!(recorded == fast)) fuzz_fail("the pass with a record shows or counts otherwise");
  if (record.bytes != setup.text.size() || !finish_record(&record)) return;
  // Held back, an unchanged file is not written at all.
  const std::string& after = setup.hold_back && !fast.file_changed ? setup.text : fast.text;
  std::string from_record, from_diff;
  append_recorded_patch(&from_record, "in.txt", record, colour);
  append_file_patch(&from_diff, "in.txt", setup.text, after, false, colour);
  if (from_record != from_diff) {
    fprintf(stderr, "  patch from the record:\n%s\n  patch from the diff:\n%s\n",
            from_record.substr(0, 2000).c_str(), from_diff.substr(0, 2000).c_str());
    fuzz_fail("the patch from the pass's record is not the diff's");
  }
}

// One file cut in pieces at line ends, passed by several threads, shows,
// counts and leaves what one pass does: output, counts, changed lines,
// longest lines, the verbose file's messages with their line numbers, the
// fatal end. Only where QUOB cuts a file: no block (a block carries its
// set from line to line) and no trace (a traced run keeps one pass a file:
// the comparison is with one pass without it).
void check_pieces(const pass_setup& setup, const pass_output& fast, uint64_t h) {
  if (setup.text.empty() || any_block(setup)) return;
  const pass_setup* one_setup = &setup;
  pass_setup untraced;
  const pass_output* one = &fast;
  pass_output one_untraced;
  if (setup.verbose && setup.debug_max != 0) {
    untraced = setup;
    untraced.debug_max = 0;
    one_setup = &untraced;
    one_untraced = run_pass(untraced, false, false);
    one = &one_untraced;
  }
  // From one line a piece to about a sixteenth of the text.
  const uint64_t size = setup.text.size();
  pass_way way;
  way.piece = std::max<uint64_t>(1, size / 16) + h % (size / 4 + 1);
  // Threads made and ended for each input cost the sanitizers more than
  // the pass (two to four of them slowed the harness by half): most inputs
  // are cut and written by this thread alone (the cuts, the writing turn,
  // the pieces passed again are the same), one in eight on two threads.
  way.piece_workers = (h >> 20) % 8 == 0 ? 2 : 1;
  const pass_output pieces = run_pass_way(*one_setup, false, way);
  if (!(pieces == *one)) show_difference(*one, pieces);
  if (!(pieces == *one)) fuzz_fail("the file in pieces and one pass differ");
}

// The other ways of running the pass over one file that must give what it
// gives as it runs (`fast`, writing): the preview's record, and pieces.
void check_other_ways(const pass_setup& setup, const pass_output& fast) {
  const uint64_t h = text_hash(setup.text);
  check_record(setup, fast, (h >> 40) & 1);
  check_pieces(setup, fast, h);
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
