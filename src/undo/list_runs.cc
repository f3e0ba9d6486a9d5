/*
 * Prints the runs that can still be undone, with what is left to give back in each. list_runs()
 * opens the journal's root, then takes the runs one by one: read_run() parses the record file and
 * show_run() prints the result. A run that cannot be read is reported and passed over, so the rest
 * still appear.
 */
#include "undo/list_runs.h"

#include <cstdio>
#include <string>

#include "base/numbers.h"
#include "platform/platform.h"
#include "platform/state_files.h"
#include "undo/journal_format.h"
#include "undo/run_store.h"

namespace {

// The journal of the run `name`; nullopt when it cannot be read.
std::optional<journal> read_run(const state_dir& root, const std::string& name) {
  std::optional<state_dir> dir = open_dir_below(root, name, false);
  record_file records;
  if (!dir || !records.open(*dir, kJournalFile, false)) return std::nullopt;
  std::optional<std::string> text = records.read_all();
  if (!text) return std::nullopt;
  return parse_journal(*text);
}

void show_run(const std::string& name, const journal& j) {
  const std::optional<uint64_t> number = run_number(name);
  printf("\n%s. %s  %s\n", number ? std::to_string(*number).c_str() : "-",
         local_date_time(j.header.when).c_str(),
         display_path(j.header.start_dir).c_str());
  for (const std::string& file : j.header.options_files) {
    const std::string shown = file == kStandardInputName ? file : display_path(file);
    printf("   Options file: %s\n", shown.c_str());
  }
  const journal_totals t = totals_of(j);
  uint64_t created = 0;
  // totals_of() counts created files among its files, so they are counted apart here by the same
  // rule: three kept and two created, one of these done, show as 4 files (1 created).
  for (const journal_entry& e : j.entries) created += !e.done && e.created;
  printf("   Files: %s", group_digits64(t.files).c_str());
  if (created > 0) printf(" (%s created)", group_digits64(created).c_str());
  printf(", bytes of originals: %s\n", group_digits64(t.bytes).c_str());
}

}  // namespace

int list_runs() {
  std::string root_path;
  state_dir root;
  const root_status status = open_journal_root(&root_path, &root);
  switch (status) {
    case root_status::usable:
      break;
    case root_status::missing:
      printf("No runs recorded\n");
      return 0;
    case root_status::not_safe:
    case root_status::failed:
      show_root_problem(status, root_path);
      // Both problems are shown, but only `failed` changes the exit code.
      return status == root_status::failed ? 1 : 0;
  }
  // Comes before the names are listed, since show_run() takes each number from the name.
  number_old_runs(root);
  int shown = 0;
  for (const std::string& name : runs_newest_first(root)) {
    std::optional<journal> j = read_run(root, name);
    if (!j) {
      printf("%sCannot read the undo journal:\n\"%s\"\n", shown == 0 ? "" : "\n",
             display_path(host_join(host_join(root_path, name), kJournalFile)).c_str());
      continue;
    }
    // Set only by an "undone" line; a run with just some entries done is still listed.
    if (j->undone) continue;
    if (shown == 0) printf("Runs recorded in %s, newest first:\n", display_path(root_path).c_str());
    ++shown;
    show_run(name, *j);
  }
  if (shown == 0) printf("No runs recorded\n");
  return 0;
}
