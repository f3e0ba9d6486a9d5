/*
 * Turns a patch of a file's content into one that also renames the file. Four new header lines
 * replace the content patch's first line, its "+++" line is rewritten for the new path, and the
 * rest is copied through. The similarity figure is worked out from the same patch text and the old
 * size, without the file's texts.
 */
#include "review/rename_patch.h"

#include <algorithm>

#include "review/file_patch.h"

namespace {

constexpr std::string_view kBold = "\033[1m";
constexpr std::string_view kReset = "\033[m";

// A line of the patch without the colour git puts around a header line.
std::string_view plain(std::string_view line) {
  if (line.substr(0, kBold.size()) == kBold) line.remove_prefix(kBold.size());
  // A TAB after the reset keeps it from being removed here, which does no harm to a test of the
  // line's first bytes.
  if (line.size() >= kReset.size() && line.substr(line.size() - kReset.size()) == kReset)
    line.remove_suffix(kReset.size());
  return line;
}

void header_line(std::string* out, std::string_view text, bool colour) {
  if (colour) out->append(kBold);
  out->append(text);
  if (colour) out->append(kReset);
  out->push_back('\n');
}

// Each line of `text` with its LF, in order.
template <typename F>
void each_line(std::string_view text, F f) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A last line without LF is still passed on, and no piece is ever empty, so callers may
    // subtract 1 from its size.
    const size_t n = end == std::string_view::npos ? text.size() : end + 1;
    f(text.substr(0, n));
    text.remove_prefix(n);
  }
}

}  // namespace

// Without colour, 200 old bytes with 50 removed and 30 added keep 150; the larger side is 200, so
// the result is 75. A changed file is capped at 99.
int patch_similarity(std::string_view content_patch, uint64_t old_size) {
  if (content_patch.empty() || old_size == 0) return 100;
  uint64_t removed = 0, added = 0;
  bool in_hunk = false;
  each_line(content_patch, [&](std::string_view line) {
    std::string_view p = line;
    // A hunk line's colour comes before its sign.
    if (!p.empty() && p[0] == '\033') p.remove_prefix(std::min(p.find('m') + 1, p.size()));
    // Counting starts at the first "@@", so the "---" and "+++" header lines are not taken for
    // changes.
    if (p.substr(0, 2) == "@@") in_hunk = true;
    else if (in_hunk && !p.empty() && p[0] == '-') removed += line.size() - 1;
    else if (in_hunk && !p.empty() && p[0] == '+') added += line.size() - 1;
  });
  if (!in_hunk) return 50;  // a binary change: git's own figure needs both files
  // The sizes are unsigned, so this stops at 0 instead of wrapping.
  const uint64_t kept = old_size > removed ? old_size - removed : 0;
  const uint64_t larger = std::max(old_size, kept + added);
  return static_cast<int>(larger == 0 ? 100 : std::min<uint64_t>(99, kept * 100 / larger));
}

void append_rename_patch(std::string* out, std::string_view old_path, std::string_view new_path,
                         std::string_view content_patch, uint64_t old_size, bool colour) {
  const bool space = new_path.find(' ') != std::string_view::npos;
  header_line(out, "diff --git " + quote_path("a/", old_path) + " " + quote_path("b/", new_path),
              colour);
  header_line(out,
              "similarity index " + std::to_string(patch_similarity(content_patch, old_size)) + "%",
              colour);
  header_line(out, "rename from " + quote_path("", old_path), colour);
  header_line(out, "rename to " + quote_path("", new_path), colour);
  bool first = true;
  // An empty content patch adds nothing here, leaving a pure rename. The "---" line is copied as
  // it stands, so the content patch must have been made for the old path.
  each_line(content_patch, [&](std::string_view line) {
    if (first) {  // its own "diff --git" line
      first = false;
      return;
    }
    if (plain(line.substr(0, line.size() - 1)).substr(0, 4) == "+++ ") {
      if (colour) out->append(kBold);
      out->append("+++ " + quote_path("b/", new_path));
      if (colour) out->append(kReset);
      if (space) out->push_back('\t');
      out->push_back('\n');
      return;
    }
    out->append(line);
  });
}
