#include "engine/preview.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/state_files.h"
#include "base/end_run.h"
#include "base/run_core.h"
#include "config/config_state.h"
#include "engine/debug_trace.h"
#include "engine/line_pass.h"
#include "review/change_record.h"
#include "review/file_patch.h"
#include "review/rename_patch.h"

namespace {

// A result the run left at a name of the listing being treated: a file in
// the scratch directory.
struct left_file {
  std::string scratch_name;
  file_identity id;
};

struct preview_state {
  int patch_fd = -1;
  bool colour = false;
  std::string scratch_path;
  std::shared_ptr<dir_handle> scratch;
  state_dir scratch_lock;  // held while the scratch directory is in use
  std::atomic<unsigned> counter{1};
  bool keep_results = false;  // whether a result may be read or replaced later
  // Main thread only: the directory whose files are being handed in, and
  // what the run left at names in it.
  std::optional<file_identity> listing;
  std::unordered_map<std::string, left_file> left;
  // Records of changes that files no longer need, with their memory, for
  // the files after them.
  std::mutex spare_lock;
  std::vector<std::unique_ptr<change_record>> spare_records;
  // Main thread only: the parts of a patch written at once, its headers,
  // and whether a write of the patch failed.
  std::vector<std::string_view> parts;
  std::string heads;
  bool patch_incomplete = false;
};

preview_state preview;

// Reads all of a file that has read_at (an input_file or a text_reader).
template <typename File>
bool read_all(File& f, std::string* text) {
  text->clear();
  char block[1 << 16];
  for (uint64_t at = 0;;) {
    long n = f.read_at(at, block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(block, static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
}

bool read_file(const dir_handle& dir, const std::string& name, const file_identity* listed,
               std::string* text) {
  input_file f;
  return f.open_exact(dir, name, listed) && read_all(f, text);
}

bool read_scratch(const std::string& name, std::string* text) {
  return read_file(*preview.scratch, name, nullptr, text);
}

void drop_scratch(const std::string& name) {
  if (!name.empty()) delete_file(*preview.scratch, name);
}

// The file at `name` in the job's directory in the tree, which the output
// would replace; `*created` when there is none.
bool text_in_tree(const file_job& job, const std::string& name, std::string* text,
                  bool* created) {
  const std::optional<file_identity> id = regular_file_identity(*job.dir, name);
  *created = !id;
  text->clear();
  return !id || read_file(*job.dir, name, &*id, text);
}

// Whether a file of the run may write where another file of its listing
// was: only when some files are written to output files.
bool outputs_beside_inputs() {
  for (const file_spec& spec : config.include_specs)
    if (spec.out_ext.empty() || spec.out_ext[0] != '*') return true;
  return false;
}

// Remembers the job's output as what the run left at `name`, for the files
// of the listing after it; dropped when the job lies elsewhere, or when no
// file after it can read or replace it.
void keep_left(file_job* job, const std::string& name) {
  const std::optional<file_identity>& dir = job->dir->identity();
  std::optional<file_identity> id;
  if (preview.keep_results) id = regular_file_identity(*preview.scratch, job->preview_name);
  if (!dir || !preview.listing || !(*dir == *preview.listing) || !id) {
    drop_scratch(job->preview_name);
  } else {
    left_file& slot = preview.left[name];
    drop_scratch(slot.scratch_name);
    slot = {job->preview_name, *id};
  }
  job->preview_name.clear();
}

// Writes part of the patch; a failure is kept for the run's end.
void put_patch(std::string_view bytes) {
  if (!write_descriptor(preview.patch_fd, bytes)) preview.patch_incomplete = true;
}

// A record's memory is kept for another file, unless a very large file
// made it large.
constexpr size_t kSpareRecordMax = size_t{64} << 20;

void drop_record(file_job* job) {
  job->record = nullptr;
  std::unique_ptr<change_record> record = std::move(job->own_record);
  if (!record || record->body.capacity() + record->plus.capacity() > kSpareRecordMax) return;
  std::lock_guard<std::mutex> hold(preview.spare_lock);
  preview.spare_records.push_back(std::move(record));
}

std::unique_ptr<change_record> spare_record() {
  std::unique_ptr<change_record> record;
  {
    std::lock_guard<std::mutex> hold(preview.spare_lock);
    if (!preview.spare_records.empty()) {
      record = std::move(preview.spare_records.back());
      preview.spare_records.pop_back();
    }
  }
  if (!record) return std::make_unique<change_record>();
  clear_record(record.get());
  return record;
}

// Writes the patch made from the job's record straight from the record,
// in as few calls as the system allows.
void write_recorded_patch(file_job* job) {
  preview.parts.clear();
  recorded_patch_parts(path_in_tree(*job, job->in_name), *job->record, preview.colour,
                       &preview.heads, &preview.parts);
  if (!write_descriptor_parts(preview.patch_fd, preview.parts.data(), preview.parts.size()))
    preview.patch_incomplete = true;
}

// A renamed file's patch goes under a rename header: the record's patch is
// made in memory first.
void take_recorded_patch(file_job* job) {
  recorded_patch_pieces(path_in_tree(*job, job->in_name), *job->record, preview.colour,
                        [&](std::string_view bytes) { job->patch.append(bytes); });
  drop_record(job);
}

bool renamed_by_run(const file_job& job) {
  return path_in_tree(job, job.in_name) !=
         path_after_run(job, job.renamed_to.empty() ? job.in_name : job.renamed_to);
}

void show_patch(file_job* job) {
  if (job->record) write_recorded_patch(job);
  drop_record(job);
  if (!job->patch.empty()) put_patch(job->patch);
  job->patch.clear();
}

}  // namespace

bool divert_console_for_preview() {
  preview.patch_fd = divert_stdout_to_stderr();
  if (preview.patch_fd < 0) return false;
  std::optional<std::string> no_colour = get_env("NO_COLOR");
  preview.colour = is_terminal(preview.patch_fd) && (!no_colour || no_colour->empty());
  return true;
}

std::optional<file_identity> preview_scratch_identity() {
  if (!preview.scratch) return std::nullopt;
  return preview.scratch->identity();
}

bool start_preview() {
  // What killed previews left goes first.
  remove_left_private_dirs();
  at_end_run(end_preview);
  preview.scratch = std::make_shared<dir_handle>();
  std::optional<std::string> path =
      make_private_dir(preview.scratch.get(), &preview.scratch_lock);
  if (!path) return false;
  preview.scratch_path = *path;
  preview.keep_results = outputs_beside_inputs();
  return true;
}

bool preview_patch_complete() { return !preview.patch_incomplete; }

void end_preview() {
  if (preview.scratch_path.empty()) return;
  preview.left.clear();
  remove_private_dir(preview.scratch_path);
  preview.scratch_path.clear();
  preview.scratch_lock = state_dir();
}

// An output that no later file reads lives in memory alone; one that a
// later file may read gets a name in the scratch directory.
template <typename Output>
bool create_output_of(file_job* job, Output& out) {
  if (!job->dir->writable()) return false;
  if (!preview.keep_results && out.create_in_memory()) return true;
  job->preview_name = std::to_string(preview.counter++);
  // With the bits the run's output would get, for the files that read it.
  return out.create_new(*preview.scratch, job->preview_name, job->in_place ? 0600 : 0666);
}

bool create_preview_output(file_job* job, output_file& f) { return create_output_of(job, f); }

bool create_preview_output(file_job* job) { return create_output_of(job, *job->out); }

// What the job's output holds: read back from it while it is open.
bool read_output(file_job* job, std::string* text) {
  if (!job->out->flush()) return false;
  // A named one was opened for writing alone.
  if (!job->preview_name.empty()) return read_scratch(job->preview_name, text);
  return read_all(*job->out, text);
}

namespace {

// Whether every input line gives one output line, whatever the lines hold:
// no block, no blank line dropped.
bool lines_stay_one_for_one() {
  if (core.compress_lines) return false;
  for (const sr_set& set : config.sets)
    if (set.block) return false;
  return true;
}

}  // namespace

void preview_starting(file_job* job) {
  drop_record(job);
  job->output_unneeded = false;
  if (!job->in_place || core.count_only || !lines_stay_one_for_one()) return;
  job->own_record = spare_record();
  job->own_record->colour = preview.colour;
  reserve_record(job->own_record.get(), job->node.size);
  job->record = job->own_record.get();
  // Needed all the same where a later file of the listing may read it.
  job->output_unneeded = !preview.keep_results;
}

namespace {

// Whether the job's patch is made from the pass's record, which then stays
// with the job until its turn: when the record holds and was given every
// byte of the input.
bool patch_from_record(file_job* job) {
  change_record* record = job->record;
  if (record && record->bytes == job->in->tell() && finish_record(record)) return true;
  drop_record(job);
  return false;
}

// Passes the job's input again, writing its output this time into
// `*after`: for the diff, when the record gave way and the output was not
// written. What this pass shows and counts is taken back (the first one's
// stands); false, with `*after` undefined, when it fails.
bool pass_again(file_job* job, std::string* after) {
  file_messages& m = job->messages;
  const size_t console = m.console.text().size(), verbose = m.verbose.text().size();
  const uint32_t verbose_lines = m.verbose_lines;
  const bool error_detected = m.error_detected;
  const set_counts counts = job->set_matches;
  // The trace's count is the run's: a run with a trace has one worker, and
  // without one no pass touches it (nor may this one, beside other workers).
  const bool traced = trace_active();
  const auto debug_count = core.debug_count;
  const auto debug_max = core.debug_max;
  text_writer again;
  if (!again.create_in_memory() || !job->in->seek(0)) return false;
  text_writer* const out = job->out;
  job->out = &again;
  job->output_unneeded = false;
  bool ok = true;
  try {
    rewrite_lines(*job);
  } catch (const fatal_end&) {
    ok = false;  // the input changed meanwhile
  } catch (const line_too_long_skip&) {
    ok = false;
  }
  job->out = out;
  m.console.truncate(console);
  m.verbose.truncate(verbose);
  m.verbose_lines = verbose_lines;
  m.error_detected = error_detected;
  job->set_matches = counts;
  if (traced) {
    core.debug_count = debug_count;
    core.debug_max = debug_max;
  }
  return ok && !job->in->error() && again.flush() && read_all(again, after);
}

}  // namespace

void preview_treated(file_job* job) {
  if (job->in_place) {
    if (job->problem || !job->file_changed) {
      drop_record(job);
      return;
    }
    if (patch_from_record(job)) return;
    std::string before, after;
    const bool unwritten = job->output_unneeded;
    if (!(unwritten ? pass_again(job, &after) : read_output(job, &after)) ||
        !read_all(*job->in, &before)) {
      job->problem = "Cannot write temporary file, file left unchanged";
      return;
    }
    append_file_patch(&job->patch, path_in_tree(*job, job->in_name), before, after, false,
                      preview.colour);
    return;
  }
  std::string before, after;
  bool created = false;
  // A failure shows when the file's turn comes.
  if (!read_output(job, &after) || !text_in_tree(*job, job->out_name, &before, &created)) return;
  append_file_patch(&job->patch, path_after_run(*job, job->out_name), before, after, created,
                    preview.colour);
  job->patch_ready = true;
}

bool preview_finished(file_job* job, bool complete) {
  if (job->in_place) {
    job->out->close();
    const bool changed = !job->problem && job->file_changed;
    if (!changed) job->patch.clear();
    if (changed && job->record && renamed_by_run(*job)) take_recorded_patch(job);
    preview_as_renamed(*job, &job->patch);
    show_patch(job);
    if (changed) {
      keep_left(job, job->in_name);
    } else {
      drop_record(job);
      drop_scratch(job->preview_name);
      job->preview_name.clear();
    }
    return true;
  }
  // What an earlier file of the listing left at the name, which the output
  // replaces instead of the file in the tree.
  const auto k = preview.left.find(job->out_name);
  const left_file* earlier = k != preview.left.end() ? &k->second : nullptr;
  bool ok = true;
  if (!complete || !job->patch_ready || earlier) {
    job->patch.clear();
    std::string before, after;
    bool created = false;
    ok = read_output(job, &after) &&
         (earlier ? read_scratch(earlier->scratch_name, &before)
                  : text_in_tree(*job, job->out_name, &before, &created));
    if (ok)
      append_file_patch(&job->patch, path_after_run(*job, job->out_name), before, after,
                        created, preview.colour);
  }
  // A kept output takes the permission bits of the file it replaces, as the
  // run's does, so that a later file of the listing reads it as the run would.
  if (ok && !job->preview_name.empty()) {
    std::optional<file_permissions> replaced =
        earlier ? permissions_of(*preview.scratch, earlier->scratch_name)
                : permissions_of(*job->dir, job->out_name);
    if (replaced) job->out->set_permissions(*replaced);
  }
  ok = job->out->close() && ok;
  if (!ok) {
    drop_scratch(job->preview_name);
    job->preview_name.clear();
    job->patch.clear();
    return false;
  }
  show_patch(job);
  keep_left(job, job->out_name);
  return true;
}

void preview_abandoned(file_job* job) {
  drop_record(job);
  drop_scratch(job->preview_name);
  job->preview_name.clear();
  job->patch.clear();
}

void preview_as_renamed(const file_job& job, std::string* patch) {
  const std::string from = path_in_tree(job, job.in_name);
  const std::string to =
      path_after_run(job, job.renamed_to.empty() ? job.in_name : job.renamed_to);
  if (from == to) return;
  std::string renamed;
  append_rename_patch(&renamed, from, to, *patch, job.node.size, preview.colour);
  *patch = std::move(renamed);
}

void preview_show_renamed(const file_job& job) {
  std::string patch;
  preview_as_renamed(job, &patch);
  if (!patch.empty()) put_patch(patch);
}

void preview_show_moved(std::string_view from, std::string_view to) {
  std::string patch;
  append_rename_patch(&patch, from, to, "", 0, preview.colour);
  put_patch(patch);
}

bool preview_keeps_results() { return preview.keep_results; }

void preview_listing(const dir_handle& dir) {
  const std::optional<file_identity>& id = dir.identity();
  if (preview.listing && id && *id == *preview.listing) return;
  for (auto& [name, file] : preview.left) drop_scratch(file.scratch_name);
  preview.left.clear();
  preview.listing = id;
}

bool preview_read_as_written(file_job* job) {
  auto k = preview.left.find(job->in_name);
  if (k == preview.left.end()) return false;
  job->read_dir = preview.scratch;
  job->read_name = k->second.scratch_name;
  job->node.id = k->second.id;
  return true;
}
