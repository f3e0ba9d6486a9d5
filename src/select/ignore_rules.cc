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
  ignore_pattern p;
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
  *out = std::move(p);
  return true;
}

ignore_list parse_ignore_text(std::string_view text, std::string base) {
  ignore_list list;
  list.base = std::move(base);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ignore_pattern p;
    if (parse_ignore_line(line, &p)) list.patterns.push_back(std::move(p));
  }
  return list;
}

bool pattern_matches(const ignore_pattern& pattern, std::string_view base, std::string_view path,
                     bool is_dir) {
  if (pattern.dirs_only && !is_dir) return false;
  if (pattern.basename) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return wildmatch(pattern.glob, name, false);
  }
  if (path.size() <= base.size() || path.substr(0, base.size()) != base) return false;
  // Git compares the part before the first wildcard as it is and matches
  // only the rest, so that a "**" just after it counts as one at the start
  // ("a**/b" matches "ab" and "a/x/b").
  std::string_view glob = pattern.glob, name = path.substr(base.size());
  const size_t literal = std::min(glob.find_first_of("*?[\\"), glob.size());
  if (name.substr(0, literal) != glob.substr(0, literal)) return false;
  if (literal == glob.size()) return name.size() == literal;
  return wildmatch(glob.substr(literal), name.substr(literal), true);
}

ignore_verdict list_verdict(const ignore_list& list, std::string_view path, bool is_dir) {
  for (size_t i = list.patterns.size(); i-- > 0;) {
    const ignore_pattern& p = list.patterns[i];
    if (pattern_matches(p, list.base, path, is_dir))
      return p.negative ? ignore_verdict::included : ignore_verdict::ignored;
  }
  return ignore_verdict::none;
}
