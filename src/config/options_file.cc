#include "config/options_file.h"
// Not built yet.
void read_parameter_file(const std::string&) {}
int do_keyword(std::string_view) { return 0; }
std::string_view split_keyword(std::string_view line, std::string*) { return line; }
