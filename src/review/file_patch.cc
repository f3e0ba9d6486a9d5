#include "review/file_patch.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "review/binary_patch.h"
#include "review/change_record.h"
#include "review/hunk_lines.h"
#include "review/line_diff.h"
#include "review/sha1.h"

namespace {

constexpr size_t kContext = 3;

constexpr std::string_view kBold = "\033[1m";
constexpr std::string_view kReset = "\033[m";
constexpr std::string_view kNoNewline = "\\ No newline at end of file";

bool needs_quoting(unsigned char c) { return c < 0x20 || c >= 0x7f || c == '"' || c == '\\'; }

bool needs_quoting(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return needs_quoting(static_cast<unsigned char>(c)); });
}

void append_escaped(std::string* out, std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!needs_quoting(c)) {
      out->push_back(ch);
      continue;
    }
    out->push_back('\\');
    switch (c) {
      case '\a': out->push_back('a'); break;
      case '\b': out->push_back('b'); break;
      case '\t': out->push_back('t'); break;
      case '\n': out->push_back('n'); break;
      case '\v': out->push_back('v'); break;
      case '\f': out->push_back('f'); break;
      case '\r': out->push_back('r'); break;
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      default:
        out->push_back(static_cast<char>('0' + (c >> 6)));
        out->push_back(static_cast<char>('0' + ((c >> 3) & 7)));
        out->push_back(static_cast<char>('0' + (c & 7)));
    }
  }
}

void append_quoted(std::string* out, std::string_view prefix, std::string_view path,
                   bool always = false) {
  if (!always && !needs_quoting(prefix) && !needs_quoting(path)) {
    out->append(prefix);
    out->append(path);
    return;
  }
  out->push_back('"');
  append_escaped(out, prefix);
  append_escaped(out, path);
  out->push_back('"');
}

// A header line is bold in colour. Git ends the name in a ---/+++ line with
// a TAB when it holds a space, so that GNU patch reads the name to its end;
// the TAB comes after the colour's reset.
void begin_header(std::string* out, bool colour) {
  if (colour) out->append(kBold);
}

void end_header(std::string* out, bool colour, bool tab = false) {
  if (colour) out->append(kReset);
  if (tab) out->push_back('\t');
  out->push_back('\n');
}

// The "diff --git" line, and the mode of a created file.
void append_git_line(std::string* out, std::string_view path, bool quote, bool created,
                     bool colour) {
  begin_header(out, colour);
  out->append("diff --git ");
  append_quoted(out, "a/", path, quote);
  out->push_back(' ');
  append_quoted(out, "b/", path, quote);
  end_header(out, colour);
  if (created) {
    begin_header(out, colour);
    out->append("new file mode 100644");
    end_header(out, colour);
  }
}

// The "---" and "+++" lines of a text change.
void append_names(std::string* out, std::string_view path, bool quote, bool space, bool created,
                  bool colour) {
  begin_header(out, colour);
  out->append("--- ");
  if (created) out->append("/dev/null");
  else append_quoted(out, "a/", path, quote);
  end_header(out, colour, space && !created);
  begin_header(out, colour);
  out->append("+++ ");
  append_quoted(out, "b/", path, quote);
  end_header(out, colour, space);
}

// Changes [first, last] and their context: old lines [old_lo, old_hi), new
// lines [new_lo, new_hi).
struct hunk {
  size_t first, last;
  size_t old_lo, old_hi, new_lo, new_hi;
};

// Changes whose contexts would touch or overlap share a hunk.
std::vector<hunk> group_hunks(const std::vector<line_change>& changes, size_t old_lines) {
  std::vector<hunk> hunks;
  for (size_t first = 0; first < changes.size();) {
    size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].old_start - (changes[last].old_start + changes[last].old_count) <=
               2 * kContext)
      ++last;
    const line_change& a = changes[first];
    const line_change& z = changes[last];
    size_t lead = std::min(a.old_start, kContext);
    size_t z_end = z.old_start + z.old_count;
    size_t trail = std::min(old_lines - z_end, kContext);
    hunks.push_back({first, last, a.old_start - lead, z_end + trail, a.new_start - lead,
                     z.new_start + z.new_count + trail});
    first = last + 1;
  }
  return hunks;
}

// Bytes of lines [lo, hi): they lie end to end in their text.
size_t span(const std::vector<std::string_view>& lines, size_t lo, size_t hi) {
  if (lo >= hi) return 0;
  return static_cast<size_t>(lines[hi - 1].data() + lines[hi - 1].size() - lines[lo].data());
}

}  // namespace

std::string quote_path(std::string_view prefix, std::string_view path) {
  std::string quoted;
  append_quoted(&quoted, prefix, path);
  return quoted;
}

