// Treating the selected files on several threads while the run takes every
// result in its own order. Files are named in the order they are handed
// in, treated by a pool of worker threads (read, passed through the sets,
// written to outputs that have no place yet), and finished one by one in
// that same order on the thread that hands them in: a file's messages are
// shown, its counts added and its output put in place only after every
// file before it. So what a run shows and leaves is that of a run that
// treats one file at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/file_job.h"
#include "engine/file_messages.h"
#include "engine/file_node.h"
#include "platform/platform.h"

class file_pipeline {
 public:
  // `workers` files are treated at once: by workers - 1 threads and by the
  // thread that hands them in while it waits (in a preview, by `workers`
  // threads, the one that hands them in writing the patch). With 1, no
  // thread is started:
  // each file is treated and finished when it is handed in.
  explicit file_pipeline(unsigned workers);
  ~file_pipeline();
  file_pipeline(const file_pipeline&) = delete;
  file_pipeline& operator=(const file_pipeline&) = delete;

  // What the walk shows between files: shown in order with the files'
  // messages, before those of the next file handed in.
  file_messages& between() { return between_; }

  // Hands in the next file of the run, which lies in `dir`. May first
  // finish files handed in before; a fatal error in one of them throws
  // fatal_end with the code the run ends with, once the files before it are
  // finished and it is dropped. A file that an earlier file of the same listing writes is read as
  // that one left it: the file it put there, not the one listed.
  void treat(const file_node& node, std::shared_ptr<const dir_handle> dir);

  // Finishes every file handed in, then shows what between() holds. Throws
  // fatal_end as treat() does.
  void finish_all();

  // Whether a file handed in and not yet finished lies in the directory
  // `dir` identifies.
  bool busy_in(const file_identity& dir) const;

  // Stops the workers once the files they are treating are done, and
  // drops every file not finished: nothing of its output stays.
  void abandon_all();

 private:
  enum class slot_state { free, queued, treating, treated };
  struct slot {
    file_job job;
    file_messages before;  // shown before the job's own messages
    slot_state state = slot_state::free;
    std::unique_ptr<text_writer> writer;
  };

  void work();
  // Treats the oldest file waiting for a thread; `lock` holds mutex_ and
  // is let go meanwhile.
  void treat_queued(std::unique_lock<std::mutex>& lock, text_reader* reader);
  // Waits for the oldest file handed in and finishes it.
  void finish_oldest();

  unsigned workers_;
  bool helps_ = true;  // the thread that hands files in treats them while it waits
  std::vector<slot> slots_;
  size_t oldest_ = 0;     // the slot finished next
  size_t in_flight_ = 0;  // slots handed in and not finished
  file_messages between_;
  std::unique_ptr<text_reader> reader_;  // of the thread that hands files in

  // The directory of the files handed in last, and the output files its
  // files handed in so far write, each with the file put there once
  // finished.
  std::shared_ptr<const dir_handle> listed_dir_;
  std::unordered_map<std::string, std::optional<file_identity>> written_here_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::vector<size_t> queue_;  // slots waiting for a worker, oldest first
  size_t queue_head_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The number of files treated at once when the run does not say: the
// processors the process may use.
unsigned default_workers();

// The run's pipeline while one exists, for settling at a fatal end (the
// first one set registers settle_output_at_fatal_end with end_run).
void set_run_pipeline(file_pipeline* pipeline);

// Settles the files being written when the run ends fatally: every file
// not finished is dropped. Nothing is done when none is being written.
void settle_output_at_fatal_end();
