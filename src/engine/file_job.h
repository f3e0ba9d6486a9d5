// One selected file's treatment: what it works on and what it leaves for
// the run. It is kept apart from the run's state so that files can be
// treated side by side and their results taken in the run's order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_messages.h"
#include "engine/file_node.h"
#include "engine/set_counts.h"
#include "platform/platform.h"
#include "platform/text_stream.h"
#include "review/change_record.h"

// A fatal error in the middle of a file (a line or result too long): the
// treatment stops where it is, and the run ends once the file's turn comes.
struct fatal_end {
  int code = 1;
};

// With LONGLINES = SKIP, a line or result too long stops the treatment
// instead, after its message: the file is left as it was and the run goes on.
struct line_too_long_skip {};

// Why a file was left alone instead of treated.
enum class left_alone { no, binary, long_line };

struct file_job {
  // What to treat.
  file_node node;
  std::shared_ptr<const dir_handle> dir;  // the directory it lies in
  std::string in_name;                    // Name + Ext, as the directory holds it
  bool in_place = false;
  std::string IP_file;   // the report forms of input and output
  std::string OP_file;
  std::string out_name;  // in place: the temporary name shown
  bool to_treat = false;  // false: the file needs no more than a message
  // The threads a large file may be cut in pieces for (see file_pieces.h);
  // 0 or 1: one pass.
  unsigned piece_workers = 0;

  // The streams of the line pass.
  text_reader* in = nullptr;
  text_writer* out = nullptr;

  // What the treatment leaves for the run.
  file_messages messages;
  uint32_t changed_lines = 0;
  uint32_t longest_read = 0;  // start at the run's, so that lines that cannot
  uint32_t longest_written = 0;  // beat them need no measuring
  set_counts set_matches;  // by set of config.sets
  int fatal_code = -1;                // a fatal_end stopped the treatment
  left_alone why_left = left_alone::no;  // not counted as treated, nothing written

  // Left to the file's turn: naming, renaming or removing the output.
  enum class finish { nothing, in_place, output } to_finish = finish::nothing;
  bool file_changed = false;
  bool read_ok = true;
  bool out_of_room = false;  // the output could not be written for want of room
  const char* problem = nullptr;  // found while writing; reported at the end
  std::string named_temp;         // the output's name in `dir` while it has one
  unsigned temp_number = 0;       // its entry in the run's record of temporaries (0: none)
  // The input as its treatment opened it, which alone the result may replace
  // or be made from; another program changed it meanwhile (nothing placed).
  file_version read_version;
  bool input_changed = false;
  // The file the finished job put in the place of NAME.<out_ext>, which a
  // later file of the run may read. (An input rewritten in place is never
  // selected again in the same listing.)
  std::optional<file_identity> placed;

  // RENAMES: the file may be renamed at its turn (it was listed in test
  // mode, or treated in place without a problem), and the name it was
  // given then (empty: it keeps its name).
  bool may_rename = false;
  std::string renamed_to;

  // A preview (/P): the output's name in the scratch directory, the patch
  // made while the file was treated, whether it is made against the file
  // in the tree, and where the input is read from when an earlier file of
  // the listing wrote it (else from `dir` under `in_name`).
  std::string preview_name;
  std::string patch;
  bool patch_ready = false;
  std::shared_ptr<const dir_handle> read_dir;
  std::string read_name;
  // What the line pass changed, when the preview can make the patch from it
  // (made for an in-place file before its pass; else null).
  change_record* record = nullptr;
  // The pass need not write the output: the preview makes the patch from
  // the record (and passes the file again should the record give way).
  bool output_unneeded = false;

  // The streams' storage, when the job owns them.
  std::unique_ptr<text_reader> own_in;
  std::unique_ptr<text_writer> own_out;
  std::unique_ptr<change_record> own_record;
};

// The path of `name` in the job's directory, from the start directory, parts
// joined by '/': how the preview and the undo journal name a file.
std::string path_in_tree(const file_job& job, const std::string& name);

// As path_in_tree, with the directories renamed as the run leaves them.
std::string path_after_run(const file_job& job, const std::string& name);

// Adds what the treatment counted to the run's counts: changed lines,
// longest lines, each set's matches.
void add_file_counts(const file_job& job);
