// The run from start to exit.
#pragma once

// Carries one run through all its steps; never returns (ends in end_run).
[[noreturn]] void run_quob(int argc, char** argv);
