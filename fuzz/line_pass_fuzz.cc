// The line pass over any bytes with random sets of every kind: plain,
// ignoring case, only inside double quotes, with an activating string,
// blocks with an end, a stop string and the end-of-file rule, and blank
// lines kept or dropped. Each input runs four times: as the pass runs and by
// the line-by-line rules alone, each writing and counting. Findings:
//  - the fast pass and the line-by-line rules differ in anything they make
//    visible (output bytes, counts, changed lines, longest lines, messages,
//    the fatal end and its code);
//  - counting writes a byte, or counts otherwise than writing;
//  - the strings of no set occur, yet the output is not the input;
//  - a KEEPCASE or WHOLEWORD set gives otherwise than the reference made
//    of sets of the known kinds, where one exists: for WHOLEWORD sets over
//    ASCII text, pattern sets with \b around their strings; for one
//    KEEPCASE set whose spellings neither overlap nor can be formed by its
//    replacements, a plain set per spelling.
//
// Kind bit 64 makes a set KEEPCASE (ignoring case and blocks are then
// dropped, as the options refuse them), bit 128 WHOLEWORD.
//
// Input: an options byte, a set-count byte, per set a kind byte and its
// strings (a length byte, then the bytes; see byte_source::text), then the
// text. In the text, 0xFF c k stands for the byte c repeated a length from
// a table: lines at and around the longest a read takes, or, with option
// bit 32, short runs (small inputs run many times faster).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/spellings.h"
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
    if (kind & 128) s.flags |= kFlagWholeWord;
    if (kind & 64) {
      s.flags = (s.flags & ~(kFlagIgnoreCase | kFlagBlockEof)) | kFlagKeepCase;
      s.block = 0;
      make_spellings(s);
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

bool plain_literal(const sr_set& s) {
  return !s.block && !s.activate.given && !(s.flags & (kFlagInQuotes | kFlagRegex));
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Pattern sets with \b around each string, for plain WHOLEWORD sets over
// ASCII text whose strings begin and end with a word character; false
// where there is no such reference.
bool word_boundary_reference(const pass_setup& setup, pass_setup* reference) {
  for (char c : setup.text)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
  *reference = setup;
  for (sr_set& s : reference->sets) {
    const std::string& t = s.search.text;
    if (!plain_literal(s) || (s.flags & kFlagKeepCase) || !(s.flags & kFlagWholeWord) ||
        t.empty() || !is_word_byte(t.front()) || !is_word_byte(t.back()) ||
        t.find('\n') != std::string::npos)
      return false;
    std::string pattern = "\\b";
    for (char c : t) {
      char hex[12];
      snprintf(hex, sizeof hex, "\\x{%02x}", static_cast<unsigned char>(c));
      pattern += is_word_byte(c) ? std::string(1, c) : std::string(hex);
    }
    pattern += "\\b";
    std::string replace;
    for (char c : *s.replace) replace += c == '$' ? std::string("$$") : std::string(1, c);
    s.flags = (s.flags & ~kFlagWholeWord) | kFlagRegex;
    s.search = make_match(pattern);
    s.search.written = pattern;
    s.replace = replace;
    if (!compile_patterns(s, false)) return false;
  }
  return true;
}

// Whether an occurrence of `s` can overlap one of `r` in a text.
bool can_overlap(const std::string& r, const std::string& s) {
  if (r.find(s) != std::string::npos || s.find(r) != std::string::npos) return true;
  for (size_t m = 1; m < std::min(r.size(), s.size()); ++m)
    if (r.compare(r.size() - m, m, s, 0, m) == 0 || s.compare(s.size() - m, m, r, 0, m) == 0)
      return true;
  return false;
}

// A plain set per spelling for one plain KEEPCASE set (without WHOLEWORD)
// whose spellings cannot overlap one another and whose replacements cannot
// help to form one; false where there is no such reference.
bool spelling_reference(const pass_setup& setup, pass_setup* reference) {
  if (setup.sets.size() != 1) return false;
  const sr_set& k = setup.sets[0];
  if (!plain_literal(k) || !(k.flags & kFlagKeepCase) || (k.flags & kFlagWholeWord) ||
      !k.spellings)
    return false;
  const set_spellings& sp = *k.spellings;
  for (size_t i = 0; i < sp.finder.size(); ++i) {
    if (sp.replace[i].empty()) return false;
    for (size_t j = 0; j < sp.finder.size(); ++j) {
      if (i != j && can_overlap(sp.finder.string(i), sp.finder.string(j))) return false;
      if (can_overlap(sp.replace[i], sp.finder.string(j))) return false;
    }
  }
  *reference = setup;
  reference->sets.clear();
  for (size_t i = 0; i < sp.finder.size(); ++i) {
    sr_set s;
    s.number = static_cast<int>(i + 1);
    s.name = "spelling" + std::to_string(i + 1);
    s.search = make_match(sp.finder.string(i));
    s.replace = sp.replace[i];
    reference->sets.push_back(s);
  }
  return true;
}

// Compares the writing pass with the pass of `reference` (whose counts sum
// up to those of `setup`'s sets when `summed`).
void check_reference(const pass_output& fast, const pass_setup& reference, bool summed) {
  pass_output want = run_pass(reference, false, false);
  if (summed) {
    uint32_t sum = 0;
    for (uint32_t c : want.counts) sum += c;
    want.counts = {sum};
  }
  if (want.ended >= 0 || fast.ended >= 0) return;  // a result too long: no counts to compare
  want.verbose = fast.verbose;
  if (!(fast == want)) show_difference(fast, want);
  if (!(fast == want)) fuzz_fail("a KEEPCASE or WHOLEWORD set differs from its reference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  const pass_setup setup = decode(data, size);
  write_scratch("in.txt", setup.text);
  const pass_output fast = check_pass(setup);

  pass_setup reference;
  if (word_boundary_reference(setup, &reference)) check_reference(fast, reference, false);
  if (spelling_reference(setup, &reference)) check_reference(fast, reference, true);

  bool any_occurs = false;
  for (const sr_set& s : setup.sets) {
    if (s.spellings) {
      for (size_t i = 0; i < s.spellings->finder.size(); ++i)
        any_occurs |= occurs(setup.text, s.spellings->finder.string(i), false);
    }
    any_occurs |= occurs(setup.text, s.search.text, (s.flags & kFlagIgnoreCase) != 0);
  }
  if (!any_occurs && !setup.compress && fast.ended < 0) {
    for (uint32_t c : fast.counts)
      if (c != 0) fuzz_fail("a set whose string does not occur counted a match");
    if (fast.file_changed) fuzz_fail("no string occurs, yet the file changed");
    if (!setup.hold_back && fast.text != setup.text) fuzz_fail("no string occurs, yet the text changed");
  }
  return 0;
}
