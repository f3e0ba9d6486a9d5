#include "engine/file_pipeline.h"

#include <utility>

#include "base/end_run.h"
#include "base/run_core.h"
#include "base/thread_objects.h"
#include "engine/file_pieces.h"
#include "engine/preview.h"
#include "engine/rewrite_file.h"

namespace {

file_pipeline* run_pipeline = nullptr;

bool same_dir(const dir_handle& a, const dir_handle& b) {
  if (&a == &b) return true;
  return a.identity() && b.identity() && *a.identity() == *b.identity();
}

// Whether the job writes NAME.<out_ext> beside its input once finished,
// which a later file of the same listing may read. (A file rewritten in
// place is never selected again in the same listing.)
bool writes_output_file(const file_job& job) {
  return job.to_treat && !core.count_only && !job.in_place;
}

}  // namespace

file_pipeline::file_pipeline(unsigned workers) : workers_(workers < 1 ? 1 : workers) {
  // Two files per worker keep every worker busy while the oldest waits to
  // be finished, and bound the memory: one output buffer per file.
  const size_t n = workers_ == 1 ? 1 : 2 * static_cast<size_t>(workers_);
  slots_.resize(n);
  for (slot& s : slots_) {
    s.writer = std::make_unique<text_writer>();
    s.job.out = s.writer.get();
  }
  reader_ = std::make_unique<text_reader>();
  if (workers_ == 1) return;
  queue_.reserve(n);
  // The thread that hands files in treats them too while it waits for the
  // oldest: one thread fewer to start, and fewer hand-overs. Not in a
  // preview, where finishing a file is writing its patch, one writer for
  // all: a file treated meanwhile would hold up every patch behind it.
  helps_ = !core.preview;
  for (unsigned i = helps_ ? 1 : 0; i < workers_; ++i) threads_.emplace_back([this] {
    work();
    end_thread_objects();
  });
}

file_pipeline::~file_pipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void file_pipeline::work() {
  text_reader reader;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || queue_head_ < queue_.size(); });
    if (stopping_) return;
    treat_queued(lock, &reader);
  }
}

void file_pipeline::treat_queued(std::unique_lock<std::mutex>& lock, text_reader* reader) {
  slot& s = slots_[queue_[queue_head_++]];
  if (queue_head_ == queue_.size()) {
    queue_.clear();
    queue_head_ = 0;
  }
  s.state = slot_state::treating;
  lock.unlock();
  s.job.in = reader;
  treat_file(&s.job);
  s.job.in = nullptr;
  lock.lock();
  s.state = slot_state::treated;
  work_done_.notify_all();
}

bool file_pipeline::busy_in(const file_identity& dir) const {
  for (size_t i = 0, k = oldest_; i < in_flight_; ++i, k = (k + 1) % slots_.size()) {
    const std::optional<file_identity>& id = slots_[k].job.dir->identity();
    if (id && *id == dir) return true;
  }
  return false;
}

void file_pipeline::treat(const file_node& node, std::shared_ptr<const dir_handle> dir) {
  if (!listed_dir_ || !same_dir(*listed_dir_, *dir)) {
    // Its files still compare with what the listing left, where a file may
    // read or replace what another left.
    if (core.preview && preview_keeps_results()) finish_all();
    listed_dir_ = dir;
    written_here_.clear();
    if (core.preview) preview_listing(*dir);
  }
  while (in_flight_ == slots_.size()) finish_oldest();
  const size_t k = (oldest_ + in_flight_) % slots_.size();
  slot& s = slots_[k];
  name_file(&s.job, node, std::move(dir));
  // A file that an earlier one writes is read as that one leaves it: once
  // it is finished, and as the file it put there.
  if (!written_here_.empty()) {
    if (auto written = written_here_.find(s.job.in_name); written != written_here_.end()) {
      finish_all();
      if (core.preview)
        preview_read_as_written(&s.job);
      else if (written->second)
        s.job.node.id = written->second;
    }
  }
  if (writes_output_file(s.job)) written_here_[s.job.out_name].reset();
  // A file large enough to be cut in pieces takes every worker: it is
  // treated here once the files before it are finished.
  const bool in_pieces = workers_ > 1 && s.job.to_treat && cut_in_pieces(node.size);
  if (in_pieces) {
    finish_all();
    s.job.piece_workers = workers_;
  }
  // The slot's own `before` was shown and emptied when it was last finished.
  std::swap(s.before, between_);
  ++in_flight_;
  if (workers_ == 1 || in_pieces) {
    s.job.in = reader_.get();
    treat_file(&s.job);
    s.job.in = nullptr;
    s.state = slot_state::treated;
    finish_oldest();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s.job.to_treat) {
      s.state = slot_state::queued;
      queue_.push_back(k);
    } else {
      s.state = slot_state::treated;
    }
  }
  if (s.job.to_treat) work_ready_.notify_one();
  // What is ready in order is finished at once, so that messages show as
  // the run goes; in a preview, where finishing takes long (the patch),
  // not while a free slot could give an idle worker a file.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (in_flight_ == 0 || slots_[oldest_].state != slot_state::treated) break;
      if (!helps_ && queue_head_ == queue_.size() && in_flight_ < slots_.size()) break;
    }
    finish_oldest();
  }
}

void file_pipeline::finish_oldest() {
  slot& s = slots_[oldest_];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (s.state != slot_state::treated) {
      if (helps_ && queue_head_ < queue_.size())
        treat_queued(lock, reader_.get());
      else
        work_done_.wait(lock);
    }
  }
  // A file whose output found no room while other files' outputs were
  // being written is treated again at its turn, when the files before it
  // gave back what they did not keep, as one treated after them would be.
  if (s.job.out_of_room && workers_ > 1) {
    restart_treatment(&s.job);
    s.job.in = reader_.get();
    treat_file(&s.job);
    s.job.in = nullptr;
  }
  show_messages(&s.before);
  const bool finished = finish_file(&s.job);
  if (s.job.placed && same_dir(*s.job.dir, *listed_dir_)) {
    if (auto written = written_here_.find(s.job.out_name); written != written_here_.end())
      written->second = s.job.placed;
  }
  if (!finished) {
    // The run ends here, as it would have at this file's fatal line: the
    // caller ends it, with this pipeline still there to settle.
    s.state = slot_state::free;
    oldest_ = (oldest_ + 1) % slots_.size();
    --in_flight_;
    throw fatal_end{s.job.fatal_code};
  }
  s.state = slot_state::free;
  oldest_ = (oldest_ + 1) % slots_.size();
  --in_flight_;
}

void file_pipeline::finish_all() {
  while (in_flight_ > 0) finish_oldest();
  show_messages(&between_);
}

void file_pipeline::abandon_all() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  for (; in_flight_ > 0; --in_flight_) {
    slot& s = slots_[oldest_];
    abandon_file(&s.job);
    s.state = slot_state::free;
    oldest_ = (oldest_ + 1) % slots_.size();
  }
}

unsigned default_workers() { return usable_processors(); }

void set_run_pipeline(file_pipeline* pipeline) {
  run_pipeline = pipeline;
  if (pipeline) at_end_run(settle_output_at_fatal_end);
}

void settle_output_at_fatal_end() {
  if (run_pipeline) run_pipeline->abandon_all();
}
