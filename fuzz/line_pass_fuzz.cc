// The line pass over any bytes with random sets of every kind: plain,
// ignoring case, only inside double quotes, with an activating string,
// blocks with an end, a stop string and the end-of-file rule, and blank
// lines kept or dropped. Each input runs four times: as the pass runs and by
// the line-by-line rules alone, each writing and counting. Findings:
//  - the fast pass and the line-by-line rules differ in anything they make
//    visible (output bytes, counts, changed lines, longest lines, messages,
//    the fatal end and its code);
//  - counting writes a byte, or counts otherwise than writing;
//  - the strings of no set occur, yet the output is not the input.
//
// Input: an options byte, a set-count byte, per set a kind byte and its
// strings (a length byte, then the bytes; see byte_source::text), then the
// text. In the text, 0xFF c k stands for the byte c repeated a length from
// kRuns: lines at and around the longest a read takes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/sr_set.h"
#include "engine/line_pass.h"
#include "fuzz_run.h"
#include "platform/ascii.h"
#include "run/run_state.h"
#include "run/serial_pass.h"

namespace {

constexpr size_t kRuns[] = {65517, 65518, 65519, 65520, 65521, 131037, 131038, 131039, 200, 4000};
constexpr size_t kMaxText = 1 << 19;
constexpr size_t kMaxTracedText = 4096;

struct byte_source {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A length byte and that many bytes; a length byte of 0xF0 or more, then
  // c, k and b: c repeated 8 (k + 1) times and b (long strings that almost
  // occur in runs of c).
  std::string text(size_t max) {
    const uint8_t length_byte = next();
    if (length_byte >= 0xF0) {
      const char repeated = static_cast<char>(next());
      std::string s(8 * (size_t{next()} + 1), repeated);
      s.push_back(static_cast<char>(next()));
      return s;
    }
    size_t length = length_byte % (max + 1);
    std::string s;
    while (length-- > 0 && n > 0) s.push_back(static_cast<char>(next()));
    return s;
  }
};

struct pass_setup {
  bool compress = false;
  bool hold_back = false;
  bool verbose = false;
  int32_t debug_max = 0;
  size_t block = 1 << 16;
  std::vector<sr_set> sets;
  std::string text;
};

match_string make_match(const std::string& text) {
  match_string m;
  m.text = text;
  m.given = true;
  m.first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  return m;
}

pass_setup decode(const uint8_t* data, size_t size) {
  byte_source in{data, size};
  pass_setup setup;
  const uint8_t options = in.next();
  setup.compress = options & 1;
  const bool small_blocks = options & 2;
  setup.hold_back = options & 4;
  setup.verbose = options & 8;
  if (options & 16) setup.debug_max = 1 + in.next() % 20;
  const uint8_t count = in.next();
  // Beyond sixteen strings the scan hashes.
  size_t sets = 1 + count % 6 + ((count & 0x80) ? 16 : 0);
  for (size_t i = 0; i < sets; ++i) {
    const uint8_t kind = in.next();
    sr_set s;
    s.number = static_cast<int>(i + 1);
    s.name = "set" + std::to_string(i + 1);
    s.search = make_match(in.text(7));
    s.replace = in.text(7);
    if (kind & 1) s.flags |= kFlagIgnoreCase;
    if (kind & 2) s.flags |= kFlagInQuotes;
    if (kind & 4) s.activate = make_match(in.text(5));
    if (kind & 8) {
      s.block = 1;
      s.block_end = make_match(in.text(5));
      if (kind & 16) s.block_stop = make_match(in.text(5));
      if (kind & 32) s.flags |= kFlagBlockEof;
    }
    setup.sets.push_back(s);
  }
  while (in.n > 0 && setup.text.size() < kMaxText) {
    const uint8_t c = in.next();
    if (c != 0xFF) {
      setup.text.push_back(static_cast<char>(c));
      continue;
    }
    const char repeated = static_cast<char>(in.next());
    setup.text.append(kRuns[in.next() % std::size(kRuns)], repeated);
  }
  // Small reads split lines and CR LF pairs; on a long text, fewer calls.
  setup.block = !small_blocks ? 1 << 16 : setup.text.size() > 16384 ? 4096 : 64;
  // The trace writes the result so far after every replacement, so its
  // size grows with the square of a line's replacements: a line of 65,518
  // of them writes gigabytes. Short texts are traced.
  if (setup.text.size() > kMaxTracedText) setup.debug_max = 0;
  return setup;
}

struct pass_output {
  std::string text;
  std::vector<uint32_t> counts;
  uint32_t changed_lines = 0;
  bool file_changed = false;
  uint32_t longest_read = 0;
  uint32_t longest_written = 0;
  std::string verbose;
  int ended = -1;  // the code of a fatal end, -1 when none
  int error_detected = 0;
  bool operator==(const pass_output&) const = default;
};

// A reader per block size, made once: lent to the run for a pass.
std::unique_ptr<text_reader>& reader_for(size_t block) {
  static std::unique_ptr<text_reader> small, large;
  std::unique_ptr<text_reader>& r = block == 64 ? small : large;
  if (!r) r = std::make_unique<text_reader>(block);
  return r;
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
  if (!run.in_fp->open_exact(scratch_path("in.txt"))) fuzz_fail("cannot open the input");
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

// Shows on stderr where two passes differ, for the report of a finding.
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

// Whether `needle` occurs in `text`, without regard to ASCII case when
// `ignore_case`.
bool occurs(const std::string& text, const std::string& needle, bool ignore_case) {
  if (needle.empty()) return false;
  if (!ignore_case) return text.find(needle) != std::string::npos;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(needle)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  const pass_setup setup = decode(data, size);
  write_scratch("in.txt", setup.text);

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

  bool any_occurs = false;
  for (const sr_set& s : setup.sets)
    any_occurs |= occurs(setup.text, s.search.text, (s.flags & kFlagIgnoreCase) != 0);
  if (!any_occurs && !setup.compress && fast.ended < 0) {
    for (uint32_t c : fast.counts)
      if (c != 0) fuzz_fail("a set whose string does not occur counted a match");
    if (fast.file_changed) fuzz_fail("no string occurs, yet the file changed");
    if (!setup.hold_back && fast.text != setup.text) fuzz_fail("no string occurs, yet the text changed");
  }
  return 0;
}
