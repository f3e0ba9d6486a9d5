// The one process-wide state of a run, put together from the part that all
// of the program shares (base/run_core.h) and the parts that the
// configuration and the walk keep. Only the driver and the tests see it
// whole; below the driver each part is read by its own name.
#pragma once

#include "base/run_core.h"
#include "config/config_state.h"
#include "select/walk_state.h"

struct run_state : run_core, config_state, walk_state {};

// The whole run; core, config and walk are its parts.
extern run_state run;
