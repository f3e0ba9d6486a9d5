/*
 * Turns a run's record of temporary files into text lines and back, and tells whether a file found
 * later is the recorded one. A `dir` line gives a directory a key that `temp` lines refer to, so
 * it has to come before them; a `gone` line cancels an entry by its number. Parsing returns the
 * entries left, each with its directory's identity and path filled in. Nothing here touches the
 * disk or keeps state between calls.
 */
#include "undo/temp_record_format.h"

#include <unordered_map>

#include "undo/journal_format.h"
#include "undo/record_fields.h"

namespace {

// Other text here makes parse_temp_record() reject records already on disk, and
// take_dead_records() then skips them.
constexpr std::string_view kMagic = "QUOB TEMPORARIES 1";

std::string number(uint64_t n) { return std::to_string(n); }


struct dir_fields {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string path;
};

bool read_dir_line(const std::vector<std::string_view>& f,
                   std::unordered_map<unsigned, dir_fields>* dirs) {
  unsigned k = 0;
  dir_fields d;
  if (f.size() != 5 || !read_number(f[1], &k) || !read_number(f[2], &d.device) ||
      !read_number(f[3], &d.inode))
    return false;
  // "-" stands for an empty path, which keeps the line at five fields. lies_at_or_below() refuses
  // such a path, so only the directory's identity can lead to its entries.
  if (f[4] != "-") {
    std::optional<std::string> path = decode_path(f[4]);
    if (!path || path->empty()) return false;
    d.path = std::move(*path);
  }
  (*dirs)[k] = std::move(d);
  return true;
}

bool read_temp_line(const std::vector<std::string_view>& f,
                    const std::unordered_map<unsigned, dir_fields>& dirs, temp_entry* e) {
  unsigned k = 0;
  if (f.size() != 8 || !read_number(f[1], &e->number) || !read_number(f[2], &k) ||
      !read_number(f[3], &e->stamp.device) || !read_number(f[4], &e->stamp.inode))
    return false;
  const auto dir = dirs.find(k);
  if (dir == dirs.end()) return false;
  // Copied, so that the entry outlives `dirs` and a later line with the same key does not change
  // it.
  e->dir_device = dir->second.device;
  e->dir_inode = dir->second.inode;
  e->dir_path = dir->second.path;
  if (f[5] == "-" && f[6] == "-") {
    e->complete = false;
  } else if (read_number(f[5], &e->stamp.size) && read_number(f[6], &e->stamp.mtime_ns)) {
    e->complete = true;
  } else {
    return false;
  }
  std::optional<std::string> name = decode_path(f[7]);
  if (!name || name->empty()) return false;
  e->name = std::move(*name);
  return true;
}

}  // namespace

std::string temp_record_header() { return std::string(kMagic) + "\n"; }

std::string temp_dir_line(unsigned k, uint64_t device, uint64_t inode, std::string_view path) {
  return "dir " + number(k) + " " + number(device) + " " + number(inode) + " " +
         (path.empty() ? std::string("-") : encode_path(path)) + "\n";
}

std::string temp_line(const temp_entry& e, unsigned k) {
  std::string line = "temp " + number(e.number) + " " + number(k) + " " + number(e.stamp.device) +
                     " " + number(e.stamp.inode) + " ";
  if (e.complete)
    line += number(e.stamp.size) + " " + std::to_string(e.stamp.mtime_ns);
  else
    line += "- -";
  return line + " " + encode_path(e.name) + "\n";
}

std::string temp_gone_line(unsigned n) { return "gone " + number(n) + "\n"; }

std::optional<temp_record> parse_temp_record(std::string_view text) {
  if (text.substr(0, kMagic.size() + 1) != temp_record_header()) return std::nullopt;
  temp_record record;
  std::unordered_map<unsigned, dir_fields> dirs;
  std::unordered_map<unsigned, size_t> at;  // entry number -> index
  std::vector<bool> gone;
  size_t pos = kMagic.size() + 1;
  record.complete_size = pos;
  // Text after the last newline is an append cut short and is not parsed. With the 19-byte header,
  // "gone 3\n" and "go", complete_size is 26 of 28 bytes, where the caller cuts.
  for (size_t end; (end = text.find('\n', pos)) != std::string_view::npos; pos = end + 1) {
    const std::vector<std::string_view> f = fields_of(text.substr(pos, end - pos));
    if (f[0] == "dir") {
      if (!read_dir_line(f, &dirs)) return std::nullopt;
    } else if (f[0] == "temp") {
      temp_entry e;
      if (!read_temp_line(f, dirs, &e) || at.count(e.number)) return std::nullopt;
      at[e.number] = record.entries.size();
      record.entries.push_back(std::move(e));
      gone.push_back(false);
    } else if (f[0] == "gone") {
      unsigned n = 0;
      if (f.size() != 2 || !read_number(f[1], &n)) return std::nullopt;
      // A number the record no longer holds (cut away when it started
      // afresh) is settled already.
      if (const auto e = at.find(n); e != at.end()) gone[e->second] = true;
    } else {
      return std::nullopt;
    }
    record.complete_size = end + 1;
  }
  // Filtered only now, because `at` and `gone` go by position in `entries`.
  std::vector<temp_entry> left;
  for (size_t i = 0; i < record.entries.size(); ++i)
    if (!gone[i]) left.push_back(std::move(record.entries[i]));
  record.entries = std::move(left);
  return record;
}

bool proves_own(const temp_entry& e, const file_stamp& now) {
  if (now.device != e.stamp.device || now.inode != e.stamp.inode) return false;
  // An incomplete file may still have grown after it was recorded, so only its device and inode
  // count.
  return !e.complete || (now.size == e.stamp.size && now.mtime_ns == e.stamp.mtime_ns);
}

bool lies_at_or_below(std::string_view dir, std::string_view base) {
  if (base.empty() || dir.empty()) return false;
  if (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (dir.substr(0, base.size()) != base) return false;
  // For base "/a/b", "/a/b/c" passes but "/a/bc" fails, its next character being no '/'. "/"
  // already ends in the separator, hence its own case.
  return dir.size() == base.size() || base == "/" || dir[base.size()] == '/';
}
