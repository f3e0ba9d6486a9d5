// What the line pass changed in one file, recorded as its lines pass: the
// hunks of the file's patch (three lines of context, hunks whose contexts
// touch joined, as git writes them), so that a preview needs neither a
// second read of the file nor a diff. The record holds when every input
// line gives one output line; where the pass does otherwise (a block, a
// line dropped, a line cut in two) it gives up, and the patch is made by
// the diff of the two texts instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct change_record {
  // A part of a hunk's lines: bytes [begin, end) of `plus` or of `body`.
  struct segment {
    bool plus = false;
    size_t begin = 0;
    size_t end = 0;
  };
  // One hunk: old lines [old_lo, old_lo + lines), which are as many new
  // lines at the same numbers (0-based, counted from the record's first
  // line), shown by segments [first_segment, end_segment). Line numbers
  // live here and not in the lines, so that the record of a piece of a
  // file that starts further on is placed there by adding to old_lo.
  struct hunk {
    size_t old_lo = 0;
    size_t lines = 0;
    size_t first_segment = 0;
    size_t end_segment = 0;
  };

  bool colour = false;  // the hunk lines in git's colours
  bool given_up = false;
  std::vector<hunk> hunks;  // closed hunks, in order
  // The hunks' lines in `body`, in the order shown (each run of changed
  // lines shows its old lines, then its new ones, which wait in `plus`
  // until the run ends), those of the open hunk after them; and the
  // segments that show them.
  std::string body;
  std::string plus;
  std::vector<segment> segments;
  size_t body_shown = 0;  // the bytes of `body` that segments cover
  size_t plus_shown = 0;

  // The lines passed so far, and the changes among them.
  size_t lines = 0;
  size_t changes = 0;
  size_t first_change = 0;       // the first changed line
  size_t after_last_change = 0;  // the line after the last changed one
  uint64_t bytes = 0;            // the input bytes given
  bool unterminated = false;     // the last line given had no LF

  // The open hunk: where it starts, and the unchanged lines since the last
  // change (gap). The first three of them are in `body`; of the others the
  // last three (those that may lead the next hunk) are in `ring`.
  bool hunk_open = false;
  size_t hunk_lo = 0;
  size_t gap = 0;
  std::string ring[3];
  size_t ring_first = 0;
  size_t ring_count = 0;
  // In a run of changed lines.
  bool run_open = false;

  // Hashes of the changed lines (old and new) and, while changes are dense,
  // of the unchanged lines among them: to prove that a diff pairs the lines
  // as they stand.
  std::vector<uint64_t> old_hashes, new_hashes, same_hashes;
  bool hashing_same = true;        // every unchanged line since the first change is hashed
  size_t same_hashed_at_last = 0;  // same_hashes.size() at the last change
  bool same_complete_at_last = true;
};

// Empties the record for another file, keeping its memory.
void clear_record(change_record* r);

// Makes room at once for the record of a file of `size` bytes whose every
// line changes (up to a bound), so that its buffers do not grow by steps
// while other threads fault pages in. Only reserves.
void reserve_record(change_record* r, uint64_t size);

// Input bytes that the output repeats as they are: whole lines, the file's
// last one possibly without its LF.
void record_same(change_record* r, std::string_view bytes);

// One input line (with its line end) and what the output holds in its
// place. Gives up unless `new_line` is one line ending as `old_line` does
// (with a LF or, at the end of the file, without one).
void record_line(change_record* r, std::string_view old_line, std::string_view new_line);

// The output is no longer one line for each line of the input.
inline void record_give_up(change_record* r) { r->given_up = true; }

// Ends the record. True when its hunks are, byte for byte, those that
// append_file_patch writes for the texts before and after (it pairs the
// lines of the two texts as they stand whenever that is what its diff
// gives: else, or when a text holds a NUL byte, false, and the hunks are
// not to be used).
bool finish_record(change_record* r);

// The bytes a hunk's segment shows.
inline std::string_view segment_bytes(const change_record& r, const change_record::segment& s) {
  return std::string_view(s.plus ? r.plus : r.body).substr(s.begin, s.end - s.begin);
}
