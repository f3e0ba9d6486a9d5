#include "match/pattern.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "base/thread_objects.h"
#include "match/find.h"

namespace {

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// The length of the character at text[at] when a group name may hold it,
// else 0: an ASCII letter, digit or `_`, or beyond ASCII a character the
// matcher takes in a name (letters, marks, digits, connectors), asked of
// the matcher itself so that both always agree.
size_t name_char_at(std::string_view text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return is_name_char(static_cast<char>(c)) ? 1 : 0;
  const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || text.size() - at < n) return 0;
  re2::RE2::Options o;
  o.set_log_errors(false);
  const re2::RE2 probe("(?P<" + std::string(text.substr(at, n)) + ">)", o);
  return probe.ok() ? n : 0;
}

// The length of the longest run of name characters at text[at].
size_t name_length_at(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size()) {
    const size_t n = name_char_at(text, end);
    if (n == 0) break;
    end += n;
  }
  return end - at;
}

// The pattern as the matcher takes it: `(?<name>` becomes `(?P<name>`,
// whatever the name, so that the matcher judges it as it judges its own
// form. Escapes, `\Q...\E` and character classes are passed over, so that
// only a group's opening is changed (`(?<=` and `(?<!` stay look-behind,
// which the matcher refuses). `*added` gets the offset in the result of
// each `P` put in.
std::string as_matcher_takes_it(std::string_view text, std::vector<size_t>* added) {
  std::string out;
  out.reserve(text.size() + 8);
  bool in_class = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'Q') {
        const size_t end = text.find("\\E", i + 2);
        const size_t stop = end == std::string_view::npos ? text.size() : end + 2;
        out.append(text.substr(i, stop - i));
        i = stop - 1;
        continue;
      }
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < text.size() && text[i + 1] == ':') {
        const size_t end = text.find(":]", i + 2);
        if (end != std::string_view::npos) {
          out.append(text.substr(i, end + 2 - i));
          i = end + 1;
          continue;
        }
      }
      if (c == ']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      // A `]` first in the class (after a `^`) is one of its characters.
      size_t j = i + 1;
      if (j < text.size() && text[j] == '^') out.push_back(text[j++]);
      if (j < text.size() && text[j] == ']') out.push_back(text[j++]);
      i = j - 1;
      continue;
    }
    if (c == '(' && text.substr(i, 3) == "(?<" && i + 3 < text.size() && text[i + 3] != '=' &&
        text[i + 3] != '!') {
      out.append("(?");
      added->push_back(out.size());
      out.append("P<");
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Where the part [at, at + length) of the pattern the matcher took lies in
// the pattern as written, the `P`s that were put in (at offsets `added`,
// ascending) left out.
std::pair<size_t, size_t> as_written(const std::vector<size_t>& added, size_t at, size_t length) {
  auto before = [&added](size_t offset) {
    return static_cast<size_t>(std::lower_bound(added.begin(), added.end(), offset) -
                               added.begin());
  };
  const size_t from = at - before(at);
  return {from, at + length - before(at + length) - from};
}

// Whether inline flags may turn on case folding: some `(?flags)` or
// `(?flags:` holds an `i`.
bool may_fold_inline(std::string_view text) {
  for (size_t at = text.find("(?"); at != std::string_view::npos; at = text.find("(?", at + 2)) {
    for (size_t i = at + 2; i < text.size() && text[i] != ')' && text[i] != ':'; ++i) {
      if (text[i] == 'i') return true;
      if (!(is_name_start(text[i]) || text[i] == '-')) break;
    }
  }
  return false;
}

// The longest part of `atom` that a search without regard to ASCII case
// finds in every text the atom stands in: the matcher gives atoms in lower
// case, folding letters beyond ASCII too, and with case folding `k` and `s`
// also match the Kelvin sign and the long s.
std::string_view usable_part(std::string_view atom, bool folding) {
  std::string_view best;
  size_t start = 0;
  for (size_t i = 0; i <= atom.size(); ++i) {
    const bool cut = i == atom.size() || static_cast<unsigned char>(atom[i]) >= 0x80 ||
                     (folding && (atom[i] == 'k' || atom[i] == 's'));
    if (!cut) continue;
    if (i - start > best.size()) best = atom.substr(start, i - start);
    start = i + 1;
  }
  return best;
}

re2::RE2::Options options_for(bool ignore_case) {
  re2::RE2::Options o;
  o.set_log_errors(false);
  o.set_case_sensitive(!ignore_case);
  // Room for the automaton of patterns such as `(.*a){12}z`, which would
  // otherwise be matched the slower way.
  o.set_max_mem(int64_t{64} << 20);
  return o;
}

// Whether a pattern character outside a class stands for itself, with no
// meaning to the matcher.
bool plain_pattern_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
         std::string_view("_-,;:=<>/'\"!@%&~# ").find(c) != std::string_view::npos;
}
bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Passes over the escape, `\Q...\E` or class at text[i], if one begins
// there: returns the offset of its last character, else i.
size_t skip_quoted(std::string_view text, size_t i) {
  if (text[i] == '\\') {
    if (i + 1 >= text.size()) return i;
    if (text[i + 1] != 'Q') return i + 1;
    const size_t end = text.find("\\E", i + 2);
    return end == std::string_view::npos ? text.size() - 1 : end + 1;
  }
  if (text[i] != '[') return i;
  size_t j = i + 1;
  if (j < text.size() && text[j] == '^') ++j;
  if (j < text.size() && text[j] == ']') ++j;
  for (; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
    } else if (text[j] == '[' && text.substr(j, 2) == "[:") {
      const size_t end = text.find(":]", j + 2);
      if (end != std::string_view::npos) j = end + 1;
    } else if (text[j] == ']') {
      return j;
    }
  }
  return text.size() - 1;
}

