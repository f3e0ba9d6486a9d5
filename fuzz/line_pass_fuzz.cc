// The line pass over any bytes with random sets of every kind: plain,
// ignoring case, only inside double quotes, with an activating string,
// blocks with an end, a stop string and the end-of-file rule, KEEPCASE and
// WHOLEWORD, and blank lines kept or dropped. Each input runs four times: as
// the pass runs and by the line-by-line rules alone, each writing and
// counting. Findings:
//  - the fast pass and the line-by-line rules differ in anything they make
//    visible (output bytes, counts, changed lines, longest lines, messages,
//    the fatal end and its code);
//  - counting writes a byte, or counts otherwise than writing;
//  - the strings of no set occur, yet the output is not the input;
//  - KEEPCASE or WHOLEWORD sets give otherwise than a reference made of
//    sets of the known kinds, where one exists (the other sets as they
//    are): WHOLEWORD sets over ASCII text as pattern sets with \b around
//    their strings (that reference, literal and pattern sets mixed, also
//    against the line-by-line rules); KEEPCASE sets whose spellings neither
//    overlap nor can be formed by their replacements as a plain set per
//    spelling;
//  - a one-word ASCII name's spellings are not the name as typed, lower,
//    Capitalized and UPPER with their replacements.
//
// Kind bit 64 makes a set KEEPCASE (ignoring case and blocks are then
// dropped, as the options refuse them), bit 128 WHOLEWORD.
//
// Input: an options byte, a set-count byte, per set a kind byte and its
// strings (a length byte, then the bytes; see byte_source::text), then the
// text. In the text, 0xFF c k stands for the byte c repeated a length from
// a table: short runs (texts of at most 4 KB), or, with option bit 32,
// lines at and around the longest a read takes (long inputs run a hundred
// times slower), runs of line ends as long only with bit 64 too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/spellings.h"
#include "config/sr_set.h"
#include "fuzz_run.h"
#include "match/pattern.h"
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
  setup.text = decode_text(in, options & 32, options & 64);
  settle_setup(&setup, small_blocks);
  return setup;
}

// Whether `needle` occurs in `text`.
bool occurs(const std::string& text, const std::string& needle) {
  return !needle.empty() && text.find(needle) != std::string::npos;
}

bool has_line_end(const std::string& s) {
  return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos;
}

bool is_ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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

// Sets of known kinds that must give what the input's sets give, and for
// each of them the input's set whose count it adds to.
struct reference {
  pass_setup setup;
  std::vector<size_t> count_of;
};

// The given string of a pattern set that finds `m` as a literal set does.
match_string quoted(const match_string& m) {
  if (!m.given) return m;
  match_string q = make_match(quote_pattern(m.text));
  q.written = q.text;
  return q;
}

// Each WHOLEWORD set without KEEPCASE as a pattern set of the same kind
// with \b around its escaped string, over ASCII text without NUL bytes,
// where its string begins and ends with a word character (then the two
// agree); the other sets as they are. False where there is no such
// reference or no set to turn.
bool word_boundary_reference(const pass_setup& setup, reference* ref) {
  if (!is_ascii(setup.text) || setup.text.find('\0') != std::string::npos) return false;
  ref->setup = setup;
  ref->count_of.clear();
  bool turned = false;
  for (size_t i = 0; i < ref->setup.sets.size(); ++i) {
    ref->count_of.push_back(i);
    sr_set& s = ref->setup.sets[i];
    if (!(s.flags & kFlagWholeWord) || (s.flags & kFlagKeepCase)) continue;
    const std::string& t = s.search.text;
    if (t.empty() || !is_word_byte(t.front()) || !is_word_byte(t.back()) || !is_ascii(t) ||
        has_line_end(t))
      return false;
    // A literal set and the pattern of its escaped text agree where no
    // string holds a line end, and ignoring case, where all are ASCII.
    for (const match_string* m : {&s.activate, &s.block_end, &s.block_stop})
      if (m->given && (has_line_end(m->text) || ((s.flags & kFlagIgnoreCase) && !is_ascii(m->text))))
        return false;
    const std::string pattern = "\\b" + quote_pattern(t) + "\\b";
    s.flags = (s.flags & ~kFlagWholeWord) | kFlagRegex;
    s.search = make_match(pattern);
    s.search.written = pattern;
    s.activate = quoted(s.activate);
    if (s.block) {
      s.block_end = quoted(s.block_end);
      s.block_stop = quoted(s.block_stop);
    }
    s.replace = dollars_doubled(*s.replace);
    if (!compile_patterns(s, false)) return false;
    turned = true;
  }
  return turned;
}

