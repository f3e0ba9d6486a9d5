// Processing one directory: collect, filter and order its files, then
// rewrite each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "select/dir_list.h"

struct file_node {
  uint8_t attrib = 0;
  uint32_t time = 0;
  uint32_t date = 0;
  uint32_t size = 0;
  const std::string* dir = nullptr;      // upper-cased path of the directory
  std::string Name;                      // Name + Ext is the exact name found
  std::string Ext;
  const std::string* out_ext = nullptr;  // of the spec that found it
};

// A new, empty entry.
file_node get_file_blank();

// Makes `entry` the current directory (its exact host path; `path` is
// upper-cased for the reports), selects its files and hands each to
// rewrite_file in order of Name, then Ext. Leaves that directory current and
// both file lists empty. A directory that cannot be entered ends the run;
// one that cannot be read completely is reported (error_detected), and its
// files that were read are treated unless the excluded ones may be missing.
void process_dir(dir_node* entry);

class file_pipeline;
// The same, handing the files to `pipeline`: they may still be in hand
// when it returns. A directory that cannot be entered ends the run after
// every file handed in before.
void process_dir(dir_node* entry, file_pipeline& pipeline);

// Puts `node` into `list` (sorted by Name, then Ext, byte order; in front of
// an equal entry) unless, with more than one include specification, an entry
// with the same Name and Ext is already there; then it is dropped. Adding one
// at a time costs a linear shift: process_dir collects and sorts instead.
void insert_file(std::vector<file_node>* list, file_node node);

// Orders a list collected in search order exactly as inserting its nodes one
// by one with insert_file would, without the quadratic cost.
void order_files(std::vector<file_node>* list);

// True when run.excluded_files (sorted) holds a file with the Name and Ext
// of `node`.
bool is_excluded(const file_node& node);

// Whether a file's last-write `date` and `time` (the file system's packed
// forms) pass the date and time range; both ends of each range included.
bool passes_date_filter(uint32_t date, uint32_t time, uint32_t date_from,
                        uint32_t date_to, int32_t time_from, int32_t time_to);
