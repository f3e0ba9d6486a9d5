/*
 * Reads text through a sliding buffer and writes it through a block buffer. The reader keeps the
 * unread bytes between begin_ and end_, with base_ as the offset of the buffer's front, and a fill
 * moves the rest forward, so a view handed out earlier is stale after it. The writer can hold back
 * output that matches a source reader, keeping just offsets, and copies that part once the output
 * differs. Its file may also be created late, just before the first bytes go out. A write failure
 * sticks in failed_ until the next start.
 */
#include "platform/text_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// Left-out ranges a writer keeps while holding back (16 bytes each): past
// them it writes what it holds back and goes on writing.
constexpr size_t kMaxSkipped = 65536;
}  // namespace

// The room beyond one block lets an unfinished line of up to max_line bytes stay while a whole
// block is read behind it.
text_reader::text_reader(size_t block, size_t max_line)
    : buf_(std::make_unique_for_overwrite<char[]>(block + max_line)),
      capacity_(block + max_line),
      block_(block) {}

bool text_reader::open_exact(const dir_handle& dir, const std::string& name,
                             const file_identity* listed) {
  begin_ = end_ = 0;
  base_ = 0;
  eof_ = error_ = false;
  return file_.open_exact(dir, name, listed);
}

// Keeps a pointer to `whole` and reads through it, so `whole` must stay open and in place while
// the range is read.
bool text_reader::open_range(text_reader& whole, uint64_t from, uint64_t to) {
  file_.close();
  range_of_ = &whole;
  range_end_ = to;
  begin_ = end_ = 0;
  base_ = from;
  eof_ = error_ = false;
  return true;
}

void text_reader::close() {
  file_.close();
  range_of_ = nullptr;
}