bool is_repetition(char c) { return c == '?' || c == '*' || c == '+' || c == '{'; }

// The offset just past the group that opens at text[open], or npos.
size_t group_end(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    i = skip_quoted(text, i);
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// The length of a group's opening at text[i] that only groups (`(`,
// `(?:`, `(?P<name>`, `(?<name>`), or 0 (flags, look-around, no group).
size_t plain_group_opening(std::string_view text, size_t i) {
  if (text[i] != '(') return 0;
  if (i + 1 >= text.size() || text[i + 1] != '?') return 1;
  if (text.substr(i, 3) == "(?:") return 3;
  size_t name = 0;
  if (text.substr(i, 4) == "(?P<") name = i + 4;
  else if (text.substr(i, 3) == "(?<") name = i + 3;
  if (name == 0 || name >= text.size() || text[name] == '=' || text[name] == '!') return 0;
  const size_t close = text.find('>', name);
  return close == std::string_view::npos ? 0 : close + 1 - i;
}

// The literal text every match of `text` begins with, or empty: the
// characters, into groups that hold no alternation and are not repeated,
// before the first one that means something (a class, `.`, an anchor...),
// less the last when a repetition follows it. Empty when an alternation at
// the top level may begin a match otherwise, or when a repetition without
// bound (`*`, `+`, `{`) lets a match run on: then a try at each place could
// cost the rest of the line. `folding`: letters match in any case, and `k`
// and `s` also the Kelvin sign and the long s, so the text stops there.
std::string leading_literal(std::string_view text, bool folding) {
  int depth = 0;
  bool alternation = false;
  for (size_t i = 0; i < text.size(); ++i) {
    i = skip_quoted(text, i);
    const char c = text[i];
    if (c == '\\' || c == ']') continue;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '|') {
      if (depth <= 0) return {};
      alternation = true;
    }
    if (c == '*' || c == '+' || c == '{') return {};
  }
  std::string lead;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    size_t width = 1;
    if (c == ')') {
      ++i;
      continue;
    }
    if (const size_t opening = plain_group_opening(text, i); opening > 0) {
      const size_t end = group_end(text, i);
      if (alternation || end == std::string_view::npos ||
          (end < text.size() && is_repetition(text[end])))
        break;
      i += opening;
      continue;
    }
    if (c == '\\' && i + 1 < text.size() && is_ascii_punct(text[i + 1])) {
      c = text[i + 1];
      width = 2;
    } else if (!plain_pattern_char(c)) {
      break;
    }
    if (folding && (c == 'k' || c == 's' || c == 'K' || c == 'S')) break;
    const size_t next = i + width;
    if (next < text.size() && is_repetition(text[next])) break;
    lead.push_back(c);
    i = next;
  }
  return lead;
}

