// Carrying one selected file through the sets.
#pragma once

#include "select/process_dir.h"

// Rewrites the file `node` names, which lies in the current directory.
void rewrite_file(const file_node& node);
