#include "engine/file_pieces.h"

#include <algorithm>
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

const piece_sizes& sizes() {
  static const piece_sizes read = read_sizes();
  return read;
}

// A block carries its set's state from line to line: nothing else does.
bool sets_carry_nothing() {
  for (const sr_set& set : config.sets)
    if (set.block) return false;
  return true;
}

// One piece of the file: the lines at file offsets [from, to), and what
// passing them left.
struct piece {
  enum class state { free, queued, working, done };
  enum class stop { none, fatal, skip, other };

  uint64_t from = 0;
  uint64_t to = 0;  // UINT64_MAX: to the end of the file
  state now = state::free;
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

// A thread's streams for the pieces it passes.
struct piece_streams {
  text_reader reader{512 << 10};
  text_writer writer{256 << 10};
};

// Pieces cut ahead of the one written next, for each thread: room for the
// others to go on while one is held up (preempted on a busy machine), within
// the memory a worker may take (each piece's output is kept until its turn).
constexpr size_t kSlotsPerWorker = 4;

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
  void work();
  // Passes `p` with `streams`, as the lines that left `carry` are passed.
  void pass(piece& p, piece_streams& streams, const pass_carry& carry);
  // Cuts the next pieces, as many as there are free slots.
  void cut_pieces();
  // The first line end at or after `at`: the offset after it, or
  // UINT64_MAX at the end of the file.
  uint64_t cut_after(uint64_t at);
  // Waits for piece `n`.
  piece& wait_for(uint64_t n);
  // Takes what piece `p` counted, showed and wrote into the whole file's.
  void take(piece& p, line_pass_result* total);
  void stop_threads();

  file_job& whole_;
  std::vector<piece> slots_;  // piece n in slots_[n % size]
  unsigned threads_wanted_;
  bool hold_back_ = false;  // the pieces' outputs hold back what repeats the input
  uint32_t start_longest_read_ = 0;
  uint32_t start_longest_written_ = 0;
  uint64_t next_from_ = 0;
  bool cut_all_ = false;
  // A line end is most often near: a small read finds it.
  std::vector<char> scan_ = std::vector<char>(4096);
  piece_streams own_;  // this thread's, for a piece passed again

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  uint64_t cut_ = 0;    // pieces cut so far
  uint64_t taken_ = 0;  // pieces a thread took so far
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

uint64_t piece_run::cut_after(uint64_t at) {
  for (;;) {
    const long got = whole_.in->read_at(at, scan_.data(), scan_.size());
    if (got <= 0) return UINT64_MAX;
    if (const void* lf = memchr(scan_.data(), '\n', static_cast<size_t>(got)))
      return at + static_cast<uint64_t>(static_cast<const char*>(lf) - scan_.data()) + 1;
    at += static_cast<uint64_t>(got);
  }
}

void piece_run::cut_pieces() {
  bool any = false;
  while (!cut_all_) {
    piece* p;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      p = &slots_[cut_ % slots_.size()];
      if (p->now != piece::state::free) break;
    }
    p->from = next_from_;
    p->to = cut_after(next_from_ + sizes().piece - 1);
    next_from_ = p->to;
    cut_all_ = p->to == UINT64_MAX;
    std::lock_guard<std::mutex> lock(mutex_);
    p->now = piece::state::queued;
    ++cut_;
    any = true;
  }
  if (any) ready_.notify_all();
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
  if (p.bytes.capacity() == 0) p.bytes.reserve(sizes().piece + sizes().piece / 16 + (64 << 10));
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

void piece_run::work() {
  piece_streams streams;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || taken_ < cut_; });
    if (stopping_) return;
    piece& p = slots_[taken_++ % slots_.size()];
    p.now = piece::state::working;
    lock.unlock();
    pass(p, streams, pass_carry());
    lock.lock();
    p.now = piece::state::done;
    done_.notify_all();
  }
}

piece& piece_run::wait_for(uint64_t n) {
  piece& wanted = slots_[n % slots_.size()];
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return wanted.now == piece::state::done; });
  return wanted;
}

void piece_run::take(piece& p, line_pass_result* total) {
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
  total->file_changed = total->file_changed || p.result.file_changed;
  total->changed_in_file += p.result.changed_in_file;
  if (core.count_only) return;
  text_writer& out = *whole_.out;
  if (!p.repeats_input) {
    out.write(p.bytes);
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
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

line_pass_result piece_run::run() {
  whole_.set_matches.reset(config.sets.size());
  for (unsigned i = 0; i < threads_wanted_; ++i) threads_.emplace_back([this] {
    work();
    end_thread_objects();
  });
  line_pass_result total;
  pass_carry carry;
  for (uint64_t n = 0;; ++n) {
    cut_pieces();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (n == cut_) break;
    }
    piece& p = wait_for(n);
    // A piece passed from line 0 that shows something shows it as the
    // lines before it leave it: it is passed again, knowing them.
    if (n == 0) {
      carry = p.result.end;
    } else if (shows_anything(p.job.messages)) {
      pass(p, own_, carry);
      carry = p.result.end;
    } else {
      carry.line_number += p.result.end.line_number;
    }
    take(p, &total);
    if (p.stopped != piece::stop::none || p.result.read_failed) {
      stop_threads();
      total.read_failed = p.result.read_failed;
      if (p.stopped == piece::stop::fatal) throw fatal_end{p.fatal_code};
      if (p.stopped == piece::stop::skip) throw line_too_long_skip{};
      if (p.stopped == piece::stop::other) std::rethrow_exception(p.error);
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    p.now = piece::state::free;
  }
  total.end = carry;
  return total;
}

}  // namespace

bool cut_in_pieces(uint64_t size) {
  return size > sizes().threshold && !core.preview && !core.test_mode && !trace_active() &&
         sets_carry_nothing();
}

line_pass_result rewrite_in_pieces(file_job& job, unsigned workers) {
  piece_run run(job, std::max(workers, 2u));
  return run.run();
}
