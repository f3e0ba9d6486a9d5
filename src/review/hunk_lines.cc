/*
 * Formats the text of a patch's hunks, appending to a string the caller owns. The header comes
 * first, then one call per line in output order; no state is kept between calls, so line counts in
 * the header must match the lines that the caller then appends.
 */
#include "review/hunk_lines.h"

#include <charconv>

namespace {

constexpr std::string_view kCyan = "\033[36m";
constexpr std::string_view kRed = "\033[31m";
constexpr std::string_view kGreen = "\033[32m";
constexpr std::string_view kReset = "\033[m";
constexpr std::string_view kNoNewline = "\\ No newline at end of file";

void append_number(std::string* out, size_t n) {
  // A 64-bit value has at most 20 digits, so the conversion always fits and its error code is not
  // looked at.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out->append(digits, end);
}

// "-l,s" / "+l,s": the first line (1-based), or the line before an empty
// range; ",1" left out.
void append_range(std::string* out, char sign, size_t start, size_t count) {
  out->push_back(sign);
  // Start 4 with count 3 gives "5,3", with count 1 gives "5"; start 0 with count 0 gives "0,0".
  append_number(out, count ? start + 1 : start);
  if (count != 1) {
    out->push_back(',');
    append_number(out, count);
  }
}

}  // namespace

void append_hunk_line(std::string* out, char sign, std::string_view line, bool colour) {
  bool has_lf = !line.empty() && line.back() == '\n';
  std::string_view body = has_lf ? line.substr(0, line.size() - 1) : line;
  if (!colour) {
    out->push_back(sign);
    out->append(body);
    out->push_back('\n');
  } else {
    bool cr = !body.empty() && body.back() == '\r';
    if (cr) body.remove_suffix(1);
    if (sign == '-') out->append(kRed);
    else if (sign == '+') out->append(kGreen);
    out->push_back(sign);
    out->append(body);
    out->append(kReset);
    if (cr) out->push_back('\r');
    out->push_back('\n');
  }
  if (!has_lf) {
    out->append(kNoNewline);
    if (colour) out->append(kReset);
    out->push_back('\n');
  }
}

void append_hunk_header(std::string* out, size_t old_lo, size_t old_count, size_t new_lo,
                        size_t new_count, bool colour) {
  if (colour) out->append(kCyan);
  out->append("@@ ");
  append_range(out, '-', old_lo, old_count);
  out->push_back(' ');
  append_range(out, '+', new_lo, new_count);
  out->append(" @@");
  if (colour) out->append(kReset);
  out->push_back('\n');
}

// In colour this is 9: the sign, 5 bytes of colour (red is as long as green) and 3 of reset.
size_t hunk_line_overhead(bool colour) {
  return colour ? 1 + kGreen.size() + kReset.size() : 1;
}
