/*
 * Turns the steps of a run's journal into text lines and reads them back, working on strings only.
 * The writers return whole lines for the caller to append; parse_journal() checks the first three
 * lines by their position, takes the options lines and hands each later line to read_line(), which
 * builds up one journal in order. Entry numbers tie the lines together: a new entry must carry the
 * next number, and "restoring" and "done" lines change the entry they name. Writers and readers
 * must change together, since one line that does not fit makes the whole parse fail.
 */
#include "undo/journal_format.h"

#include "undo/record_fields.h"

namespace {

constexpr std::string_view kMagic = "QUOB UNDO 1";
constexpr const char kHex[] = "0123456789ABCDEF";

std::string number(uint64_t n) { return std::to_string(n); }

std::string stamp_text(const file_stamp& s) {
  return number(s.device) + " " + number(s.inode) + " " + number(s.size) + " " +
         std::to_string(s.mtime_ns);
}

const char* how_word(keep_how how) {
  switch (how) {
    case keep_how::link: return "link";
    case keep_how::clone: return "clone";
    case keep_how::copy: return "copy";
  }
  return "link";
}

// Four fields from `f[at]` on.
bool read_stamp(const std::vector<std::string_view>& f, size_t at, file_stamp* s) {
  // The size test comes first and keeps f[at + 3] in range. A failure part way leaves some of `*s`
  // set, so callers give up the line.
  return f.size() >= at + 4 && read_number(f[at], &s->device) && read_number(f[at + 1], &s->inode) &&
         read_number(f[at + 2], &s->size) && read_number(f[at + 3], &s->mtime_ns);
}

// Compares with how_word()'s own spellings, so writer and reader cannot drift apart. A further
// keep_how value must join this list to be readable.
bool read_how(std::string_view word, keep_how* how) {
  for (keep_how h : {keep_how::link, keep_how::clone, keep_how::copy}) {
    if (word == how_word(h)) {
      *how = h;
      return true;
    }
  }
  return false;
}

bool read_path(std::string_view text, std::string* path) {
  std::optional<std::string> decoded = decode_path(text);
  if (!decoded || decoded->empty()) return false;
  *path = std::move(*decoded);
  return true;
}

// Reads one line after the header into `j`.
bool read_line(const std::vector<std::string_view>& f, journal* j) {
  // fields_of() gives at least one field even for an empty line, so f[0] exists; an empty word
  // matches nothing below and is refused.
  const std::string_view word = f[0];
  // Numbers count from 1, so 0 is refused before n - 1 could wrap. The pointer goes into the
  // vector and holds only until the next push_back.
  auto entry_numbered = [&](std::string_view text) -> journal_entry* {
    unsigned n = 0;
    if (!read_number(text, &n) || n == 0 || n > j->entries.size()) return nullptr;
    return &j->entries[n - 1];
  };
  if (word == "kept" || word == "created") {
    journal_entry e;
    e.created = word == "created";
    // Index of the `left` stamp. A "created" line has word and number before it, thus 2 + 5 = 7
    // fields with the path; a "kept" line adds the way of keeping and the original's four fields,
    // thus 7 + 5 = 12.
    const size_t left_at = e.created ? 2 : 7;
    // Requiring the next number refuses missing and doubled lines, and keeps entry n at index n -
    // 1, which entry_numbered() relies on.
    if (f.size() != left_at + 5 || !read_number(f[1], &e.number) ||
        e.number != j->entries.size() + 1 || !read_stamp(f, left_at, &e.left) ||
        !read_path(f[left_at + 4], &e.path))
      return false;
    if (!e.created && (!read_how(f[2], &e.how) || !read_stamp(f, 3, &e.original))) return false;
    j->entries.push_back(std::move(e));
    return true;
  }
  if (word == "renamed") {
    journal_entry e;
    e.renamed = true;
    std::optional<std::string> name;
    // The new name must be a bare name, as the entry stays in its directory; a '/' would lead
    // elsewhere.
    if (f.size() != 9 || !read_number(f[1], &e.number) || e.number != j->entries.size() + 1 ||
        (f[2] != "file" && f[2] != "dir") || !read_stamp(f, 3, &e.left) ||
        !read_path(f[7], &e.path) || !read_path(f[8], &e.new_name) ||
        e.new_name.find('/') != std::string::npos)
      return false;
    e.renamed_dir = f[2] == "dir";
    j->entries.push_back(std::move(e));
    return true;
  }
  if (word == "end" || word == "undone") {
    uint64_t files = 0, bytes = 0;
    // The two totals are checked for form and not stored: totals_of() counts from the entries, and
    // totals_from_tail() reads these numbers without a full parse.
    if (f.size() != 3 || !read_number(f[1], &files) || !read_number(f[2], &bytes)) return false;
    (word == "end" ? j->ended : j->undone) = true;
    return true;
  }
  if (word == "restoring") {
    journal_entry* e = f.size() == 6 ? entry_numbered(f[1]) : nullptr;
    file_stamp copy;
    // Created and renamed entries keep no original, so no copy of one can be on its way back.
    if (!e || e->created || e->renamed || !read_stamp(f, 2, &copy)) return false;
    e->restoring.push_back(copy);
    return true;
  }
  if (word == "done") {
    journal_entry* e = f.size() == 2 ? entry_numbered(f[1]) : nullptr;
    if (!e) return false;
    e->done = true;
    return true;
  }
  return false;
}

}  // namespace

