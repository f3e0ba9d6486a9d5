// Buffered text streams over the platform's raw files: a reader that cuts
// lines out of large blocks, and a writer that collects output in one large
// buffer. No line-end translation: bytes pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

class text_reader {
 public:
  // `block` is the size of one read; the buffer holds a block plus the
  // longest line asked for. Allocated once.
  explicit text_reader(size_t block = 1 << 20, size_t max_line = 65520);

  // Opens `path` (exact spelling). False if it cannot be opened.
  bool open_exact(const std::string& path) { return open_exact(dir_handle(), path); }
  // Opens `name` in `dir` (exact spelling) as input_file::open_exact does.
  bool open_exact(const dir_handle& dir, const std::string& name,
                  const file_identity* listed = nullptr);
  // Reads the bytes of `whole`'s open file at offsets [from, to) through
  // reads at an offset, as though they were a file of their own that
  // begins at `from` (tell() counts from the start of the whole file).
  // Several readers may read one file so at once, on different threads;
  // `whole` must stay open while this one reads. True.
  bool open_range(text_reader& whole, uint64_t from, uint64_t to);
  void close();
  bool is_open() const { return range_of_ ? range_of_->is_open() : file_.is_open(); }
  const file_permissions& permissions() const { return file_.permissions(); }
  const file_version& version() const { return file_.version(); }

  // Reads one line: up to and including the first LF, at most `max_chars`
  // characters (max_chars <= max_line). `*line` points into the buffer and
  // stays valid until the next call. False at the end of the file or on a
  // read error (then error() is true).
  bool read_line(std::string_view* line, size_t max_chars);

  // The unread bytes already in the buffer, filling it first when fewer than
  // `want` are there and the file has more; `want` counts up to half the
  // buffer or the longest line, whichever is more. Used by fast paths that handle
  // many lines at once; consume() moves past what they took.
  std::string_view peek(size_t want);
  void consume(size_t n) { begin_ += n; }
  // The file's first `n` bytes (n <= the buffer), or all of a shorter file,
  // read with reads of no more than `n` bytes, so that a file judged by its
  // start alone costs no more. The lines are then read from the buffer as
  // usual. REQUIRES: nothing read since the file was opened. Empty on a read
  // error (then error() is true).
  std::string_view head(size_t n);
  // True once the file's end has been reached and the buffer holds all that
  // is left.
  bool at_eof_buffered() const { return eof_; }

  // The file offset of the next unread byte.
  uint64_t tell() const { return base_ + begin_; }
  // The bytes at file offsets [offset, offset + n) when the buffer still
  // holds them all (a line just read, or what peek() showed); else empty.
  std::string_view buffered_at(uint64_t offset, size_t n) const {
    if (offset < base_ || offset + n > base_ + end_) return {};
    return std::string_view(buf_.get() + (offset - base_), n);
  }
  // Reads up to `n` bytes at file offset `offset` without moving the read
  // position; the count, 0 at the end, -1 on error.
  long read_at(uint64_t offset, char* buf, size_t n) {
    return range_of_ ? range_of_->read_at(offset, buf, n) : file_.read_at(offset, buf, n);
  }
  // Moves to `offset`, which tell() returned before. False on failure.
  bool seek(uint64_t offset);
  bool error() const { return error_; }

 private:
  // Reads one block more (at most `most` bytes) behind what the buffer holds;
  // false at the end of the file or on an error.
  bool fill(size_t most = SIZE_MAX);

  input_file file_;
  // Reading part of another reader's file (open_range): its end offset.
  text_reader* range_of_ = nullptr;
  uint64_t range_end_ = 0;
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t block_;
  size_t begin_ = 0;  // first unread byte in buf_
  size_t end_ = 0;    // one past the last valid byte
  uint64_t base_ = 0;  // file offset of buf_[0]
  bool eof_ = false;
  bool error_ = false;
};

class text_writer {
 public:
  explicit text_writer(size_t block = 1 << 20);

