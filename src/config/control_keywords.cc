#include "config/control_keywords.h"
// Not built yet.
void do_control_keyword(std::string_view, std::string_view) {}
