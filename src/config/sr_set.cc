#include "config/sr_set.h"
// Not built yet.
void add_sr(int, int, std::string) {}
void do_set_keyword(std::string_view, std::string_view, int) {}
int get_on_off(std::string_view) { return 0; }
std::string_view unquote(std::string_view value) { return value; }
bool validate_sets() { return true; }
