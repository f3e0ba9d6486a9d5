#include "select/wildmatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// How an attempt ended. `gave_up_here` means no later start of an
// enclosing single star can help: the text ran into a slash it cannot
// pass. `gave_up` means no enclosing star at all can help.
enum class outcome { match, no_match, gave_up, gave_up_here };

bool in_range(unsigned char c, char lo, char hi) { return c >= lo && c <= hi; }
bool is_upper(unsigned char c) { return in_range(c, 'A', 'Z'); }
bool is_lower(unsigned char c) { return in_range(c, 'a', 'z'); }
bool is_digit(unsigned char c) { return in_range(c, '0', '9'); }
bool is_alpha(unsigned char c) { return is_upper(c) || is_lower(c); }
// Git's own: no vertical tab or form feed.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_print(unsigned char c) { return in_range(c, ' ', '~'); }
bool is_punct(unsigned char c) { return is_print(c) && c != ' ' && !is_alpha(c) && !is_digit(c); }

// Whether `c` is in the class `name` ("alpha", ...); `known` is false for
// a name that is none of the classes.
bool in_class(std::string_view name, unsigned char c, bool* known) {
  *known = true;
  if (name == "alnum") return is_alpha(c) || is_digit(c);
  if (name == "alpha") return is_alpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return is_digit(c);
  if (name == "graph") return is_print(c) && c != ' ';
  if (name == "lower") return is_lower(c);
  if (name == "print") return is_print(c);
  if (name == "punct") return is_punct(c);
  if (name == "space") return is_space(c);
  if (name == "upper") return is_upper(c);
  if (name == "xdigit") return is_digit(c) || in_range(c, 'a', 'f') || in_range(c, 'A', 'F');
  *known = false;
  return false;
}

struct matcher {
  std::string_view pat;
  std::string_view text;
  bool path_mode;
  // With two runs of stars or more, what each run gave at each text
  // position (0: not asked yet, else the outcome + 1): many "**/" would
  // otherwise try the same split again and again, exponentially.
  std::vector<size_t> runs;  // where each run starts
  std::vector<uint8_t> memo;  // runs.size() x (text.size() + 1)

  // Matches the bracket expression at pat[*p] ('[') against `c`; leaves
  // *p on its closing ']'. False in *well_formed when it has no end or
  // names an unknown class.
  bool bracket(size_t* p, unsigned char c, bool* well_formed) const {
    size_t i = *p + 1;
    *well_formed = false;
    if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) ++i;
    const bool negated = i != *p + 1;
    bool matched = false;
    int prev = -1;  // the last single member, which may start a range
    bool first = true;
    while (true) {
      if (i >= pat.size()) return false;
      unsigned char ch = static_cast<unsigned char>(pat[i]);
      if (ch == ']' && !first) break;
      first = false;
      if (ch == '\\') {
        if (++i >= pat.size()) return false;
        ch = static_cast<unsigned char>(pat[i]);
        matched |= c == ch;
        prev = ch;
      } else if (ch == '-' && prev >= 0 && i + 1 < pat.size() && pat[i + 1] != ']') {
        unsigned char hi = static_cast<unsigned char>(pat[++i]);
        if (hi == '\\') {
          if (++i >= pat.size()) return false;
          hi = static_cast<unsigned char>(pat[i]);
        }
        matched |= c >= prev && c <= hi;
        prev = -1;
      } else if (ch == '[' && i + 1 < pat.size() && pat[i + 1] == ':') {
        size_t close = pat.find(']', i + 2);
        if (close == std::string_view::npos) return false;
        if (close < i + 3 || pat[close - 1] != ':') {
          // No ":]" before the next ']': the '[' is an ordinary member.
          matched |= c == '[';
          prev = '[';
        } else {
          bool known = false;
          matched |= in_class(pat.substr(i + 2, close - 1 - (i + 2)), c, &known);
          if (!known) return false;
          i = close;
          prev = -1;
        }
      } else {
        matched |= c == ch;
        prev = ch;
      }
      ++i;
    }
    *p = i;
    *well_formed = true;
    return matched != negated;
  }

  outcome star(size_t p, size_t t) {
    if (memo.empty()) return star_once(p, t);
    auto at = std::lower_bound(runs.begin(), runs.end(), p);
    if (at == runs.end() || *at != p) return star_once(p, t);
    const size_t run = static_cast<size_t>(at - runs.begin());
    uint8_t& known = memo[run * (text.size() + 1) + t];
    if (known == 0) known = static_cast<uint8_t>(static_cast<int>(star_once(p, t)) + 1);
    return static_cast<outcome>(known - 1);
  }

  // The star at pat[p] (the first of a run): matches it and what follows
  // against text[t...].
  outcome star_once(size_t p, size_t t) {
    const size_t first = p;
    while (p < pat.size() && pat[p] == '*') ++p;
    bool any_slash = !path_mode;
    if (path_mode && p - first >= 2) {
      const bool starts_component = first == 0 || pat[first - 1] == '/';
      const bool ends_component =
          p == pat.size() || pat[p] == '/' ||
          (pat[p] == '\\' && p + 1 < pat.size() && pat[p + 1] == '/');
      if (starts_component && ends_component) {
        // "**/" may stand for no directory at all.
        if (p < pat.size() && pat[p] == '/' && from(p + 1, t) == outcome::match)
          return outcome::match;
        any_slash = true;
      }
    }
    if (p == pat.size()) {
      if (!any_slash && text.find('/', t) != std::string_view::npos) return outcome::no_match;
      return outcome::match;
    }
    for (;; ++t) {
      outcome r = from(p, t);
      if (r != outcome::no_match) {
        if (!any_slash || r != outcome::gave_up_here) return r;
      } else if (!any_slash && t < text.size() && text[t] == '/') {
        return outcome::gave_up_here;
      }
      if (t >= text.size()) return outcome::gave_up;
    }
  }

  // Matches pat[p...] against text[t...].
  outcome from(size_t p, size_t t) {
    for (; p < pat.size(); ++p, ++t) {
      const char pc = pat[p];
      if (pc == '*') return star(p, t);
      if (t >= text.size()) return outcome::gave_up;
      const unsigned char c = static_cast<unsigned char>(text[t]);
      switch (pc) {
        case '?':
          if (path_mode && c == '/') return outcome::no_match;
          break;
        case '[': {
          bool well_formed = false;
          bool in = bracket(&p, c, &well_formed);
          if (!well_formed) return outcome::gave_up;
          if (!in || (path_mode && c == '/')) return outcome::no_match;
          break;
        }
        case '\\':
          // A trailing backslash matches nothing.
          if (++p >= pat.size() || static_cast<unsigned char>(pat[p]) != c)
            return outcome::no_match;
          break;
        default:
          if (static_cast<unsigned char>(pc) != c) return outcome::no_match;
      }
    }
    return t == text.size() ? outcome::match : outcome::no_match;
  }
};

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool path_mode) {
  matcher m{pattern, text, path_mode, {}, {}};
  bool in_run = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*' && !in_run) m.runs.push_back(i);
    in_run = pattern[i] == '*';
    if (pattern[i] == '\\') ++i;  // an escaped star starts no run
  }
  if (m.runs.size() >= 2) m.memo.assign(m.runs.size() * (text.size() + 1), 0);
  return m.from(0, 0) == outcome::match;
}
