#include "run/run_state.h"

run_state run;
// Constant-initialised: the parts name the whole before any code runs.
run_core& core = run;
config_state& config = run;
walk_state& walk = run;
