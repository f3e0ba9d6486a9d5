// The configuration's part of the run: the file specifications and the
// sets that the command line and the options files gave.
#pragma once

#include <vector>

#include "config/file_spec.h"
#include "config/sr_set.h"

struct config_state {
  std::vector<file_spec> include_specs;
  std::vector<file_spec> exclude_specs;
  // The sets follow set_defaults in ascending number.
  sr_set set_defaults;
  std::vector<sr_set> sets;
};

// The configuration's part of the whole run (run/run_state.h), which owns it.
extern config_state& config;