// False does not always mean the end: with a full buffer or `most` of 0 it returns false and
// leaves eof_ unset. A read error sets both error_ and eof_.
bool text_reader::fill(size_t most) {
  if (eof_) return false;
  if (begin_ > 0) {
    memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    base_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  size_t room = std::min({capacity_ - end_, block_, most});
  long got = 0;
  if (range_of_) {
    const uint64_t at = base_ + end_;
    // Stops the read at the range's end: with 100 to 150 and a block of 64, the first read asks
    // for 50 bytes and the next fill finds the end.
    room = static_cast<size_t>(std::min<uint64_t>(room, at < range_end_ ? range_end_ - at : 0));
    if (room == 0 && at >= range_end_) {
      eof_ = true;
      return false;
    }
    if (room == 0) return false;
    got = range_of_->read_at(at, buf_.get() + end_, room);
  } else {
    if (room == 0) return false;
    got = file_.read(buf_.get() + end_, room);
  }
  if (got < 0) {
    error_ = true;
    eof_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

// Returns the line with its line feed, or a piece of max_chars when none comes sooner: with a
// limit of 4, "abcdef\n" gives "abcd", then "ef\n". max_chars must not exceed the buffer's
// capacity, or a full buffer could never reach it.
bool text_reader::read_line(std::string_view* line, size_t max_chars) {
  size_t scanned = 0;
  for (;;) {
    size_t have = end_ - begin_;
    size_t limit = have < max_chars ? have : max_chars;
    const char* start = buf_.get() + begin_;
    if (limit > scanned) {
      const void* lf = memchr(start + scanned, '\n', limit - scanned);
      if (lf) {
        size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
        *line = std::string_view(start, n);
        begin_ += n;
        return true;
      }
      // These bytes hold no line feed, so the search after the next fill starts behind them.
      scanned = limit;
    }
    if (have >= max_chars || (eof_ && !fill())) {
      if (limit == 0) return false;
      *line = std::string_view(start, limit);
      begin_ += limit;
      return true;
    }
    // A fill that fails with bytes left goes round once more, and they come out as a last line
    // without a line feed.
    if (!eof_ && !fill() && end_ == begin_) return false;
  }
}

std::string_view text_reader::peek(size_t want) {
  // Each fill first moves what is left to the front. A buffer that cannot
  // hold twice `want` would move nearly all of itself for every peek after a
  // short consume (every line, for a pass that stops at each line): ask for
  // no more than half of it (or the longest line), so that a move follows
  // at least that much consumed.
  want = std::min(want, std::max(capacity_ / 2, capacity_ - block_));
  // With a block of 100 and a longest line of 20, `want` is at most 60 here. Nothing is consumed,
  // and the view is shorter at the end.
  while (end_ - begin_ < want && !eof_) {
    if (!fill()) break;
  }
  return std::string_view(buf_.get() + begin_, end_ - begin_);
}

// Counts from the buffer's front, not from begin_, so it must come before a fill has moved
// consumed bytes out. It reads no more than is missing.
std::string_view text_reader::head(size_t n) {
  n = std::min(n, capacity_);
  while (end_ < n && fill(n - end_)) {
  }
  if (error_) return {};
  return std::string_view(buf_.get(), std::min(end_, n));
}

bool text_reader::seek(uint64_t offset) {
  // Consumed bytes still in the buffer count too: with base_ 4096 and end_ 1000, offsets 4096 to
  // 5096 just move begin_.
  if (offset >= base_ && offset <= base_ + end_) {
    begin_ = static_cast<size_t>(offset - base_);
    return true;
  }
  if (!range_of_ && !file_.seek(offset)) return false;
  base_ = offset;
  begin_ = end_ = 0;
  eof_ = false;
  return true;
}

text_writer::text_writer(size_t block)
    : buf_(std::make_unique_for_overwrite<char[]>(block)), block_(block) {}

void text_writer::start() {
  collect_ = nullptr;
  used_ = 0;
  failed_ = false;
  source_ = nullptr;
  create_ = nullptr;
  creation_failed_ = false;
}

bool text_writer::create_now() {
  if (!create_) return !creation_failed_;
  // Moved out before the call, so that the creation runs at most once; creation_failed_ keeps its
  // failure for later calls.
  std::function<bool(output_file&)> create = std::move(create_);
  create_ = nullptr;
  if (create(file_)) return true;
  creation_failed_ = true;
  failed_ = true;
  return false;
}

bool text_writer::create(const std::string& path) {
  start();
  return file_.create(path);
}

bool text_writer::create(const dir_handle& dir, const std::string& name) {
  start();
  return file_.create(dir, name);
}

bool text_writer::create_new(const std::string& path) {
  start();
  return file_.create_new(path);
}

bool text_writer::create_new(const dir_handle& dir, const std::string& name, uint32_t mode) {
  start();
  return file_.create_new(dir, name, mode);
}

bool text_writer::create_unnamed(const std::string& dir) {
  start();
  return file_.create_unnamed(dir);
}

bool text_writer::create_unnamed(const dir_handle& dir, uint32_t mode) {
  start();
  return file_.create_unnamed(dir, mode);
}

// True means the bytes equal the source's next ones and need no writing. On false the held part
// has been written and the caller must write `data` itself.
bool text_writer::hold_back(const char* data, size_t n) {
  // Nothing to compare; the source may no longer hold the bytes around.
  if (n == 0) return true;
  std::string_view same = source_->buffered_at(held_back_, n);
  if (same.size() == n && (same.data() == data || memcmp(same.data(), data, n) == 0)) {
    held_back_ += n;
    return true;
  }
  write_held_back();
  return false;
}

void text_writer::skip_held_back(size_t n) {
  // Adjoining skips merge: 20 bytes at 100, then 5, give the one range 100 to 125.
  if (!skipped_.empty() && skipped_.back().second == held_back_) {
    skipped_.back().second += n;
  } else if (skipped_.size() < kMaxSkipped) {
    skipped_.emplace_back(held_back_, held_back_ + n);
  } else {
    // Too many pieces to keep: write what there is and go on writing.
    write_held_back();
    return;
  }
  held_back_ += n;
}

bool text_writer::write_held_back() {
  text_reader* source = source_;
  source_ = nullptr;
  if (!source) return !failed_;
  // Skipped ranges alone also need the file, since the output then differs from the source by
  // being empty.
  if ((held_back_ > held_from_ || !skipped_.empty()) && !create_now()) return false;
  // The buffer is empty while holding back: it carries the copy.
  uint64_t at = held_from_;
  auto copy_to = [&](uint64_t end) {
    while (at < end && !failed_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(block_, end - at));
      long got = source->read_at(at, buf_.get(), want);
      if (got <= 0 || !put(buf_.get(), static_cast<size_t>(got))) failed_ = true;
      at += got > 0 ? static_cast<uint64_t>(got) : 0;
    }
  };
  // Held from 0 to 300 with 100 to 120 skipped, this copies 0 to 100, and the last call copies 120
  // to 300.
  for (const auto& [skip_from, skip_to] : skipped_) {
    copy_to(skip_from);
    at = skip_to;
  }
  copy_to(held_back_);
  held_back_ = held_from_ = 0;
  skipped_.clear();
  return !failed_;
}

bool text_writer::put(const char* data, size_t n) {
  if (!collect_) return file_.write_all(data, n);
  collect_->append(data, n);
  return true;
}

void text_writer::write_source(text_reader& source, uint64_t offset, uint64_t n) {
  if (n == 0) return;
  // A piece that continues the held part only moves the offset; nothing is read.
  if (source_ == &source && held_back_ == offset) {
    held_back_ += n;
    return;
  }
  if (source_ && !write_held_back()) return;
  // Earlier bytes must go out first, and the copy below reuses their buffer.
  flush();
  while (n > 0 && !failed_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block_, n));
    long got = source.read_at(offset, buf_.get(), want);
    if (got <= 0) {
      failed_ = true;
      break;
    }
    used_ = static_cast<size_t>(got);
    flush();
    offset += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
}

void text_writer::memcpy_into(const char* data, size_t n) {
  memcpy(buf_.get() + used_, data, n);
  used_ += n;
}

bool text_writer::flush() {
  if (used_ > 0 && !failed_ && (!create_now() || !put(buf_.get(), used_)))
    failed_ = true;
  // Emptied even after a failure, so that callers can go on filling the buffer.
  used_ = 0;
  return !failed_;
}

bool text_writer::out_of_room() const {
#ifdef EDQUOT
  if (failed_ && file_.errno_value() == EDQUOT) return true;  // no quota on Windows
#endif
  return failed_ && file_.errno_value() == ENOSPC;
}

void text_writer::write_slow(const char* data, size_t n) {
  flush();
  if (n >= block_) {
    if (!failed_ && (!create_now() || !put(data, n))) failed_ = true;
    return;
  }
  memcpy_into(data, n);
}

void text_writer::write_whole(std::string_view s) {
  if (s.size() < block_ / 2) {
    write(s);
    return;
  }
  if (source_ && hold_back(s.data(), s.size())) return;
  flush();
  if (!failed_ && (!create_now() || !put(s.data(), s.size()))) failed_ = true;
}

bool text_writer::close() {
  // What is still held back is dropped, not copied, and a pending creation will not run.
  source_ = nullptr;
  create_ = nullptr;
  bool ok = flush();
  if (!file_.close()) ok = false;
  return ok;
}

// Unlike close, drops the buffered bytes unwritten and reports nothing.
void text_writer::abandon() {
  used_ = 0;
  source_ = nullptr;
  create_ = nullptr;
  file_.close();
}
