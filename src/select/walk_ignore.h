// Where the walk asks the ignore rules (IGNOREFILES = ON): each directory
// keeps the chain in force in it, and an entry is checked by its name.
#pragma once

#include <string>

#include "platform/platform.h"
#include "select/dir_list.h"

// Sets the start directory's chain (walk.dir_list's first entry, open as
// `start`) and the start's path from the work tree's top. Nothing when
// IGNOREFILES is off.
void start_ignore_rules(dir_node* start_node, const dir_handle& start);

// Sets the chain of `node`, just opened as `dir` below `parent`.
void enter_ignore_rules(dir_node* node, const dir_node& parent, const dir_handle& dir);

// Whether the entry `name` of the directory `dir` is ignored; false when
// IGNOREFILES is off.
bool ignored_entry(const dir_node& dir, const std::string& name, bool is_dir);
