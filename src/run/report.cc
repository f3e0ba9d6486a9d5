/*
 * Prints the text around a run's results: the settings in force at the head of the verbose file,
 * and the totals at the end. The header goes to run.stat_fp, which must be open by then, and
 * updates run.verbose_lines itself. The statistics take their stream from the caller and hand back
 * a number to add, because run_quob sends them to the console when no verbose file is in use. They
 * read the run's counters, so they come after the pipeline has finished.
 */
#include "run/report.h"

#include "platform/platform.h"
#include "run/run_state.h"

void write_report_header() {
  FILE* f = run.stat_fp;
  fprintf(f, "Velmorin  v %s\n\n", kVersion);
  fprintf(f, "\nReport Generated on %d.%02d.%02d at %s\n", run.start_year,
          run.start_month, run.start_day, time_of_day().c_str());
  fprintf(f, "File Search Specification:\n");
  run.verbose_lines += 5;
  for (const file_spec& spec : run.include_specs) {
    fprintf(f, "%25s: %s\n", "File", spec.Spec.c_str());
    fprintf(f, "%25s: %s\n", "Ext", spec.out_ext.c_str());
    run.verbose_lines += 1;
  }
  // A date is packed as (year - 1980) * 512 + month * 32 + day, and 0 means no range. 22639
  // unpacks as 22639 / 512 = 44, so 2024, then 707 % 16 = 3 and 22639 % 32 = 15: 2024.03.15.
  if (run.date_from != 0) {
    fprintf(f, "Date Range %04u.%02u.%02u to %04u.%02u.%02u\n",
            run.date_from / 512 + 1980, (run.date_from / 32) % 16,
            run.date_from % 32, run.date_to / 512 + 1980, (run.date_to / 32) % 16,
            run.date_to % 32);
    run.verbose_lines += 1;
  }
  // Unset is -1 here, since 0 is midnight. A time is hour * 64 + minute: 606 prints as 09:30.
  if (run.time_from != -1) {
    fprintf(f, "Time Range %02d:%02d to %02d:%02d\n", run.time_from / 64,
            run.time_from % 64, run.time_to / 64, run.time_to % 64);
    run.verbose_lines += 1;
  }
  if (run.debug_max != 0) {
    fprintf(f, "Debug mode is ON. Maximum DEBUG lines: %s\n",
            group_digits(static_cast<uint32_t>(run.debug_max)).c_str());
    run.verbose_lines += 1;
  }
  if (run.test_mode == 1) {
    fprintf(f, "Test mode is ON. No changes will be made\n");
    run.verbose_lines += 1;
  }
  if (run.count_only == 1) {
    fprintf(f, "Only doing Search String counts\n");
    run.verbose_lines += 1;
  }
  fprintf(f, "Maximum input/output line length is %s characters\n",
          group_digits(kLineMax).c_str());
  fprintf(f, "\n");
  run.verbose_lines += 1;
}

std::string left_alone_line(uint32_t binary, uint32_t long_lines) {
  std::string line;
  if (binary > 0)
    line = group_digits(binary) + (binary == 1 ? " Binary File" : " Binary Files");
  if (binary > 0 && long_lines > 0) line += " and ";
  if (long_lines > 0)
    line += group_digits(long_lines) +
            (long_lines == 1 ? " File with a Line too long" : " Files with a Line too long");
  // Empty stays empty, without a line end, so that print_left_alone can tell that nothing was
  // written and count 0.
  return line.empty() ? line : "Left alone " + line + "\n";
}

namespace {

// The line on the files left alone, when there were any; returns the
// lines written.
uint32_t print_left_alone(FILE* stream) {
  std::string line = left_alone_line(run.binary_left_alone, run.long_lines_left_alone);
  fputs(line.c_str(), stream);
  return line.empty() ? 0 : 1;
}

}  // namespace

uint32_t print_stats(FILE* stream) {
  // The files left alone are part of files_treated; a run that left every file alone therefore
  // reports none found.
  const uint32_t treated =
      run.files_treated - run.binary_left_alone - run.long_lines_left_alone;
  if (treated == 0) {
    bool filtered = run.date_from != 0 || run.time_from != -1;
    fprintf(stream, "\n\nNo files found that match %sFile Search Specification\n",
            filtered ? "Date/Time range or " : "");
    return 3 + print_left_alone(stream);
  }
  fprintf(stream, "\n   Length of longest line read: %s character%c\n",
          group_digits(run.longest_read).c_str(), run.longest_read == 1 ? ' ' : 's');
  fprintf(stream, "Length of longest line written: %s character%c\n",
          group_digits(run.longest_written).c_str(),
          run.longest_written == 1 ? ' ' : 's');
  // find_subdir counts the directories below the start directory; this adds the start directory
  // itself. It changes the run's state, so a second call would count one more.
  run.dirs_with_files += 1;
  uint32_t dirs = static_cast<uint32_t>(run.dirs_with_files);
  fprintf(stream, "\nFound %s File%sin %s Director%s and Changed %s Line%s\n",
          group_digits(treated).c_str(), treated == 1 ? " " : "s ",
          group_digits(dirs).c_str(), dirs == 1 ? "y" : "ies",
          group_digits(run.changed_lines).c_str(), run.changed_lines == 1 ? "" : "s ");
  uint32_t left_lines = print_left_alone(stream);
  // This inner dirs hides the one above: it holds the directories renamed.
  if (run.renames != 0) {
    const uint32_t files = run.files_renamed, dirs = run.dirs_renamed;
    fprintf(stream, "Renamed %s File%s and %s Director%s\n", group_digits(files).c_str(),
            files == 1 ? "" : "s", group_digits(dirs).c_str(), dirs == 1 ? "y" : "ies");
    left_lines += 1;
  }
  fprintf(stream, "\n");
  fprintf(stream, "S&R Statistics:\n");
  fprintf(stream, "%10s  %s\n", "Count", "Set Name");
  fprintf(stream, "%10s  %s\n", "-----", "--------");
  // A set without a name still gets its row, so the rows match sets.size() in the return value.
  for (const sr_set& set : run.sets) {
    fprintf(stream, "%10s  %s\n", group_digits(set.match_count).c_str(),
            set.name ? set.name->c_str() : "");
  }
  return 6 + left_lines + static_cast<uint32_t>(run.sets.size());
}