  // Creates or empties `path` (exact spelling).
  bool create(const std::string& path);
  // Creates `name` in `dir` (the writer's file: see output_file).
  bool create(const dir_handle& dir, const std::string& name);
  // Creates `path`, which must not exist yet.
  bool create_new(const std::string& path);
  bool create_new(const dir_handle& dir, const std::string& name, uint32_t mode = 0600);
  // Creates a file without a name in `dir` (see output_file::create_unnamed).
  bool create_unnamed(const std::string& dir);
  bool create_unnamed(const dir_handle& dir, uint32_t mode = 0600);
  // Creates a file in memory alone (see output_file::create_in_memory).
  bool create_in_memory() {
    start();
    return file_.create_in_memory();
  }
  // Reads back what was written and flushed (see output_file::read_at).
  long read_at(uint64_t offset, char* buf, size_t n) { return file_.read_at(offset, buf, n); }
  // Creates the file only when the first byte is to be written to it, by
  // calling `create` with the file to open (with one of output_file's
  // create calls). A file that ends up holding back all it is given is
  // thus never created.
  void create_later(std::function<bool(output_file&)> create) {
    start();
    file_.close();
    create_ = std::move(create);
  }
  // Creates the file now if its creation was left for later. False if it
  // was or is now tried and failed.
  bool create_now();
  // Whether a creation left for later was tried and failed.
  bool creation_failed() const { return creation_failed_; }
  bool is_unnamed() const { return file_.is_unnamed(); }
  // Names the unnamed file `path` (see output_file::link_as).
  bool link_as(const std::string& path) { return file_.link_as(path); }
  bool link_as(const dir_handle& dir, const std::string& name) { return file_.link_as(dir, name); }
  int link_errno() const { return file_.errno_value(); }
  // Whether a write failed for want of room (the file system or the
  // user's quota is full).
  bool out_of_room() const;
  bool is_open() const { return file_.is_open(); }
  std::optional<file_identity> identity() const { return file_.identity(); }
  bool stamp(file_identity* id, uint64_t* size, int64_t* mtime_ns) const {
    return file_.stamp(id, size, mtime_ns);
  }

  void write(const char* data, size_t n) {
    if (source_ && hold_back(data, n)) return;
    if (n <= block_ - used_) {
      memcpy_into(data, n);
      return;
    }
    write_slow(data, n);
  }
  void write(std::string_view s) { write(s.data(), s.size()); }
  // As write(), but `s` of half a block or more goes to the file straight
  // from where it is, after what the buffer holds, not copied through the
  // buffer: for output made whole elsewhere (a piece of a file).
  void write_whole(std::string_view s);
  // Sets the file's permission bits, owner and group; false if the bits
  // could not be set.
  bool set_permissions(const file_permissions& p) { return file_.set_permissions(p); }

  // From now on writes nothing while what is written repeats `source` from
  // the start of its file: those bytes are only counted. At the first byte
  // that differs, or at write_held_back(), they are copied from the source's
  // file and writing goes on as usual. A file that ends up no different
  // from its source thus costs no write at all. `source` must stay open as
  // long as bytes are held back.
  // A source read from `from` on (a part of its file, see open_range) is
  // repeated from that offset instead of from the start.
  void hold_back_while_same_as(text_reader* source, uint64_t from = 0) {
    source_ = source;
    held_from_ = from;
    held_back_ = from;
    skipped_.clear();
  }
  // While holding back: the source's next `n` bytes are left out of the
  // output (blank lines dropped).
  void skip_source(size_t n) {
    if (source_) skip_held_back(n);
  }
  // Whether bytes are being held back (nothing differed so far).
  bool holding_back() const { return source_ != nullptr; }
  // While holding back: the source offset the output has repeated up to,
  // and the ranges of source offsets left out of it on the way.
  uint64_t held_back_to() const { return held_back_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& left_out() const { return skipped_; }
  // The output's next `n` bytes are those of `source` at `offset`: counted
  // as held back when they are what this writer holds back next, else read
  // from the source and written. A failed read counts as a failed write.
  void write_source(text_reader& source, uint64_t offset, uint64_t n);

  // From now on keeps what is written in `*bytes` (appended) instead of a
  // file: the output of part of a file, put in its place later. Holding
  // back works as for a file. `bytes` must outlive the writing.
  void collect_into(std::string* bytes) {
    start();
    file_.close();
    collect_ = bytes;
  }
  // Writes what is held back and stops holding back. False if any write so
  // far failed.
  bool write_held_back();
  // Writes out what the buffer holds (not what is held back). False if any
  // write so far failed.
  bool flush();
  // Flushes and closes; what is held back is dropped. False if any write or
  // the close failed.
  bool close();
  // Closes without caring about the outcome (after a failure elsewhere).
  void abandon();

 private:
  // Empties the buffer for a new file.
  void start();
  void memcpy_into(const char* data, size_t n);
  void write_slow(const char* data, size_t n);
  // Counts `data` as held back when it repeats the source at the current
  // position; otherwise writes what was held back and returns false.
  bool hold_back(const char* data, size_t n);
  // Writes to the file, or to the collected bytes; false on failure.
  bool put(const char* data, size_t n);

  output_file file_;
  std::string* collect_ = nullptr;  // collect_into()
  std::unique_ptr<char[]> buf_;
  size_t block_;
  size_t used_ = 0;
  bool failed_ = false;
  void skip_held_back(size_t n);

  std::function<bool(output_file&)> create_;  // the creation left for later, if any
  bool creation_failed_ = false;

  text_reader* source_ = nullptr;  // while holding back
  // The output so far is the source's bytes before held_back_ but for the
  // ranges in skipped_ (in order, [first, second)).
  uint64_t held_from_ = 0;
  uint64_t held_back_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> skipped_;
};