// Whether an occurrence of `s` can overlap one of `r` in a text.
bool can_overlap(const std::string& r, const std::string& s) {
  if (r.find(s) != std::string::npos || s.find(r) != std::string::npos) return true;
  for (size_t m = 1; m < std::min(r.size(), s.size()); ++m)
    if (r.compare(r.size() - m, m, s, 0, m) == 0 || s.compare(s.size() - m, m, r, 0, m) == 0)
      return true;
  return false;
}

std::string ascii_upper_all(std::string s) {
  for (char& c : s) c = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
  return s;
}

std::string ascii_lower_all(std::string s) {
  for (char& c : s) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return s;
}

// Whether ASCII `name` is one word: letters and digits with no step from a
// lower-case letter or a digit to an upper-case one, and no upper-case
// letter ending a run of them before a lower-case one.
bool one_ascii_word(const std::string& name) {
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!lower(c) && !upper(c) && !digit(c)) return false;
    if (i == 0 || !upper(c)) continue;
    const char before = name[i - 1];
    if (lower(before) || digit(before)) return false;
    if (upper(before) && i + 1 < name.size() && lower(name[i + 1])) return false;
  }
  return true;
}

// The spellings of a one-word ASCII name, made here from their rules: the
// name as typed to the replacement as typed, then lower, Capitalized and
// UPPER, to the replacement, its first letter upper-cased, and upper-cased
// (each spelling once, the first deciding).
std::vector<std::pair<std::string, std::string>> one_word_spellings(const std::string& name,
                                                                    const std::string& replace) {
  std::vector<std::pair<std::string, std::string>> list;
  auto add = [&list](std::string s, std::string r) {
    for (const auto& [have, ignored] : list)
      if (have == s) return;
    list.emplace_back(std::move(s), std::move(r));
  };
  std::string capital = ascii_lower_all(name);
  capital[0] = static_cast<char>(ascii_upper(static_cast<unsigned char>(capital[0])));
  std::string replace_first = replace;
  if (!replace_first.empty())
    replace_first[0] = static_cast<char>(ascii_upper(static_cast<unsigned char>(replace_first[0])));
  add(name, replace);
  add(ascii_lower_all(name), replace);
  add(capital, replace_first);
  add(ascii_upper_all(name), ascii_upper_all(replace));
  return list;
}

