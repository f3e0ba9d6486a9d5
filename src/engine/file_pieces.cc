#include "engine/file_pieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/run_core.h"
#include "base/thread_objects.h"
#include "config/config_state.h"
#include "engine/debug_trace.h"
#include "engine/file_job.h"
#include "platform/platform.h"
#include "platform/text_stream.h"

namespace {

struct piece_sizes {
  uint64_t threshold = uint64_t{64} << 20;
  uint64_t piece = uint64_t{1} << 20;
};

piece_sizes read_sizes() {
  piece_sizes sizes;
  const std::optional<std::string> given = get_env("QUOB_TEST_PIECES");
  if (!given) return sizes;
  char* end = nullptr;
  const unsigned long long threshold = strtoull(given->c_str(), &end, 10);
  if (*end != ',') return sizes;
  const unsigned long long piece = strtoull(end + 1, &end, 10);
  if (*end != '\0' || piece == 0) return sizes;
  return {threshold, piece};
}

piece_sizes& sizes() {
  static piece_sizes read = read_sizes();
  return read;
}

// A block carries its set's state from line to line: nothing else does.
bool sets_carry_nothing() {
  for (const sr_set& set : config.sets)
    if (set.block) return false;
  return true;
}

// One piece of the file: the lines that begin at file offsets [from, to),
// and what passing them left. Piece k holds the lines that begin in
// [k * size, (k + 1) * size): each thread cuts the piece it takes itself.
struct piece {
  enum class state { free, working, done };
  enum class stop { none, fatal, skip, other };

  uint64_t from = 0;
  uint64_t to = 0;  // UINT64_MAX: to the end of the file
  bool empty = false;  // no line begins in it (a line longer than a piece)
  bool cut_failed = false;  // a read for its cut failed: it stops the run
  std::atomic<state> now{state::free};
  file_job job;  // its counts and messages; its streams while it is passed
  line_pass_result result;
  // Its output, unless the output repeats the input: then the input's bytes
  // [from, held_to) but for the ranges `left_out` (blank lines dropped).
  std::string bytes;
  bool repeats_input = false;
  uint64_t held_to = 0;
  std::vector<std::pair<uint64_t, uint64_t>> left_out;
  stop stopped = stop::none;
  int fatal_code = 1;
  std::exception_ptr error;
};

bool shows_anything(file_messages& m) {
  return m.error_detected || m.verbose_lines > 0 || !m.console.empty() || !m.verbose.empty();
}

// A thread's streams for the pieces it passes, and its reads for the cuts
// (a line end is most often near: a small read finds it).
struct piece_streams {
  // No larger than a piece needs: small pieces (the tests', the fuzzer's)
  // make small buffers.
  explicit piece_streams(uint64_t piece)
      : reader(std::clamp<uint64_t>(piece, 4096, 512 << 10)),
        writer(std::clamp<uint64_t>(piece, 4096, 256 << 10)) {}
  text_reader reader;
  text_writer writer;
  std::vector<char> scan = std::vector<char>(4096);
};

// Pieces taken ahead of the one written next, for each thread: room for the
// others to go on while one is held up (preempted on a busy machine), within
// the memory a worker may take (each piece's output is kept until its turn).
constexpr size_t kSlotsPerWorker = 4;

// The threads take pieces in the file's order, each cutting its own; the
// thread that finishes the piece written next takes the writing turn and
// writes it, and every piece after it that is done, before it takes
// another: no thread waits to write, and none but the one holding the turn
// touches the file's output. The thread that runs the pieces passes them
// too. The turn and the pieces' states are atomic, so that the writing
// thread takes no lock the others take for every piece.
class piece_run {
 public:
  piece_run(file_job& whole, unsigned workers)
      : whole_(whole), slots_(kSlotsPerWorker * workers), threads_wanted_(workers) {
    for (piece& p : slots_) p.job.IP_file = whole.IP_file;
    // Read before the threads start: the writing of the pieces' outputs
    // ends the holding back at the first difference.
    hold_back_ = !core.count_only && whole.out->holding_back();
    start_longest_read_ = whole.longest_read;
    start_longest_written_ = whole.longest_written;
  }
  ~piece_run() { stop_threads(); }
  piece_run(const piece_run&) = delete;
  piece_run& operator=(const piece_run&) = delete;

