#include "config/expand.h"
// Not built yet.
std::string expand_env(std::string_view line) { return std::string(line); }
void expand_codes(std::string*) {}