std::string encode_path(std::string_view path) {
  std::string text;
  text.reserve(path.size());
  for (char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Blanks are encoded because they separate fields, and '%' because it starts an escape: "a b%"
    // becomes "a%20b%25". The unsigned byte matters for the shifts: a negative char would index
    // outside kHex.
    if (b > ' ' && b < 0x7f && b != '%') {
      text.push_back(c);
    } else {
      text.push_back('%');
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 15]);
    }
  }
  return text;
}

std::optional<std::string> decode_path(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  path.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '%') {
      // Both digits must lie inside the text: "%2" has size 2, so hi is -1, which passes on to lo
      // and is refused by one test. Lowercase digits are refused too, leaving each path a single
      // spelling.
      const int hi = i + 2 < text.size() ? hex(text[i + 1]) : -1;
      const int lo = hi >= 0 ? hex(text[i + 2]) : -1;
      if (lo < 0) return std::nullopt;
      const unsigned char decoded = static_cast<unsigned char>(hi * 16 + lo);
      // Only the bytes the encoding spells as %XX come spelled that way.
      if (decoded > ' ' && decoded < 0x7f && decoded != '%') return std::nullopt;
      path.push_back(static_cast<char>(decoded));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else if (b > ' ' && b < 0x7f) {
      path.push_back(static_cast<char>(b));
    } else {
      return std::nullopt;
    }
  }
  return path;
}

// parse_journal() expects exactly this order, with the options lines last.
std::string header_text(const run_header& header) {
  std::string text = std::string(kMagic) + "\n";
  text += "when " + std::to_string(header.when) + "\n";
  text += "start " + number(header.start_device) + " " + number(header.start_inode) + " " +
          encode_path(header.start_dir) + "\n";
  for (const std::string& file : header.options_files) text += "options " + encode_path(file) + "\n";
  return text;
}

std::string entry_line(const journal_entry& entry) {
  if (entry.renamed)
    return "renamed " + number(entry.number) + (entry.renamed_dir ? " dir " : " file ") +
           stamp_text(entry.left) + " " + encode_path(entry.path) + " " +
           encode_path(entry.new_name) + "\n";
  if (entry.created)
    return "created " + number(entry.number) + " " + stamp_text(entry.left) + " " +
           encode_path(entry.path) + "\n";
  return "kept " + number(entry.number) + " " + how_word(entry.how) + " " +
         stamp_text(entry.original) + " " + stamp_text(entry.left) + " " + encode_path(entry.path) +
         "\n";
}

