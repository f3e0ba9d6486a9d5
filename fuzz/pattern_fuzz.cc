// Pattern sets in the line pass, over any bytes: random patterns (any
// bytes, the valid ones kept) and patterns made from literal strings, with
// every kind of set (ignoring case, only inside double quotes, an activating
// pattern, blocks with an end, a stop and the end-of-file rule). Findings:
//  - a crash, a sanitizer report, or a pass that does not end in time: the
//    matcher's work must stay linear in the text whatever the pattern;
//  - the pass and the line-by-line rules differ in anything they make
//    visible, writing or counting (the strings a pattern needs decide which
//    lines a pattern set sees, and must never keep one from it);
//  - sets made from literal strings, run as pattern sets of their escaped
//    text, differ from the same sets run as literal sets (where the two must
//    agree: no line end in a string, ASCII case only).
//
// Input: an options byte, a set-count byte, per set a kind byte and its
// strings (a length byte, then the bytes), then the text as the line-pass
// target reads it (option bit 32: long lines; 64: many lines). A set without bits 2, 4 and
// 8 is plain: when every set is, and blank lines are kept and the trace is
// off, the pattern sets take the bulk pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/sr_set.h"
#include "fuzz_run.h"
#include "match/pattern.h"
#include "pass_harness.h"

namespace {

constexpr uint8_t kRawPattern = 0x40;  // the strings are patterns as they come

struct pattern_setup {
  pass_setup as_patterns;  // every set a pattern set
  pass_setup as_literals;  // the sets made from literal strings, as literal sets
  bool comparable = true;  // every set was made from literal strings, and they must agree
};

bool has_line_end(const std::string& s) {
  return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
}

bool has_non_ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The replacement of a pattern set that writes `literal` as it stands.
std::string dollars_doubled(const std::string& literal) {
  std::string out;
  for (char c : literal) {
    out.push_back(c);
    if (c == '$') out.push_back('$');
  }
  return out;
}

pattern_setup decode(const uint8_t* data, size_t size) {
  byte_source in{data, size};
  pattern_setup setup;
  pass_setup& p = setup.as_patterns;
  const uint8_t options = in.next();
  p.compress = options & 1;
  const bool small_blocks = options & 2;
  p.hold_back = options & 4;
  p.verbose = options & 8;
  if (options & 16) p.debug_max = 1 + in.next() % 20;
  const size_t sets = 1 + in.next() % 4;
  for (size_t i = 0; i < sets; ++i) {
    const uint8_t kind = in.next();
    const bool raw = kind & kRawPattern;
    sr_set s;
    s.number = static_cast<int>(i + 1);
    s.name = "set" + std::to_string(i + 1);
    const std::string search = in.text(raw ? 24 : 7);
    const std::string replace = in.text(raw ? 12 : 7);
    std::string activate, block_end, block_stop;
    if (kind & 1) s.flags |= kFlagIgnoreCase;
    if (kind & 2) s.flags |= kFlagInQuotes;
    if (kind & 4) activate = in.text(raw ? 12 : 5);
    if (kind & 8) {
      s.block = 1;
      block_end = in.text(raw ? 12 : 5);
      if (kind & 16) block_stop = in.text(raw ? 12 : 5);
      if (kind & 32) s.flags |= kFlagBlockEof;
    }
    sr_set literal = s;
    literal.search = make_match(search);
    literal.replace = replace;
    if (kind & 4) literal.activate = make_match(activate);
    if (kind & 8) {
      literal.block_end = make_match(block_end);
      if (kind & 16) literal.block_stop = make_match(block_stop);
    }
    // An empty literal search never matches; an empty search pattern is
    // refused (the set is left out below). Any other empty string is never
    // met in both kinds of set.
    bool agree = !raw && !search.empty() && !has_line_end(search);
    for (const match_string* m : {&literal.activate, &literal.block_end, &literal.block_stop})
      if (m->given && has_line_end(m->text)) agree = false;
    if (s.flags & kFlagIgnoreCase) {
      for (const match_string* m :
           {&literal.search, &literal.activate, &literal.block_end, &literal.block_stop})
        if (has_non_ascii(m->text)) agree = false;
    }
    auto as_pattern = [raw](const std::string& text) {
      match_string m = make_match(raw ? text : quote_pattern(text));
      m.written = m.text;
      return m;
    };
    s.flags |= kFlagRegex;
    s.search = as_pattern(search);
    s.replace = raw ? replace : dollars_doubled(replace);
    if (kind & 4) s.activate = as_pattern(activate);
    if (kind & 8) {
      s.block_end = as_pattern(block_end);
      if (kind & 16) s.block_stop = as_pattern(block_stop);
    }
    if (!compile_patterns(s, false)) {
      // A random replacement may name groups the pattern lacks: as text.
      s.replace = dollars_doubled(replace);
      if (!compile_patterns(s, false)) {
        setup.comparable = false;  // not a valid pattern (bytes that are not UTF-8, empty)
        continue;
      }
    }
    setup.comparable &= agree;
    p.sets.push_back(std::move(s));
    setup.as_literals.sets.push_back(std::move(literal));
  }
  p.text = decode_text(in, options & 32, options & 64);
  settle_setup(&p, small_blocks);
  // The trace writes the line after every replacement, and a pattern that
  // matches the empty string replaces at every character: traced, a line
  // grown by long replacements writes gigabytes. Short texts and short
  // replacements only.
  bool short_replacements = p.sets.size() <= 2;
  for (const sr_set& set : p.sets)
    if (set.replace && set.replace->size() > 8) short_replacements = false;
  if (p.text.size() > 256 || !short_replacements) p.debug_max = 0;
  if (has_non_ascii(p.text)) {
    for (const sr_set& s : p.sets)
      if (s.flags & kFlagIgnoreCase) setup.comparable = false;  // Unicode folds more
  }
  std::vector<sr_set> literals = std::move(setup.as_literals.sets);
  setup.as_literals = p;
  setup.as_literals.sets = std::move(literals);
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  const pattern_setup setup = decode(data, size);
  if (setup.as_patterns.sets.empty()) return 0;
  write_scratch("in.txt", setup.as_patterns.text);
  const pass_output patterns = check_pass(setup.as_patterns);
  if (setup.comparable) {
    const pass_output literals = run_pass(setup.as_literals, false, false);
    if (!(patterns == literals)) show_difference(patterns, literals);
    if (!(patterns == literals)) fuzz_fail("pattern sets and the literal sets they stand for differ");
  }
  settle_after_input();
  return 0;
}
