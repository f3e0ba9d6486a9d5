/*
 * Hands the process's arguments to run_quob, which ends the process itself.
 */
#include "run/driver.h"

int main(int argc, char** argv) { run_quob(argc, argv); }
