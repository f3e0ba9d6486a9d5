#include "engine/rewrite_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/numbers.h"
#include "base/run_core.h"
#include "engine/file_pieces.h"
#include "engine/input_check.h"
#include "engine/line_pass.h"
#include "engine/preview.h"
#include "engine/rename_entry.h"
#include "platform/ascii.h"
#include "undo/journal.h"
#include "undo/temp_record.h"

namespace {

std::atomic<unsigned> temp_counter{1};
// Names of output files that are written before they take their place,
// where the file system cannot leave them unnamed meanwhile.
std::atomic<unsigned> output_counter{1};

// The run's next temporary name; each call moves the counter on.
std::string next_temp_name() { return "TMP" + std::to_string(temp_counter++) + ".$$$"; }
std::string next_output_name() { return "OUT" + std::to_string(output_counter++) + ".$$$"; }

// Writes a line to the verbose file and counts it.
void verbose_line(file_messages& m, const char* format, const std::string& text) {
  fprintf(m.to_verbose(), format, text.c_str());
  m.verbose_lines += 1;
}

bool verbose_file_open() { return verbose_file_in_use() && core.stat_fp; }

void report_same_names(file_job* job) {
  file_messages& m = job->messages;
  if (verbose_file_in_use()) {
    fprintf(m.to_verbose(), "***QUOB***** 1. Input and Output file names are the same:\n");
    fprintf(m.to_verbose(), "%s\n", job->IP_file.c_str());
    m.verbose_lines += 2;
    m.error_detected = true;
  } else {
    fprintf(m.to_console(), "2. Input and Output file names are the same:\n");
    fprintf(m.to_console(), "%s\n", job->IP_file.c_str());
  }
}

// BINARYFILES = SKIP: a file whose first 8 KB hold a NUL byte is binary.
constexpr size_t kBinaryProbe = 8192;

bool holds_nul(std::string_view bytes) {
  return memchr(bytes.data(), '\0', bytes.size()) != nullptr;
}

// Whether the listed file `id` at `name` in `dir` is binary; a file that
// cannot be read counts as text (its treatment reports it).
bool file_is_binary(const dir_handle& dir, const std::string& name,
                    const std::optional<file_identity>& id) {
  input_file f;
  if (!id || !f.open_exact(dir, name, &*id)) return false;
  char head[kBinaryProbe];
  size_t have = 0;
  while (have < sizeof head) {
    long got = f.read(head + have, sizeof head - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  return holds_nul(std::string_view(head, have));
}

// Names a binary file left alone: in the verbose file when one is in use;
// in test mode, which lists every file, otherwise on the console.
void leave_binary_alone(file_job* job) {
  file_messages& m = job->messages;
  job->why_left = left_alone::binary;
  if (verbose_file_in_use())
    verbose_line(m, "***QUOB***** Binary file left alone: \"%s\"\n", job->IP_file);
  else if (core.test_mode)
    fprintf(m.to_console(), "Binary file left alone: \"%s\"\n", job->IP_file.c_str());
}

void report_test_names(file_job* job) {
  file_messages& m = job->messages;
  FILE* f = verbose_file_in_use() ? m.to_verbose() : m.to_console();
  fprintf(f, "Read: \"%s\"\n", job->IP_file.c_str());
  fprintf(f, "    : \"%s\"\n", job->OP_file.c_str());
  if (verbose_file_in_use()) m.verbose_lines += 2;
}

// Records a temporary file that got its name when it was made (where the
// file system cannot make it without one): a kill in the moment before
// this leaves it unrecorded, and so left alone.
void record_named_temp(file_job* job, const output_file& f) {
  if (std::optional<file_identity> id = f.identity())
    job->temp_number = record_temp(job->node.rel_dir, *job->dir, job->named_temp,
                                   {id->device, id->inode, 0, 0}, false);
}

// The job's temporary file stands under its name no more.
void temp_gone(file_job* job) {
  temp_settled(job->temp_number);
  job->temp_number = 0;
}

// Names a file that another program changed while it was treated; its
// result takes no place.
void report_changed_meanwhile(file_job* job) {
  file_messages& m = job->messages;
  if (verbose_file_open())
    verbose_line(m, "***QUOB***** File changed while it was treated: \"%s\"\n", job->IP_file);
  else
    fprintf(m.to_console(), "File changed while it was treated: \"%s\"\n", job->IP_file.c_str());
  m.error_detected = true;
}

// Creates the in-place temporary file in `f`: without a name where the
// file system allows it, so that nothing is left behind should the process
// die before the file is complete; else under its name, and should that
// name appear meanwhile, under the next one. Keeps OP_file naming the file.
bool create_temp(file_job* job, output_file& f) {
  if (core.preview) return create_preview_output(job, f);
  const dir_handle& dir = *job->dir;
  if (f.create_unnamed(dir)) return true;
  while (!f.create_new(dir, job->out_name)) {
    if (!exact_name_exists(dir, job->out_name)) return false;
    job->out_name = temp_name(dir);
    job->OP_file = *job->node.dir + "\\" + job->out_name;
  }
  job->named_temp = job->out_name;
  record_named_temp(job, f);
  return true;
}

// Whether the in-place temporary file was, or could have been, opened: it
// is created when its first byte is written (or, for a changed file that
// came out empty, now); a file that got no byte needs only a directory it
// could have been created in.
bool in_place_output_opened(file_job* job, bool changed) {
  text_writer& out = *job->out;
  if (out.creation_failed()) return false;
  if (changed) return out.create_now();
  return out.is_open() || job->dir->writable();
}

// Where a job's messages and counts stood before its line pass.
struct pass_start {
  size_t console = 0;
  size_t verbose = 0;
  uint32_t verbose_lines = 0;
  bool error_detected = false;
  uint32_t longest_read = 0;
  uint32_t longest_written = 0;
};

pass_start mark_pass_start(file_job* job) {
  file_messages& m = job->messages;
  return {m.console.text().size(), m.verbose.text().size(), m.verbose_lines,
          m.error_detected, job->longest_read, job->longest_written};
}

// The in-place temporary file is created only when its first byte is
// written. When that fails, the file is treated as one whose output could
// not be opened: what its pass showed and counted is taken back.
void output_not_opened(file_job* job, const pass_start& start) {
  file_messages& m = job->messages;
  m.console.truncate(start.console);
  m.verbose.truncate(start.verbose);
  m.verbose_lines = start.verbose_lines;
  m.error_detected = start.error_detected;
  job->longest_read = start.longest_read;
  job->longest_written = start.longest_written;
  job->changed_lines = 0;
  job->set_matches.clear();
  job->fatal_code = -1;
  job->to_finish = file_job::finish::nothing;
  job->out->abandon();
  job->in->close();
  fprintf(m.to_console(), "Cannot open file for OUTPUT:\n\"%s\"\n", job->OP_file.c_str());
}

// Creates the file that takes the place of NAME.<out_ext> when it is
// finished: refused where NAME.<out_ext> itself could not be written.
bool create_output(file_job* job) {
  const dir_handle& dir = *job->dir;
  if (!can_write_over(dir, job->out_name)) return false;
  if (core.preview) return create_preview_output(job);
  if (job->out->create_unnamed(dir, 0666)) return true;
  for (;;) {
    std::string name = next_output_name();
    if (job->out->create_new(dir, name, 0666)) {
      job->named_temp = name;
      if (std::optional<file_identity> id = job->out->identity())
        job->temp_number =
            record_temp(job->node.rel_dir, dir, name, {id->device, id->inode, 0, 0}, false);
      return true;
    }
    if (!exact_name_exists(dir, name)) return false;
  }
}

// Gives a complete unnamed file a name: `*name`, or when that has appeared
// meanwhile, the next free one `next` gives. It is recorded before each
// name is tried. False if it cannot be named. Where `named_id` is given, it
// receives the file's identity as the record took it (one look fewer for
// the caller on the thread that finishes every file).
template <typename Next>
bool name_unnamed(file_job* job, std::string name, Next next,
                  std::optional<file_identity>* named_id = nullptr) {
  file_identity id;
  file_stamp stamp;
  const bool stamped = job->out->stamp(&id, &stamp.size, &stamp.mtime_ns);
  stamp.device = id.device;
  stamp.inode = id.inode;
  if (stamped && named_id) *named_id = id;
  for (;;) {
    job->temp_number = stamped ? record_temp(job->node.rel_dir, *job->dir, name, stamp, true) : 0;
    if (job->out->link_as(*job->dir, name)) break;
    temp_gone(job);  // never named
    if (job->out->link_errno() != EEXIST) return false;
    name = next();
  }
  job->named_temp = std::move(name);
  return true;
}

// Whether the input is still the file the treatment read; where it is not,
// *problem or job->input_changed says so.
bool input_still_as_read(file_job* job, const char** problem) {
  switch (check_input(*job)) {
    case input_now::as_read:
      return true;
    case input_now::changed:
      job->input_changed = true;
      return false;
    case input_now::unknown:
      *problem = "Cannot replace file, file left unchanged";
      return false;
  }
  return false;
}

// Ends the treatment of an in-place file: puts the temporary file in the
// place of the input when the line pass changed something, every step
// succeeded and the input is still the file that was read; otherwise
// removes it and leaves the input as it is. Returns the identity of the
// file at the input's name when it holds what the run leaves there (the
// rewritten file, or the unchanged input), without a problem.
std::optional<file_identity> finish_in_place(file_job* job) {
  const dir_handle& dir = *job->dir;
  const char* problem = job->problem;
  // Where the file system has no unnamed files the temporary file was
  // named when it was made; it is closed before its rename, as its close
  // is the last of its writes.
  const bool named_at_creation = !job->named_temp.empty();
  bool to_replace = !problem && job->file_changed;
  // Checked before the journal keeps the input, which then keeps nothing
  // of a file changed meanwhile; what remains of the window is the
  // journal's step, the naming and the rename.
  if (to_replace) to_replace = input_still_as_read(job, &problem);
  if (to_replace) journal_before_rename(job->node.rel_dir, dir, job->in_name, *job->out);
  const bool journaled = to_replace;
  // Named and renamed at once: a kill between the two leaves the complete
  // file under its temporary name, recorded for the next run to remove.
  std::optional<file_identity> written;
  if (to_replace && !named_at_creation &&
      !name_unnamed(job, job->out_name, [&] { return temp_name(dir); }, &written)) {
    problem = "Cannot replace file, file left unchanged";
    to_replace = false;
  }
  // What takes the input's place, read while the file is open.
  if (!written) written = job->out->identity();
  bool closed = true;
  if (named_at_creation) {
    closed = job->out->close();
    if (!closed && !problem && !job->input_changed) {
      problem = "Cannot write temporary file, file left unchanged";
      to_replace = false;
    }
  }
  const bool replaced = to_replace && replace_file(dir, job->named_temp, job->in_name);
  if (to_replace && !replaced) problem = "Cannot replace file, file left unchanged";
  // The journal's link and the rename moved the change time of the input's
  // other names.
  if (journaled && job->read_version.links > 1) note_own_change(job->read_version.id);
  // An unnamed file that was never named vanishes with the close.
  if (!named_at_creation) closed = job->out->close();
  if (replaced) {
    temp_gone(job);
    if (!closed) problem = "Cannot close file after replacing it";
  } else if (!job->named_temp.empty()) {
    if (delete_file(dir, job->named_temp))
      temp_gone(job);
    else if (!to_replace)
      report_file_problem(job->messages, "Cannot delete temporary file", job->OP_file);
  }
  job->named_temp.clear();
  if (job->input_changed) report_changed_meanwhile(job);
  if (problem) report_file_problem(job->messages, problem, job->IP_file);
  if (problem || job->input_changed) return std::nullopt;
  return replaced ? written : job->node.id;
}

// Puts a written output file in the place of NAME.<out_ext>, with the
// permissions of the file it replaces, while its input is still the file
// that was read. False, leaving nothing of it, if any step failed or the
// input changed (job->input_changed).
bool place_output(file_job* job) {
  const dir_handle& dir = *job->dir;
  text_writer& out = *job->out;
  const char* problem = nullptr;
  bool ok = out.flush();
  // What it replaces, whose change time the journal's link and the rename
  // move for its other names.
  const std::optional<file_version> replacing = regular_file_version(dir, job->out_name);
  if (ok) {
    if (std::optional<file_permissions> p = permissions_of(dir, job->out_name))
      ok = out.set_permissions(*p);
  }
  if (ok) ok = input_still_as_read(job, &problem);
  if (ok) journal_before_rename(job->node.rel_dir, dir, job->out_name, out);
  const bool journaled = ok;
  if (ok && out.is_unnamed()) ok = name_unnamed(job, next_output_name(), next_output_name);
  const std::optional<file_identity> placed = out.identity();
  ok = out.close() && ok;
  if (!job->named_temp.empty()) {
    if (ok) ok = replace_file(dir, job->named_temp, job->out_name);
    if (ok || delete_file(dir, job->named_temp)) temp_gone(job);
  }
  if (journaled && replacing && replacing->links > 1) note_own_change(replacing->id);
  if (ok) job->placed = placed;
  job->named_temp.clear();
  return ok;
}

// RENAMES: the file at the input's name, `id`, gets the name the sets make
// of its own.
void rename_file(file_job* job, const file_identity& id) {
  rename_request req;
  req.dir = job->dir.get();
  req.rel_dir = job->node.rel_dir;
  req.display_dir = *job->node.dir;
  req.name = job->in_name;
  req.id = id;
  if (std::optional<std::string> to = rename_entry(req, job->messages))
    job->renamed_to = std::move(*to);
}

// The preview's end of an in-place file: its patch shown, nothing replaced;
// the rename decided before it, as the patch shows it.
void finish_in_place_preview(file_job* job) {
  if (core.renames && !job->problem && job->node.id) rename_file(job, *job->node.id);
  preview_finished(job, true);
  if (job->problem) report_file_problem(job->messages, job->problem, job->IP_file);
}

void finish_output(file_job* job) {
  const bool write_ok = core.preview ? preview_finished(job, true) : place_output(job);
  if (!job->read_ok)
    report_file_problem(job->messages, "Cannot read file, output incomplete", job->IP_file);
  if (job->input_changed) {
    // NAME.<out_ext> stays as it was.
    report_changed_meanwhile(job);
    return;
  }
  if (!write_ok) {
    // What was written is no result, and on a full disk it would take the
    // room that the files after it need. (A preview wrote nothing there.)
    if (!core.preview) delete_file(*job->dir, job->out_name);
    report_file_problem(job->messages, "Cannot write output file", job->OP_file);
  }
}

// What the line pass left in the output of an in-place file, made ready
// to take the input's place; the input closes only after it, since what
// the output held back is copied from the input.
void complete_in_place(file_job* job) {
  text_reader& in = *job->in;
  text_writer& out = *job->out;
  if (!job->read_ok)
    job->problem = "Cannot read file, file left unchanged";
  else if ((job->file_changed && !out.write_held_back()) || !out.flush())
    job->problem = "Cannot write temporary file, file left unchanged";
  else if (job->file_changed && !out.set_permissions(in.permissions()))
    job->problem = "Cannot replace file, file left unchanged";
}

void start_job(file_job* job) {
  job->messages.clear();
  job->to_treat = false;
  job->piece_workers = 0;
  job->changed_lines = 0;
  job->set_matches.clear();
  job->fatal_code = -1;
  job->why_left = left_alone::no;
  job->to_finish = file_job::finish::nothing;
  job->file_changed = false;
  job->read_ok = true;
  job->problem = nullptr;
  job->named_temp.clear();
  job->temp_number = 0;
  job->read_version = file_version{};
  job->input_changed = false;
  job->placed.reset();
  job->may_rename = false;
  job->renamed_to.clear();
  job->out_of_room = false;
  job->preview_name.clear();
  job->patch.clear();
  job->patch_ready = false;
  job->read_dir.reset();
  job->read_name.clear();
}

}  // namespace

void report_file_problem(file_messages& m, const char* what, const std::string& path) {
  if (verbose_file_open()) {
    fprintf(m.to_verbose(), "***QUOB***** %s:\n\"%s\"\n", what, path.c_str());
    m.verbose_lines += 2;
  } else {
    fprintf(m.to_console(), "%s:\n\"%s\"\n", what, path.c_str());
  }
  m.error_detected = true;
}

std::string temp_name(const std::string& dir) {
  for (;;) {
    std::string name = next_temp_name();
    if (!exact_name_exists(dir + name)) return name;
  }
}

std::string temp_name(const dir_handle& dir) {
  for (;;) {
    std::string name = next_temp_name();
    if (!exact_name_exists(dir, name)) return name;
  }
}

std::string temp_name_for(const dir_handle& dir, const std::string& in_name) {
  // Where the name is shown it must be free when it is shown.
  if (core.test_mode || verbose_file_in_use()) return temp_name(dir);
  // Otherwise the exclusive create moves on to the next name should this
  // one exist: only a name that could be the input's own is looked up.
  for (;;) {
    std::string name = next_temp_name();
    if (!equal_ignore_case(name, in_name) || !exact_name_exists(dir, name)) return name;
  }
}

bool replace_in_place(const std::string& tmp, const std::string& target) {
  if (replace_file(tmp, target)) return true;
  delete_file(tmp);
  return false;
}

bool replace_in_place(const dir_handle& dir, const std::string& tmp, const std::string& target) {
  if (replace_file(dir, tmp, target)) return true;
  delete_file(dir, tmp);
  return false;
}

void name_file(file_job* job, const file_node& node, std::shared_ptr<const dir_handle> dir) {
  start_job(job);
  job->node = node;
  job->dir = std::move(dir);
  const std::string& out_ext = *node.out_ext;
  job->in_name = node.Name + node.Ext;
  job->in_place = !out_ext.empty() && out_ext[0] == '*';
  job->IP_file = *node.dir + "\\" + job->in_name;
  job->out_name = job->in_place ? temp_name_for(*job->dir, job->in_name)
                                : node.Name + "." + out_ext;
  job->OP_file = *node.dir + "\\" + job->out_name;
  // Lines no longer than the longest so far need no measuring.
  job->longest_read = core.longest_read;
  job->longest_written = core.longest_written;

  if (equal_ignore_case(job->IP_file, job->OP_file)) {
    report_same_names(job);
    return;
  }
  if (job->OP_file.size() > kPathMax) {
    report_file_problem(job->messages,
                        "Output file path longer than 2000 characters, file skipped",
                        job->OP_file);
    return;
  }
  if (core.test_mode) {
    if (core.skip_binary && file_is_binary(*job->dir, job->in_name, job->node.id))
      leave_binary_alone(job);
    else
      report_test_names(job);
    // Listed at its turn, in the run's order.
    job->may_rename = core.renames && job->in_place;
    return;
  }
  job->to_treat = true;
}

void treat_file(file_job* job) {
  if (!job->to_treat) return;
  text_reader& in = *job->in;
  text_writer& out = *job->out;
  file_messages& m = job->messages;
  // Only the file the listing saw is read, never what stands at its name
  // by now (a link, a FIFO, another file).
  const dir_handle& from = job->read_dir ? *job->read_dir : *job->dir;
  const std::string& name = job->read_dir ? job->read_name : job->in_name;
  if (!job->node.id || !in.open_exact(from, name, &*job->node.id)) {
    fprintf(m.to_console(), "Cannot open file for INPUT:\n\"%s\"\n", job->IP_file.c_str());
    return;
  }
  job->read_version = in.version();
  // The lines are read from what this first read brought in.
  if (core.skip_binary && holds_nul(in.head(kBinaryProbe))) {
    in.close();
    leave_binary_alone(job);
    return;
  }
  if (!core.count_only) {
    // Where deleting a read-only file fails, such a file stays as it was;
    // a rename would replace it all the same, so it is refused here.
    if (job->in_place && in.permissions().read_only()) {
      in.close();
      report_file_problem(m, "File is read-only, file left unchanged", job->IP_file);
      return;
    }
    // In place, the temporary file is created only once something differs
    // from the input (see in_place_output_opened).
    if (!job->in_place && !create_output(job)) {
      fprintf(m.to_console(), "Cannot open file for OUTPUT:\n\"%s\"\n", job->OP_file.c_str());
      in.close();
      return;
    }
    job->to_finish = job->in_place ? file_job::finish::in_place : file_job::finish::output;
    if (job->in_place) {
      out.create_later([job](output_file& f) { return create_temp(job, f); });
      // Nothing is written for a file the sets leave as it is.
      out.hold_back_while_same_as(&in);
    }
  }
  const pass_start start = mark_pass_start(job);
  if (verbose_file_in_use()) {
    if (job->in_place) verbose_line(m, " Input File: \"%s\"\n", job->IP_file);
    verbose_line(m, "Output File: \"%s\"\n", job->OP_file);
  }

  if (core.preview) preview_starting(job);
  line_pass_result result;
  try {
    result = job->piece_workers > 1 && cut_in_pieces(job->read_version.size)
                 ? rewrite_in_pieces(*job, job->piece_workers)
                 : rewrite_lines(*job);
  } catch (const fatal_end& fatal) {
    if (job->in_place && !core.count_only && !out.create_now()) {
      output_not_opened(job, start);
      return;
    }
    job->fatal_code = fatal.code;
    if (job->in_place) out.hold_back_while_same_as(nullptr);
    in.close();
    return;
  } catch (const line_too_long_skip&) {
    // Its output is dropped at its turn (see finish_file).
    job->why_left = left_alone::long_line;
    if (job->in_place) out.hold_back_while_same_as(nullptr);
    in.close();
    return;
  }
  if (job->in_place && !core.count_only && !in_place_output_opened(job, result.file_changed)) {
    output_not_opened(job, start);
    return;
  }

  if (verbose_file_in_use())
    verbose_line(m, "Changed Lines: %10s\n", group_digits(result.changed_in_file));
  job->changed_lines = result.changed_in_file;
  job->file_changed = result.file_changed;
  job->read_ok = !in.error() && !result.read_failed;
  if (core.count_only) {
    in.close();
    if (!job->read_ok) report_file_problem(m, "Cannot read file, count incomplete", job->IP_file);
    return;
  }
  if (job->in_place)
    complete_in_place(job);
  else
    out.flush();  // a failure shows again when the file is placed
  job->out_of_room = out.out_of_room();
  if (core.preview) preview_treated(job);
  in.close();
}

bool finish_file(file_job* job) {
  if (job->why_left != left_alone::no) {
    // Nothing of its output stays: the input, and NAME.<out_ext> where one
    // was there before, are as they were; nothing was renamed.
    abandon_file(job);
    if (core.preview && job->in_place) preview_show_renamed(*job);
    show_messages(&job->messages);
    if (job->why_left == left_alone::binary)
      core.binary_left_alone += 1;
    else
      core.long_lines_left_alone += 1;
    return true;
  }
  if (job->fatal_code >= 0) {
    show_messages(&job->messages);
    // An output file keeps the lines written before the fatal one; an
    // in-place input stays as it was.
    if (job->to_finish == file_job::finish::output) {
      core.preview ? preview_finished(job, false) : place_output(job);
      if (job->input_changed) {
        report_changed_meanwhile(job);
        show_messages(&job->messages);
      }
    } else {
      abandon_file(job);
    }
    job->to_finish = file_job::finish::nothing;
    return false;
  }
  if (job->to_finish == file_job::finish::in_place) {
    if (core.preview) {
      finish_in_place_preview(job);
    } else if (std::optional<file_identity> now = finish_in_place(job); now && core.renames) {
      rename_file(job, *now);
    }
  } else if (job->to_finish == file_job::finish::output) {
    finish_output(job);
  } else if (job->may_rename) {
    rename_file(job, job->node.id.value_or(file_identity{}));
  }
  job->to_finish = file_job::finish::nothing;
  show_messages(&job->messages);
  add_file_counts(*job);
  return true;
}

void restart_treatment(file_job* job) {
  abandon_file(job);
  start_job(job);
  job->to_treat = true;
}

void abandon_file(file_job* job) {
  if (job->in) job->in->close();
  if (job->out && job->out->is_open()) job->out->abandon();
  if (!job->named_temp.empty() && delete_file(*job->dir, job->named_temp)) temp_gone(job);
  job->named_temp.clear();
  if (core.preview) preview_abandoned(job);
  job->to_finish = file_job::finish::nothing;
}