// Each KEEPCASE set as a plain set per spelling, in the order of its
// spellings, with its WHOLEWORD and INQUOTES; the other sets as they are.
// Such sets give what the KEEPCASE set gives where its spellings cannot
// overlap one another, its replacements can help to form none (none empty,
// none overlapping a spelling), no string holds a double quote when in
// quotes, and, for whole words, every spelling and replacement is ASCII
// and begins and ends with a word character where its spelling does.
// For a one-word ASCII name the spellings are made here, and must be the
// set's own. False where there is no such reference or no KEEPCASE set.
bool spelling_reference(const pass_setup& setup, reference* ref) {
  ref->setup = setup;
  ref->setup.sets.clear();
  ref->count_of.clear();
  bool expanded = false;
  for (size_t i = 0; i < setup.sets.size(); ++i) {
    const sr_set& k = setup.sets[i];
    if (!(k.flags & kFlagKeepCase) || !k.spellings) {
      ref->setup.sets.push_back(k);
      ref->count_of.push_back(i);
      continue;
    }
    if (k.activate.given || k.block || (k.flags & (kFlagRegex | kFlagIgnoreCase))) return false;
    const set_spellings& sp = *k.spellings;
    std::vector<std::pair<std::string, std::string>> list;
    for (size_t j = 0; j < sp.finder.size(); ++j)
      list.emplace_back(std::string(sp.finder.string(j)), sp.replace[j]);
    const std::string& replace = k.replace ? *k.replace : std::string();
    if (is_ascii(k.search.text) && is_ascii(replace) && one_ascii_word(k.search.text) &&
        list != one_word_spellings(k.search.text, replace))
      fuzz_fail("the spellings of a one-word name are not lower, Capitalized and UPPER");
    const bool whole_word = k.flags & kFlagWholeWord;
    for (const auto& [s, r] : list) {
      if (r.empty()) return false;
      if ((k.flags & kFlagInQuotes) && (s.find('"') != std::string::npos || r.find('"') != std::string::npos))
        return false;
      if (whole_word && (!is_ascii(s) || !is_ascii(r) || is_word_byte(s.front()) != is_word_byte(r.front()) ||
                         is_word_byte(s.back()) != is_word_byte(r.back())))
        return false;
      for (const auto& [other, ignored] : list) {
        if (&other != &s && can_overlap(s, other)) return false;
        if (can_overlap(r, other)) return false;
      }
    }
    for (const auto& [s, r] : list) {
      sr_set plain;
      plain.number = static_cast<int>(ref->setup.sets.size() + 1);
      plain.name = "spelling" + std::to_string(plain.number);
      plain.search = make_match(s);
      plain.replace = r;
      plain.flags = k.flags & (kFlagWholeWord | kFlagInQuotes);
      ref->setup.sets.push_back(std::move(plain));
      ref->count_of.push_back(i);
    }
    expanded = true;
  }
  for (size_t i = 0; i < ref->setup.sets.size(); ++i) ref->setup.sets[i].number = static_cast<int>(i + 1);
  return expanded;
}

// Compares the writing pass with the pass of `ref`, each of its counts
// added to the count of the input's set it stands for (of `sets` sets).
void check_reference(const pass_output& fast, const reference& ref, size_t sets, const char* what) {
  pass_output want = run_pass(ref.setup, false, false);
  const pass_output rules = run_pass(ref.setup, false, true);
  if (!(want == rules)) show_difference(want, rules);
  if (!(want == rules)) fuzz_fail("the reference and the line-by-line rules differ (writing)");
  if (want.ended >= 0 || fast.ended >= 0) return;  // a result too long: no counts to compare
  std::vector<uint32_t> counts(sets, 0);
  for (size_t i = 0; i < want.counts.size(); ++i) counts[ref.count_of[i]] += want.counts[i];
  want.counts = counts;
  want.verbose = fast.verbose;  // the messages name other sets
  if (!(fast == want)) show_difference(fast, want);
  if (!(fast == want)) fuzz_fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  const pass_setup setup = decode(data, size);
  write_scratch("in.txt", setup.text);
  const pass_output fast = check_pass(setup);

  reference ref;
  if (word_boundary_reference(setup, &ref))
    check_reference(fast, ref, setup.sets.size(), "WHOLEWORD sets differ from patterns with \\b");
  if (spelling_reference(setup, &ref))
    check_reference(fast, ref, setup.sets.size(), "KEEPCASE sets differ from a plain set per spelling");

  bool any_occurs = false;
  std::string lower_text;
  for (const sr_set& s : setup.sets)
    if ((s.flags & kFlagIgnoreCase) && lower_text.empty()) lower_text = ascii_lower_all(setup.text);
  for (const sr_set& s : setup.sets) {
    if (s.spellings) {
      for (size_t i = 0; i < s.spellings->finder.size(); ++i)
        any_occurs |= occurs(setup.text, std::string(s.spellings->finder.string(i)));
    }
    if (s.flags & kFlagIgnoreCase)
      any_occurs |= occurs(lower_text, ascii_lower_all(s.search.text));
    else
      any_occurs |= occurs(setup.text, s.search.text);
  }
  if (!any_occurs && !setup.compress && fast.ended < 0) {
    for (uint32_t c : fast.counts)
      if (c != 0) fuzz_fail("a set whose string does not occur counted a match");
    if (fast.file_changed) fuzz_fail("no string occurs, yet the file changed");
    if (!setup.hold_back && fast.text != setup.text) fuzz_fail("no string occurs, yet the text changed");
  }
  settle_after_input();
  return 0;
}
