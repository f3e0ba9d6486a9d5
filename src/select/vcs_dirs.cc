#include "select/vcs_dirs.h"

#include "platform/ascii.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kVcsDirNames[] = {".git", ".hg", ".svn", ".bzr", "_darcs", ".jj", "CVS"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether `path` holds `part` as one of its components, ASCII case ignored.
bool names_component(std::string_view path, std::string_view part) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (equal_ignore_case(path.substr(at, end - at), part)) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool is_vcs_dir_name(std::string_view name) {
  // Asked of every directory the walk meets: most names fail at once, as
  // each of these is 3 to 6 bytes long and begins with '.', '_' or 'C'.
  if (name.size() < 3 || name.size() > 6) return false;
  if (name[0] != '.' && name[0] != '_' && ascii_upper(name[0]) != 'C') return false;
  // Where the file system ignores case, git opening ".git" reaches ".GIT".
  static const bool any_case = names_ignore_case();
  for (std::string_view vcs : kVcsDirNames)
    if (any_case ? equal_ignore_case(name, vcs) : name == vcs) return true;
  return false;
}

bool is_vcs_file_name(std::string_view name) {
  static const bool any_case = names_ignore_case();
  return any_case ? equal_ignore_case(name, ".git") : name == ".git";
}

size_t unnamed_vcs_prefix(std::string_view path, std::string_view named) {
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (is_vcs_dir_name(part) && !names_component(named, part)) return end;
    at = end + 1;
  }
  return 0;
}