  line_pass_result run();

 private:
  piece& slot(uint64_t n) { return slots_[n % slots_.size()]; }
  void work(piece_streams& streams);
  // Takes the next piece once its slot is free: false when there is none
  // left to take or the run stops.
  bool take_next(uint64_t* n);
  // Cuts piece `n` into `p` with the thread's reads.
  void cut(uint64_t n, piece& p, piece_streams& streams);
  // The offset after the first line end in [at, limit): UINT64_MAX when the
  // file ends first, 0 when there is none before `limit`. A failed read
  // sets *failed and counts as the end.
  uint64_t line_end_after(uint64_t at, uint64_t limit, std::vector<char>& scan, bool* failed);
  // Passes `p` with `streams`, as the lines that left `carry` are passed.
  void pass(piece& p, piece_streams& streams, const pass_carry& carry);
  // Writes the pieces that are done from the one written next on, while
  // this thread holds the writing turn; gives the turn back.
  void write_done(piece_streams& streams);
  // Writes piece n, the next: true when it stops the run.
  bool write_piece(uint64_t n, piece_streams& streams);
  // Takes what piece `p` counted, showed and wrote into the whole file's.
  void take(piece& p);
  // Pieces from `n` on hold no line.
  void end_at(uint64_t n);
  void stop_threads();

  file_job& whole_;
  std::vector<piece> slots_;  // piece n in slot(n)
  unsigned threads_wanted_;
  bool hold_back_ = false;  // the pieces' outputs hold back what repeats the input
  uint32_t start_longest_read_ = 0;
  uint32_t start_longest_written_ = 0;

  // Only the thread that holds the writing turn touches these.
  line_pass_result total_;
  pass_carry carry_;
  piece::stop stopped_ = piece::stop::none;
  int fatal_code_ = 1;
  std::exception_ptr error_;

  std::atomic<bool> writing_{false};  // a thread holds the writing turn
  std::atomic<uint64_t> written_{0};  // pieces written so far
  // The pieces that hold lines are those before it: known once a piece
  // reaches the end of the file.
  std::atomic<uint64_t> end_{UINT64_MAX};
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned> waiting_{0};  // threads waiting for a free slot

  std::mutex mutex_;
  std::condition_variable room_;   // a slot was freed, or the run ends
  std::condition_variable ended_;  // every piece is written, or one stopped the run
  uint64_t taken_ = 0;             // pieces a thread took so far
  std::vector<std::thread> threads_;
};

uint64_t piece_run::line_end_after(uint64_t at, uint64_t limit, std::vector<char>& scan,
                                   bool* failed) {
  while (at < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(scan.size(), limit - at));
    const long got = whole_.in->read_at(at, scan.data(), want);
    if (got < 0) *failed = true;
    if (got <= 0) return UINT64_MAX;
    if (const void* lf = memchr(scan.data(), '\n', static_cast<size_t>(got)))
      return at + static_cast<uint64_t>(static_cast<const char*>(lf) - scan.data()) + 1;
    at += static_cast<uint64_t>(got);
  }
  return 0;
}

