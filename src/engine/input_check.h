// Whether an input is still the file its treatment read, looked at just
// before the result takes a place: another program may have saved it anew
// (a new file renamed over it) or written into it while it was treated,
// and the result of the old text must not replace that.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

struct file_job;

// Whether `now` is still the file that was `read` when it was opened: the
// same device, inode, size and last-write time, and the same change time,
// or, for a file whose change time this run moved itself, one no later
// than `own_change_until` (the time right after this run last did).
bool same_as_read(const file_version& read, const file_version& now,
                  const std::optional<int64_t>& own_change_until);

enum class input_now {
  as_read,  // the file that was read, unchanged
  changed,  // another file, changed, or gone
  unknown,  // it could not be looked at
};

// Looks at the job's input through its directory handle (no link
// followed) and compares it with the version its treatment opened.
// Main thread, in the run's order.
input_now check_input(const file_job& job);

// This run has just moved the change time of the file `id` itself: it
// linked it into the undo journal, or renamed a result over one of its
// names. Later checks of its other names allow for that. Main thread.
void note_own_change(const file_identity& id);
