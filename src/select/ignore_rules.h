// The rules of one ignore file as git reads them: a list of patterns, each
// with its meaning, and which of them decides for a path.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

struct ignore_pattern {
  std::string glob;        // without its '!', its leading and trailing '/'
  bool negative = false;   // "!": the path is included again
  bool dirs_only = false;  // a trailing '/': only a directory matches
  bool basename = false;   // no '/' in it: matched against the last part alone
  // What every match holds, to refuse most names without the matcher: the
  // glob's first `literal` characters (those before its first wildcard),
  // and its last `tail` ones (the plain text after its last '*'; 0 when
  // that holds a wildcard or a bracket).
  size_t literal = 0;
  size_t tail = 0;
  int last_byte = -1;  // the byte every matching path ends in; -1: any
};

struct ignore_list {
  // The directory of the file, from the work tree's top, "" or ending in
  // '/': a pattern holding a '/' matches below it only.
  std::string base;
  std::vector<ignore_pattern> patterns;  // in file order
  // The bytes some pattern's match may end in, and whether one may end in
  // any: a path ending in another byte needs no pattern tried.
  std::bitset<256> last_bytes;
  bool any_last_byte = false;
};

// What a list says of a path.
enum class ignore_verdict { none, ignored, included };

// Reads the text of an ignore file as git does (the one way lists are
// built, their byte filter with them): a UTF-8 byte-order mark at
// the start is skipped, lines end at LF (a CR before it is dropped), blank
// lines and lines starting with '#' say nothing, trailing spaces go unless
// escaped with '\', a leading '!' negates (`\!` and `\#` stand for the
// characters themselves). `base` is the file's directory (see above).
ignore_list parse_ignore_text(std::string_view text, std::string base);

// Parses one line (already cut and trimmed of its line end). False for a
// line that holds no pattern.
bool parse_ignore_line(std::string_view line, ignore_pattern* out);

// Whether `pattern`, in a list whose directory is `base`, matches `path`
// (from the work tree's top, parts joined by '/', no trailing '/').
bool pattern_matches(const ignore_pattern& pattern, std::string_view base, std::string_view path,
                     bool is_dir);

// The last pattern of `list` that matches `path` decides: ignored, or
// included again by a negated pattern; none when no pattern matches.
ignore_verdict list_verdict(const ignore_list& list, std::string_view path, bool is_dir);