void piece_run::cut(uint64_t n, piece& p, piece_streams& streams) {
  const uint64_t size = sizes().piece;
  // The offset before piece k's first byte (k >= 1); UINT64_MAX past any file.
  auto before = [size](uint64_t k) { return k > UINT64_MAX / size ? UINT64_MAX : k * size - 1; };
  // A line begins in piece n when a line end stands in [before(n),
  // before(n + 1)). Only a piece that holds a line reads on to its last
  // line's end, so a line longer than many pieces is read once here, not
  // once for each piece it covers.
  p.from = 0;
  p.empty = false;
  p.cut_failed = false;
  if (n > 0) {
    p.from = before(n) == UINT64_MAX
                 ? UINT64_MAX
                 : line_end_after(before(n), before(n + 1), streams.scan, &p.cut_failed);
    p.empty = p.from == 0 || p.from == UINT64_MAX;
  }
  if (p.empty)
    p.to = p.from;
  else
    p.to = before(n + 1) == UINT64_MAX
               ? UINT64_MAX
               : line_end_after(before(n + 1), UINT64_MAX, streams.scan, &p.cut_failed);
  // Where the file's end is not known, nothing is passed: the piece stops
  // the run as a failed read in a pass does.
  p.empty = p.empty || p.cut_failed;
}

void piece_run::pass(piece& p, piece_streams& streams, const pass_carry& carry) {
  text_reader& reader = streams.reader;
  text_writer& writer = streams.writer;
  file_job& job = p.job;
  job.messages.clear();
  job.longest_read = start_longest_read_;
  job.longest_written = start_longest_written_;
  p.result = line_pass_result();
  p.stopped = piece::stop::none;
  p.error = nullptr;
  p.bytes.clear();
  p.repeats_input = false;
  if (p.empty) {
    job.set_matches.reset(config.sets.size());
    p.result.read_failed = p.cut_failed;
    return;
  }
  if (p.bytes.capacity() == 0)
    p.bytes.reserve(sizes().piece + sizes().piece / 16 + std::min<uint64_t>(sizes().piece, 64 << 10));
  reader.open_range(*whole_.in, p.from, p.to);
  writer.collect_into(&p.bytes);
  if (hold_back_) writer.hold_back_while_same_as(&reader, p.from);
  job.in = &reader;
  job.out = &writer;
  try {
    p.result = rewrite_lines(job, carry);
  } catch (const fatal_end& fatal) {
    p.stopped = piece::stop::fatal;
    p.fatal_code = fatal.code;
  } catch (const line_too_long_skip&) {
    p.stopped = piece::stop::skip;
  } catch (...) {
    p.stopped = piece::stop::other;
    p.error = std::current_exception();
  }
  p.repeats_input = writer.holding_back();
  if (p.repeats_input) {
    p.held_to = writer.held_back_to();
    p.left_out = writer.left_out();
    writer.hold_back_while_same_as(nullptr);
  }
  writer.flush();
  reader.close();
  job.in = nullptr;
  job.out = nullptr;
}

bool piece_run::take_next(uint64_t* n) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [&] {
    return stopping_ || taken_ >= end_ || taken_ < written_ + slots_.size();
  };
  if (!ready()) {
    // Counted before the condition is looked at again, so that a slot
    // freed from now on is told (see write_done).
    ++waiting_;
    room_.wait(lock, ready);
    --waiting_;
  }
  if (stopping_ || taken_ >= end_) return false;
  *n = taken_++;
  slot(*n).now = piece::state::working;
  return true;
}

void piece_run::end_at(uint64_t n) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n < end_) end_ = n;
  }
  room_.notify_all();
}

void piece_run::work(piece_streams& streams) {
  uint64_t n;
  while (take_next(&n)) {
    piece& p = slot(n);
    cut(n, p, streams);
    // The last piece, or one past it: none after it holds a line.
    if (!p.cut_failed && (p.to == UINT64_MAX || (p.empty && p.from == UINT64_MAX)))
      end_at(p.empty ? n : n + 1);
    pass(p, streams, pass_carry());
    p.now = piece::state::done;
    if (n == written_ && !writing_.exchange(true)) write_done(streams);
  }
}

bool piece_run::write_piece(uint64_t n, piece_streams& streams) {
  piece& p = slot(n);
  // A piece passed from line 0 that shows something shows it as the
  // lines before it leave it: it is passed again, knowing them.
  if (n == 0) {
    carry_ = p.result.end;
  } else if (shows_anything(p.job.messages)) {
    pass(p, streams, carry_);
    carry_ = p.result.end;
  } else {
    carry_.line_number += p.result.end.line_number;
  }
  take(p);
  if (p.stopped == piece::stop::none && !p.result.read_failed) return false;
  total_.read_failed = p.result.read_failed;
  stopped_ = p.stopped;
  fatal_code_ = p.fatal_code;
  error_ = p.error;
  return true;
}

