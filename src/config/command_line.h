// One command-line argument: an options file or a switch.
#pragma once

#include <string>

// Handles one trimmed argument. Help, unknown switches and errors end the run.
void do_argument(std::string arg);