// One position of a pattern of fixed shape: the bytes that may stand there.
struct byte_set {
  uint64_t bits[4] = {};
  void add(unsigned char c) { bits[c / 64] |= uint64_t{1} << (c % 64); }
  bool has(unsigned char c) const { return (bits[c / 64] >> (c % 64)) & 1; }
};

// The class at text[i] (its `[`) as the ASCII bytes it holds, and the offset
// of its `]`; false for one this shape does not take: negated, with an
// escape, a named class or anything beyond ASCII, or `]` first.
bool ascii_class(std::string_view text, size_t i, byte_set* set, size_t* close) {
  size_t j = i + 1;
  if (j >= text.size() || text[j] == '^' || text[j] == ']') return false;
  for (; j < text.size() && text[j] != ']'; ++j) {
    const unsigned char c = static_cast<unsigned char>(text[j]);
    if (c == '\\' || c == '[' || c < 0x20 || c >= 0x7F) return false;
    // A `-` stands for itself only first or last.
    if (c == '-' && j != i + 1 && text[j + 1] != ']') return false;
    if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
      const unsigned char last = static_cast<unsigned char>(text[j + 2]);
      if (last == '\\' || last == '[' || last < c || last >= 0x7F) return false;
      for (unsigned b = c; b <= last; ++b) set->add(static_cast<unsigned char>(b));
      j += 2;
      continue;
    }
    set->add(c);
  }
  if (j >= text.size()) return false;
  *close = j;
  return true;
}

}  // namespace

// A pattern matched without the matcher: every match has `sets.size()`
// bytes, the i-th one of sets[i]; group g spans groups[g - 1].
struct pattern::fixed_shape {
  std::vector<byte_set> sets;
  std::vector<std::pair<size_t, size_t>> groups;

  // Whether the bytes of `text` from `at` on, the first `from` of them
  // known to fit, are a match; fills spans[0, count).
  bool match(std::string_view text, size_t at, size_t from, std::string_view* spans,
             int count) const {
    if (text.size() - at < sets.size()) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data() + at);
    for (size_t i = from; i < sets.size(); ++i)
      if (!sets[i].has(p[i])) return false;
    if (count > 0) spans[0] = text.substr(at, sets.size());
    for (int g = 1; g < count; ++g) {
      const auto [begin, end] = groups[static_cast<size_t>(g - 1)];
      spans[g] = text.substr(at + begin, end - begin);
    }
    return true;
  }

  // The fixed shape of `text` (a pattern matched with case), or null: only
  // ASCII characters that stand for themselves (or escaped punctuation) and
  // classes of them, each once, in plain groups that are not repeated.
  static std::unique_ptr<fixed_shape> of(std::string_view text, int groups) {
    auto shape = std::make_unique<fixed_shape>();
    std::vector<int> open;  // the groups open, -1 for one that does not capture
    for (size_t i = 0; i < text.size();) {
      const char c = text[i];
      size_t next = i + 1;
      if (c == '(') {
        const size_t opening = plain_group_opening(text, i);
        if (opening == 0) return nullptr;
        if (text.substr(i, 3) == "(?:") {
          open.push_back(-1);
        } else {
          open.push_back(static_cast<int>(shape->groups.size()));
          shape->groups.emplace_back(shape->sets.size(), 0);
        }
        i += opening;
        continue;
      }
      if (c == ')') {
        if (open.empty()) return nullptr;
        if (open.back() >= 0) shape->groups[static_cast<size_t>(open.back())].second = shape->sets.size();
        open.pop_back();
      } else if (c == '[') {
        byte_set set;
        size_t close = 0;
        if (!ascii_class(text, i, &set, &close)) return nullptr;
        shape->sets.push_back(set);
        next = close + 1;
      } else if (c == '\\') {
        if (i + 1 >= text.size() || !is_ascii_punct(text[i + 1])) return nullptr;
        byte_set set;
        set.add(static_cast<unsigned char>(text[i + 1]));
        shape->sets.push_back(set);
        next = i + 2;
      } else if (plain_pattern_char(c)) {
        byte_set set;
        set.add(static_cast<unsigned char>(c));
        shape->sets.push_back(set);
      } else {
        return nullptr;  // `.`, an anchor, an alternation, a repetition...
      }
      if (next < text.size() && is_repetition(text[next])) return nullptr;
      i = next;
    }
    if (!open.empty() || shape->sets.empty() || static_cast<int>(shape->groups.size()) != groups)
      return nullptr;
    return shape;
  }
};

