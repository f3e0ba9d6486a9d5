// The parts of the directory search that are the same on every host: name
// patterns, the directory part of a search pattern, packed file times.
#include <string_view>

#include "platform/ascii.h"
#include "platform/platform.h"

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Iterative match with one backtrack point for the last '*'. A '*' of the
  // pattern is always the wildcard, even where the name holds a '*' (an
  // ordinary character in a POSIX name): taken as a literal, it would leave
  // no backtrack point.
  auto match = [](std::string_view p, std::string_view n) {
    size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
      if (pi < p.size() && p[pi] == '*') {
        star = pi++;
        mark = ni;
      } else if (pi < p.size() && (p[pi] == '?' || ascii_lower(p[pi]) == ascii_lower(n[ni]))) {
        ++pi;
        ++ni;
      } else if (star != std::string_view::npos) {
        pi = star + 1;
        ni = ++mark;
      } else {
        return false;
      }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
  };
  if (match(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return match(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

void pack_file_time(int year, int month, int day, int hour, int minute,
                    int second, uint32_t* date, uint32_t* time) {
  if (year < 1980) {
    *date = 1 * 32 + 1;
    *time = 0;
    return;
  }
  *date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
  *time = static_cast<uint32_t>(hour * 2048 + minute * 32 + second / 2);
}

std::string_view pattern_dir_part(std::string_view pattern) {
  size_t cut = pattern.find_last_of("/\\");
  if (cut != std::string_view::npos) return pattern.substr(0, cut + 1);
  if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
  return {};
}
