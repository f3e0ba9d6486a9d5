// The configuration's part of the run: the sets the options files gave.
#pragma once

#include <vector>

#include "config/sr_set.h"

struct config_state {
  // The sets follow set_defaults in ascending number.
  sr_set set_defaults;
  std::vector<sr_set> sets;
};

// The configuration's part of the whole run (run/run_state.h), which owns it.
extern config_state& config;