std::string end_line(uint64_t files, uint64_t bytes) {
  return "end " + number(files) + " " + number(bytes) + "\n";
}

std::string restoring_line(unsigned n, const file_stamp& copy) {
  return "restoring " + number(n) + " " + stamp_text(copy) + "\n";
}

std::string done_line(unsigned n) { return "done " + number(n) + "\n"; }

std::string undone_line(uint64_t files, uint64_t bytes) {
  return "undone " + number(files) + " " + number(bytes) + "\n";
}

std::optional<journal> parse_journal(std::string_view text) {
  journal j;
  const size_t whole = text.rfind('\n');
  if (whole == std::string_view::npos) return std::nullopt;
  // Counts the line end too: for text ending in "done 2\ndon" it stops right after "done 2\n",
  // leaving out the cut "don".
  j.complete_size = whole + 1;
  text = text.substr(0, whole);  // the last whole line without its line end
  size_t line_no = 0;
  // Set by the first line that is no options line; an options line after that goes to read_line()
  // and is refused.
  bool header_done = false;
  for (;;) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::vector<std::string_view> f = fields_of(line);
    bool ok = false;
    if (line_no == 0) {
      ok = line == kMagic;
    } else if (line_no == 1) {
      ok = f.size() == 2 && f[0] == "when" && read_number(f[1], &j.header.when);
    } else if (line_no == 2) {
      ok = f.size() == 4 && f[0] == "start" && read_number(f[1], &j.header.start_device) &&
           read_number(f[2], &j.header.start_inode) && read_path(f[3], &j.header.start_dir);
    } else if (!header_done && f[0] == "options") {
      std::string file;
      ok = f.size() == 2 && read_path(f[1], &file);
      j.header.options_files.push_back(std::move(file));
    } else {
      header_done = true;
      ok = read_line(f, &j);
    }
    if (!ok) return std::nullopt;
    ++line_no;
    // Must come before the removal below: npos + 1 wraps to 0, which would read the last line over
    // and over.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // Catches text that ends early with good lines, such as one holding just the first two.
  if (line_no < 3) return std::nullopt;
  return j;
}

std::optional<run_header> parse_header(std::string_view text) {
  // The header ends before the first line after "start" that is no
  // "options" line, or with the last whole line.
  size_t end = 0;
  // `end` moves on by whole lines, so a cut last line stays out, and an unreadable entry line is
  // never handed to parse_journal().
  for (int line = 0;; ++line) {
    const size_t next = text.find('\n', end);
    if (next == std::string_view::npos) break;
    if (line >= 3 && text.substr(end, 8) != "options ") break;
    end = next + 1;
  }
  std::optional<journal> j = parse_journal(text.substr(0, end));
  if (!j) return std::nullopt;
  return std::move(j->header);
}

std::optional<journal_totals> totals_from_tail(std::string_view text) {
  const size_t whole = text.rfind('\n');
  if (whole == std::string_view::npos) return std::nullopt;
  text = text.substr(0, whole);
  const size_t start = text.rfind('\n');
  // Without the line end before it, the line may have been cut at its start.
  if (start == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> f = fields_of(text.substr(start + 1));
  journal_totals t;
  // After an undo has begun, the last line may be "restoring" (6 fields) or "done" (2). Both give
  // nullopt, so older totals further up are not taken for current ones.
  if (f.size() != 3 || (f[0] != "end" && f[0] != "undone") || !read_number(f[1], &t.files) ||
      !read_number(f[2], &t.bytes))
    return std::nullopt;
  return t;
}

journal_totals totals_of(const journal& j) {
  journal_totals t;
  for (const journal_entry& e : j.entries) {
    // Renames hold no original and count as no file. With a kept entry of 100 bytes, a created
    // one, a renamed one and a kept one already done, the result is 2 files and 100 bytes.
    if (e.done || e.renamed) continue;
    ++t.files;
    if (!e.created) t.bytes += e.original.size;
  }
  return t;
}