void append_file_patch(std::string* out, std::string_view path, std::string_view old_text,
                       std::string_view new_text, bool created, bool colour) {
  if (created) old_text = {};
  else if (old_text == new_text) return;

  // Names git leaves bare that an applier cannot read are quoted, which
  // both appliers take: one ending in a blank (patch drops trailing
  // blanks), and one with a blank where the "diff --git" line is the only
  // line that names the file: a new empty file's (patch cannot tell where
  // the first name ends) and a binary change's (git apply cannot either,
  // for a directory whose name ends in a blank).
  const bool binary = old_text.find('\0') != std::string_view::npos ||
                      new_text.find('\0') != std::string_view::npos;
  const bool space = path.find(' ') != std::string_view::npos;
  const bool quote = !path.empty() && (path.back() == ' ' ||
                                       (space && (binary || (created && new_text.empty()))));

  append_git_line(out, path, quote, created, colour);
  if (binary) {
    // git apply takes a binary change only with both full blob ids, and
    // checks the file against the old one.
    begin_header(out, colour);
    out->append("index ");
    out->append(created ? std::string(40, '0') : git_blob_id(old_text));
    out->append("..");
    out->append(git_blob_id(new_text));
    end_header(out, colour);
    append_binary_hunks(out, old_text, new_text);
    return;
  }
  // Git writes no ---/+++ lines and no hunk for a new empty file.
  if (new_text.empty() && created) return;

  std::vector<std::string_view> a = split_lines(old_text);
  std::vector<std::string_view> b = split_lines(new_text);
  std::vector<line_change> changes = diff_lines(a, b);
  std::vector<hunk> hunks = group_hunks(changes, a.size());

  // One reservation for the rest: the lines shown, with their signs,
  // colours and end-of-file notes, and the headers.
  const size_t per_line = hunk_line_overhead(colour);
  size_t size = 2 * (16 + 4 * path.size() + (colour ? 8 : 0));
  size_t shown = 0;
  for (const hunk& h : hunks) {
    size += 64 + span(a, h.old_lo, h.old_hi);
    shown += h.old_hi - h.old_lo;
    for (size_t c = h.first; c <= h.last; ++c) {
      const line_change& x = changes[c];
      size += span(b, x.new_start, x.new_start + x.new_count);
      shown += x.new_count;
    }
  }
  out->reserve(out->size() + size + shown * per_line + 2 * (kNoNewline.size() + 8));

  append_names(out, path, quote, space, created, colour);

  for (const hunk& h : hunks) {
    append_hunk_header(out, h.old_lo, h.old_hi - h.old_lo, h.new_lo, h.new_hi - h.new_lo, colour);

    size_t i = h.old_lo;
    for (size_t c = h.first; c <= h.last; ++c) {
      const line_change& x = changes[c];
      for (; i < x.old_start; ++i) append_hunk_line(out, ' ', a[i], colour);
      for (size_t k = 0; k < x.old_count; ++k) append_hunk_line(out, '-', a[x.old_start + k], colour);
      for (size_t k = 0; k < x.new_count; ++k) append_hunk_line(out, '+', b[x.new_start + k], colour);
      i = x.old_start + x.old_count;
    }
    for (; i < h.old_hi; ++i) append_hunk_line(out, ' ', a[i], colour);
  }
}

void recorded_patch_pieces(std::string_view path, const change_record& record, bool colour,
                           const std::function<void(std::string_view)>& piece) {
  if (record.hunks.empty()) return;
  const bool space = path.find(' ') != std::string_view::npos;
  const bool quote = !path.empty() && path.back() == ' ';
  std::string head;
  append_git_line(&head, path, quote, false, colour);
  append_names(&head, path, quote, space, false, colour);
  for (const change_record::hunk& h : record.hunks) {
    append_hunk_header(&head, h.old_lo, h.lines, h.old_lo, h.lines, colour);
    piece(head);
    head.clear();
    for (size_t s = h.first_segment; s < h.end_segment; ++s)
      piece(segment_bytes(record, record.segments[s]));
  }
}

void recorded_patch_parts(std::string_view path, const change_record& record, bool colour,
                          std::string* heads, std::vector<std::string_view>* parts) {
  heads->clear();
  if (record.hunks.empty()) return;
  // The headers first, where each ends noted: views into `heads` are taken
  // once it no longer grows.
  const bool space = path.find(' ') != std::string_view::npos;
  const bool quote = !path.empty() && path.back() == ' ';
  append_git_line(heads, path, quote, false, colour);
  append_names(heads, path, quote, space, false, colour);
  std::vector<size_t> ends;
  ends.reserve(record.hunks.size());
  for (const change_record::hunk& h : record.hunks) {
    append_hunk_header(heads, h.old_lo, h.lines, h.old_lo, h.lines, colour);
    ends.push_back(heads->size());
  }
  const std::string_view all = *heads;
  size_t from = 0;
  for (size_t k = 0; k < record.hunks.size(); ++k) {
    const change_record::hunk& h = record.hunks[k];
    parts->push_back(all.substr(from, ends[k] - from));
    from = ends[k];
    for (size_t s = h.first_segment; s < h.end_segment; ++s)
      parts->push_back(segment_bytes(record, record.segments[s]));
  }
}

void append_recorded_patch(std::string* out, std::string_view path, const change_record& record,
                           bool colour) {
  recorded_patch_pieces(path, record, colour, [out](std::string_view bytes) { out->append(bytes); });
}
