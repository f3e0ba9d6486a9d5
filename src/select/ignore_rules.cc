#include "select/ignore_rules.h"

#include <algorithm>
#include <utility>

#include "select/wildmatch.h"

namespace {

// Drops trailing spaces that no backslash escapes; the backslash stays and
// the matcher reads "\ " as a space. A line ending in a lone backslash is
// kept whole (and matches nothing), as git keeps it.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t end = 0;  // just past the last character that stays
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') continue;
    if (line[i] == '\\') {
      if (i + 1 == line.size()) return line;
      ++i;
    }
    end = i + 1;
  }
  return line.substr(0, end);
}

}  // namespace

bool parse_ignore_line(std::string_view line, ignore_pattern* out) {
  if (line.empty() || line[0] == '#') return false;
  line = trim_trailing_spaces(line);
  ignore_pattern& p = *out;
  p = ignore_pattern();
  if (!line.empty() && line[0] == '!') {
    p.negative = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/') {
    p.dirs_only = true;
    line.remove_suffix(1);
  }
  p.basename = line.find('/') == std::string_view::npos;
  if (!line.empty() && line[0] == '/') line.remove_prefix(1);
  p.glob = std::string(line);
  p.literal = std::min(line.find_first_of("*?[\\"), line.size());
  // A '/' just after the last star may stand for no directory at all
  // ("**/x" matches "x"): the text need not hold it.
  const size_t star = line.rfind('*');
  if (star != std::string_view::npos &&
      line.find_first_of("?[]\\", star + 1) == std::string_view::npos) {
    p.tail = line.size() - star - 1;
    if (p.tail > 0 && line[star + 1] == '/') --p.tail;
  }
  if (!p.glob.empty() && (p.literal == p.glob.size() || p.tail > 0))
    p.last_byte = static_cast<unsigned char>(p.glob.back());
  return true;
}

ignore_list parse_ignore_text(std::string_view text, std::string base) {
  ignore_list list;
  list.base = std::move(base);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  list.patterns.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ignore_pattern& p = list.patterns.emplace_back();
    if (!parse_ignore_line(line, &p)) {
      list.patterns.pop_back();
      continue;
    }
    if (p.last_byte < 0) {
      list.any_last_byte = true;
    } else {
      list.last_bytes.set(static_cast<size_t>(p.last_byte));
    }
  }
  return list;
}

namespace {

std::string_view last_part(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// pattern_matches with the path's last part in hand.
bool matches(const ignore_pattern& pattern, std::string_view base, std::string_view path,
             std::string_view last, bool is_dir) {
  if (pattern.dirs_only && !is_dir) return false;
  std::string_view glob = pattern.glob, name;
  if (pattern.basename) {
    name = last;
  } else {
    if (path.size() <= base.size() || path.substr(0, base.size()) != base) return false;
    name = path.substr(base.size());
  }
  const size_t literal = pattern.literal;
  if (name.substr(0, literal) != glob.substr(0, literal)) return false;
  if (literal == glob.size()) return name.size() == literal;
  const std::string_view tail = glob.substr(glob.size() - pattern.tail);
  if (name.size() < tail.size() || name.substr(name.size() - tail.size()) != tail) return false;
  if (pattern.basename) return wildmatch(glob, name, false);
  // Git compares the part before the first wildcard as it is and matches
  // only the rest, so that a "**" just after it counts as one at the start
  // ("a**/b" matches "ab" and "a/x/b").
  return wildmatch(glob.substr(literal), name.substr(literal), true);
}

}  // namespace

bool pattern_matches(const ignore_pattern& pattern, std::string_view base, std::string_view path,
                     bool is_dir) {
  return matches(pattern, base, path, last_part(path), is_dir);
}

ignore_verdict list_verdict(const ignore_list& list, std::string_view path, bool is_dir) {
  if (path.empty() ||
      (!list.any_last_byte && !list.last_bytes.test(static_cast<unsigned char>(path.back()))))
    return ignore_verdict::none;
  const std::string_view last = last_part(path);
  const int back = static_cast<unsigned char>(path.back());
  for (size_t i = list.patterns.size(); i-- > 0;) {
    const ignore_pattern& p = list.patterns[i];
    if (p.last_byte >= 0 && p.last_byte != back) continue;
    if (matches(p, list.base, path, last, is_dir))
      return p.negative ? ignore_verdict::included : ignore_verdict::ignored;
  }
  return ignore_verdict::none;
}