namespace {

std::atomic<uint64_t> next_pattern_id{1};

// The copies of the patterns this thread searched with, by pattern id, and
// the last one asked for (a line is mostly searched by one set in a row).
struct thread_matchers {
  std::unordered_map<uint64_t, std::unique_ptr<re2::RE2>> by_id;
  uint64_t last_id = 0;
  const re2::RE2* last = nullptr;
};


}  // namespace

struct pattern::leading_text {
  explicit leading_text(std::string t, bool ignore_case)
      : text(std::move(t)), finder(text, ignore_case) {}
  std::string text;
  needle_finder finder;  // over `text`, which stays where it is
};

pattern::pattern(std::string_view text, bool ignore_case)
    : owner_(std::this_thread::get_id()),
      id_(next_pattern_id.fetch_add(1, std::memory_order_relaxed)) {
  std::vector<size_t> added;
  const std::string taken = as_matcher_takes_it(text, &added);
  const re2::RE2::Options o = options_for(ignore_case);
  re_ = std::make_unique<re2::RE2>(taken, o);
  if (!re_->ok()) {
    error_ = re_->error();
    // The part the reason names, as written: `(?<a b>`, not `(?P<a b>`.
    std::string arg = re_->error_arg();
    const size_t in_taken = arg.empty() ? std::string::npos : taken.find(arg);
    size_t at = std::string_view::npos;
    if (in_taken != std::string::npos) {
      const auto [from, length] = as_written(added, in_taken, arg.size());
      const std::string written(text.substr(from, length));
      if (written != arg && error_.size() >= arg.size() &&
          error_.compare(error_.size() - arg.size(), arg.size(), arg) == 0)
        error_.replace(error_.size() - arg.size(), arg.size(), written);
      arg = written;
      at = from;
    }
    if (at != std::string_view::npos) error_ += " (at offset " + std::to_string(at) + ")";
    if (re_->error_code() == re2::RE2::ErrorBadEscape && arg.size() >= 2 && arg[0] == '\\' &&
        is_digit(arg[1]))
      error_ += "; back-references cannot be matched in linear time";
    if (re_->error_code() == re2::RE2::ErrorMissingParen ||
        re_->error_code() == re2::RE2::ErrorBadPerlOp) {
      if (arg.rfind("(?=", 0) == 0 || arg.rfind("(?!", 0) == 0 || arg.rfind("(?<", 0) == 0 ||
          arg.rfind("(?P<=", 0) == 0 || arg.rfind("(?P<!", 0) == 0)
        error_ += "; look-around cannot be matched in linear time";
    }
    if (error_.empty()) error_ = "not valid";
    return;
  }
  if (std::string lead = leading_literal(text, ignore_case); !lead.empty()) {
    lead_ = std::make_unique<leading_text>(std::move(lead), ignore_case);
    if (!ignore_case) fixed_ = fixed_shape::of(text, re_->NumberOfCapturingGroups());
    // The leading text is where a match begins: its bytes, one a place.
    for (size_t i = 0; fixed_ && i < lead_->text.size(); ++i)
      if (i >= fixed_->sets.size() || !fixed_->sets[i].has(static_cast<unsigned char>(lead_->text[i])))
        fixed_.reset();
  }
  if (fixed_ && lead_->text.size() >= 3) {
    // Every match begins with the leading text, as written: one string,
    // looked for with case, which a scan finds at less cost than the
    // matcher's strings, folded (`foo_bar` or `foo_baz` in any case).
    required_.push_back(lead_->text);
    required_with_case_ = true;
    needed_ = std::make_unique<needle_finder>(required_.front(), false);
    return;
  }
  re2::FilteredRE2 filter(1);
  int id = 0;
  if (filter.Add(taken, o, &id) != re2::RE2::NoError) return;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  const bool folding = ignore_case || may_fold_inline(text);
  // One string that every match needs, where there is one: the longest,
  // and of those the one with the rarest byte (`(.*a){12}z` needs both `a`
  // and `z`; looking for `z` alone passes over lines of `a`).
  std::vector<int> others;
  std::vector<int> passing;
  std::string_view best;
  unsigned best_rarity = 0;
  for (size_t i = 0; i < atoms.size(); ++i) {
    others.clear();
    for (size_t j = 0; j < atoms.size(); ++j)
      if (j != i) others.push_back(static_cast<int>(j));
    filter.AllPotentials(others, &passing);
    if (!passing.empty()) continue;  // a match may do without it
    const std::string_view part = usable_part(atoms[i], folding);
    unsigned rarity = 0;
    for (char c : part)
      rarity = std::max(rarity, 255u - byte_commonness(static_cast<unsigned char>(c)));
    if (part.size() > best.size() || (part.size() == best.size() && rarity > best_rarity)) {
      best = part;
      best_rarity = rarity;
    }
  }
  if (!best.empty()) {
    required_.emplace_back(best);
    needed_ = std::make_unique<needle_finder>(required_.front(), true);
    return;
  }
  // Else every match needs one of a few of them: of the atoms, the fewest
  // and longest whose absence keeps every match out. The weakest atoms are
  // given up first, as long as a match still needs one of those kept
  // (`ident_(x|y)[0-9]+` needs `ident_x` or `ident_y`, whatever digit
  // follows).
  std::vector<size_t> order(atoms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return usable_part(atoms[a], folding).size() < usable_part(atoms[b], folding).size();
  });
  std::vector<bool> kept(atoms.size(), true);
  for (size_t i : order) {
    kept[i] = false;
    others.clear();
    for (size_t j = 0; j < atoms.size(); ++j)
      if (!kept[j]) others.push_back(static_cast<int>(j));
    filter.AllPotentials(others, &passing);
    if (!passing.empty()) kept[i] = true;  // a match may need this one alone
  }
  for (size_t i = 0; i < atoms.size(); ++i) {
    if (!kept[i]) continue;
    const std::string_view part = usable_part(atoms[i], folding);
    if (part.empty()) {
      required_.clear();  // some match needs none of the others
      return;
    }
    if (std::find(required_.begin(), required_.end(), part) == required_.end())
      required_.emplace_back(part);
  }
}