void piece_run::write_done(piece_streams& streams) {
  for (;;) {
    for (uint64_t n = written_; !stopping_ && n < end_; n = written_) {
      piece& p = slot(n);
      if (p.now != piece::state::done) break;
      const bool stops = write_piece(n, streams);
      p.now = piece::state::free;
      written_ = n + 1;
      if (stops) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stopping_ = true;
        }
        room_.notify_all();
      } else if (waiting_ > 0) {
        // Taken so that a thread that found no room is waiting by now.
        { std::lock_guard<std::mutex> lock(mutex_); }
        room_.notify_one();
      }
    }
    writing_ = false;
    // A piece done meanwhile found the turn taken: it is written here.
    const uint64_t n = written_;
    if (stopping_ || n >= end_ || slot(n).now != piece::state::done || writing_.exchange(true))
      break;
  }
  if (stopping_ || written_ >= end_) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    ended_.notify_all();
  }
}

void piece_run::take(piece& p) {
  file_messages& from = p.job.messages;
  file_messages& to = whole_.messages;
  if (std::string_view text = from.console.text(); !text.empty())
    fwrite(text.data(), 1, text.size(), to.to_console());
  if (std::string_view text = from.verbose.text(); !text.empty())
    fwrite(text.data(), 1, text.size(), to.to_verbose());
  to.verbose_lines += from.verbose_lines;
  to.error_detected = to.error_detected || from.error_detected;
  p.job.set_matches.for_each_found(
      [&](uint32_t set, uint64_t count) { whole_.set_matches.add(set, count); });
  whole_.longest_read = std::max(whole_.longest_read, p.job.longest_read);
  whole_.longest_written = std::max(whole_.longest_written, p.job.longest_written);
  total_.file_changed = total_.file_changed || p.result.file_changed;
  total_.changed_in_file += p.result.changed_in_file;
  if (core.count_only || p.empty) return;
  text_writer& out = *whole_.out;
  if (!p.repeats_input) {
    out.write_whole(p.bytes);
    return;
  }
  uint64_t at = p.from;
  for (const auto& [skip_from, skip_to] : p.left_out) {
    out.write_source(*whole_.in, at, skip_from - at);
    out.skip_source(static_cast<size_t>(skip_to - skip_from));
    at = skip_to;
  }
  out.write_source(*whole_.in, at, p.held_to - at);
}

void piece_run::stop_threads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

line_pass_result piece_run::run() {
  whole_.set_matches.reset(config.sets.size());
  for (unsigned i = 1; i < threads_wanted_; ++i) threads_.emplace_back([this] {
    {
      piece_streams streams(sizes().piece);
      work(streams);
    }
    end_thread_objects();
  });
  {
    piece_streams streams(sizes().piece);
    work(streams);
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [&] { return !writing_ && (stopping_ || written_ >= end_); });
  }
  stop_threads();
  if (stopped_ == piece::stop::fatal) throw fatal_end{fatal_code_};
  if (stopped_ == piece::stop::skip) throw line_too_long_skip{};
  if (stopped_ == piece::stop::other) std::rethrow_exception(error_);
  total_.end = carry_;
  return total_;
}

}  // namespace

void set_piece_sizes(uint64_t threshold, uint64_t piece) {
  sizes() = {threshold, piece < 1 ? 1 : piece};
}

bool cut_in_pieces(uint64_t size) {
  return size > sizes().threshold && !core.preview && !core.test_mode && !trace_active() &&
         sets_carry_nothing();
}

line_pass_result rewrite_in_pieces(file_job& job, unsigned workers) {
  piece_run run(job, std::max(workers, 1u));
  return run.run();
}
