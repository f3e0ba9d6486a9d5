#include "run/run_state.h"

run_state run;
run_core& core = run;
config_state& config = run;
walk_state& walk = run;