pattern pattern::never() { return pattern("[^\\x00-\\x{10FFFF}]", false); }

pattern::~pattern() = default;
pattern::pattern(pattern&&) noexcept = default;
pattern& pattern::operator=(pattern&&) noexcept = default;

std::string_view pattern::leading() const {
  return lead_ ? std::string_view(lead_->text) : std::string_view();
}

int pattern::groups() const { return ok() ? re_->NumberOfCapturingGroups() : 0; }

int pattern::group_number(std::string_view name) const {
  if (!ok()) return -1;
  const std::map<std::string, int>& named = re_->NamedCapturingGroups();
  auto it = named.find(std::string(name));
  return it == named.end() ? -1 : it->second;
}

namespace {

bool match(const re2::RE2& re, std::string_view text, size_t from, re2::RE2::Anchor anchor,
           std::string_view* spans, int count) {
  re2::StringPiece found[16];
  std::vector<re2::StringPiece> more;
  re2::StringPiece* out = found;
  if (count > 16) {
    more.resize(static_cast<size_t>(count));
    out = more.data();
  }
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), anchor, out,
                count))
    return false;
  for (int i = 0; i < count; ++i)
    spans[i] = out[i].data() ? std::string_view(out[i].data(), out[i].size()) : std::string_view();
  return true;
}

}  // namespace

const re2::RE2& pattern::matcher() const {
  if (std::this_thread::get_id() == owner_) return *re_;
  thread_matchers& mine = thread_object<thread_matchers>();
  if (mine.last_id == id_) return *mine.last;
  std::unique_ptr<re2::RE2>& copy = mine.by_id[id_];
  if (!copy) copy = std::make_unique<re2::RE2>(re_->pattern(), re_->options());
  mine.last_id = id_;
  mine.last = copy.get();
  return *copy;
}

