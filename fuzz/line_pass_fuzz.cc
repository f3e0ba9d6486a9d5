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
// a table: lines at and around the longest a read takes, or, with option
// bit 32, short runs (small inputs run many times faster).
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/sr_set.h"
#include "fuzz_run.h"
#include "pass_harness.h"
#include "platform/ascii.h"

namespace {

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
  setup.text = decode_text(in, options & 32);
  settle_setup(&setup, small_blocks);
  return setup;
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
  const pass_output fast = check_pass(setup);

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