bool pattern::find(std::string_view text, size_t from, std::string_view* spans, int count) const {
  if (!ok() || from > text.size()) return false;
  if (!lead_) return match(matcher(), text, from, re2::RE2::UNANCHORED, spans, count);
  // Every match begins with the leading text: the leftmost match begins at
  // the first place that holds it where a match begins at all.
  if (fixed_) {
    for (size_t at = from; at < text.size(); ++at) {
      const size_t found = lead_->finder.find(text.substr(at));
      if (found == std::string_view::npos) return false;
      at += found;
      if (fixed_->match(text, at, lead_->text.size(), spans, count)) return true;
    }
    return false;
  }
  const re2::RE2& re = matcher();
  for (size_t at = from; at < text.size(); ++at) {
    const size_t found = lead_->finder.find(text.substr(at));
    if (found == std::string_view::npos) return false;
    at += found;
    if (match(re, text, at, re2::RE2::ANCHOR_START, spans, count)) return true;
  }
  return false;
}

bool pattern::match_at(std::string_view text, size_t at, std::string_view* spans,
                       int count) const {
  if (!ok() || at > text.size()) return false;
  if (fixed_) return fixed_->match(text, at, 0, spans, count);
  return match(matcher(), text, at, re2::RE2::ANCHOR_START, spans, count);
}

// ---- Replacements ---------------------------------------------------------------

replacement::replacement(std::string_view text) {
  auto literal = [this](std::string_view s) {
    if (pieces_.empty() || pieces_.back().group >= 0 || pieces_.back().named)
      pieces_.push_back(piece{});
    pieces_.back().text.append(s);
  };
  auto reference = [this](std::string_view name, bool named) {
    piece p;
    p.text = std::string(name);
    p.named = named;
    if (!named) {
      // A number too long for an int refers to a group no pattern has.
      p.group = name.size() > 9 ? 1000000000 : std::stoi(std::string(name));
    }
    pieces_.push_back(std::move(p));
  };
  size_t i = 0;
  while (i < text.size()) {
    const size_t dollar = text.find('$', i);
    if (dollar == std::string_view::npos) {
      literal(text.substr(i));
      break;
    }
    literal(text.substr(i, dollar - i));
    i = dollar + 1;
    if (i == text.size()) {
      literal("$");
      break;
    }
    const char c = text[i];
    if (c == '$') {
      literal("$");
      ++i;
    } else if (is_digit(c)) {
      size_t end = i;
      while (end < text.size() && is_digit(text[end])) ++end;
      reference(text.substr(i, end - i), false);
      i = end;
    } else if (is_name_start(c)) {
      // A bare name is a run of ASCII letters, digits and `_`, as it always
      // was; a name beyond ASCII is written in braces.
      size_t end = i;
      while (end < text.size() && is_name_char(text[end])) ++end;
      reference(text.substr(i, end - i), true);
      i = end;
    } else if (c == '{') {
      const size_t close = text.find('}', i + 1);
      const std::string_view inner =
          close == std::string_view::npos ? std::string_view() : text.substr(i + 1, close - i - 1);
      const bool all_digits =
          !inner.empty() && std::all_of(inner.begin(), inner.end(), is_digit);
      const bool name = !all_digits && !inner.empty() && name_length_at(inner, 0) == inner.size();
      if (all_digits || name) {
        reference(inner, name);
        i = close + 1;
      } else {
        literal("$");  // stands for itself; the brace follows as text
      }
    } else {
      literal("$");
    }
  }
}

std::string replacement::resolve(const pattern& p) {
  int highest = 0;
  for (piece& piece : pieces_) {
    if (piece.group < 0 && !piece.named) continue;
    if (piece.named) {
      piece.group = p.group_number(piece.text);
      piece.named = false;
      if (piece.group < 0)
        return "REPLACE refers to group " + piece.text + ", which the pattern does not have";
    } else if (piece.group > p.groups()) {
      return "REPLACE refers to group " + piece.text + ", which the pattern does not have";
    }
    highest = std::max(highest, piece.group);
  }
  spans_needed_ = highest + 1;
  return {};
}

void replacement::expand(const std::string_view* spans, std::string* out) const {
  each_piece(spans, [out](std::string_view s) { out->append(s); });
}

std::string quote_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\0') {
      out.append("\\x00");
      continue;
    }
    if (u < 0x80 && !is_name_char(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
